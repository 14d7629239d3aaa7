// Serial dispatch queues, delayed and cancellable work, repeating timers, groups, semaphores and clocks.
//
// The system's concurrency model: a main queue (all UI state, every shortcut callback, every cloud
// completion) and labelled serial queues. Two executors implement the API:
//   - real: one thread per serial queue; the main queue runs on the process's main loop, whose backend can be
//     replaced (a plain loop by default, Qt's in the app; see `MainLoopBackend`);
//   - virtual time (the installed machine's executor, platform/machine.h: the simulated Mac's clock): every
//     queue runs on the test's thread in (due time, sequence) order against a virtual clock, so a 60 s window
//     takes microseconds.
// The executor is chosen when a queue is used, not when it is created: objects that hold queues work under
// both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavik::platform {

// Quality of service: kept for diagnostics and thread naming; it does not change ordering.
enum class QoS { background, utility, defaultQoS, userInitiated, userInteractive };

// A block of work that can be cancelled before it runs. Cancelling a running item only sets the flag.
class WorkItem : public std::enable_shared_from_this<WorkItem> {
 public:
  explicit WorkItem(std::function<void()> block);
  static std::shared_ptr<WorkItem> make(std::function<void()> block);

  void cancel();
  bool isCancelled() const;
  // Runs the block unless cancelled. Called by the executors; tests may call it directly.
  void perform();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class DispatchQueue {
 public:
  // A serial queue. Work submitted to it runs one item at a time in submission (due time, sequence) order.
  explicit DispatchQueue(std::string label, QoS qos = QoS::defaultQoS);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // The main queue. In the real executor it runs on the thread that calls `runMainLoop`.
  static DispatchQueue& main();
  // The queue whose work is running on this thread right now, or nullptr.
  static DispatchQueue* current();

  const std::string& label() const;
  QoS qos() const;
  bool isCurrent() const;
  // How many times the main thread has waited for this queue with `sync` since the queue was made. The main
  // thread must not wait where a long read may be under way (a store's queue); tests read the count.
  uint64_t mainThreadSyncCount() const;

  void async(std::function<void()> block);
  void async(std::shared_ptr<WorkItem> item);
  // Runs the block on this queue and waits for it. A sync onto the queue you are on is a programming error
  // (it would deadlock on the real platform); debug builds assert.
  void sync(const std::function<void()>& block);
  template <typename F>
  auto syncResult(F&& f) -> decltype(f()) {
    std::optional<decltype(f())> result;
    sync([&] { result.emplace(f()); });
    return std::move(*result);
  }
  void asyncAfter(double seconds, std::function<void()> block);
  void asyncAfter(double seconds, std::shared_ptr<WorkItem> item);
  // Runs the block on this queue within `leeway` seconds, earlier when the queue wakes for other work first:
  // on the main queue under a loop that coalesces (the Qt loop) frequent reports ride on the wake-ups it has
  // anyway (the overlay's ticks) instead of costing one each. It keeps its place among the queue's work:
  // it runs before any block posted after it. Elsewhere (other queues, the headless loop, virtual time) it
  // is `async`.
  void asyncCoalesced(double leeway, std::function<void()> block);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// How long work that rides on the main thread's other wake-ups (`asyncCoalesced`, a timer's tolerance) may wait
// for one: a little over the overlay's 0.055-s tick, so while the overlay shows such work costs no wake-up of
// its own.
inline constexpr double kMainThreadRideSeconds = 0.06;

// A repeating timer on the main run loop. It fires every `interval` seconds until invalidated or destroyed.
class Timer {
 public:
  // `tolerance`: how much later than its fire date a firing may come (0: none). Under a loop that coalesces
  // (the Qt loop) a firing rides on whatever wakes the main thread within that time (the overlay's ticks,
  // another timer) instead of waking it on its own; the timer keeps its phase. Virtual time fires on the dot.
  static std::unique_ptr<Timer> scheduledTimer(double interval, bool repeats,
                                               std::function<void(Timer&)> block, double tolerance = 0);
  ~Timer();
  void invalidate();
  bool isValid() const;
  double interval() const;

  struct Impl;

 private:
  explicit Timer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

class DispatchGroup {
 public:
  DispatchGroup();
  void enter();
  void leave();
  // Runs `block` on `queue` once every enter has been matched by a leave (right away when none is pending).
  void notify(DispatchQueue& queue, std::function<void()> block);
  // Waits until the group is empty or the timeout passes; true when empty. Virtual time runs due work
  // meanwhile.
  bool wait(double timeoutSeconds);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Semaphore {
 public:
  explicit Semaphore(int value = 0);
  void signal();
  // Waits at most `timeoutSeconds` (negative: forever); false on time-out. Under virtual time the wait runs
  // other due work until signalled or until its virtual deadline.
  bool wait(double timeoutSeconds = -1);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The only way the system reads time.
struct Clock {
  // Wall time: seconds since 1970-01-01 UTC.
  static double now();
  // Wall time in whole milliseconds since 1970.
  static int64_t nowMs();
  // Monotonic seconds since an arbitrary origin (never goes backwards).
  static double monotonic();
};

// The backend that runs the main queue in the real executor. The app installs Qt's; headless programs use the
// default plain loop. `post` may be called from any thread.
class MainLoopBackend {
 public:
  virtual ~MainLoopBackend() = default;
  // Run `block` on the main thread after `delaySeconds` (0: as soon as possible, in FIFO order).
  virtual void post(double delaySeconds, std::function<void()> block) = 0;
  // Run `block` on the main thread within `leeway` seconds, with the next work the loop wakes for if that
  // comes first, and before any block posted after it. A loop that does not coalesce runs it as soon as
  // possible.
  virtual void postCoalesced(double /*leeway*/, std::function<void()> block) { post(0, std::move(block)); }
  // Run `block` on the main thread no sooner than `delaySeconds` from now and at most `leeway` seconds after
  // that, with the first work the loop wakes for in between (a timer's tolerance). Among the blocks due by
  // then it keeps the place of its earliest time. A loop that does not coalesce runs it after `delaySeconds`.
  virtual void postWithin(double delaySeconds, double /*leeway*/, std::function<void()> block) {
    post(delaySeconds, std::move(block));
  }
  virtual void run() = 0;  // runs until quit()
  virtual void quit() = 0;
};
void installMainLoopBackend(std::shared_ptr<MainLoopBackend> backend);
// Runs the main loop on the calling thread until `quitMainLoop`. That thread becomes the main thread.
void runMainLoop();
void quitMainLoop();
bool isMainThread();

namespace detail {
// Reports a broken thread rule (the rule, the queue's label, where) on stderr and aborts.
[[noreturn]] void threadRuleBroken(const char* rule, const std::string& where, const char* file, int line);
// Whether the main thread waits (in `DispatchQueue::sync`) for the block running on this thread, directly or
// through a block it waits for in turn.
bool mainThreadWaitsForThisBlock();
}  // namespace detail

}  // namespace tavik::platform

// Checked thread rules. A header that says "main thread only" or "on the queue" states it again in code with
// these; both work under the real and the virtual-time executor (where the test's thread plays the main queue
// while it runs no other). They are active in debug builds and wherever TAVIK_THREAD_CHECKS is defined (the
// CMake option of that name, on by default); otherwise they compile to nothing.
#if !defined(NDEBUG) || defined(TAVIK_THREAD_CHECKS)
#define TAVIK_ASSERT_MAIN_THREAD()                                                                 \
  do {                                                                                             \
    if (!::tavik::platform::isMainThread())                                                        \
      ::tavik::platform::detail::threadRuleBroken("main thread only", "main", __FILE__, __LINE__); \
  } while (false)
#define TAVIK_ASSERT_ON_QUEUE(queue)                                                                         \
  do {                                                                                                       \
    if (!(queue).isCurrent())                                                                                \
      ::tavik::platform::detail::threadRuleBroken("on its queue only", (queue).label(), __FILE__, __LINE__); \
  } while (false)
// Work the main thread must never wait for (a whole-file save): neither run on the main thread nor in a block
// the main thread waits for with `sync`. Callers queue it with `async` and hear the outcome on the main queue.
#define TAVIK_ASSERT_MAIN_THREAD_NEVER_WAITS()                                                              \
  do {                                                                                                      \
    if (::tavik::platform::isMainThread() || ::tavik::platform::detail::mainThreadWaitsForThisBlock())      \
      ::tavik::platform::detail::threadRuleBroken("the main thread never waits for this", "main", __FILE__, \
                                                  __LINE__);                                                \
  } while (false)
#else
#define TAVIK_ASSERT_MAIN_THREAD() \
  do {                             \
  } while (false)
#define TAVIK_ASSERT_ON_QUEUE(queue) \
  do {                               \
    (void)sizeof(queue);             \
  } while (false)
#define TAVIK_ASSERT_MAIN_THREAD_NEVER_WAITS() \
  do {                                         \
  } while (false)
#endif
