// A report of one bad turn: the body of the bad-case upload. Never stored locally.
//
// A plain value; its JSON form is the record form of record_json.h (empty optionals left out). Without audio
// it carries `includeAudio` false and `audioBytes` 0. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/error.h"

namespace tavik {

struct TavikBackCaseRequest {
  std::string id;
  std::string historyID;
  int64_t createdAtMs = 0;
  int64_t submittedAtMs = 0;
  std::string note;
  std::string rawText;
  std::string finalText;
  std::string appName;
  std::string bundleIdentifier;
  std::string scene;
  std::string inputBoxIdentifier;
  std::string mode;
  std::string status;
  int64_t recordingMs = 0;
  int64_t stopToPasteMs = 0;
  int64_t refineMs = 0;
  int64_t totalMs = 0;
  int64_t finalChars = 0;
  bool includeAudio = false;
  std::optional<std::string> audioFilename;
  std::optional<std::string> audioMime;
  int64_t audioBytes = 0;
  std::optional<std::string> audioBase64;
  std::string diagnosticsJSON;  // the turn's diagnostics as one JSON text

  json::Json toJSON() const;
  static platform::Expected<TavikBackCaseRequest> fromJSON(const json::Json& object);

  bool operator==(const TavikBackCaseRequest&) const = default;
};

}  // namespace tavik
