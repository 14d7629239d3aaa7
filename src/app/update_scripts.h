// The texts of the two shell scripts that put a new copy of the application in place: the install script of
// the self-update (it mounts the downloaded disk image and installs the application in it) and the move
// script that copies the running bundle from a disk image into the Applications folder.
//
// Both copy the new bundle to a temporary name beside the destination first, check the copy (an executable
// inside the bundle as its Info.plist names it, this application's identifier, the version expected) and
// only then swap it in, so a copy that fails halfway or an image that holds the wrong thing leaves the
// installed application as it was. Whatever way a script ends before the new copy is open, its exit handler
// removes the partial copy, puts the old application back, leaves a report for the next launch
// (install_failure_report.h) and reopens the copy that was running: the application quits right after it
// starts a script, so a script that stopped silently would leave nothing open.
//
// The scripts name their tools and the destination through `ScriptPaths`: `mac()` gives the paths macOS
// uses (the texts shipped there), `current` the tools found on this machine (platform::systemToolPath). Pure
// functions; any thread.
#pragma once

#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/system_tools.h"

namespace tavik {

inline constexpr const char* kInstalledAppName = "Tavik.app";

struct ScriptPaths {
  std::function<std::string(platform::SystemTool)> tool;
  // Where the application is installed ("/Applications/Tavik.app").
  platform::Path destination;

  static ScriptPaths mac();
  static ScriptPaths current(const platform::Path& applicationsDirectory);
};

// The install script: run as `zsh <script> <disk image> <version>`, the version the manifest offered; logs to
// "$HOME/Library/Logs/Tavik/update-install.log"; exits with status 2 when the image holds no application and
// 3 when its application fails the check.
std::string installScriptText(const ScriptPaths& paths);
// The move script: run as `zsh -c <text> tavik-install <source bundle> <destination>`; the copy must carry
// the source's version. No line break after its last line.
std::string moveScriptText(const ScriptPaths& paths);

// `text` as one shell word: as it is when it holds only characters no shell treats specially, else in single
// quotes.
std::string shellWord(const std::string& text);

}  // namespace tavik
