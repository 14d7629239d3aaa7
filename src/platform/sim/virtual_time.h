// The simulated Mac's clock and executor.
//
// In virtual time (a fresh Mac's default) every dispatch queue (the main queue included), timer, delayed work
// item, group and semaphore runs on the thread that created the Mac, in (due time, sequence) order against a
// virtual clock, and `platform::Clock` reads that clock. Nothing runs until the test calls `runFor` or
// `runUntilIdle`. In real time the platform's own threads and clock run, and the facilities stamp their
// records with 0.
//
// Thread: the scripting calls (`runFor`, `runUntilIdle`, switching the time) from the thread that created the
// Mac; `elapsed` from any. Part of the simulated Mac; the system's code never includes this header.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace tavik::platform::detail {
class VirtualScheduler;
}

namespace tavik::sim {

// 2026-01-01T00:00:00Z: the wall clock at virtual time 0 unless a test chooses another.
inline constexpr double kDefaultWallStart = 1767225600.0;

class VirtualTime {
 public:
  // `changed` runs after the executor was switched (the Mac installs the new one).
  explicit VirtualTime(std::function<void()> changed);
  ~VirtualTime();
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  // Starts a fresh virtual clock at 0 with `wallStart` (seconds since 1970) as its wall time; pending virtual
  // work of an earlier clock is dropped.
  void useVirtualTime(double wallStart = kDefaultWallStart);
  // Hands every queue back to the real executor and clock; pending virtual work is dropped.
  void useRealTime();
  bool isVirtual() const;
  // The Mac is going and has uninstalled the executor: drops it and its pending work without installing
  // anything. Records stamped later read 0.
  void end();

  // Runs due work while advancing the virtual clock by `seconds` (work due exactly at the end runs too).
  void runFor(double seconds);
  // Runs work until nothing is pending, advancing the clock to each item's due time; stops after `maxSeconds`
  // of virtual time so a repeating timer cannot loop forever. Returns the number of items run.
  size_t runUntilIdle(double maxSeconds = 3600);
  // Virtual seconds since the clock started; 0 in real time.
  double elapsed() const;
  // Sets the wall clock forward (positive) or back by `seconds`, as a person or a time server does; the
  // monotonic clock, the host times of events and every pending work item's due time are untouched. No
  // effect in real time.
  void stepWallClock(double seconds);
  // The process the work was queued for has ended (its main loop quit, the process exited): everything still
  // pending is dropped and the clock runs on. May be called from work running under `runFor`.
  void dropPendingWork();

  // The platform's side: the executor to install, nullptr in real time.
  std::shared_ptr<platform::detail::VirtualScheduler> executor() const;

 private:
  void replace(std::shared_ptr<platform::detail::VirtualScheduler> next);

  std::function<void()> changed_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::detail::VirtualScheduler> scheduler_;
};

// The same operations on the clock of the simulated Mac that is alive (no effect, or 0, without one).
void runFor(double seconds);
size_t runUntilIdle(double maxSeconds = 3600);
double elapsed();
// True while a simulated Mac runs in virtual time.
bool isActive();

}  // namespace tavik::sim
