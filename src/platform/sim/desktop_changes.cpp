#include "platform/sim/desktop_changes.h"

#include <utility>
#include <vector>

namespace tavik::sim {

uint64_t DesktopChanges::watch(std::function<void()> watcher) {
  std::lock_guard lock(mutex_);
  const uint64_t token = nextToken_++;
  watchers_.emplace(token, std::move(watcher));
  return token;
}

void DesktopChanges::stopWatching(uint64_t token) {
  std::lock_guard lock(mutex_);
  watchers_.erase(token);
}

void DesktopChanges::post() {
  std::vector<std::function<void()>> watchers;
  {
    std::lock_guard lock(mutex_);
    if (watchers_.empty()) return;
    watchers.reserve(watchers_.size());
    for (const auto& [token, watcher] : watchers_) watchers.push_back(watcher);
  }
  // Outside our lock: a watcher may stop watching from inside its call.
  for (const auto& watcher : watchers) watcher();
}

}  // namespace tavik::sim
