#include "platform/sim/sim_workspace.h"

#include <mutex>

#include "platform/sim/virtual_time.h"

namespace tavik::sim {
namespace {

struct WorkspaceState {
  std::mutex mutex;
  bool openFails = false;
  std::vector<OpenedURL> opened;
};

WorkspaceState& state() {
  static WorkspaceState instance;
  return instance;
}

}  // namespace

bool SimWorkspace::openURL(const std::string& url) {
  WorkspaceState& s = state();
  std::lock_guard lock(s.mutex);
  s.opened.push_back(OpenedURL{url, !s.openFails, elapsed()});
  return !s.openFails;
}

void SimWorkspace::setOpenFails(bool fails) {
  WorkspaceState& s = state();
  std::lock_guard lock(s.mutex);
  s.openFails = fails;
}

std::vector<OpenedURL> SimWorkspace::openedURLs() {
  WorkspaceState& s = state();
  std::lock_guard lock(s.mutex);
  return s.opened;
}

void SimWorkspace::reset() {
  WorkspaceState& s = state();
  std::lock_guard lock(s.mutex);
  s.openFails = false;
  s.opened.clear();
}

}  // namespace tavik::sim
