// The virtual-time executor: one ordered list of pending work for every queue, run on the thread that owns
// the simulated Mac's clock as the test advances it.
#include "platform/dispatch.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch_internal.h"

namespace tavik::platform::detail {

namespace {

// Keeps a queue marked busy for a scope.
class BusyMark {
 public:
  BusyMark(VirtualScheduler& scheduler, const DispatchQueue::Impl* queue)
      : scheduler_(scheduler), queue_(queue) {
    if (queue_ != nullptr) scheduler_.pushBusy(queue_);
  }
  ~BusyMark() {
    if (queue_ != nullptr) scheduler_.popBusy(queue_);
  }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  VirtualScheduler& scheduler_;
  const DispatchQueue::Impl* queue_;
};

}  // namespace

std::shared_ptr<VirtualScheduler> schedulerForThisThread() {
  auto scheduler = activeScheduler();
  if (scheduler && scheduler->onSchedulerThread()) return scheduler;
  return nullptr;
}

VirtualScheduler::VirtualScheduler(double wallStart)
    : wallStart_(wallStart), thread_(std::this_thread::get_id()) {}

VirtualScheduler::~VirtualScheduler() {
  clear();
}

double VirtualScheduler::now() const {
  return now_.load(std::memory_order_acquire);
}

void VirtualScheduler::moveClockTo(double time) {
  if (time > now_.load(std::memory_order_relaxed)) now_.store(time, std::memory_order_release);
}

void VirtualScheduler::post(const std::shared_ptr<DispatchQueue::Impl>& queue, double delaySeconds,
                            PendingWork work) {
  std::lock_guard lock(mutex_);
  pending_.emplace(WorkKey{now_.load(std::memory_order_relaxed) + delaySeconds, sequence_++},
                   std::make_pair(queue, std::move(work)));
}

bool VirtualScheduler::runNext(double limit) {
  std::shared_ptr<DispatchQueue::Impl> queue;
  PendingWork work;
  std::vector<PendingWork> dropped;  // released after the lock: destructors may post
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end() && it->first.first <= limit;) {
      auto& [itemQueue, itemWork] = it->second;
      if (!itemQueue->alive.load() || itemWork.cancelled()) {
        // Cancelled work is dropped without moving the clock to its due time.
        dropped.push_back(std::move(itemWork));
        it = pending_.erase(it);
        continue;
      }
      if (std::find(busy_.begin(), busy_.end(), itemQueue.get()) != busy_.end()) {
        ++it;
        continue;
      }
      moveClockTo(it->first.first);
      queue = std::move(itemQueue);
      work = std::move(itemWork);
      pending_.erase(it);
      break;
    }
  }
  dropped.clear();
  if (!queue) return false;
  {
    BusyMark busy(*this, queue.get());
    CurrentQueueScope scope(queue.get());
    work.task();
  }
  work = PendingWork{};
  return true;
}

void VirtualScheduler::advanceTo(double time) {
  std::lock_guard lock(mutex_);
  moveClockTo(time);
}

bool VirtualScheduler::runNextOf(DispatchQueue::Impl& queue) {
  PendingWork work;
  std::vector<PendingWork> dropped;  // released after the lock: destructors may post
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.begin();
    const double now = now_.load(std::memory_order_relaxed);
    for (; it != pending_.end() && it->first.first <= now; ++it) {
      if (it->second.first.get() == &queue) break;
    }
    if (it == pending_.end() || it->first.first > now) return false;
    if (it->second.second.cancelled()) {
      dropped.push_back(std::move(it->second.second));
    } else {
      work = std::move(it->second.second);
    }
    pending_.erase(it);
  }
  dropped.clear();
  if (work.task) {
    BusyMark busy(*this, &queue);
    CurrentQueueScope scope(&queue);
    work.task();
  }
  return true;
}

void VirtualScheduler::runInline(DispatchQueue::Impl& queue, const std::function<void()>& block) {
  while (runNextOf(queue)) {
  }
  BusyMark busy(*this, &queue);
  CurrentQueueScope scope(&queue);
  block();
}

void VirtualScheduler::pushBusy(const DispatchQueue::Impl* queue) {
  std::lock_guard lock(mutex_);
  busy_.push_back(queue);
}

void VirtualScheduler::popBusy(const DispatchQueue::Impl* queue) {
  std::lock_guard lock(mutex_);
  auto it = std::find(busy_.rbegin(), busy_.rend(), queue);
  if (it != busy_.rend()) busy_.erase(std::next(it).base());
}

void VirtualScheduler::purge(const DispatchQueue::Impl* queue) {
  std::vector<PendingWork> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.first.get() == queue) {
        dropped.push_back(std::move(it->second.second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void VirtualScheduler::clear() {
  decltype(pending_) dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(pending_);
  }
}

bool virtualWaitUntil(VirtualScheduler& scheduler, double deadline, const std::function<bool()>& done,
                      const std::function<void()>& realWait) {
  // A wait in the test's own body stands for the main thread blocking: main-queue work must not run under it,
  // exactly as it could not on the real platform.
  const DispatchQueue::Impl* blocked =
      currentQueueImpl() == nullptr ? &DispatchQueue::main().impl() : nullptr;
  BusyMark busy(scheduler, blocked);
  while (!done()) {
    if (scheduler.runNext(deadline)) continue;
    if (std::isfinite(deadline)) {
      scheduler.advanceTo(deadline);
      return done();
    }
    // Nothing virtual is left that could end the wait; only another thread can.
    realWait();
  }
  return true;
}

}  // namespace tavik::platform::detail
