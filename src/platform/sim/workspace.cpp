#include "platform/sim/workspace.h"

namespace tavik::sim {

bool Workspace::openURL(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(OpenedURL{url, !openFails_, clock_->elapsed()});
  return !openFails_;
}

void Workspace::setOpenFails(bool fails) {
  std::lock_guard lock(mutex_);
  openFails_ = fails;
}

std::vector<OpenedURL> Workspace::openedURLs() {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace tavik::sim
