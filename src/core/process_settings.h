// Process-wide settings fixed once by the entry function, before any other code of the system runs, and only
// read afterwards.
//
// They are plain values of process scope, never stored on disk. The entry function calls
// `setProcessSettings(ProcessSettings::atStartup(level))` on the main thread before any other thread exists;
// tests set the fields they need explicitly. Reading is safe from any thread (a copy is taken under a lock,
// so a test that changes them between cases never races a reader).
#pragma once

#include <string>

namespace tavik {

struct ProcessSettings {
  // The window level of every HUD panel: one above the screen-saver level.
  int hudWindowLevel = 0;
  // Written as "runID" into every diagnostics event of this run: a fresh upper-case UUID per process.
  std::string diagnosticsRunID;
  // Redaction of prompts, models, providers and texts in the journals for every account but the primary one.
  bool diagnosticsPrivacyRedactionEnabled = false;
  // diagnostics.jsonl rotates at 32 MiB while on; turns.jsonl at 8 MiB while its switch is on.
  bool diagnosticsJournalRotationEnabled = false;
  bool turnMetricsJournalRotationEnabled = false;
  // A dictation result is never merged into a draft while this is off.
  bool draftMergeEnabled = false;

  // The values the entry function fixes: the given HUD level, a fresh run identifier, redaction and both
  // rotations on, draft merge off.
  static ProcessSettings atStartup(int hudWindowLevel);
};

// The settings in force (all switches off and an empty run identifier until the entry function sets them).
ProcessSettings processSettings();
void setProcessSettings(ProcessSettings settings);

}  // namespace tavik
