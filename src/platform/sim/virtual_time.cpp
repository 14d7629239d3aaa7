#include "platform/sim/virtual_time.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "platform/dispatch_internal.h"

namespace tavik::sim {

using platform::detail::VirtualScheduler;

namespace {

void run(VirtualScheduler& scheduler, double seconds) {
  assert(scheduler.onSchedulerThread() && "virtual time is advanced from the thread that created the Mac");
  double end = scheduler.now() + std::max(0.0, seconds);
  while (scheduler.runNext(end)) {
  }
  scheduler.advanceTo(end);
}

size_t runIdle(VirtualScheduler& scheduler, double maxSeconds) {
  assert(scheduler.onSchedulerThread() && "virtual time is advanced from the thread that created the Mac");
  double limit = scheduler.now() + std::max(0.0, maxSeconds);
  size_t count = 0;
  while (scheduler.runNext(limit)) ++count;
  return count;
}

}  // namespace

VirtualTime::VirtualTime(std::function<void()> changed) : changed_(std::move(changed)) {}

VirtualTime::~VirtualTime() {
  end();
}

void VirtualTime::end() {
  std::shared_ptr<VirtualScheduler> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(scheduler_);
    scheduler_ = nullptr;
  }
  if (previous) previous->clear();
}

void VirtualTime::useVirtualTime(double wallStart) {
  replace(std::make_shared<VirtualScheduler>(wallStart));
}

void VirtualTime::useRealTime() {
  replace(nullptr);
}

void VirtualTime::replace(std::shared_ptr<VirtualScheduler> next) {
  std::shared_ptr<VirtualScheduler> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(scheduler_, std::move(next));
  }
  // Install first: work that pending blocks' destructors post from here on goes to the new executor.
  if (changed_) changed_();
  if (previous) previous->clear();
}

bool VirtualTime::isVirtual() const {
  return executor() != nullptr;
}

void VirtualTime::runFor(double seconds) {
  if (auto scheduler = executor()) run(*scheduler, seconds);
}

size_t VirtualTime::runUntilIdle(double maxSeconds) {
  auto scheduler = executor();
  return scheduler ? runIdle(*scheduler, maxSeconds) : 0;
}

void VirtualTime::dropPendingWork() {
  if (auto scheduler = executor()) scheduler->clear();
}

double VirtualTime::elapsed() const {
  auto scheduler = executor();
  return scheduler ? scheduler->now() : 0.0;
}

void VirtualTime::stepWallClock(double seconds) {
  if (auto scheduler = executor()) scheduler->stepWall(seconds);
}

std::shared_ptr<VirtualScheduler> VirtualTime::executor() const {
  std::lock_guard lock(mutex_);
  return scheduler_;
}

void runFor(double seconds) {
  if (auto scheduler = platform::detail::activeScheduler()) run(*scheduler, seconds);
}

size_t runUntilIdle(double maxSeconds) {
  auto scheduler = platform::detail::activeScheduler();
  return scheduler ? runIdle(*scheduler, maxSeconds) : 0;
}

double elapsed() {
  auto scheduler = platform::detail::activeScheduler();
  return scheduler ? scheduler->now() : 0.0;
}

bool isActive() {
  return platform::detail::activeScheduler() != nullptr;
}

}  // namespace tavik::sim
