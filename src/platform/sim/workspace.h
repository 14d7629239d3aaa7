// The simulated Mac's workspace and its scripting side: every URL the system asks to open is recorded with
// the virtual time it was opened at (0 in real time). A test can make opening fail,
// as when no application handles the URL's scheme; a refused URL is recorded too, with `opened` false.
//
// Thread: any (one lock). Part of the simulated Mac; the system's code never includes this header.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/virtual_time.h"

namespace tavik::sim {

struct OpenedURL {
  std::string url;
  bool opened = true;
  double time = 0;  // virtual seconds
};

class Workspace : public platform::WorkspaceBackend {
 public:
  explicit Workspace(std::shared_ptr<const VirtualTime> clock) : clock_(std::move(clock)) {}

  // From now on every open fails (false: every open succeeds again).
  void setOpenFails(bool fails);
  std::vector<OpenedURL> openedURLs();

  // The platform's side (platform::Workspace::openURL).
  bool openURL(const std::string& url) override;

 private:
  const std::shared_ptr<const VirtualTime> clock_;
  std::mutex mutex_;
  bool openFails_ = false;
  std::vector<OpenedURL> opened_;
};

}  // namespace tavik::sim
