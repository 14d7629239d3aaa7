#include "platform/sim/virtual_time.h"

#include <algorithm>
#include <cassert>
#include <memory>

#include "platform/dispatch_internal.h"

namespace tavik::sim {

namespace {

// The scheduler the calling test thread drives; time can only be advanced from the thread that owns it.
std::shared_ptr<platform::detail::VirtualScheduler> drivenScheduler() {
  auto scheduler = platform::detail::schedulerForThisThread();
  assert(scheduler && "virtual time is advanced from the thread that created the VirtualTime");
  return scheduler;
}

}  // namespace

VirtualTime::VirtualTime(double wallStart) {
  assert(!isActive() && "only one VirtualTime may be alive at a time");
  platform::detail::setActiveScheduler(std::make_shared<platform::detail::VirtualScheduler>(wallStart));
}

VirtualTime::~VirtualTime() {
  auto scheduler = platform::detail::activeScheduler();
  // Detach first: work that pending blocks' destructors post from here on goes to the real executor.
  platform::detail::setActiveScheduler(nullptr);
  if (scheduler) scheduler->clear();
}

void runFor(double seconds) {
  auto scheduler = drivenScheduler();
  if (!scheduler) return;
  double end = scheduler->now() + std::max(0.0, seconds);
  while (scheduler->runNext(end)) {
  }
  scheduler->advanceTo(end);
}

size_t runUntilIdle(double maxSeconds) {
  auto scheduler = drivenScheduler();
  if (!scheduler) return 0;
  double limit = scheduler->now() + std::max(0.0, maxSeconds);
  size_t count = 0;
  while (scheduler->runNext(limit)) ++count;
  return count;
}

double elapsed() {
  auto scheduler = platform::detail::activeScheduler();
  return scheduler ? scheduler->now() : 0.0;
}

bool isActive() {
  return platform::detail::activeScheduler() != nullptr;
}

}  // namespace tavik::sim
