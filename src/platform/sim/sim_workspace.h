// The simulated Mac's workspace and its scripting side: every URL the system asks to open is recorded with
// the virtual time it was opened at (sim::elapsed(); 0 outside virtual time). A test can make opening fail,
// as when no application handles the URL's scheme; a refused URL is recorded too, with `opened` false.
//
// Thread: any (one lock). Part of the simulated Mac; the system's code never includes this header.
#pragma once

#include <string>
#include <vector>

namespace tavik::sim {

struct OpenedURL {
  std::string url;
  bool opened = true;
  double time = 0;  // virtual seconds
};

class SimWorkspace {
 public:
  // The operation behind platform::Workspace::openURL.
  static bool openURL(const std::string& url);
  // From now on every open fails (false: every open succeeds again).
  static void setOpenFails(bool fails);
  static std::vector<OpenedURL> openedURLs();
  // Nothing opened, opening succeeds.
  static void reset();
};

// Resets the workspace when constructed and when destroyed.
class ScopedWorkspace {
 public:
  ScopedWorkspace() { SimWorkspace::reset(); }
  ~ScopedWorkspace() { SimWorkspace::reset(); }
  ScopedWorkspace(const ScopedWorkspace&) = delete;
  ScopedWorkspace& operator=(const ScopedWorkspace&) = delete;
};

}  // namespace tavik::sim
