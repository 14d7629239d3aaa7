#include "platform/dispatch.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "platform/dispatch_internal.h"
#include "platform/dispatch_waits.h"

namespace tavik::platform {

namespace detail {

namespace {
thread_local DispatchQueue::Impl* currentQueue = nullptr;
thread_local bool mainThreadWaits = false;
}  // namespace

MainThreadWaitScope::MainThreadWaitScope(bool waits) : previous_(mainThreadWaits) {
  mainThreadWaits = waits;
}
MainThreadWaitScope::~MainThreadWaitScope() {
  mainThreadWaits = previous_;
}
bool mainThreadWaitsForThisBlock() {
  return mainThreadWaits;
}

bool mainThreadWaitsOnThisQueue() {
  return mainThreadWaits ||
         (currentQueue != nullptr && currentQueue->mainThreadWaiting.load(std::memory_order_acquire) > 0);
}

CurrentQueueScope::CurrentQueueScope(DispatchQueue::Impl* queue) : previous_(currentQueue) {
  currentQueue = queue;
}
CurrentQueueScope::~CurrentQueueScope() {
  currentQueue = previous_;
}
DispatchQueue::Impl* currentQueueImpl() {
  return currentQueue;
}

void submit(const std::shared_ptr<DispatchQueue::Impl>& queue, double delaySeconds, PendingWork work) {
  if (!queue->alive.load()) return;
  // Negative and NaN delays mean "now"; an endless one is capped (about 31 years) so deadlines stay finite.
  constexpr double kLongestDelay = 1e9;
  if (!(delaySeconds > 0)) delaySeconds = 0;
  delaySeconds = std::min(delaySeconds, kLongestDelay);
  if (auto scheduler = activeScheduler()) {
    scheduler->post(queue, delaySeconds, std::move(work));
  } else {
    realSubmit(queue, delaySeconds, std::move(work));
  }
}

}  // namespace detail

using detail::PendingWork;

namespace {
PendingWork workFor(std::shared_ptr<WorkItem> item) {
  auto task = [item] { item->perform(); };
  return PendingWork{std::move(task), std::move(item)};
}
}  // namespace

// ---- WorkItem

struct WorkItem::State {
  explicit State(std::function<void()> block) : block(std::move(block)) {}
  const std::function<void()> block;
  std::atomic<bool> cancelled{false};
};

WorkItem::WorkItem(std::function<void()> block) : state_(std::make_shared<State>(std::move(block))) {}

std::shared_ptr<WorkItem> WorkItem::make(std::function<void()> block) {
  return std::make_shared<WorkItem>(std::move(block));
}

void WorkItem::cancel() {
  state_->cancelled.store(true);
}
bool WorkItem::isCancelled() const {
  return state_->cancelled.load();
}

void WorkItem::perform() {
  if (state_->cancelled.load() || !state_->block) return;
  state_->block();
}

// ---- DispatchQueue

DispatchQueue::DispatchQueue(std::string label, QoS qos)
    : impl_(std::make_shared<Impl>(std::move(label), qos, /*isMain=*/false)) {
  impl_->owner.store(this);
}

DispatchQueue::~DispatchQueue() {
  impl_->owner.store(nullptr);
  impl_->alive.store(false);
  if (auto scheduler = detail::activeScheduler()) scheduler->purge(impl_.get());
  detail::realShutdown(*impl_);
}

DispatchQueue& DispatchQueue::main() {
  // Never destroyed: work may be posted to it from other threads during static destruction.
  static DispatchQueue* const queue = [] {
    auto* q =
        new DispatchQueue("com.apple.main-thread", QoS::userInteractive);  // NOLINT: intentionally leaked
    q->impl_->isMain = true;  // set before the queue is published to any other thread
    return q;
  }();
  return *queue;
}

DispatchQueue* DispatchQueue::current() {
  if (Impl* impl = detail::currentQueueImpl()) return impl->owner.load();
  // Code running on the main thread outside any dispatched block (a UI event handler, a test body under
  // virtual time) is on the main queue.
  return isMainThread() ? &main() : nullptr;
}

const std::string& DispatchQueue::label() const {
  return impl_->label;
}
QoS DispatchQueue::qos() const {
  return impl_->qos;
}

bool DispatchQueue::isCurrent() const {
  if (Impl* impl = detail::currentQueueImpl()) return impl == impl_.get();
  return impl_->isMain && isMainThread();
}

uint64_t DispatchQueue::mainThreadSyncCount() const {
  return impl_->mainThreadSyncs.load(std::memory_order_relaxed);
}

void DispatchQueue::async(std::function<void()> block) {
  detail::submit(impl_, 0, PendingWork{std::move(block), {}});
}

void DispatchQueue::async(std::shared_ptr<WorkItem> item) {
  asyncAfter(0, std::move(item));
}

void DispatchQueue::asyncAfter(double seconds, std::function<void()> block) {
  detail::submit(impl_, seconds, PendingWork{std::move(block), {}});
}

void DispatchQueue::asyncCoalesced(double leeway, std::function<void()> block) {
  if (!impl_->isMain || !impl_->alive.load() || detail::activeScheduler()) return async(std::move(block));
  detail::realSubmitCoalesced(impl_, leeway, std::move(block));
}

void DispatchQueue::asyncAfter(double seconds, std::shared_ptr<WorkItem> item) {
  if (!item) return;
  detail::submit(impl_, seconds, workFor(std::move(item)));
}

using detail::MainThreadWaitScope;

namespace {

// Opens when the posted sync block has run or has been dropped (its queue destroyed, virtual time ended), so
// the caller never waits for work that will not come.
struct SyncLatch {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();  // after the lock: the waiter does not wake only to wait for it
  }
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
};

class LatchReleaser {
 public:
  explicit LatchReleaser(std::shared_ptr<SyncLatch> latch) : latch_(std::move(latch)) {}
  ~LatchReleaser() { latch_->release(); }
  LatchReleaser(const LatchReleaser&) = delete;
  LatchReleaser& operator=(const LatchReleaser&) = delete;

 private:
  std::shared_ptr<SyncLatch> latch_;
};

}  // namespace

void DispatchQueue::sync(const std::function<void()>& block) {
  // A sync onto the queue this thread is running would wait for itself forever on the real platform.
  assert(!isCurrent() && "sync onto the current queue deadlocks");
  if (isCurrent()) {
    // Release builds: running the block in place beats hanging the thread.
    block();
    return;
  }
  // The main thread waits for this block, itself or through a block it waits for in turn.
  const bool mainWaits = isMainThread() || detail::mainThreadWaitsForThisBlock();
  if (!impl_->isMain && isMainThread()) impl_->mainThreadSyncs.fetch_add(1, std::memory_order_relaxed);
  // ... and for whatever this queue runs before it.
  struct Waiting {
    DispatchQueue::Impl& queue;
    bool counted;
    ~Waiting() {
      if (counted) queue.mainThreadWaiting.fetch_sub(1, std::memory_order_acq_rel);
    }
  } waiting{*impl_, mainWaits};
  if (mainWaits) impl_->mainThreadWaiting.fetch_add(1, std::memory_order_acq_rel);
  if (auto scheduler = detail::schedulerForThisThread()) {
    scheduler->runInline(*impl_, [&block, mainWaits] {
      MainThreadWaitScope scope(mainWaits);
      block();
    });
    return;
  }
  auto latch = std::make_shared<SyncLatch>();
  auto releaser = std::make_shared<LatchReleaser>(latch);
  const std::function<void()>* blockPtr = &block;
  detail::submit(impl_, 0,
                 PendingWork{[releaser, blockPtr, mainWaits] {
                               MainThreadWaitScope scope(mainWaits);
                               (*blockPtr)();
                             },
                             {}});
  releaser.reset();
  latch->wait();
}

// ---- Timer

struct Timer::Impl : std::enable_shared_from_this<Timer::Impl> {
  Impl(double interval, bool repeats, std::function<void(Timer&)> block, double tolerance)
      : interval(interval), repeats(repeats), block(std::move(block)), tolerance(tolerance) {}

  // Schedules the next firing `delay` seconds from now on the main queue. Caller holds `mutex`.
  void scheduleLocked(double delay) {
    nextFire = Clock::monotonic() + delay;
    std::weak_ptr<Impl> weak = weak_from_this();
    pending = WorkItem::make([weak] {
      if (auto self = weak.lock()) self->fire();
    });
    auto main = DispatchQueue::main().impl().shared_from_this();
    if (tolerance > 0 && !detail::activeScheduler()) {
      detail::realSubmitWithin(main, delay, tolerance, workFor(pending));
    } else {
      detail::submit(main, delay, workFor(pending));
    }
  }

  void fire() {
    Timer* target = nullptr;
    {
      std::lock_guard lock(mutex);
      if (!valid || owner == nullptr) return;
      target = owner;
    }
    // The block may invalidate or even destroy the Timer; `this` stays alive through the caller's shared_ptr.
    block(*target);
    std::lock_guard lock(mutex);
    if (!valid) return;
    if (!repeats) {
      valid = false;
      pending.reset();
      return;
    }
    // Keep the timer's phase instead of drifting by the block's run time; a late firing is not repeated.
    double delay = nextFire + interval - Clock::monotonic();
    scheduleLocked(std::clamp(delay, 0.0, interval));
  }

  void invalidate() {
    std::shared_ptr<WorkItem> item;
    {
      std::lock_guard lock(mutex);
      valid = false;
      item = std::move(pending);
    }
    if (item) item->cancel();
  }

  const double interval;
  const bool repeats;
  const std::function<void(Timer&)> block;
  const double tolerance;
  mutable std::mutex mutex;
  bool valid = true;
  Timer* owner = nullptr;
  double nextFire = 0;
  std::shared_ptr<WorkItem> pending;
};

std::unique_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, std::function<void(Timer&)> block,
                                             double tolerance) {
  // Like the platform's run-loop timers, an interval below 0.1 ms is raised to it: a zero-interval repeating
  // timer would otherwise spin the main queue (and virtual time would never advance).
  constexpr double kMinimumInterval = 0.0001;
  if (!(interval >= kMinimumInterval)) interval = kMinimumInterval;
  if (!(tolerance > 0)) tolerance = 0;  // a negative or NaN tolerance is none
  auto impl = std::make_shared<Impl>(interval, repeats, std::move(block), tolerance);
  std::unique_ptr<Timer> timer(new Timer(impl));
  std::lock_guard lock(impl->mutex);
  impl->owner = timer.get();
  impl->scheduleLocked(interval);
  return timer;
}

Timer::Timer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Timer::~Timer() {
  impl_->invalidate();
  std::lock_guard lock(impl_->mutex);
  impl_->owner = nullptr;
}

void Timer::invalidate() {
  impl_->invalidate();
}

bool Timer::isValid() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->valid;
}

double Timer::interval() const {
  return impl_->interval;
}

// ---- DispatchGroup

struct DispatchGroup::State {
  std::mutex mutex;
  std::condition_variable emptied;
  int count = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue::Impl>, std::function<void()>>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
}

void DispatchGroup::leave() {
  std::vector<std::pair<std::shared_ptr<DispatchQueue::Impl>, std::function<void()>>> ready;
  {
    std::lock_guard lock(state_->mutex);
    assert(state_->count > 0 && "unbalanced DispatchGroup::leave");
    if (state_->count == 0) return;  // release builds: an extra leave must not make later waits pass early
    if (--state_->count > 0) return;
    ready.swap(state_->notifications);
    state_->emptied.notify_all();
  }
  for (auto& [queue, block] : ready) detail::submit(queue, 0, PendingWork{std::move(block), {}});
}

void DispatchGroup::notify(DispatchQueue& queue, std::function<void()> block) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count > 0) {
      state_->notifications.emplace_back(queue.impl().shared_from_this(), std::move(block));
      return;
    }
  }
  detail::submit(queue.impl().shared_from_this(), 0, PendingWork{std::move(block), {}});
}

bool DispatchGroup::wait(double timeoutSeconds) {
  auto state = state_;
  auto isEmpty = [&] {
    std::lock_guard lock(state->mutex);
    return state->count == 0;
  };
  if (auto scheduler = detail::schedulerForThisThread()) {
    double deadline =
        timeoutSeconds < 0 ? std::numeric_limits<double>::infinity() : scheduler->now() + timeoutSeconds;
    return detail::virtualWaitUntil(*scheduler, deadline, isEmpty, [&] {
      std::unique_lock lock(state->mutex);
      state->emptied.wait_for(lock, std::chrono::milliseconds(2), [&] { return state->count == 0; });
    });
  }
  std::unique_lock lock(state->mutex);
  if (timeoutSeconds < 0) {
    state->emptied.wait(lock, [&] { return state->count == 0; });
    return true;
  }
  return state->emptied.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                 [&] { return state->count == 0; });
}

// ---- Semaphore

struct Semaphore::State {
  std::mutex mutex;
  std::condition_variable signalled;
  int value = 0;
};

Semaphore::Semaphore(int value) : state_(std::make_shared<State>()) {
  assert(value >= 0 && "a semaphore starts at zero or more");
  state_->value = std::max(0, value);
}

void Semaphore::signal() {
  // Held here: the waiter may return, and drop the semaphore, as soon as the lock is let go.
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    ++state->value;
  }
  state->signalled.notify_one();  // after the lock: the waiter does not wake only to wait for it
}

bool Semaphore::wait(double timeoutSeconds) {
  auto state = state_;
  auto available = [&] { return state->value > 0; };
  if (auto scheduler = detail::schedulerForThisThread()) {
    auto take = [&] {
      std::lock_guard lock(state->mutex);
      if (state->value == 0) return false;
      --state->value;
      return true;
    };
    double deadline =
        timeoutSeconds < 0 ? std::numeric_limits<double>::infinity() : scheduler->now() + timeoutSeconds;
    return detail::virtualWaitUntil(*scheduler, deadline, take, [&] {
      std::unique_lock lock(state->mutex);
      state->signalled.wait_for(lock, std::chrono::milliseconds(2), available);
    });
  }
  std::unique_lock lock(state->mutex);
  if (timeoutSeconds < 0) {
    state->signalled.wait(lock, available);
  } else if (!state->signalled.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), available)) {
    return false;
  }
  --state->value;
  return true;
}

// ---- Clock

namespace {
// Virtual monotonic time starts here rather than at 0 so code that uses 0 as "never happened" is not fooled.
constexpr double kVirtualMonotonicOrigin = 1000.0;
}  // namespace

double Clock::now() {
  if (auto scheduler = detail::activeClock()) return scheduler->wallStart() + scheduler->now();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

int64_t Clock::nowMs() {
  if (auto scheduler = detail::activeClock()) {
    // Rounding absorbs the binary error of adding two doubles (…600.123 must not read as …600122 ms).
    return static_cast<int64_t>(std::floor((scheduler->wallStart() + scheduler->now()) * 1000.0 + 1e-3));
  }
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

double Clock::monotonic() {
  if (auto scheduler = detail::activeClock()) return kVirtualMonotonicOrigin + scheduler->now();
  return detail::steadySeconds();
}

namespace detail {

void threadRuleBroken(const char* rule, const std::string& where, const char* file, int line) {
  const DispatchQueue* current = DispatchQueue::current();
  std::fprintf(stderr, "%s:%d: thread rule broken: %s (%s), but running on %s\n", file, line, rule,
               where.c_str(), current != nullptr ? current->label().c_str() : "a thread of no queue");
  std::abort();
}

}  // namespace detail

}  // namespace tavik::platform
