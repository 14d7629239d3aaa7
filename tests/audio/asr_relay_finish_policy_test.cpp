// The relay's pure rules: the catch-up delay table, the finalize waits, the interpret payload's recording
// length, metric key pieces, the context items and key, and the file fallback's audio length boundary.
#include <gtest/gtest.h>

#include "audio/asr_context_item.h"
#include "audio/speech_engine.h"
#include "audio/tavik_asr_relay_client.h"
#include "base/json.h"
#include "base/text.h"

namespace tavik {
namespace {

TEST(ASRRelayFinishCatchupTest, FollowsTheBacklogTable) {
  struct Case {
    int backlog;
    double readyAge;
    double delay;
    std::string policy;
    double target;
    double maxDelay;
  };
  const std::vector<Case> cases = {
      {10, 0.2, 0, "", 0, 0},
      {17, 0.0, 0, "", 0, 0},
      {18, 0.2, 0.85, "mid-backlog-safe", 1.28, 0.85},  // T0 = 1.28, capped by M
      {20, 0.2, 0.85, "mid-backlog-safe", 1.35, 0.85},
      {20, 0.8, 0.37, "mid-backlog-ready-age-shortened", 1.17, 0.65},
      {22, 0.75, 0.49, "mid-backlog-ready-age-shortened", 1.24, 0.65},  // A exactly 0.75 is shortened
      {23, 0.5, 0.85, "mid-backlog-safe", 1.45, 0.85},                  // T0 = 1.455: the fixed 1.45
      {25, 1.0, 0.27, "mid-backlog-ready-age-shortened", 1.27, 0.65},
      {27, 1.25, 0, "mid-backlog-ready-age-shortened", 1.27, 0.65},  // 0.02 s below 0.05 becomes 0
      {30, 1.8, 0, "large-backlog-ready-age-shortened", 1.65, 1.0},
      {30, 0.5, 1.2, "large-backlog-safe", 1.85, 1.2},
      {30, 1.0, 0.65, "large-backlog-ready-age-shortened", 1.65, 1.0},
      {28, 1.61, 0, "large-backlog-ready-age-shortened", 1.65, 1.0},  // 0.04 s becomes 0
  };
  for (const Case& c : cases) {
    ASRRelayFinishCatchup plan = asrRelayFinishCatchup(c.backlog, c.readyAge);
    SCOPED_TRACE("B=" + std::to_string(c.backlog) + " A=" + std::to_string(c.readyAge));
    EXPECT_NEAR(plan.delaySeconds, c.delay, 1e-9);
    EXPECT_EQ(plan.policy, c.policy);
    EXPECT_NEAR(plan.targetReadyAgeSeconds, c.target, 1e-9);
    EXPECT_NEAR(plan.maxDelaySeconds, c.maxDelay, 1e-9);
  }
}

TEST(ASRRelayFinishCatchupTest, FinalizeWaitFollowsPayloadDoubaoBacklogAndWarmReuse) {
  const auto payload = [](json::Json recordingMs) {
    json::Json p = {{"mode", "dictation"}};
    if (!recordingMs.is_null()) p["recordingMs"] = recordingMs;
    return std::optional<ASRInterpretPayload>(ASRInterpretPayload{p, nullptr});
  };
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(std::nullopt, false, 10, false), 4.8);
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(std::nullopt, false, 20, false), 5.6);
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(std::nullopt, false, 30, false), 5.2);
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(std::nullopt, false, 0, true), 5.2);
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(std::nullopt, false, 0, false), 4.8);
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(std::nullopt, true, 0, true), 9.0);
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(payload(59999), true, 0, false), 18.0);
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(payload(60000), false, 0, false), 45.0);
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(payload("60000"), false, 0, false), 45.0);
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(payload(60000.9), false, 0, false), 45.0);
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(payload(nullptr), false, 0, false), 18.0);
  EXPECT_EQ(asrRelayFinalizeWaitSeconds(payload(json::Json::array()), false, 0, false), 18.0);
}

TEST(ASRRelayFinishCatchupTest, RecordingMsReadsIntegersNumbersAndDecimalStrings) {
  auto read = [](json::Json v) { return interpretPayloadRecordingMs({{"recordingMs", v}}); };
  EXPECT_EQ(read(1500), 1500);
  EXPECT_EQ(read(1500.7), 1500);
  EXPECT_EQ(read("+42"), 42);
  EXPECT_EQ(read("-42"), -42);
  EXPECT_EQ(read(""), 0);
  EXPECT_EQ(read("12ms"), 0);
  EXPECT_EQ(read("99999999999999999999999"), 0);
  EXPECT_EQ(read(true), std::nullopt);
  EXPECT_EQ(interpretPayloadRecordingMs(json::Json::object()), std::nullopt);
}

TEST(ASRRelayTextTest, CamelKeyComponentsAndMergedText) {
  EXPECT_EQ(camelKeyComponent("audio_catchup_start"), "AudioCatchupStart");
  EXPECT_EQ(camelKeyComponent("audio.catchup.start"), "AudioCatchupStart");
  EXPECT_EQ(camelKeyComponent("audioCatchupStart"), "AudioCatchupStart");
  EXPECT_EQ(camelKeyComponent("pendingAudioMs"), "PendingAudioMs");
  EXPECT_EQ(camelKeyComponent("upstream_timeout"), "UpstreamTimeout");
  EXPECT_EQ(camelKeyComponent(""), "Unknown");
  EXPECT_EQ(camelKeyComponent("__"), "Unknown");
  EXPECT_EQ(mergedRelayText("  新的 ", "旧的"), "新的");
  EXPECT_EQ(mergedRelayText(" \n", " 旧的 "), "旧的");
  // A text nobody can read is none: the words before it stand; a drawn format sign is text.
  EXPECT_EQ(mergedRelayText("\u200B \uFEFF\u2060", "旧的"), "旧的");
  EXPECT_EQ(mergedRelayText("\u06DD", "旧的"), "\u06DD");
}

TEST(ASRContextItemsTest, AllTenCandidatesKeepTheFirstEight) {
  InputContext context;
  context.appName = "Mail";
  context.bundleIdentifier = "com.apple.mail";
  context.windowTitle = "写邮件";
  context.browserTitle = "Title";
  context.browserURL = "https://example.com/a";
  context.selectedText = "选中";
  context.textBeforeCursor = std::string(200, 'b');
  context.textAfterCursor = "  ";
  context.visibleText = "visible";
  context.conversationContext = "conversation";
  ASRContextItems items = buildASRContextItems(context);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].at("type"), "active_app");
  EXPECT_EQ(items[0].at("text"), "Mail com.apple.mail");
  EXPECT_EQ(items[5].at("text"), "example.com");
  EXPECT_EQ(items[7].at("type"), "near_cursor");
  EXPECT_EQ(items[7].at("text"), std::string(160, 'b'));  // the empty text after the caret is left out
  EXPECT_EQ(asrContextKey(context),
            "mail|com.apple.mail|" + context.scene() + "|" + context.inputAreaType() + "|example.com");
  ASRContextItems empty = buildASRContextItems(InputContext::empty());
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0].at("type"), "scene");
  EXPECT_EQ(empty[1].at("type"), "input_area_type");
}

TEST(FileASRFallbackTest, SevenHundredMillisecondsIsLongEnoughSixNinetyNineIsNot) {
  EXPECT_EQ(checkFileASRFallbackAudio(0).skippedReason, "no-audio");
  FileASRFallbackCheck short699 = checkFileASRFallbackAudio(699 * 32);
  EXPECT_EQ(short699.skippedReason, "audio-too-short");
  EXPECT_EQ(short699.durationMs, 699);
  FileASRFallbackCheck exact700 = checkFileASRFallbackAudio(700 * 32);
  EXPECT_EQ(exact700.skippedReason, std::nullopt);
  EXPECT_EQ(exact700.durationMs, 700);
  EXPECT_EQ(checkFileASRFallbackAudio(700 * 32 - 2).skippedReason, "audio-too-short");
}

}  // namespace
}  // namespace tavik
