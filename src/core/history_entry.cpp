#include "core/history_entry.h"

#include "core/record_json.h"

namespace tavik {

json::Json TavikHistoryEntry::toJSON() const {
  json::Json object = {
      {"id", id},
      {"createdAtMs", createdAtMs},
      {"rawText", rawText},
      {"finalText", finalText},
      {"appName", appName},
      {"bundleIdentifier", bundleIdentifier},
      {"scene", scene},
      {"inputBoxIdentifier", inputBoxIdentifier},
      {"mode", mode},
      {"asrProvider", asrProvider},
      {"refineProvider", refineProvider},
      {"status", status},
      {"recordingMs", recordingMs},
      {"stopToPasteMs", stopToPasteMs},
      {"refineMs", refineMs},
      {"totalMs", totalMs},
      {"finalChars", finalChars},
  };
  json::setIfPresent(object, "audioPath", audioPath);
  return object;
}

platform::Expected<TavikHistoryEntry> TavikHistoryEntry::fromJSON(const json::Json& object) {
  RecordReader read(object);
  TavikHistoryEntry entry;
  entry.id = read.text("id");
  entry.createdAtMs = read.integer("createdAtMs");
  entry.rawText = read.text("rawText");
  entry.finalText = read.text("finalText");
  entry.audioPath = read.optionalText("audioPath");
  entry.appName = read.text("appName");
  entry.bundleIdentifier = read.text("bundleIdentifier");
  entry.scene = read.text("scene");
  entry.inputBoxIdentifier = read.text("inputBoxIdentifier");
  entry.mode = read.text("mode");
  entry.asrProvider = read.text("asrProvider");
  entry.refineProvider = read.text("refineProvider");
  entry.status = read.text("status");
  entry.recordingMs = read.integer("recordingMs");
  entry.stopToPasteMs = read.integer("stopToPasteMs");
  entry.refineMs = read.integer("refineMs");
  entry.totalMs = read.integer("totalMs");
  entry.finalChars = read.integer("finalChars");
  return read.finish(std::move(entry));
}

}  // namespace tavik
