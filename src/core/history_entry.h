// One finished dictation turn: a line of the profile's history.jsonl, the body of one history upload and an
// item of the history download.
//
// A plain value; its JSON form is the record form of record_json.h (keys are the field names, `audioPath`
// left out when empty). Time stamps (names ending in "AtMs") are milliseconds since 1970, other "Ms" fields
// durations in milliseconds. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/error.h"

namespace tavik {

// The status of a turn whose recognition failed (the service refused it or could not be reached): its
// recording is kept, it has no text, and it counts in no usage figure.
inline constexpr const char* kRecognitionFailedStatus = "recognition-failed";
// The same for a recognition the service refused for the session (expired or revoked): kept with its
// recording in the ended account's profile, without text, counted in no usage figure.
inline constexpr const char* kLoginRequiredStatus = "login-required";

// A record of a turn whose recognition gave no text because the service did not listen: either status above.
inline bool isUnrecognisedStatus(std::string_view status) {
  return status == kRecognitionFailedStatus || status == kLoginRequiredStatus;
}
// The status of a turn the quit ended before its text went anywhere: what had come by then (the streamed
// words, the recognised text before its text task, the edited text, the answer so far) and its recording are
// kept, nothing was pasted.
inline constexpr const char* kEndedByQuitStatus = "ended-by-quit";
// The status a correction gives a record that is taken back: the quit's record of a turn whose own end then
// kept nothing (a Quick Ask cancelled by closing its panel within the wait). Readers leave the record out.
inline constexpr const char* kWithdrawnStatus = "withdrawn";

struct TavikHistoryEntry {
  std::string id;
  int64_t createdAtMs = 0;
  std::string rawText;
  std::string finalText;
  std::optional<std::string> audioPath;
  std::string appName;
  std::string bundleIdentifier;
  std::string scene;
  std::string inputBoxIdentifier;
  std::string mode;  // the task name of the turn's recording mode
  std::string asrProvider;
  std::string refineProvider;
  std::string status;
  int64_t recordingMs = 0;
  int64_t stopToPasteMs = 0;
  int64_t refineMs = 0;
  int64_t totalMs = 0;
  int64_t finalChars = 0;

  json::Json toJSON() const;
  // Fails (domain "TavikRecord") when a required key is missing or any key holds the wrong type.
  static platform::Expected<TavikHistoryEntry> fromJSON(const json::Json& object);

  bool operator==(const TavikHistoryEntry&) const = default;
};

}  // namespace tavik
