// The dispatch layer under virtual time: ordering, delays, cancellation, timers, groups, semaphores, sync.
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_mac.h"

namespace tavik::platform {
namespace {

constexpr double kWallStart = 1767225600.0;

// The Mac (the base) outlives the queues below.
class DispatchSimTest : public testing::SimMacTest {
 protected:
  DispatchQueue work_{"com.tavik.test.work", QoS::utility};
  DispatchQueue other_{"com.tavik.test.other"};
  std::vector<std::string> log_;

  std::function<void()> record(std::string entry) {
    return [this, entry] { log_.push_back(entry); };
  }
  // Records the entry together with the virtual time it ran at.
  std::function<void()> recordAt(std::string entry) {
    return [this, entry] {
      log_.push_back(entry + "@" + std::to_string(static_cast<int>(sim::elapsed() * 1000)));
    };
  }
};

TEST_F(DispatchSimTest, NothingRunsUntilTimeIsAdvanced) {
  work_.async(record("a"));
  DispatchQueue::main().async(record("m"));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(sim::runUntilIdle(), 2u);
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "m"}));
  EXPECT_EQ(sim::runUntilIdle(), 0u);
}

TEST_F(DispatchSimTest, RunsInDueTimeThenSubmissionOrderAcrossQueues) {
  work_.asyncAfter(2, recordAt("w2"));
  other_.asyncAfter(1, recordAt("o1"));
  work_.async(recordAt("w0"));
  DispatchQueue::main().asyncAfter(1, recordAt("m1"));
  other_.async(recordAt("o0"));
  work_.asyncAfter(-5, recordAt("negative-is-now"));
  sim::runFor(10);
  EXPECT_EQ(log_,
            (std::vector<std::string>{"w0@0", "o0@0", "negative-is-now@0", "o1@1000", "m1@1000", "w2@2000"}));
  EXPECT_DOUBLE_EQ(sim::elapsed(), 10);
}

TEST_F(DispatchSimTest, RunForIncludesWorkDueAtTheEndAndNestedDelays) {
  work_.asyncAfter(1, [&] {
    log_.push_back("outer");
    work_.asyncAfter(2, recordAt("nested-in-window"));
    DispatchQueue::main().asyncAfter(4.5, recordAt("nested-after-window"));
  });
  work_.asyncAfter(5, recordAt("at-end"));
  sim::runFor(5);
  EXPECT_EQ(log_, (std::vector<std::string>{"outer", "nested-in-window@3000", "at-end@5000"}));
  sim::runFor(0.4);
  EXPECT_EQ(log_.size(), 3u);
  sim::runFor(0.1);
  EXPECT_EQ(log_.back(), "nested-after-window@5500");
}

TEST_F(DispatchSimTest, ClockReadsVirtualTime) {
  EXPECT_TRUE(sim::isActive());
  double monotonicStart = Clock::monotonic();
  EXPECT_DOUBLE_EQ(Clock::now(), kWallStart);
  sim::runFor(1.234);
  EXPECT_DOUBLE_EQ(Clock::now(), kWallStart + 1.234);
  EXPECT_EQ(Clock::nowMs(), 1767225601234);
  EXPECT_NEAR(Clock::monotonic() - monotonicStart, 1.234, 1e-9);
}

TEST_F(DispatchSimTest, CancelledWorkNeitherRunsNorMovesTheClock) {
  auto cancelledEarly = WorkItem::make(record("cancelled-early"));
  auto cancelledByOther = WorkItem::make(record("cancelled-by-other"));
  work_.asyncAfter(100, cancelledEarly);
  other_.asyncAfter(3, cancelledByOther);
  work_.asyncAfter(1, [&] { cancelledByOther->cancel(); });
  work_.async(WorkItem::make(record("kept")));
  cancelledEarly->cancel();
  EXPECT_EQ(sim::runUntilIdle(), 2u);
  EXPECT_EQ(log_, (std::vector<std::string>{"kept"}));
  EXPECT_DOUBLE_EQ(sim::elapsed(), 1);
  EXPECT_TRUE(cancelledByOther->isCancelled());
}

TEST_F(DispatchSimTest, CancellingARunningItemOnlySetsTheFlag) {
  std::shared_ptr<WorkItem> item;
  item = WorkItem::make([&] {
    item->cancel();
    log_.push_back(item->isCancelled() ? "ran-and-flagged" : "ran");
  });
  work_.async(item);
  sim::runUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{"ran-and-flagged"}));
  item->perform();  // a cancelled item no longer runs, even when performed directly
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(DispatchSimTest, CurrentQueueIsTrackedWhileWorkRuns) {
  // The test body plays the main thread.
  EXPECT_EQ(DispatchQueue::current(), &DispatchQueue::main());
  EXPECT_TRUE(isMainThread());
  work_.async([&] {
    EXPECT_EQ(DispatchQueue::current(), &work_);
    EXPECT_TRUE(work_.isCurrent());
    EXPECT_FALSE(DispatchQueue::main().isCurrent());
    EXPECT_FALSE(isMainThread());
    log_.push_back("work");
  });
  DispatchQueue::main().async([&] {
    EXPECT_TRUE(DispatchQueue::main().isCurrent());
    EXPECT_TRUE(isMainThread());
    log_.push_back("main");
  });
  sim::runUntilIdle();
  EXPECT_EQ(log_.size(), 2u);
  EXPECT_EQ(work_.label(), "com.tavik.test.work");
  EXPECT_EQ(work_.qos(), QoS::utility);
}

// Under virtual time the test's thread plays every queue: the thread rules follow the queue it plays.
TEST_F(DispatchSimTest, ThreadRulesFollowTheQueueTheTestThreadPlays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TAVIK_ASSERT_MAIN_THREAD();
  work_.sync([&] { TAVIK_ASSERT_ON_QUEUE(work_); });
  EXPECT_DEATH(TAVIK_ASSERT_ON_QUEUE(work_), "on its queue only \\(com.tavik.test.work\\)");
  EXPECT_DEATH(work_.sync([] { TAVIK_ASSERT_MAIN_THREAD(); }),
               "main thread only \\(main\\), but running on com.tavik.test.work");
  EXPECT_DEATH(work_.sync([&] { TAVIK_ASSERT_ON_QUEUE(other_); }), "com.tavik.test.other");
}

// Work the main thread must never wait for: queued it runs, waited for (directly, or through a queue the main
// thread waits for) it aborts.
TEST_F(DispatchSimTest, WorkTheMainThreadNeverWaitsForAbortsWhenItWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bool ran = false;
  work_.async([&] {
    TAVIK_ASSERT_MAIN_THREAD_NEVER_WAITS();
    other_.sync([&] { TAVIK_ASSERT_MAIN_THREAD_NEVER_WAITS(); });
    ran = true;
  });
  sim::runUntilIdle();
  EXPECT_TRUE(ran);
  EXPECT_DEATH(TAVIK_ASSERT_MAIN_THREAD_NEVER_WAITS(), "the main thread never waits for this");
  EXPECT_DEATH(work_.sync([] { TAVIK_ASSERT_MAIN_THREAD_NEVER_WAITS(); }), "never waits for this");
  EXPECT_DEATH(work_.sync([&] { other_.sync([] { TAVIK_ASSERT_MAIN_THREAD_NEVER_WAITS(); }); }),
               "never waits for this");
}

TEST_F(DispatchSimTest, SyncOntoAnotherQueueRunsInlineAsThatQueue) {
  work_.async(record("pending-before-sync"));
  int value = other_.syncResult([&] {
    EXPECT_TRUE(other_.isCurrent());
    return 42;
  });
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(log_.empty()) << "sync runs nothing else first";

  work_.async([&] {
    other_.sync([&] {
      EXPECT_TRUE(other_.isCurrent());
      EXPECT_FALSE(work_.isCurrent());
      log_.push_back("inner");
    });
    EXPECT_TRUE(work_.isCurrent());
    log_.push_back("after-inner");
  });
  sim::runUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{"pending-before-sync", "inner", "after-inner"}));
}

TEST_F(DispatchSimTest, RepeatingTimerFiresOnMainUntilInvalidatedFromItsBlock) {
  std::vector<double> fires;
  auto timer = Timer::scheduledTimer(0.5, true, [&](Timer& t) {
    EXPECT_TRUE(DispatchQueue::main().isCurrent());
    fires.push_back(sim::elapsed());
    if (fires.size() == 3) t.invalidate();
  });
  EXPECT_DOUBLE_EQ(timer->interval(), 0.5);
  sim::runFor(10);
  EXPECT_EQ(fires, (std::vector<double>{0.5, 1.0, 1.5}));
  EXPECT_FALSE(timer->isValid());
}

TEST_F(DispatchSimTest, OneShotTimerFiresOnceAndDestroyingATimerStopsIt) {
  int oneShot = 0;
  int destroyed = 0;
  auto once = Timer::scheduledTimer(1, false, [&](Timer&) { ++oneShot; });
  auto doomed = Timer::scheduledTimer(1, true, [&](Timer&) { ++destroyed; });
  sim::runFor(2.5);
  EXPECT_EQ(oneShot, 1);
  EXPECT_FALSE(once->isValid());
  EXPECT_EQ(destroyed, 2);
  doomed.reset();
  sim::runFor(5);
  EXPECT_EQ(destroyed, 2);
}

TEST_F(DispatchSimTest, TimerMayDestroyItselfFromItsBlock) {
  int fires = 0;
  std::unique_ptr<Timer> timer;
  timer = Timer::scheduledTimer(1, true, [&](Timer&) {
    ++fires;
    timer.reset();
  });
  sim::runFor(5);
  EXPECT_EQ(fires, 1);
}

TEST_F(DispatchSimTest, RunUntilIdleStopsARepeatingTimerAtItsBound) {
  int fires = 0;
  auto timer = Timer::scheduledTimer(1, true, [&](Timer&) { ++fires; });
  EXPECT_EQ(sim::runUntilIdle(60), 60u);
  EXPECT_EQ(fires, 60);
  EXPECT_DOUBLE_EQ(sim::elapsed(), 60);
}

TEST_F(DispatchSimTest, GroupNotifiesItsQueueOnceEveryEnterIsLeft) {
  DispatchGroup group;
  group.enter();
  group.enter();
  work_.asyncAfter(1, [&] { group.leave(); });
  other_.asyncAfter(2, [&] { group.leave(); });
  group.notify(DispatchQueue::main(), [&] {
    EXPECT_TRUE(DispatchQueue::main().isCurrent());
    log_.push_back("notified@" + std::to_string(sim::elapsed()));
  });
  sim::runFor(1.5);
  EXPECT_TRUE(log_.empty());
  sim::runFor(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"notified@" + std::to_string(2.0)}));

  // An empty group notifies straight away (on the next turn of the queue).
  group.notify(work_, record("empty"));
  sim::runUntilIdle();
  EXPECT_EQ(log_.back(), "empty");
}

TEST_F(DispatchSimTest, GroupWaitRunsDueWorkUntilEmptyOrDeadline) {
  DispatchGroup group;
  group.enter();
  work_.asyncAfter(2, [&] { group.leave(); });
  EXPECT_TRUE(group.wait(5));
  EXPECT_DOUBLE_EQ(sim::elapsed(), 2);

  group.enter();
  work_.asyncAfter(10, [&] { group.leave(); });
  EXPECT_FALSE(group.wait(3));
  EXPECT_DOUBLE_EQ(sim::elapsed(), 5);
  EXPECT_TRUE(group.wait(-1));
  EXPECT_DOUBLE_EQ(sim::elapsed(), 12);
}

TEST_F(DispatchSimTest, SemaphoreWaitEndsOnSignalOrAtItsVirtualDeadline) {
  Semaphore semaphore;
  other_.asyncAfter(1.5, [&] { semaphore.signal(); });
  EXPECT_TRUE(semaphore.wait(3.5));
  EXPECT_DOUBLE_EQ(sim::elapsed(), 1.5);

  EXPECT_FALSE(semaphore.wait(3.5));
  EXPECT_DOUBLE_EQ(sim::elapsed(), 5);

  // A signal that arrives after the time-out is kept for the next wait.
  other_.asyncAfter(1, [&] { semaphore.signal(); });
  EXPECT_FALSE(semaphore.wait(0.5));
  sim::runFor(1);
  EXPECT_TRUE(semaphore.wait(0));

  Semaphore counted(2);
  EXPECT_TRUE(counted.wait(0));
  EXPECT_TRUE(counted.wait(0));
  EXPECT_FALSE(counted.wait(0));
}

TEST_F(DispatchSimTest, WaitingKeepsTheWaitingQueueSerial) {
  Semaphore semaphore;
  // The main thread blocked in a wait cannot run main-queue work, just as on the real platform.
  DispatchQueue::main().async(record("main-during-wait"));
  work_.async([&] {
    // Work behind this block on the same queue must wait for it, even while it waits.
    work_.async(record("work-behind-waiter"));
    other_.asyncAfter(1, [&] {
      log_.push_back("signaller");
      semaphore.signal();
    });
    log_.push_back(semaphore.wait(2) ? "signalled" : "timed-out");
  });
  Semaphore outer;
  other_.asyncAfter(5, [&] { outer.signal(); });
  EXPECT_TRUE(outer.wait(10));
  EXPECT_EQ(log_, (std::vector<std::string>{"signaller", "signalled", "work-behind-waiter"}));
  sim::runUntilIdle();
  EXPECT_EQ(log_.back(), "main-during-wait");
}

TEST_F(DispatchSimTest, WorkOfADestroyedQueueIsDropped) {
  auto counter = std::make_shared<int>(0);
  {
    DispatchQueue doomed("com.tavik.test.doomed");
    doomed.async([counter] { ++*counter; });
    doomed.asyncAfter(1, [counter] { ++*counter; });
  }
  sim::runUntilIdle();
  EXPECT_EQ(*counter, 0);
  EXPECT_EQ(counter.use_count(), 1) << "the dropped blocks were released";
}

TEST_F(DispatchSimTest, WorkPostedFromAnotherThreadRunsOnTheTestThread) {
  std::thread::id ranOn;
  std::thread poster([&] { work_.async([&] { ranOn = std::this_thread::get_id(); }); });
  poster.join();
  sim::runUntilIdle();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(VirtualTimeLifetimeTest, PendingWorkIsReleasedWhenVirtualTimeEnds) {
  auto token = std::make_shared<int>(0);
  {
    sim::Mac mac;
    DispatchQueue::main().asyncAfter(1, [token] { ++*token; });
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_FALSE(sim::isActive());
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(*token, 0);
}

// Another thread reads the clock without a lock while the test thread moves virtual time on and replaces the
// Mac again and again (each with its own executor, each starting at zero): the reader never sees one Mac's
// clock go back, and no executor is freed under a read (the sanitizer build checks the latter).
TEST(VirtualTimeLifetimeTest, AClockReadOnAnotherThreadOutlivesEveryMacReplacedUnderIt) {
  std::atomic<bool> done{false};
  std::atomic<int> wentBack{0};
  std::thread reader([&] {
    double last = 0;
    while (!done.load()) {
      const double now = Clock::monotonic();
      // A new Mac starts its clock again at its origin: any other step back is a fault.
      if (now < last && last - now < 0.5 && now > 1000.0) ++wentBack;
      last = now;
    }
  });
  for (int mac = 0; mac < 200; ++mac) {
    sim::Mac machine;
    for (int step = 0; step < 5; ++step) sim::runFor(1.0);
  }
  done = true;
  reader.join();
  EXPECT_EQ(wentBack.load(), 0);
}

}  // namespace
}  // namespace tavik::platform
