// The real executor: one thread per serial queue, and the main queue on the installed main loop backend.
#include "platform/dispatch.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/dispatch_internal.h"

#ifdef __linux__
#include <pthread.h>
#endif

namespace tavik::platform {

namespace detail {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace detail

namespace {

using detail::CurrentQueueScope;
using detail::PendingWork;
using detail::steadySeconds;
using detail::WorkKey;
using detail::WorkMap;

// Before anyone runs the main loop, the thread that initialised the program is the main thread.
std::atomic<std::thread::id> mainThreadId{std::this_thread::get_id()};

// Linux limits thread names to 15 bytes; the end of a reverse-DNS label ("…app.speech") is the telling part.
void nameThisThread(const std::string& label) {
#ifdef __linux__
  constexpr size_t kMaxName = 15;
  std::string name = label.size() > kMaxName ? label.substr(label.size() - kMaxName) : label;
  pthread_setname_np(pthread_self(), name.c_str());
#else
  (void)label;
#endif
}

void runSerialQueue(const std::shared_ptr<DispatchQueue::Impl>& queue) {
  nameThisThread(queue->label);
  std::unique_lock lock(queue->mutex);
  while (!queue->stopping) {
    if (queue->pending.empty()) {
      queue->wake.wait(lock);
      continue;
    }
    auto first = queue->pending.begin();
    double now = steadySeconds();
    bool cancelled = first->second.cancelled();
    if (!cancelled && first->first.first > now) {
      queue->wake.wait_for(lock, std::chrono::duration<double>(first->first.first - now));
      continue;
    }
    PendingWork work = std::move(first->second);
    queue->pending.erase(first);
    lock.unlock();
    if (!cancelled) {
      detail::CurrentQueueScope scope(queue.get());
      work.task();
    }
    // The block's captures are released before the lock is taken again: their destructors may post here.
    work = PendingWork{};
    lock.lock();
  }
}

// The headless main loop: timed FIFO of blocks run on the thread inside run().
class PlainMainLoop final : public MainLoopBackend {
 public:
  void post(double delaySeconds, std::function<void()> block) override {
    std::lock_guard lock(mutex_);
    pending_.emplace(WorkKey{steadySeconds() + delaySeconds, sequence_++}, PendingWork{std::move(block), {}});
    wake_.notify_all();
  }

  void run() override {
    std::unique_lock lock(mutex_);
    while (true) {
      // A quit that arrived before run() (a test posting its last block and quitting) still ends this run.
      if (quitRequested_) {
        quitRequested_ = false;
        return;
      }
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      double now = steadySeconds();
      if (first->first.first > now) {
        wake_.wait_for(lock, std::chrono::duration<double>(first->first.first - now));
        continue;
      }
      PendingWork work = std::move(first->second);
      pending_.erase(first);
      lock.unlock();
      work.task();
      work = PendingWork{};
      lock.lock();
    }
  }

  void quit() override {
    std::lock_guard lock(mutex_);
    quitRequested_ = true;
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  WorkMap pending_;
  uint64_t sequence_ = 0;
  bool quitRequested_ = false;
};

struct BackendSlot {
  std::mutex mutex;
  std::shared_ptr<MainLoopBackend> backend;
};

// Leaked on purpose: other threads may post to the main queue while static objects are being destroyed.
BackendSlot& backendSlot() {
  static BackendSlot* const slot = new BackendSlot();  // NOLINT: never destroyed
  return *slot;
}

std::shared_ptr<MainLoopBackend> mainBackend() {
  BackendSlot& slot = backendSlot();
  std::lock_guard lock(slot.mutex);
  if (!slot.backend) slot.backend = std::make_shared<PlainMainLoop>();
  return slot.backend;
}

// The block the main loop backend runs for `work`: nothing once it is cancelled, else the work as the main
// queue's.
std::function<void()> mainQueueBlock(const std::shared_ptr<DispatchQueue::Impl>& mainQueue,
                                     PendingWork work) {
  return [mainQueue, work = std::move(work)] {
    if (work.cancelled()) return;
    CurrentQueueScope scope(mainQueue.get());
    work.task();
  };
}

}  // namespace

namespace detail {

void realSubmit(const std::shared_ptr<DispatchQueue::Impl>& queue, double delaySeconds, PendingWork work) {
  if (queue->isMain) return mainBackend()->post(delaySeconds, mainQueueBlock(queue, std::move(work)));
  std::unique_lock lock(queue->mutex);
  if (queue->stopping) {
    lock.unlock();
    return;  // `work` is released outside the lock: its destructors may post to this queue
  }
  if (!queue->thread.joinable()) {
    // The thread is started on first real use, so queues only ever used under virtual time never make one.
    queue->thread = std::thread([queue] { runSerialQueue(queue); });
  }
  auto added =
      queue->pending.emplace(WorkKey{steadySeconds() + delaySeconds, queue->sequence++}, std::move(work));
  // The thread only needs waking for work that comes before everything it waits for; woken after the lock is
  // let go, it does not wake only to wait for the lock. Once it is let go the work may run and destroy the
  // queue's owner, `queue` with it, and end the thread: the state is held here for the wake.
  std::shared_ptr<DispatchQueue::Impl> toWake = added.first == queue->pending.begin() ? queue : nullptr;
  lock.unlock();
  if (toWake) toWake->wake.notify_one();
}

void realSubmitWithin(const std::shared_ptr<DispatchQueue::Impl>& mainQueue, double delaySeconds,
                      double leeway, PendingWork work) {
  if (!mainQueue->alive.load()) return;
  constexpr double kLongestDelay = 1e9;  // as `submit` caps it
  mainBackend()->postWithin(std::clamp(delaySeconds, 0.0, kLongestDelay),
                            std::clamp(leeway, 0.0, kLongestDelay),
                            mainQueueBlock(mainQueue, std::move(work)));
}

void realSubmitCoalesced(const std::shared_ptr<DispatchQueue::Impl>& mainQueue, double leeway, Task task) {
  mainBackend()->postCoalesced(std::max(leeway, 0.0), [mainQueue, task = std::move(task)] {
    CurrentQueueScope scope(mainQueue.get());
    task();
  });
}

void realShutdown(DispatchQueue::Impl& queue) {
  WorkMap dropped;
  std::thread thread;
  {
    std::lock_guard lock(queue.mutex);
    queue.stopping = true;
    dropped.swap(queue.pending);
    thread = std::move(queue.thread);
    queue.wake.notify_all();
  }
  dropped.clear();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    // Destroyed by its own work: the loop ends after this block returns; the thread owns the shared state.
    thread.detach();
  } else {
    // Wait for the block running now, so it cannot outlive the object that owned the queue.
    thread.join();
  }
}

}  // namespace detail

void installMainLoopBackend(std::shared_ptr<MainLoopBackend> backend) {
  BackendSlot& slot = backendSlot();
  std::lock_guard lock(slot.mutex);
  slot.backend = std::move(backend);
}

void runMainLoop() {
  mainThreadId.store(std::this_thread::get_id());
  mainBackend()->run();
}

void quitMainLoop() {
  mainBackend()->quit();
}

bool isMainThread() {
  DispatchQueue::Impl* current = detail::currentQueueImpl();
  if (detail::schedulerForThisThread()) {
    // Under virtual time the test's thread plays every queue; it is the main thread when it runs no other
    // queue.
    return current == nullptr || current->isMain;
  }
  if (current != nullptr) return current->isMain;
  return std::this_thread::get_id() == mainThreadId.load();
}

}  // namespace tavik::platform
