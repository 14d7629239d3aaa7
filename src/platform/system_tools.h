// The platform's command-line tools that the system starts as child processes: the shell, the Gatekeeper
// assessment tool, and the disk-image, copy, extended-attribute, process, Launch Services and open tools that
// the update and move scripts call, and the property-list reader with which they check a new copy.
//
// `macToolPath` is where macOS keeps each tool; scripts and command lines are written against the path that
// `systemToolPath` gives on the running machine. On this machine the macOS-only tools do not exist: a tool is
// looked up by its name on PATH at the time of the call (the simulated Mac puts its small fakes first there),
// and a tool found nowhere keeps its macOS path, so starting it fails the way a missing tool fails.
//
// Thread: any. Failure: none here; a missing tool shows when it is started.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace tavik::platform {

enum class SystemTool {
  zsh,
  spctl,
  hdiutil,
  ditto,
  xattr,
  lsregister,
  open,
  pkill,
  find,
  head,
  rm,
  mv,
  plistBuddy
};

// "/bin/zsh", "/usr/sbin/spctl", "/usr/bin/hdiutil", ...
std::string_view macToolPath(SystemTool tool);
// The tool's file name ("zsh", "spctl", "lsregister", ...).
std::string_view systemToolName(SystemTool tool);
// Where the tool is on this machine (see above).
Path systemToolPath(SystemTool tool);

}  // namespace tavik::platform
