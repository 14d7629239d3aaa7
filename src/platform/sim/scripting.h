// The simulated Mac's scripting bridge: in-process AppleScript addressed to an application by bundle
// identifier, answered by the model. Browsers (Chrome, Arc, Safari) answer the tab script: the count of their
// windows, the URL and title of the front window's tab (Chrome and Arc call it "active tab", Safari "current
// tab") and what the page answers to a JavaScript snippet. The sim does not run JavaScript: a test states
// what the page's snippet answers ("true" or "false"), or that the browser refuses JavaScript sent by scripts
// (the snippet then fails and the script's own fallback stands).
//
// A script addressed to an application that is not running fails with -600; to a running application that
// has no scripting model here with -1708; a source without `tell application id "..."` does not compile. A
// browser can be made to fail every script or to take virtual time to answer. Every run is recorded.
//
// Thread: any (one lock, not held while a script takes its time). Part of the simulated Mac
// (sim::Mac::scripting()); the system's code never includes this header.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/applications.h"
#include "platform/sim/virtual_time.h"

namespace tavik::sim {

struct BrowserState {
  int windows = 1;
  std::string url;
  std::string title;
  std::string pageAnswer = "false";  // what the tab answers to the editable-focus snippet
  bool javascriptAllowed = true;
  std::optional<platform::Error> failure;  // every script fails with this error
  double delaySeconds = 0;                 // virtual time each script takes
};

struct ScriptRun {
  std::string source;
  std::string target;  // the bundle identifier it was addressed to ("" when none)
  bool succeeded = false;
  double time = 0;  // virtual seconds when it finished
};

class Scripting : public platform::ScriptingBackend {
 public:
  Scripting(std::shared_ptr<const VirtualTime> clock, std::shared_ptr<Applications> applications);

  void setBrowser(const std::string& bundleIdentifier, BrowserState state);
  std::vector<ScriptRun> runs();

  // The platform's side.
  platform::Expected<std::optional<std::string>> runAppleScript(const std::string& source) override;

 private:
  platform::Expected<std::optional<std::string>> answer(const std::string& source, const std::string& target,
                                                        const BrowserState& browser);

  const std::shared_ptr<const VirtualTime> clock_;
  const std::shared_ptr<Applications> applications_;
  std::mutex mutex_;
  std::map<std::string, BrowserState> browsers_;
  std::vector<ScriptRun> runs_;
};

}  // namespace tavik::sim
