// The main dispatch queue running inside Qt's event loop (the real executor, no virtual time).
#include "hud/qt_main_loop.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hud/key_window.h"
#include "platform/dispatch.h"
#include "support/qt_offscreen.h"

namespace tavik {
namespace {

using platform::DispatchQueue;

class QtMainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::qtApplication();
    backend_ = std::make_shared<QtMainLoopBackend>();
    platform::installMainLoopBackend(backend_);
  }
  void TearDown() override { platform::installMainLoopBackend(nullptr); }

  // A safety net: a broken loop ends the test after a while instead of hanging it.
  void quitAfterAWhile() {
    DispatchQueue::main().asyncAfter(10, [this] {
      timedOut_ = true;
      platform::quitMainLoop();
    });
  }

  std::shared_ptr<QtMainLoopBackend> backend_;
  std::vector<std::string> log_;
  bool timedOut_ = false;
};

// The loop's due times come from a clock the test moves, so the orders below hold on any machine however
// slowly its threads are scheduled.
class QtMainLoopOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::qtApplication();
    platform::installMainLoopBackend(
        std::make_shared<QtMainLoopBackend>([clockNow = clockNow_] { return clockNow->load(); }));
    // A safety net in real time: a broken loop ends the test instead of hanging it.
    safetyNet_.setSingleShot(true);
    QObject::connect(&safetyNet_, &QTimer::timeout, [this] {
      timedOut_ = true;
      platform::quitMainLoop();
    });
    safetyNet_.start(10000);
  }
  void TearDown() override { platform::installMainLoopBackend(nullptr); }

  std::shared_ptr<std::atomic<double>> clockNow_ = std::make_shared<std::atomic<double>>(0.0);
  QTimer safetyNet_;
  bool timedOut_ = false;
};

TEST_F(QtMainLoopOrderTest, RunsWorkInDueTimeThenSubmissionOrderOnTheMainThread) {
  auto& clockNow = clockNow_;
  std::vector<std::string> log;
  DispatchQueue worker("com.tavik.test.worker");
  std::atomic<bool> allOnMain{true};
  auto note = [&](std::string entry) {
    return [&, entry] {
      if (!platform::isMainThread() || !DispatchQueue::main().isCurrent()) allOnMain = false;
      log.push_back(entry);
    };
  };
  // Posted from another thread, as the speech and network queues do.
  worker.sync([&] {
    DispatchQueue::main().asyncAfter(0.04, note("late"));
    DispatchQueue::main().async(note("a"));
    DispatchQueue::main().async(note("b"));
    DispatchQueue::main().asyncAfter(0.02, note("early"));
  });
  DispatchQueue::main().async([&] {
    log.push_back("first-on-loop");
    // Work posted by work runs after what was already due, and before what is due later.
    DispatchQueue::main().async([&] {
      log.push_back("nested");
      clockNow->store(0.05);  // now "early" and "late" are due, the quit below not yet
    });
  });
  DispatchQueue::main().asyncAfter(0.06, [] { platform::quitMainLoop(); });
  DispatchQueue::main().asyncAfter(0.045, [&] { clockNow->store(1.0); });
  platform::runMainLoop();
  EXPECT_FALSE(timedOut_);
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "first-on-loop", "nested", "early", "late"}));
}

// Work posted while the loop waits for a far block, or while a pass runs, is not left to that far timer: the
// clock stands still until the work itself moves it, so work left waiting would never run.
TEST_F(QtMainLoopOrderTest, WorkDueBeforeTheArmedTimerRunsWithoutWaitingForIt) {
  auto& clockNow = clockNow_;
  std::vector<std::string> log;
  DispatchQueue worker("com.tavik.test.worker");
  std::atomic<bool> passDone{false};
  DispatchQueue::main().asyncAfter(1000, [&] {
    log.push_back("late");
    platform::quitMainLoop();
  });
  DispatchQueue::main().async([&] {
    log.push_back("pass");
    worker.sync([&] { DispatchQueue::main().async([&] { log.push_back("posted during a pass"); }); });
    DispatchQueue::main().async([&] { passDone = true; });
  });
  // From another thread once the loop sleeps again with its timer armed for the far block.
  std::thread poster([&] {
    while (!passDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DispatchQueue::main().async([&] { log.push_back("from a thread"); });
    DispatchQueue::main().async([&] {
      log.push_back("burst");
      clockNow->store(2000);
    });
  });
  platform::runMainLoop();
  poster.join();
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(log,
            (std::vector<std::string>{"pass", "posted during a pass", "from a thread", "burst", "late"}));
}

// A coalesced block costs no wake-up of its own: it runs with the next pass the loop makes for other work
// (the overlay's tick), or when its leeway ends if nothing else comes first.
TEST_F(QtMainLoopOrderTest, CoalescedWorkRidesOnTheNextPassOrRunsWhenItsLeewayEnds) {
  auto& clockNow = clockNow_;
  std::vector<std::string> log;
  DispatchQueue worker("com.tavik.test.worker");
  auto report = [&](std::string entry, double clockAfter) {
    worker.sync([&, entry, clockAfter] {
      DispatchQueue::main().asyncCoalesced(0.06, [&, entry, clockAfter] {
        log.push_back(entry);
        if (clockAfter > 0) clockNow->store(clockAfter);
      });
    });
  };
  DispatchQueue::main().async([&] {
    log.push_back("start");
    report("report with the tick", 0);
    clockNow->store(0.03);
  });
  DispatchQueue::main().asyncAfter(0.03, [&] {
    log.push_back("tick");
    clockNow->store(0.031);
  });
  DispatchQueue::main().asyncAfter(0.031, [&] {
    log.push_back("last tick");
    report("report alone", 10);
    clockNow->store(0.1);  // nothing else is due before the report's leeway ends
  });
  DispatchQueue::main().asyncAfter(5, [] { platform::quitMainLoop(); });
  platform::runMainLoop();
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(log,
            (std::vector<std::string>{"start", "tick", "report with the tick", "last tick", "report alone"}));
}

// A metric value posted coalesced and then the turn's end: the value still lands before the end reads it.
TEST_F(QtMainLoopOrderTest, CoalescedWorkRunsBeforeWorkPostedAfterIt) {
  auto& clockNow = clockNow_;
  std::vector<std::string> log;
  DispatchQueue worker("com.tavik.test.worker");
  worker.sync([&] {
    DispatchQueue::main().asyncAfter(0.5, [&] {
      log.push_back("later");
      platform::quitMainLoop();
    });
    DispatchQueue::main().asyncCoalesced(0.06, [&] { log.push_back("value"); });
    DispatchQueue::main().async([&] {
      log.push_back("end");
      clockNow->store(1.0);
    });
  });
  platform::runMainLoop();
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(log, (std::vector<std::string>{"value", "end", "later"}));
}

// A timer with tolerance is not woken for on its own: once its fire date has passed it fires with the next
// pass the loop makes for other work, and when nothing else comes, at the end of its window.
TEST_F(QtMainLoopOrderTest, ATimerWithToleranceRidesOnTheNextPassInItsWindow) {
  auto& clockNow = clockNow_;
  std::vector<std::string> log;
  std::atomic<bool> fired{false};
  std::atomic<bool> pastItsFireDate{false};
  std::unique_ptr<platform::Timer> riding;
  std::unique_ptr<platform::Timer> alone;
  DispatchQueue::main().async([&] {
    // A window far longer than the test: the loop could only reach its end by waiting that long.
    const double tolerance = 1000;
    riding = platform::Timer::scheduledTimer(
        0.5, false,
        [&](platform::Timer&) {
          log.push_back("riding timer");
          fired = true;
        },
        tolerance);
    DispatchQueue::main().async([&] {
      log.push_back("pass before its fire date");
      clockNow->store(0.6);
      pastItsFireDate = true;
    });
  });
  std::thread other([&] {
    while (!pastItsFireDate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool firedAlone = fired;
    DispatchQueue::main().async([&, firedAlone] {
      log.push_back(firedAlone ? "other work (the timer had woken the loop itself)" : "other work");
      alone = platform::Timer::scheduledTimer(
          0.1, false,
          [&](platform::Timer&) {
            log.push_back("timer alone");
            platform::quitMainLoop();
          },
          0.05);
      clockNow->store(0.8);  // past its window's end, and nothing else is due
    });
  });
  platform::runMainLoop();
  other.join();
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(log, (std::vector<std::string>{"pass before its fire date", "riding timer", "other work",
                                           "timer alone"}));
}

// The application-wide filter of the key window record looks at every event's type, the wake-ups that
// queues post from their threads included. Qt hands a posted event to the GUI thread behind its own lock,
// which ThreadSanitizer does not see (Qt is not built with it): the wake-up is Qt's own allocation, and under
// `scripts/test --tsan` this test fails when it is allocated on the posting thread.
TEST_F(QtMainLoopTest, WakeUpsPostedFromAQueuesThreadPassTheApplicationsEventFilter) {
  quitAfterAWhile();
  (void)applicationKeyWindow();  // installs the record's filter
  DispatchQueue worker("com.tavik.test.worker");
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    worker.async([&] {
      DispatchQueue::main().async([&] {
        if (++ran == 20) platform::quitMainLoop();
      });
    });
  }
  platform::runMainLoop();
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(ran, 20);
}

TEST_F(QtMainLoopTest, CancelledItemsAndTimersBehaveAsOnTheOtherLoops) {
  quitAfterAWhile();
  auto dropped = platform::WorkItem::make([&] { log_.push_back("cancelled"); });
  DispatchQueue::main().asyncAfter(0.01, dropped);
  dropped->cancel();
  int fired = 0;
  std::unique_ptr<platform::Timer> timer =
      platform::Timer::scheduledTimer(0.005, true, [&](platform::Timer& self) {
        if (++fired == 3) {
          self.invalidate();
          platform::quitMainLoop();
        }
      });
  platform::runMainLoop();
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(fired, 3);
  EXPECT_TRUE(log_.empty());
}

TEST_F(QtMainLoopTest, QtEventsInterleaveWithQueuedWork) {
  quitAfterAWhile();
  QTimer::singleShot(0, [&] { log_.push_back("qt"); });
  DispatchQueue::main().asyncAfter(0.02, [&] {
    log_.push_back("dispatch");
    platform::quitMainLoop();
  });
  platform::runMainLoop();
  EXPECT_EQ(log_, (std::vector<std::string>{"qt", "dispatch"}));
}

// A pass runs what was due when it began: work that queues itself again and again never keeps Qt's own
// events waiting.
TEST_F(QtMainLoopTest, WorkThatRequeuesItselfLeavesQtEventsTheirTurn) {
  quitAfterAWhile();
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    if (log_.empty()) return DispatchQueue::main().async(again);
    platform::quitMainLoop();
  };
  DispatchQueue::main().async(again);
  QTimer::singleShot(0, [&] { log_.push_back("qt"); });
  platform::runMainLoop();
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(log_, (std::vector<std::string>{"qt"}));
  EXPECT_GT(runs, 0);
}

TEST_F(QtMainLoopTest, QuitBeforeRunEndsTheNextRun) {
  quitAfterAWhile();
  std::thread([] { platform::quitMainLoop(); }).join();
  platform::runMainLoop();
  EXPECT_FALSE(timedOut_);
}

// A process whose display has gone runs the rest of its quit from inside Qt's event processing, which it never
// goes back to: the queue still runs, in the order Qt's loop keeps (a coalesced block rides on the next pass,
// delayed work runs when due, a post from another thread wakes it), until the quit; Qt's own events wait.
TEST_F(QtMainLoopTest, WithoutQtTheQueueRunsInOrderUntilTheQuitAndQtEventsWait) {
  quitAfterAWhile();
  DispatchQueue worker("com.tavik.test.worker");
  std::vector<std::string> atTheEnd;
  std::atomic<bool> woken{false};
  DispatchQueue::main().async([&] {
    QTimer::singleShot(0, [&] { log_.push_back("qt"); });
    DispatchQueue::main().asyncAfter(0.2, [&] {
      log_.push_back("delayed");
      // Nothing else is due before the test's safety net: only the post itself can wake the loop for it.
      worker.async([&] {
        auto ran = std::make_shared<std::promise<void>>();
        DispatchQueue::main().async([&, ran] {
          log_.push_back("from a queue");
          ran->set_value();
          platform::quitMainLoop();
        });
        woken = ran->get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      });
    });
    DispatchQueue::main().async([&] { log_.push_back("first"); });
    DispatchQueue::main().asyncCoalesced(5, [&] { log_.push_back("coalesced"); });
    backend_->runWithoutQt();
    atTheEnd = log_;
    platform::quitMainLoop();  // the test's own loop
  });
  platform::runMainLoop();
  worker.sync([] {});  // its wait is over
  EXPECT_FALSE(timedOut_);
  EXPECT_TRUE(woken) << "the post from a queue waited for later work";
  EXPECT_EQ(atTheEnd, (std::vector<std::string>{"first", "coalesced", "delayed", "from a queue"}));
}

// The quit came just before the display went (the paste it waited for finished), and Qt never took it: the
// loop without Qt ends at once, running nothing more.
TEST_F(QtMainLoopTest, WithoutQtAQuitQtHasNotTakenEndsItAtOnce) {
  quitAfterAWhile();
  std::optional<std::vector<std::string>> atTheEnd;
  DispatchQueue::main().async([&] {
    platform::quitMainLoop();
    DispatchQueue::main().async([&] { log_.push_back("after the quit"); });
    backend_->runWithoutQt();
    atTheEnd = log_;
  });
  platform::runMainLoop();  // ended by the same quit
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(atTheEnd, std::vector<std::string>{});
}

}  // namespace
}  // namespace tavik
