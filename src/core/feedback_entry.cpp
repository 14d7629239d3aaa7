#include "core/feedback_entry.h"

#include "core/record_json.h"

namespace tavik {

json::Json TavikFeedbackEntry::toJSON() const {
  json::Json object = {
      {"id", id},
      {"createdAtMs", createdAtMs},
      {"rawText", rawText},
      {"finalText", finalText},
      {"editedText", editedText},
      {"appName", appName},
      {"scene", scene},
      {"learnedTerm", learnedTerm},
      {"strategySuggestion", strategySuggestion},
      {"confidence", confidence},
      {"status", status},
  };
  json::setIfPresent(object, "turnID", turnID);
  json::setIfPresent(object, "audioPath", audioPath);
  json::setIfPresent(object, "screenshotPath", screenshotPath);
  json::setIfPresent(object, "oldSegment", oldSegment);
  json::setIfPresent(object, "newSegment", newSegment);
  return object;
}

platform::Expected<TavikFeedbackEntry> TavikFeedbackEntry::fromJSON(const json::Json& object) {
  RecordReader read(object);
  TavikFeedbackEntry entry;
  entry.id = read.text("id");
  entry.turnID = read.optionalText("turnID");
  entry.createdAtMs = read.integer("createdAtMs");
  entry.rawText = read.text("rawText");
  entry.finalText = read.text("finalText");
  entry.editedText = read.text("editedText");
  entry.audioPath = read.optionalText("audioPath");
  entry.screenshotPath = read.optionalText("screenshotPath");
  entry.appName = read.text("appName");
  entry.scene = read.text("scene");
  entry.oldSegment = read.optionalText("oldSegment");
  entry.newSegment = read.optionalText("newSegment");
  entry.learnedTerm = read.text("learnedTerm");
  entry.strategySuggestion = read.text("strategySuggestion");
  entry.confidence = read.number("confidence");
  entry.status = read.text("status");
  return read.finish(std::move(entry));
}

}  // namespace tavik
