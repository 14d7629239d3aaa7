// The simulated Mac's command-line tools (tools/README.md): the shell, the Gatekeeper assessment, the
// disk-image, copy, extended-attribute, Launch Services, open and process tools, as small scripts that
// `platform::systemToolPath` finds first on PATH once a test has asked for them (`putOnPath`): a test that
// does not run the update or move scripts keeps the machine's own `sleep` and shell.
//
// The scripting side: make the assessment refuse, make the copy fail halfway, make any one call of a tool
// fail, pack a folder as a disk image, and read back every tool call in order. Tools run as real child processes; they record into a file of
// their own, so calls made by a script after the test has stopped waiting are still seen.
//
// Thread: the test's thread (it changes the process environment, which child processes inherit). Part of the
// simulated Mac (`Mac::tools()`); the system's code never includes this header.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"

namespace tavik::sim {

class Tools {
 public:
  Tools();
  // Restores the environment it changed and removes its record.
  ~Tools();
  Tools(const Tools&) = delete;
  Tools& operator=(const Tools&) = delete;

  static platform::Path toolsDirectory();

  // Puts the tools first on PATH with an empty call record, the assessment passing and the copy whole (the
  // faults below are set after this).
  void putOnPath();
  bool isOnPath() const { return onPath_; }

  // "spctl --assess" refuses every image from now on (status 3) or passes again.
  void setAssessmentRejects(bool rejects);
  // "ditto" fails after copying this many files (nullopt: it copies everything).
  void setCopyFailsAfterFiles(std::optional<int> files);
  // The `nth` call (from 1) of `tool` fails with status 1 before it does anything; nullopt: none fails. With
  // `signalToCaller` ("TERM") it first sends that signal to the shell that made the call.
  void setFailingCall(std::optional<std::pair<std::string, int>> toolAndNth,
                      const std::string& signalToCaller = "");

  // Forgets the calls so far (a failing call counts from here).
  void clearCalls();
  // Every tool call so far, in order: "<tool> <arguments joined by blanks>".
  std::vector<std::string> calls() const;
  // The calls of one tool.
  std::vector<std::string> calls(const std::string& tool) const;

  // Packs the contents of `folder` as a disk image that "hdiutil attach" mounts (a tar file).
  static platform::Expected<void> makeDiskImage(const platform::Path& folder, const platform::Path& image);
  // The bytes of such an image, for a service that serves it.
  static platform::Expected<std::string> diskImageBytes(const platform::Path& folder);

 private:
  bool onPath_ = false;
  platform::Path recordFolder_;
  std::optional<std::string> previousPath_;
};

}  // namespace tavik::sim
