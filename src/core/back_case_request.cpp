#include "core/back_case_request.h"

#include "core/record_json.h"

namespace tavik {

json::Json TavikBackCaseRequest::toJSON() const {
  json::Json object = {
      {"id", id},
      {"historyID", historyID},
      {"createdAtMs", createdAtMs},
      {"submittedAtMs", submittedAtMs},
      {"note", note},
      {"rawText", rawText},
      {"finalText", finalText},
      {"appName", appName},
      {"bundleIdentifier", bundleIdentifier},
      {"scene", scene},
      {"inputBoxIdentifier", inputBoxIdentifier},
      {"mode", mode},
      {"status", status},
      {"recordingMs", recordingMs},
      {"stopToPasteMs", stopToPasteMs},
      {"refineMs", refineMs},
      {"totalMs", totalMs},
      {"finalChars", finalChars},
      {"includeAudio", includeAudio},
      {"audioBytes", audioBytes},
      {"diagnosticsJSON", diagnosticsJSON},
  };
  json::setIfPresent(object, "audioFilename", audioFilename);
  json::setIfPresent(object, "audioMime", audioMime);
  json::setIfPresent(object, "audioBase64", audioBase64);
  return object;
}

platform::Expected<TavikBackCaseRequest> TavikBackCaseRequest::fromJSON(const json::Json& object) {
  RecordReader read(object);
  TavikBackCaseRequest request;
  request.id = read.text("id");
  request.historyID = read.text("historyID");
  request.createdAtMs = read.integer("createdAtMs");
  request.submittedAtMs = read.integer("submittedAtMs");
  request.note = read.text("note");
  request.rawText = read.text("rawText");
  request.finalText = read.text("finalText");
  request.appName = read.text("appName");
  request.bundleIdentifier = read.text("bundleIdentifier");
  request.scene = read.text("scene");
  request.inputBoxIdentifier = read.text("inputBoxIdentifier");
  request.mode = read.text("mode");
  request.status = read.text("status");
  request.recordingMs = read.integer("recordingMs");
  request.stopToPasteMs = read.integer("stopToPasteMs");
  request.refineMs = read.integer("refineMs");
  request.totalMs = read.integer("totalMs");
  request.finalChars = read.integer("finalChars");
  request.includeAudio = read.boolean("includeAudio");
  request.audioFilename = read.optionalText("audioFilename");
  request.audioMime = read.optionalText("audioMime");
  request.audioBytes = read.integer("audioBytes");
  request.audioBase64 = read.optionalText("audioBase64");
  request.diagnosticsJSON = read.text("diagnosticsJSON");
  return read.finish(std::move(request));
}

}  // namespace tavik
