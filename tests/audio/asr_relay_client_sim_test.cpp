// The relay client against the service stand-in on the simulated network, in virtual time: audio held
// before "ready" and its 12 s cap, the finish before and after "ready", every completion exactly once, the
// failure reasons, cancelling a finish, and what reaches the metrics for which account.
#include <gtest/gtest.h>

#include "audio/recognition_fixture.h"
#include "platform/sim/virtual_time.h"

namespace tavik {
namespace {

constexpr const char* kRelayPath = "/api/v1/voice/live";

class RelayClientTest : public testing::RecognitionTest {
 protected:
  void delayReady(double seconds) {
    standin::Fault fault;
    fault.path = kRelayPath;
    fault.delaySeconds = seconds;
    service->addFault(fault);
  }
  void queue(const std::string& text, json::Json extra = json::Json::object()) {
    extra["text"] = text;
    service->queueTranscript(*standin::Transcript::fromJSON(extra));
  }
  // `count` buffers of `ms` each, straight to the client.
  static void feed(TavikASRRelayClient& relay, int count, int64_t ms = 100) {
    for (int i = 0; i < count; ++i) relay.enqueueAudio(pcm(ms));
  }
  // Finishes and counts the completions.
  void finish(TavikASRRelayClient& relay) {
    relay.finish([this](const std::string& text) { completions.push_back(text); });
  }
  std::vector<std::string> completions;
};

TEST_F(RelayClientTest, AudioBeforeReadyIsCappedAtTwelveSecondsThenFlushedAsPackets) {
  delayReady(20);
  queue("今天下午三点开会");
  auto relay = makeRelay();
  relay->startRelay();
  feed(*relay, 130);  // 13 s
  sim::runFor(1);
  TavikASRRelayClient::Counters held = relay->counters();
  EXPECT_EQ(held.pendingAudioBytes, kASRRelayPendingMaxBytes);
  EXPECT_EQ(held.pendingAudioBuffers, 120);
  EXPECT_EQ(held.audioWatermarkBytes, 384000);
  EXPECT_EQ(held.audioWatermarkChunks, 120);
  EXPECT_EQ(held.audioWatermarkDroppedBytes, 32000);
  EXPECT_EQ(held.audioWatermarkDroppedChunks, 10);
  EXPECT_EQ(relaySession()["audioBytes"], 0);  // nothing is sent before "ready"
  EXPECT_EQ(metrics.integer("asrRelayPendingMaxMs"), 12000);

  sim::runFor(20);
  EXPECT_EQ(relaySession()["audioBytes"], 384000);
  EXPECT_EQ(relaySession()["audioFrames"], 60);  // 6400-byte packets
  EXPECT_EQ(metrics.integer("asrRelayPendingFlushBuffers"), 120);

  finish(*relay);
  sim::runFor(10);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0], "今天下午三点开会");
  EXPECT_EQ(relaySession()["finish"]["audioBytes"], 384000);
  EXPECT_EQ(relaySession()["finish"]["audioChunks"], 120);
  EXPECT_EQ(metrics.integer("asrRelayWatermarkDroppedBytes"), 32000);
}

// The delay queue hands over a packet's worth of buffers at a time: each still counts, and is dropped, alone.
TEST_F(RelayClientTest, BuffersHandedOverTogetherAreCountedAndCappedOneByOne) {
  delayReady(20);
  auto relay = makeRelay();
  relay->startRelay();
  for (int batch = 0; batch < 13; ++batch) relay->enqueueAudio(std::vector<std::string>(10, pcm(100)));
  sim::runFor(1);
  TavikASRRelayClient::Counters held = relay->counters();
  EXPECT_EQ(held.pendingAudioBuffers, 120);
  EXPECT_EQ(held.audioWatermarkChunks, 120);
  EXPECT_EQ(held.audioWatermarkDroppedBytes, 32000);
  EXPECT_EQ(held.audioWatermarkDroppedChunks, 10);
  sim::runFor(20);
  EXPECT_EQ(relaySession()["audioFrames"], 60);
}

TEST_F(RelayClientTest, LateReadyWithLargeBacklogFollowsTheNormalScheduleInsteadOfTheNotReadyLimit) {
  delayReady(0.45);  // "ready" 0.5 s after opening
  queue("今天下午三点开会");
  auto relay = makeRelay();
  relay->startRelay();
  feed(*relay, 30);  // B = 30, 3 s of audio
  finish(*relay);
  sim::runFor(1.41);
  EXPECT_TRUE(completions.empty()) << "the not-ready limit must not end a finish that ready has scheduled";
  EXPECT_EQ(metrics.text("asrRelayFinishCatchupPolicy"), "large-backlog-safe");
  EXPECT_EQ(metrics.integer("asrRelayFinishCatchupDelayMs"), 1200);
  sim::runFor(10);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0], "今天下午三点开会");
  EXPECT_EQ(relay->finishResult().finishReason, "final-event");
  EXPECT_EQ(relaySession()["finish"]["audioBytes"], 96000);
}

TEST_F(RelayClientTest, FinishWithoutReadyEndsAfterOnePointFourSecondsOnce) {
  delayReady(100);
  auto relay = makeRelay();
  relay->startRelay();
  feed(*relay, 5);
  finish(*relay);
  sim::runFor(1.39);
  EXPECT_TRUE(completions.empty());
  sim::runFor(0.02);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0], "");
  EXPECT_EQ(relay->finishResult().finishReason, "not-ready-timeout");
  EXPECT_TRUE(metrics.flag("asrRelayFinishDeferredUntilReady"));
  sim::runFor(200);
  EXPECT_EQ(completions.size(), 1u);
  EXPECT_FALSE(relaySession().contains("finish"));
}

TEST_F(RelayClientTest, FirstFinalEventCompletesAndALaterDoneChangesNothing) {
  queue("  hello world  ");
  auto relay = makeRelay();
  relay->startRelay();
  sim::runFor(0.2);
  feed(*relay, 40);
  sim::runFor(0.5);
  ASSERT_FALSE(transcripts.empty());
  EXPECT_FALSE(transcripts.back().second);
  finish(*relay);
  sim::runFor(30);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0], "hello world");
  TavikASRRelayClient::FinishResult result = relay->finishResult();
  EXPECT_EQ(result.finishReason, "final-event");
  EXPECT_TRUE(result.finishSucceeded);
  EXPECT_EQ(metrics.integer("asrRelayMaxFinalizeWaitMs"), 4800);  // B = 0 on a fresh connection
  EXPECT_TRUE(relay->hasFinalText());
}

TEST_F(RelayClientTest, InterpretPayloadWaitsForDoneWithCloudText) {
  queue("帮我 写 一封 邮件");
  auto relay = makeRelay();
  relay->startRelay();
  sim::runFor(0.2);
  feed(*relay, 30);
  relay->setFinishInterpretPayload(
      ASRInterpretPayload{{{"task", "dictation"}, {"recordingMs", "60000"}}, nullptr});
  finish(*relay);
  sim::runFor(30);
  ASSERT_EQ(completions.size(), 1u);
  TavikASRRelayClient::FinishResult result = relay->finishResult();
  EXPECT_EQ(result.finishReason, "finish-complete");
  EXPECT_TRUE(result.cloudTextApplied);
  EXPECT_TRUE(result.requiresCloudText);
  EXPECT_EQ(result.cloudRawText, "帮我 写 一封 邮件");
  EXPECT_EQ(metrics.integer("asrRelayMaxFinalizeWaitMs"), 45000);
  EXPECT_TRUE(relaySession()["finish"].contains("interpretPayload"));
  // Not the primary account: lengths only, and no debug trace.
  EXPECT_FALSE(metrics.get("asrRelayCloudRawText"));
  EXPECT_GT(metrics.integer("asrRelayCloudRawTextChars"), 0);
  EXPECT_FALSE(metrics.get("llmDebugTracePresent"));
  EXPECT_FALSE(metrics.get("llmDebugModel"));
}

TEST_F(RelayClientTest, ThePrimaryAccountGetsTheDebugTraceAndTheTexts) {
  queue("测试一下");
  auto relay = makeRelay(/*primary=*/true);
  relay->startRelay();
  sim::runFor(0.2);
  feed(*relay, 20);
  relay->setFinishInterpretPayload(ASRInterpretPayload{{{"task", "dictation"}}, nullptr});
  finish(*relay);
  sim::runFor(30);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_TRUE(metrics.flag("llmDebugTracePresent"));
  EXPECT_EQ(metrics.text("llmDebugModel"), "standin");
  EXPECT_EQ(metrics.text("asrRelayCloudRawText"), "测试一下");
  EXPECT_EQ(metrics.integer("asrRelayMaxFinalizeWaitMs"), 18000);
}

TEST_F(RelayClientTest, FailuresCompleteOnceWithTheirReasonAndAnEmptyText) {
  struct Case {
    std::string name;
    json::Json transcript;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"slow final", {{"finalDelayMs", 30000}}, "hard-timeout"},
      {"error at finish",
       {{"relayError", {{"stage", "upstream_timeout"}, {"at", "finish"}}}},
       "relay-error-UpstreamTimeout"},
      {"dropped at finish", {{"dropAt", "finish"}}, "receive-error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    completions.clear();
    queue("一二三四五六七八", c.transcript);
    auto relay = makeRelay();
    relay->startRelay();
    sim::runFor(0.2);
    feed(*relay, 30);
    sim::runFor(0.5);
    finish(*relay);
    sim::runFor(60);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], "");
    EXPECT_EQ(relay->finishResult().finishReason, c.reason);
    EXPECT_FALSE(relay->finishResult().finishSucceeded);
    EXPECT_FALSE(relay->currentText().empty());  // the partial text was there, yet never passed on
    relay->cancelRelay();
    sim::runFor(1);
  }
}

TEST_F(RelayClientTest, ErrorBeforeFinishCancelsTheClientAndTheFinishAnswersAtOnce) {
  queue("一二三四", {{"relayError", {{"stage", "recognize"}, {"at", "audio"}}}});
  auto relay = makeRelay();
  relay->startRelay();
  sim::runFor(0.2);
  feed(*relay, 10);
  sim::runFor(0.5);
  EXPECT_EQ(metrics.text("asrRelayCancelledReason"), "relay-error-Recognize");
  EXPECT_EQ(metrics.text("asrRelayErrorStage"), "recognize");
  EXPECT_FALSE(relay->relayState().usable);
  finish(*relay);
  sim::runFor(0.01);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(relay->finishReason(), "cancelled-before-finish");
  sim::runFor(1);
  EXPECT_EQ(relaySession()["closed"], true);
}

TEST_F(RelayClientTest, CancelWhileFinishingAnswersOnceAndDisarmsEveryTimer) {
  queue("一二三四", {{"finalDelayMs", 3000}});
  auto relay = makeRelay();
  relay->startRelay();
  sim::runFor(0.2);
  feed(*relay, 10);
  finish(*relay);
  sim::runFor(0.5);
  relay->cancelRelay();
  sim::runFor(60);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0], "");
  EXPECT_EQ(relay->finishReason(), "cancelled-during-finish");
  EXPECT_EQ(relaySession()["cancelled"], true);
  EXPECT_EQ(relaySession()["closed"], true);
}

TEST_F(RelayClientTest, AServerThatAnnouncesTheNonStreamingFinalGetsTheLongerWait) {
  service->setRelayReadyFields({{"doubaoNonstreamFinalEnabled", true}});
  queue("一二三");
  auto relay = makeRelay();
  relay->startRelay();
  sim::runFor(0.2);
  feed(*relay, 5);
  finish(*relay);
  sim::runFor(10);
  EXPECT_EQ(metrics.integer("asrRelayMaxFinalizeWaitMs"), 9000);
  EXPECT_TRUE(metrics.flag("doubaoNonstreamFinalServerEnabled"));
  EXPECT_EQ(completions.size(), 1u);
}

TEST_F(RelayClientTest, StartConfigAndDiagnosticsReachTheServerAndTheMetrics) {
  queue("一二三");
  auto relay = makeRelay();
  relay->startRelay();
  InputContext context;
  context.appName = "Notes";
  relay->queueStartConfig(context);
  sim::runFor(0.2);
  feed(*relay, 5);
  finish(*relay);
  sim::runFor(10);
  EXPECT_EQ(relaySession()["startConfig"]["asrApp"], "Notes");
  EXPECT_TRUE(metrics.hasMark("asrRelayDiagFinishReceivedReceived"));
  EXPECT_EQ(metrics.integer("asrRelayDiagFinishReceivedPendingAudioMs"), 0);
  // After the finish, a start message only reports its metrics.
  metrics.clear();
  relay->queueStartConfig(context);
  sim::runFor(0.1);
  EXPECT_TRUE(metrics.flag("asrRelayStartConfigSent"));
}

}  // namespace
}  // namespace tavik
