// The dispatch layer's real executor: the same behaviours as under virtual time (ordering, cancellation,
// delays, timers, groups, semaphores, sync), checked on real threads without asserting on timings.
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavik::platform {
namespace {

// Generous bound for "this should have happened": only reached when the behaviour is broken.
constexpr double kPatience = 20;

TEST(DispatchTest, SerialQueueRunsInOrderOnItsOwnThread) {
  DispatchQueue queue("com.tavik.test.serial", QoS::background);
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  Semaphore delayedRan, lastRan;
  // Delayed work posted first still runs after the immediate work posted before it falls due.
  const auto postingStarted = std::chrono::steady_clock::now();
  queue.asyncAfter(0.02, [&] {
    order.push_back(-1);
    delayedRan.signal();
  });
  for (int i = 0; i < 100; ++i) {
    queue.async([&, i] {
      EXPECT_EQ(DispatchQueue::current(), &queue);
      EXPECT_TRUE(queue.isCurrent());
      EXPECT_FALSE(isMainThread());
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      if (i == 99) lastRan.signal();
    });
  }
  // A machine that holds this thread longer than the delay while it posts (a loaded one, under a sanitizer) lets
  // the delayed work fall due among the immediate work: it then runs where it fell due.
  const bool postedBeforeTheDelay =
      std::chrono::steady_clock::now() - postingStarted < std::chrono::milliseconds(20);
  ASSERT_TRUE(delayedRan.wait(kPatience));
  ASSERT_TRUE(lastRan.wait(kPatience));
  ASSERT_EQ(order.size(), 101u);
  std::vector<int> immediate;
  std::copy_if(order.begin(), order.end(), std::back_inserter(immediate), [](int i) { return i >= 0; });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(immediate[i], i);
  if (postedBeforeTheDelay) {
    EXPECT_EQ(order.back(), -1);
  }
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 100);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(DispatchTest, CancelledWorkItemDoesNotRun) {
  DispatchQueue queue("com.tavik.test.cancel");
  Semaphore gate;
  Semaphore done;
  bool cancelledRan = false;
  bool keptRan = false;
  queue.async([&] { gate.wait(kPatience); });
  auto cancelled = WorkItem::make([&] { cancelledRan = true; });
  auto kept = WorkItem::make([&] { keptRan = true; });
  queue.async(cancelled);
  queue.asyncAfter(0.001, kept);
  queue.async([&] { done.signal(); });
  cancelled->cancel();
  gate.signal();
  ASSERT_TRUE(done.wait(kPatience));
  // `kept` was delayed, so it runs after `done`; wait for it through the queue once more.
  queue.asyncAfter(0.002, [&] { done.signal(); });
  ASSERT_TRUE(done.wait(kPatience));
  EXPECT_FALSE(cancelledRan);
  EXPECT_TRUE(keptRan);
}

TEST(DispatchTest, SyncRunsOnTheTargetQueueAndReturnsAfterIt) {
  DispatchQueue outer("com.tavik.test.outer");
  DispatchQueue inner("com.tavik.test.inner");
  auto innerThread = inner.syncResult([&] {
    EXPECT_TRUE(inner.isCurrent());
    return std::this_thread::get_id();
  });
  EXPECT_NE(innerThread, std::this_thread::get_id());

  std::vector<std::string> log;
  outer.sync([&] {
    inner.sync([&] {
      EXPECT_TRUE(inner.isCurrent());
      log.push_back("inner");
    });
    EXPECT_TRUE(outer.isCurrent());
    log.push_back("outer");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer"}));
}

// On real threads: a queue's own thread passes its check and fails the main-thread one; the test's thread
// (the process's main thread, no loop running) is on no other queue.
TEST(DispatchTest, ThreadRulesHoldOnRealThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DispatchQueue queue("com.tavik.test.rules");
  queue.sync([&] { TAVIK_ASSERT_ON_QUEUE(queue); });
  TAVIK_ASSERT_MAIN_THREAD();
  EXPECT_DEATH(TAVIK_ASSERT_ON_QUEUE(queue), "on its queue only \\(com.tavik.test.rules\\)");
  EXPECT_DEATH(queue.sync([] { TAVIK_ASSERT_MAIN_THREAD(); }), "running on com.tavik.test.rules");
}

TEST(DispatchTest, MainQueueWorkWaitsForTheMainLoopAndRunsOnItsThread) {
  DispatchQueue background("com.tavik.test.poster");
  std::vector<std::string> log;
  // Posted from another thread while no main loop runs: it only waits.
  background.sync([&] {
    DispatchQueue::main().async([&] {
      EXPECT_TRUE(DispatchQueue::main().isCurrent());
      EXPECT_TRUE(isMainThread());
      EXPECT_EQ(DispatchQueue::current(), &DispatchQueue::main());
      log.push_back("first");
    });
  });
  // Posted before the delayed work, which is due well after both (a loaded machine may take a millisecond
  // between two lines).
  DispatchQueue::main().async([&] { log.push_back("second"); });
  DispatchQueue::main().asyncAfter(0.05, [&] {
    log.push_back("delayed");
    quitMainLoop();
  });
  EXPECT_TRUE(log.empty());
  runMainLoop();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "delayed"}));
  EXPECT_TRUE(isMainThread());
}

TEST(DispatchTest, SyncOntoMainFromAnotherQueueWhileTheLoopRuns) {
  DispatchQueue background("com.tavik.test.syncmain");
  bool ranOnMain = false;
  background.async([&] {
    DispatchQueue::main().sync([&] { ranOnMain = isMainThread(); });
    DispatchQueue::main().async([] { quitMainLoop(); });
  });
  runMainLoop();
  EXPECT_TRUE(ranOnMain);
}

TEST(DispatchTest, TimersFireOnTheMainLoop) {
  int repeatingFires = 0;
  int oneShotFires = 0;
  auto oneShot = Timer::scheduledTimer(0.001, false, [&](Timer&) { ++oneShotFires; });
  auto repeating = Timer::scheduledTimer(0.002, true, [&](Timer& timer) {
    EXPECT_TRUE(isMainThread());
    if (++repeatingFires == 3) {
      timer.invalidate();
      // Give an (incorrectly) still-scheduled firing the chance to show up before the loop ends.
      DispatchQueue::main().asyncAfter(0.01, [] { quitMainLoop(); });
    }
  });
  runMainLoop();
  EXPECT_EQ(repeatingFires, 3);
  EXPECT_FALSE(repeating->isValid());
  EXPECT_EQ(oneShotFires, 1);
  EXPECT_FALSE(oneShot->isValid());
}

TEST(DispatchTest, GroupNotifiesAndWaitsAcrossQueues) {
  std::vector<std::unique_ptr<DispatchQueue>> queues;
  DispatchGroup group;
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    queues.push_back(std::make_unique<DispatchQueue>("com.tavik.test.group" + std::to_string(i)));
    group.enter();
    queues.back()->asyncAfter(0.001 * i, [&] {
      ++finished;
      group.leave();
    });
  }
  int seenByNotify = -1;
  group.notify(DispatchQueue::main(), [&] {
    seenByNotify = finished.load();
    quitMainLoop();
  });
  EXPECT_TRUE(group.wait(kPatience));
  EXPECT_EQ(finished.load(), 4);
  runMainLoop();
  EXPECT_EQ(seenByNotify, 4);

  group.enter();
  EXPECT_FALSE(group.wait(0.01));
  group.leave();
  EXPECT_TRUE(group.wait(0));
}

TEST(DispatchTest, SemaphoreSignalsAcrossThreadsAndTimesOut) {
  DispatchQueue queue("com.tavik.test.semaphore");
  Semaphore semaphore;
  EXPECT_FALSE(semaphore.wait(0.01));
  queue.async([&] { semaphore.signal(); });
  EXPECT_TRUE(semaphore.wait(kPatience));
  Semaphore counted(1);
  EXPECT_TRUE(counted.wait(0));
  EXPECT_FALSE(counted.wait(0));
}

TEST(DispatchTest, DestroyingAQueueWithPendingWorkIsSafe) {
  auto counter = std::make_shared<std::atomic<int>>(0);
  Semaphore started;
  {
    DispatchQueue doomed("com.tavik.test.doomed");
    doomed.async([&started, counter] {
      started.signal();
      ++*counter;
    });
    for (int i = 0; i < 10; ++i) doomed.asyncAfter(0.001 * i, [counter] { ++*counter; });
    doomed.asyncAfter(3600, [counter] { ++*counter; });
    started.wait(kPatience);
  }
  // Whatever ran ran before the destructor returned; the rest is released.
  int ranByNow = counter->load();
  EXPECT_GE(ranByNow, 1);
  EXPECT_LE(ranByNow, 11);
  EXPECT_EQ(counter.use_count(), 1);
}

TEST(DispatchTest, AQueueMayBeDestroyedByItsOwnWork) {
  auto queue = std::make_shared<std::unique_ptr<DispatchQueue>>(
      std::make_unique<DispatchQueue>("com.tavik.test.selfdestroy"));
  Semaphore done;
  (*queue)->async([queue, &done] {
    queue->reset();
    done.signal();
  });
  ASSERT_TRUE(done.wait(kPatience));
}

// A backend that only records what it is asked to run, so the test runs the blocks itself.
class RecordingBackend final : public MainLoopBackend {
 public:
  void post(double delaySeconds, std::function<void()> block) override {
    std::lock_guard lock(mutex);
    delays.push_back(delaySeconds);
    blocks.push_back(std::move(block));
  }
  void run() override { ++runs; }
  void quit() override { ++quits; }

  std::mutex mutex;
  std::vector<double> delays;
  std::vector<std::function<void()>> blocks;
  int runs = 0;
  int quits = 0;
};

TEST(DispatchTest, MainQueueRunsThroughTheInstalledBackend) {
  auto backend = std::make_shared<RecordingBackend>();
  installMainLoopBackend(backend);
  bool ranAsMain = false;
  DispatchQueue::main().asyncAfter(0.25, [&] { ranAsMain = DispatchQueue::main().isCurrent(); });
  runMainLoop();
  quitMainLoop();
  installMainLoopBackend(nullptr);  // back to the plain loop for the other tests

  ASSERT_EQ(backend->blocks.size(), 1u);
  EXPECT_DOUBLE_EQ(backend->delays[0], 0.25);
  EXPECT_EQ(backend->runs, 1);
  EXPECT_EQ(backend->quits, 1);
  backend->blocks[0]();
  EXPECT_TRUE(ranAsMain);
}

TEST(DispatchTest, ClockReadsWallAndMonotonicTime) {
  double system = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(Clock::now(), system, 60);
  EXPECT_NEAR(static_cast<double>(Clock::nowMs()) / 1000, Clock::now(), 60);
  double first = Clock::monotonic();
  EXPECT_LE(first, Clock::monotonic());
}

}  // namespace
}  // namespace tavik::platform
