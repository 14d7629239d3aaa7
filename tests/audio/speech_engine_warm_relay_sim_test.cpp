// The warm relay's slots in virtual time against the stand-in: kept below 12000 ms, refreshed from 12000 ms
// by keep-warm prewarms (or replaced when not ready), expired beyond 20000 ms, taken at turn start with a
// bounded wait for "ready", and the prewarm scheduler's keep-warm cycle.
#include <gtest/gtest.h>

#include "audio/asr_capture_switches.h"
#include "audio/asr_relay_prewarm_scheduler.h"
#include "audio/recognition_fixture.h"
#include "core/monotonic_clock.h"
#include "platform/dispatch.h"
#include "platform/sim/virtual_time.h"

namespace tavik {
namespace {

class WarmRelayTest : public testing::RecognitionTest {
 protected:
  WarmRelayTest() {
    SpeechEngine::Environment environment = SpeechEngine::Environment::defaults();
    environment.isPrimaryAccount = [] { return false; };
    environment.relayEnvironment = relayEnvironment();
    engine = SpeechEngine::create(environment);
    engine->setCallbacks({nullptr, nullptr, nullptr, nullptr, nullptr,
                          [this](const std::string& key, const AnyValue& v) { metrics.value(key, v); },
                          nullptr});
  }
  void delayReady(double seconds) {
    standin::Fault fault;
    fault.path = "/api/v1/voice/live";
    fault.delaySeconds = seconds;
    fault.times = 0;
    service->addFault(fault);
  }
  void prewarm(const std::string& reason) {
    engine->prewarmASRRelay(reason, hotwords, InputContext::empty());
  }
  // Advances virtual time until the warm relay is exactly `ageMs` old.
  void ageWarmRelayTo(int64_t ageMs) {
    const int64_t target = engine->warmSlots().warmStartedAtMs + ageMs;
    sim::runFor(static_cast<double>(target - monotonicMs()) / 1000.0);
    ASSERT_EQ(monotonicMs() - engine->warmSlots().warmStartedAtMs, ageMs);
  }
  SpeechEngine::WarmRelay take() {
    return engine->takeWarmASRRelay(session.userID,
                                    asrHotwordKey(hotwords) + "\n" + asrRelayExperimentKey(false, ""));
  }

  std::vector<std::string> hotwords = {"Foo", "bar", "foo"};
  std::shared_ptr<SpeechEngine> engine;
};

TEST_F(WarmRelayTest, KeepWarmKeepsBelow12000AndOpensASuccessorFrom12000ThatTakesOver) {
  prewarm("launch");
  sim::runFor(0.3);
  auto first = engine->warmSlots().warm;
  ASSERT_TRUE(first);
  EXPECT_EQ(engine->warmSlots().warmKey, "bar\nfoo\n" + asrRelayExperimentKey(false, ""));
  ageWarmRelayTo(11999);
  ASSERT_TRUE(first->relayState().usable);
  prewarm("keep-warm");
  EXPECT_EQ(engine->warmSlots().warm, first);
  EXPECT_FALSE(engine->warmSlots().refresh);
  ageWarmRelayTo(12000);
  prewarm("keep-warm");
  EXPECT_EQ(engine->warmSlots().warm, first);
  auto candidate = engine->warmSlots().refresh;
  ASSERT_TRUE(candidate);
  prewarm("keep-warm");  // a matching young candidate is kept
  EXPECT_EQ(engine->warmSlots().refresh, candidate);
  sim::runFor(0.3);
  SpeechEngine::WarmRelay taken = take();  // promotes the ready candidate first, then hands it over
  EXPECT_EQ(taken.relay, candidate);
  EXPECT_TRUE(taken.reused);
  EXPECT_FALSE(engine->warmSlots().warm);
  sim::runFor(0.01);
  EXPECT_TRUE(first->counters().isCancelled);
}

TEST_F(WarmRelayTest, ANotReadyRelayIsReplacedAt12000AndOtherReasonsKeepItUpTo20000) {
  prewarm("launch");
  sim::runFor(0.3);
  auto first = engine->warmSlots().warm;
  ageWarmRelayTo(15000);
  prewarm("after-turn");
  EXPECT_EQ(engine->warmSlots().warm, first);
  EXPECT_FALSE(engine->warmSlots().refresh);

  delayReady(100);
  prewarm("signed-in-elsewhere");  // a fitting relay is kept: nothing opens
  EXPECT_EQ(engine->warmSlots().warm, first);
  engine->discardWarmASRRelay("test");
  prewarm("launch");
  auto slow = engine->warmSlots().warm;
  sim::runFor(0.1);
  ageWarmRelayTo(12000);
  prewarm("keep-warm");
  EXPECT_NE(engine->warmSlots().warm, slow) << "a relay without ready at 12000 ms is replaced";
  EXPECT_FALSE(engine->warmSlots().refresh);
  sim::runFor(0.01);
  EXPECT_TRUE(slow->counters().isCancelled);
}

TEST_F(WarmRelayTest, TakeReusesAtExactly20000AndDiscardsAt20001) {
  prewarm("launch");
  sim::runFor(0.3);
  auto first = engine->warmSlots().warm;
  ageWarmRelayTo(20000);
  SpeechEngine::WarmRelay taken = take();
  EXPECT_EQ(taken.relay, first);
  EXPECT_EQ(taken.ageMs, 20000);

  prewarm("launch");
  sim::runFor(0.3);
  auto second = engine->warmSlots().warm;
  ageWarmRelayTo(20001);
  EXPECT_FALSE(take().relay);
  EXPECT_FALSE(engine->warmSlots().warm);
  sim::runFor(0.01);
  EXPECT_TRUE(second->counters().isCancelled);
}

TEST_F(WarmRelayTest, AnExpiredReadyRelayStaysUntilItsSuccessorIsReady) {
  prewarm("launch");
  sim::runFor(0.3);
  auto first = engine->warmSlots().warm;
  ageWarmRelayTo(20001);
  prewarm("keep-warm");
  EXPECT_EQ(engine->warmSlots().warm, first);
  ASSERT_TRUE(engine->warmSlots().refresh);
  prewarm("after-turn");  // not a keep-warm reason: the expired relay is replaced
  EXPECT_NE(engine->warmSlots().warm, first);
}

TEST_F(WarmRelayTest, TakeWaitsAtMost850MsForReady) {
  delayReady(0.45);  // ready 0.5 s after opening
  prewarm("launch");
  SpeechEngine::WarmRelay taken = take();
  EXPECT_TRUE(taken.relay);
  EXPECT_EQ(metrics.text("asrRelayWarmReadyWaitResult"), "ready");
  EXPECT_NEAR(static_cast<double>(metrics.integer("asrRelayWarmReadyWaitMs")), 500, 30);
  service->clearFaults();

  delayReady(5);
  prewarm("launch");
  EXPECT_FALSE(take().relay);
  EXPECT_EQ(metrics.text("asrRelayWarmReadyWaitResult"), "discarded-not-ready");
  EXPECT_GE(metrics.integer("asrRelayWarmReadyWaitMs"), 850);
  EXPECT_LT(metrics.integer("asrRelayWarmReadyWaitMs"), 900);
}

// The wall clock set back an hour 0.2 s into the wait: the wait still ends at 850 ms, not when the relay
// is ready at last (or the hour is over).
TEST_F(WarmRelayTest, TheReadyWaitEndsAt850MsWhateverTheWallClockDoes) {
  delayReady(5);
  prewarm("launch");
  platform::DispatchQueue other{"test.wall-clock"};
  other.asyncAfter(0.2, [this] { mac.clock().stepWallClock(-3600); });
  const double before = platform::Clock::monotonic();
  EXPECT_FALSE(take().relay);
  EXPECT_LT(platform::Clock::monotonic() - before, 0.9);
  EXPECT_EQ(metrics.text("asrRelayWarmReadyWaitResult"), "discarded-not-ready");
  EXPECT_GE(metrics.integer("asrRelayWarmReadyWaitMs"), 850);
  EXPECT_LT(metrics.integer("asrRelayWarmReadyWaitMs"), 900);
}

TEST_F(WarmRelayTest, ChangedHotwordsOrSignOutDropTheWarmRelay) {
  prewarm("launch");
  sim::runFor(0.3);
  auto first = engine->warmSlots().warm;
  hotwords = {"other"};
  EXPECT_FALSE(take().relay);
  sim::runFor(0.01);
  EXPECT_TRUE(first->counters().isCancelled);
  prewarm("launch");
  sim::runFor(0.3);
  signOut();
  prewarm("keep-warm");
  EXPECT_FALSE(engine->warmSlots().warm);
}

TEST_F(WarmRelayTest, TheSchedulerRunsTheKeepWarmCycleAndStopsWhenATurnStarts) {
  auto speechQueue = std::make_shared<platform::DispatchQueue>("com.dorvanthel.app.speech");
  bool busy = false;
  ASRRelayPrewarmScheduler::Environment environment =
      ASRRelayPrewarmScheduler::Environment::defaults([&] { return busy; });
  environment.recognitionTerms = [] { return std::vector<std::string>{"Tavik"}; };
  environment.chunkedPipelineSelected = [] { return false; };
  auto scheduler = ASRRelayPrewarmScheduler::create(engine, speechQueue, environment);
  scheduler->scheduleASRRelayPrewarm("launch", 0.05);
  sim::runFor(0.3);
  auto first = engine->warmSlots().warm;
  ASSERT_TRUE(first);
  EXPECT_TRUE(scheduler->hasPendingPrewarm());  // "keep-warm" in 6 s
  sim::runFor(6.5);
  EXPECT_EQ(engine->warmSlots().warm, first);  // kept at the first tick (about 6 s old)
  sim::runFor(6.5);
  EXPECT_TRUE(engine->warmSlots().refresh) << "the second tick finds it 12 s old and opens a successor";
  busy = true;
  sim::runFor(6.5);
  EXPECT_TRUE(scheduler->hasPendingPrewarm());  // "keep-warm-busy" retries every second
  scheduler->cancelPendingPrewarm();
  EXPECT_FALSE(scheduler->hasPendingPrewarm());
  EXPECT_EQ(scheduler->lastASRPrewarmHotwords(), std::vector<std::string>{"Tavik"});
}

}  // namespace
}  // namespace tavik
