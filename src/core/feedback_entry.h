// One learning or feedback record made from the user's edit of a pasted result (or from a report): a line of
// the profile's feedback.jsonl and the body of one learning-item upload.
//
// A plain value; its JSON form is the record form of record_json.h (empty optionals left out). A `confidence`
// that is not finite has no JSON form: encoding such an entry fails. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/error.h"

namespace tavik {

struct TavikFeedbackEntry {
  std::string id;
  std::optional<std::string> turnID;
  int64_t createdAtMs = 0;
  std::string rawText;
  std::string finalText;
  std::string editedText;
  std::optional<std::string> audioPath;
  std::optional<std::string> screenshotPath;
  std::string appName;
  std::string scene;
  std::optional<std::string> oldSegment;
  std::optional<std::string> newSegment;
  std::string learnedTerm;
  std::string strategySuggestion;
  double confidence = 0;
  std::string status;

  json::Json toJSON() const;
  static platform::Expected<TavikFeedbackEntry> fromJSON(const json::Json& object);

  bool operator==(const TavikFeedbackEntry&) const = default;
};

}  // namespace tavik
