// `TavikStatusCorrection`: a later word on a finished turn's status, for when what its records say proves
// untrue or unsure (the paste check found the pasted text absent from the field, or did not find it there,
// and offered it for copying: "copy-panel", "paste-unverified"). The
// records are only ever appended to, so the turn's own record stays as it was written and a correction is one
// more line after it, of this one kind in history.jsonl and in turns.jsonl alike:
//   {"correctedAtMs": ms, "correctsID": the turn's identifier, "reason": why, "status": the status it now has}
// Readers merge it into the turn's record (the newest correction after a record wins): the history reader
// (`TavikDataStore::readHistoryLines`: the dashboard's list, the statistics, the migration and the full
// upload), the developer views' turn record (`TavikDeveloperDiagnosticsStore::turnRecord`). It carries no
// "id", so a reader that knows only whole records (an older build's, the history merge's) decodes no record
// from it and skips the line. The account holds one record per turn: the corrected entry is uploaded again
// in place of the first.
//
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "core/any_value.h"
#include "platform/error.h"

namespace tavik {

struct TavikStatusCorrection {
  std::string correctsID;
  std::string status;
  std::string reason;
  int64_t correctedAtMs = 0;

  json::Json toJSON() const;
  // Fails (domain "TavikRecord") when a key is missing or of the wrong type.
  static platform::Expected<TavikStatusCorrection> fromJSON(const json::Json& object);
  // The same record as a turns.jsonl line holds it.
  AnyValue::Map toMap() const;

  bool operator==(const TavikStatusCorrection&) const = default;
};

// Appends the correction to turns.jsonl; a failure only reaches the plain log.
void writeTurnStatusCorrection(const TavikStatusCorrection& correction);

}  // namespace tavik
