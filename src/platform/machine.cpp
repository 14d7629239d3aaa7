#include "platform/machine.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/dispatch_internal.h"

namespace tavik::platform {

namespace {

struct InstalledMachine {
  std::mutex mutex;
  std::shared_ptr<const Machine> machine;
};

InstalledMachine& slot() {
  static InstalledMachine* const instance =
      new InstalledMachine();  // NOLINT: never destroyed, like the main queue
  return *instance;
}

// Read without the lock on every dispatch submission and clock read, so the real executor pays one atomic load.
std::atomic<bool> gExecutorInstalled{false};
// Counts installs (written under the lock): a thread's pinned clock is current while it matches.
std::atomic<uint64_t> gInstalls{0};

// The executor a thread last read the clock from, and the install it belongs to. Holding it keeps a machine
// torn down meanwhile from freeing it under a read; it is given up at this thread's next read after an install.
struct PinnedClock {
  uint64_t install = 0;
  std::shared_ptr<detail::VirtualScheduler> scheduler;
};
thread_local PinnedClock tPinnedClock;

}  // namespace

void installMachine(std::shared_ptr<const Machine> machine) {
  std::shared_ptr<const Machine> previous;
  {
    InstalledMachine& s = slot();
    std::lock_guard lock(s.mutex);
    gExecutorInstalled.store(machine && machine->executor, std::memory_order_release);
    previous = std::exchange(s.machine, std::move(machine));
    gInstalls.fetch_add(1, std::memory_order_release);
  }
  // Released outside the lock: a backend's destructor may reach the platform again.
  previous.reset();
}

std::shared_ptr<const Machine> installedMachine() {
  InstalledMachine& s = slot();
  std::lock_guard lock(s.mutex);
  return s.machine;
}

namespace detail {

std::shared_ptr<VirtualScheduler> activeScheduler() {
  if (!gExecutorInstalled.load(std::memory_order_acquire)) return nullptr;
  return machineBackend(&Machine::executor);
}

const VirtualScheduler* activeClock() {
  if (!gExecutorInstalled.load(std::memory_order_acquire)) return nullptr;
  PinnedClock& pinned = tPinnedClock;
  const uint64_t install = gInstalls.load(std::memory_order_acquire);
  if (pinned.install != install || !pinned.scheduler) {
    // Read after the count: an install in between leaves the count behind, and the next read pins again.
    std::shared_ptr<VirtualScheduler> previous = std::exchange(pinned.scheduler, activeScheduler());
    pinned.install = install;
    // Released once the pin is whole: the destructor of the executor it held may read the clock.
    previous.reset();
  }
  return pinned.scheduler.get();
}

}  // namespace detail

}  // namespace tavik::platform
