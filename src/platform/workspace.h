// The shared workspace: hands a URL to the user's default application for its scheme (the browser for web
// links, the settings application for its panes).
//
// The workspace is the installed machine's (platform/machine.h): on this machine the simulated Mac's, which
// records every URL opened, in order, for tests to read, and can be told to refuse; without a machine nothing
// opens. Thread: any (one lock). Failure:
// `openURL` answers false when no application accepted the URL.
#pragma once

#include <string>

namespace tavik::platform {

class Workspace {
 public:
  static Workspace& shared();
  // True when the URL was handed to an application.
  bool openURL(const std::string& url);

 private:
  Workspace() = default;
};

}  // namespace tavik::platform
