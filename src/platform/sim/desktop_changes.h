// Change notices of the simulated desktop: a watcher learns that something a person could see on the
// desktop changed (an application launched, quit or came to the front; a field's value, focus or attributes
// changed) instead of reading the desktop again and again to find out.
//
// A notice says only that something changed, not what: the watcher reads what it shows afterwards. Watchers
// are called on the thread that made the change, possibly while a facility holds its lock, so a watcher only
// notes the notice (sets a flag, enqueues work) and never reads the desktop back from inside the call.
// Thread: any.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tavik::sim {

class DesktopChanges {
 public:
  // Returns the watcher's token for `stopWatching`.
  uint64_t watch(std::function<void()> watcher);
  void stopWatching(uint64_t token);
  // Tells every watcher that the desktop changed.
  void post();

 private:
  std::mutex mutex_;
  uint64_t nextToken_ = 1;
  std::map<uint64_t, std::function<void()>> watchers_;
};

}  // namespace tavik::sim
