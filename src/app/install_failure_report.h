// What the install script of the self-update and the move script leave behind when they stop before the new
// copy is open: a small report beside the downloaded disk image ("Library/Caches/Tavik/Updates" under the
// home directory), read by the next launch. By then the script has put the old copy back and reopened it, so
// the report is the only trace of the failure apart from the script's own log.
//
// The report is "key=value" lines: status (the script's exit status), step (the step that failed, one the
// scripts name) and version (the version the script was installing; empty for the move). Whatever
// else a file there holds is ignored: a step outside the list reads as "unknown", a version that is not a
// dotted number as none.
//
// Thread: main thread (launch). Failure: an unreadable or absent report is no failure.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"

namespace tavik {

enum class InstallScript { update, move };

// Where the updates folder lies under the home directory, as a relative path the scripts can use after
// "$HOME/".
inline constexpr const char* kUpdatesFolder = "Library/Caches/Tavik/Updates";
platform::Path updatesFolder();
// "update-install.failed", "move-to-applications.failed".
const char* installFailureReportName(InstallScript script);

struct InstallScriptFailure {
  InstallScript script = InstallScript::update;
  int exitStatus = 0;
  std::string step;     // "prepare", "attach", ..., or "unknown"
  std::string version;  // empty when the report named none

  // What went wrong, in the interface's words ("复制新版本失败。").
  std::string reason() const;
};

// Reads and removes the report `script` left, then writes the journal event ("update_install_failed" with
// message, automatic, step, exitStatus and latestVersion; "move_to_applications_failed" with message, step
// and exitStatus) and a plain-log line. nullopt when there is none.
std::optional<InstallScriptFailure> takeInstallScriptFailure(InstallScript script);

}  // namespace tavik
