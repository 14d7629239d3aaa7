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

}  // namespace

void installMachine(std::shared_ptr<const Machine> machine) {
  std::shared_ptr<const Machine> previous;
  {
    InstalledMachine& s = slot();
    std::lock_guard lock(s.mutex);
    gExecutorInstalled.store(machine && machine->executor, std::memory_order_release);
    previous = std::exchange(s.machine, std::move(machine));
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

}  // namespace detail

}  // namespace tavik::platform
