#include "core/status_correction.h"

#include "core/journal.h"
#include "core/log.h"
#include "core/record_json.h"
#include "core/turn_metrics.h"

namespace tavik {

json::Json TavikStatusCorrection::toJSON() const {
  return anyValueMapToJSON(toMap());
}

platform::Expected<TavikStatusCorrection> TavikStatusCorrection::fromJSON(const json::Json& object) {
  RecordReader read(object);
  TavikStatusCorrection correction;
  correction.correctsID = read.text("correctsID");
  correction.status = read.text("status");
  correction.reason = read.text("reason");
  correction.correctedAtMs = read.integer("correctedAtMs");
  return read.finish(std::move(correction));
}

AnyValue::Map TavikStatusCorrection::toMap() const {
  return {
      {"correctsID", correctsID}, {"status", status}, {"reason", reason}, {"correctedAtMs", correctedAtMs}};
}

void writeTurnStatusCorrection(const TavikStatusCorrection& correction) {
  auto journal =
      appendJournalRecord(kTurnMetricsJournalName, turnMetricsJournalRotationLimit(), correction.toMap());
  if (!journal) debugLog("metrics correction write failed " + journal.error().message);
}

}  // namespace tavik
