// Quick Ask on the result side: the streamed answer in its panel with the follow-up, the history record of an
// answer, and closing the panel while the answer is still being produced.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/turn_result_fixture.h"

namespace tavik {
namespace {

constexpr const char* kAnswer = "关于「北京明天天气怎么样」：这是替身服务的回答。";

class TurnResultQuickAskTest : public testing::TurnResultTest {
 protected:
  void SetUp() override {
    load(
        R"({"screens": [{"frame": [0, 0, 1440, 900]}], "apps": [{"bundle": "com.apple.Safari", "name": "Safari",
      "windows": [{"frame": [0, 0, 800, 600]}]}], "frontmost": "com.apple.Safari"})");
  }
};

TEST_F(TurnResultQuickAskTest, TheStreamedAnswerIsShownWithAFollowUp) {
  beginTurn(RecordingMode::quickAsk());
  state.pendingQuickAskFollowUpContext = "上一轮";
  stopAndRun("北京明天天气怎么样");

  ASSERT_GE(views.calls.size(), 2u);
  EXPECT_EQ(views.calls[1], "qa-pending");  // after the overlay was hidden
  EXPECT_EQ(views.calls.back(), std::string("qa-answer:北京明天天气怎么样|") + kAnswer);
  EXPECT_FALSE(host.streamed.empty());
  EXPECT_FALSE(state.isProcessing);
  EXPECT_TRUE(state.pendingQuickAskFollowUpContext.empty());
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::dictation());
  EXPECT_EQ(prewarms, std::vector<std::string>{"after-turn@0.2"});

  ASSERT_EQ(history().size(), 1u);
  const TavikHistoryEntry entry = history()[0];
  EXPECT_EQ(entry.status, "answer-panel");
  EXPECT_EQ(entry.mode, "quick_ask");
  EXPECT_EQ(entry.finalText, kAnswer);
  EXPECT_EQ(entry.stopToPasteMs, 0);
  EXPECT_EQ(entry.totalMs, 0);
  const json::Json record = turnRecords().back();
  EXPECT_EQ(status(record), "answer-panel");
  EXPECT_EQ(record.value("values", json::Json::object()).value("pasteFallback", ""), "quick-ask-panel");

  ASSERT_TRUE(views.followUp);
  views.followUp();
  EXPECT_EQ(host.startedModes, std::vector<RecordingMode>{RecordingMode::quickAsk()});
}

TEST_F(TurnResultQuickAskTest, AFollowUpAskedFromTheOpenPanelKeepsThePanelAsItIs) {
  views.quickAskVisible = true;
  beginTurn(RecordingMode::quickAsk());
  stopAndRun("北京明天天气怎么样");
  EXPECT_EQ(std::count(views.calls.begin(), views.calls.end(), "qa-pending"), 0);
  EXPECT_EQ(views.calls.back(), std::string("qa-answer:北京明天天气怎么样|") + kAnswer);
}

TEST_F(TurnResultQuickAskTest, ClosingThePanelWhileTheAnswerStreamsEndsTheTurn) {
  beginTurn(RecordingMode::quickAsk());
  const std::string session = state.sessionID;
  state.explicitEditStartContext = InputContext::empty();
  stop("北京明天天气怎么样");
  mac.clock().runFor(0.05);  // the stream has begun
  result->cancelQuickAskProcessing("panel-close");

  EXPECT_TRUE(state.isIdle());
  EXPECT_NE(state.sessionID, session);
  EXPECT_FALSE(state.currentMetrics);
  EXPECT_FALSE(state.explicitEditStartContext.has_value());
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::dictation());
  EXPECT_EQ(lastValues("quick_ask_processing_cancelled").value("reason", ""), "panel-close");
  EXPECT_EQ(prewarms, std::vector<std::string>{"after-quick-ask-cancel@0.2"});
  EXPECT_EQ(status(turnRecords().back()), "quick-ask-cancelled");

  // The late answer reaches neither the panel nor the history.
  mac.clock().runFor(3);
  for (const std::string& call : views.calls)
    EXPECT_EQ(call.rfind("qa-answer", 0), std::string::npos) << call;
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(turnRecords().size(), 1u);

  // A second close, with the turn already over, changes nothing.
  result->cancelQuickAskProcessing("panel-close");
  EXPECT_EQ(events("quick_ask_processing_cancelled").size(), 1u);
}

}  // namespace
}  // namespace tavik
