// Shared internals of the two dispatch executors (dispatch.cpp, dispatch_real.cpp, dispatch_virtual.cpp and
// sim/virtual_time.cpp). Nothing outside src/platform includes this.
//
// Work is always submitted against a queue's shared `DispatchQueue::Impl`, never the `DispatchQueue` object,
// so timers, group notifications and work already queued stay memory-safe after the queue object is
// destroyed: a destroyed queue is marked dead and its pending work is dropped.
#pragma once

#include "platform/dispatch.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavik::platform {

namespace detail {

using Task = std::function<void()>;

// One pending unit of work. `item` is set when the work is a WorkItem, so executors can drop it once
// cancelled without running (or, under virtual time, without advancing the clock to it).
struct PendingWork {
  Task task;
  std::shared_ptr<WorkItem> item;
  bool cancelled() const { return item && item->isCancelled(); }
};

// Pending work ordered by (due time, submission sequence).
using WorkKey = std::pair<double, uint64_t>;
using WorkMap = std::map<WorkKey, PendingWork>;

// Marks `queue` as the one running on this thread for the scope's lifetime (nests: sync and waits under
// virtual time run one queue's work inside another's).
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(DispatchQueue::Impl* queue);
  ~CurrentQueueScope();
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

 private:
  DispatchQueue::Impl* previous_;
};
DispatchQueue::Impl* currentQueueImpl();

// Marks the block running on this thread as one the main thread waits for (a `sync` from it, or from a block
// it waits for in turn), for the scope's lifetime.
class MainThreadWaitScope {
 public:
  explicit MainThreadWaitScope(bool waits);
  ~MainThreadWaitScope();
  MainThreadWaitScope(const MainThreadWaitScope&) = delete;
  MainThreadWaitScope& operator=(const MainThreadWaitScope&) = delete;

 private:
  bool previous_;
};

// Submits work to `queue` on the executor in force right now: virtual time when a VirtualTime is alive, the
// queue's own thread (or the main loop backend for the main queue) otherwise.
void submit(const std::shared_ptr<DispatchQueue::Impl>& queue, double delaySeconds, PendingWork work);

// Real executor (dispatch_real.cpp).
void realSubmit(const std::shared_ptr<DispatchQueue::Impl>& queue, double delaySeconds, PendingWork work);
// The main queue's coalesced work (`DispatchQueue::asyncCoalesced`) on the installed main loop backend.
void realSubmitCoalesced(const std::shared_ptr<DispatchQueue::Impl>& mainQueue, double leeway, Task task);
// The main queue's work due after `delaySeconds` that may wait `leeway` more for the loop's next wake-up
// (a timer's tolerance); it is dropped unrun once cancelled.
void realSubmitWithin(const std::shared_ptr<DispatchQueue::Impl>& mainQueue, double delaySeconds,
                      double leeway, PendingWork work);
// Stops the queue's thread and drops its pending work (called by ~DispatchQueue).
void realShutdown(DispatchQueue::Impl& queue);
double steadySeconds();

// Virtual-time executor (dispatch_virtual.cpp).
class VirtualScheduler {
 public:
  explicit VirtualScheduler(double wallStart);
  ~VirtualScheduler();

  double wallStart() const { return wallStart_.load(); }
  // The wall clock is set forward (positive) or back by `seconds`; the monotonic clock runs on untouched.
  void stepWall(double seconds) { wallStart_.store(wallStart_.load() + seconds); }
  // Lock-free: every clock read of virtual time comes here (an input event's time among them).
  double now() const;
  bool onSchedulerThread() const { return std::this_thread::get_id() == thread_; }

  void post(const std::shared_ptr<DispatchQueue::Impl>& queue, double delaySeconds, PendingWork work);
  // Runs the earliest work due at or before `limit` whose queue is not already running further up this
  // thread's stack (that keeps every queue serial while a wait or sync runs other work). Advances the clock
  // to its due time. False when there is no such work.
  bool runNext(double limit);
  // Runs the earliest work of `queue` due by now; false when there is none.
  bool runNextOf(DispatchQueue::Impl& queue);
  // Moves the clock forward to `time` (never backwards).
  void advanceTo(double time);
  // Runs `block` right now as `queue` (sync onto another queue), after the work of that queue already due:
  // a sync waits behind what was queued before it, as it does on a real serial queue.
  void runInline(DispatchQueue::Impl& queue, const std::function<void()>& block);
  // Marks a queue as running further up this thread's stack, so its other work waits (see runNext).
  void pushBusy(const DispatchQueue::Impl* queue);
  void popBusy(const DispatchQueue::Impl* queue);
  // Drops the pending work of a queue that is being destroyed.
  void purge(const DispatchQueue::Impl* queue);
  // Drops everything pending (the VirtualTime is ending).
  void clear();

 private:
  // Moves the clock forward to `time`; with mutex_ held (the writers are serialised, the readers take no lock).
  void moveClockTo(double time);

  std::atomic<double> wallStart_;
  const std::thread::id thread_;
  mutable std::mutex mutex_;
  std::atomic<double> now_ = 0;
  uint64_t sequence_ = 0;
  std::map<WorkKey, std::pair<std::shared_ptr<DispatchQueue::Impl>, PendingWork>> pending_;
  // Queues with work running on the scheduler thread's stack; guarded by mutex_.
  std::vector<const DispatchQueue::Impl*> busy_;
};

// The installed machine's executor (platform/machine.h), or nullptr under the real executor.
std::shared_ptr<VirtualScheduler> activeScheduler();
// The same for a clock read, which takes no lock: every input event's time is read through here. The
// calling thread keeps the executor it last read until a machine is installed again (one lock per thread
// and install), so the pointer stays valid until this thread's next call.
const VirtualScheduler* activeClock();
// The scheduler when the calling thread is the one that owns virtual time, else nullptr: only that thread
// runs virtual work inline; any other thread waits for real.
std::shared_ptr<VirtualScheduler> schedulerForThisThread();

// Runs virtual work until `done()` holds or the virtual `deadline` (seconds since the VirtualTime began;
// infinity: none) passes. `realWait` blocks for a short real interval when nothing is due, so a wait without
// a deadline can still be ended by a thread outside virtual time. Returns done().
bool virtualWaitUntil(VirtualScheduler& scheduler, double deadline, const std::function<bool()>& done,
                      const std::function<void()>& realWait);

}  // namespace detail

struct DispatchQueue::Impl : std::enable_shared_from_this<DispatchQueue::Impl> {
  Impl(std::string label, QoS qos, bool isMain) : label(std::move(label)), qos(qos), isMain(isMain) {}

  const std::string label;
  const QoS qos;
  bool isMain;  // written once, before the main queue is published
  // The public object, cleared when it is destroyed (current() returns it).
  std::atomic<DispatchQueue*> owner{nullptr};
  std::atomic<bool> alive{true};
  std::atomic<uint64_t> mainThreadSyncs{0};
  // How many waits of the main thread (its own `sync`, or one through a block it waits for) are under way on
  // this queue: the work running on it then holds the main thread, whether it is the block waited for or
  // one queued before it.
  std::atomic<int> mainThreadWaiting{0};

  // Real executor state (unused by the main queue, which runs through the main loop backend).
  std::mutex mutex;
  std::condition_variable wake;
  detail::WorkMap pending;
  uint64_t sequence = 0;
  bool stopping = false;
  std::thread thread;
};

}  // namespace tavik::platform
