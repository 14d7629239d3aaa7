// The Quick Ask side of a turn against the stand-in's event stream (events 50 ms apart): the preview values
// on the panel, cancel by generation bump mid-stream, a newer stream replacing an older one, reports of a
// turn that is no longer current, and the follow-up start.
#include <gtest/gtest.h>

#include "refine/refine_fixture.h"

namespace tavik {
namespace {

using Result = TranscriptRefiner::Result;

class QuickAskTurnTest : public testing::StandinRefineTest {
 protected:
  void SetUp() override {
    StandinRefineTest::SetUp();
    host.beginTurn(RecordingMode::quickAsk());
  }
  // Starts a Quick Ask of the current turn without running the network; results land in `results`.
  void ask(const std::string& question) {
    controller->refineFinalTranscript(question, InputContext::empty(), RecordingMode::quickAsk(),
                                      std::nullopt, [this](Result result) { results.push_back(result); });
  }
  std::vector<std::string> panelCalls() const { return host.panel.calls; }

  std::vector<Result> results;
};

TEST_F(QuickAskTurnTest, PreviewValuesReachThePanelWhileTheAnswerIsProduced) {
  ask("北京明天天气怎么样");
  sim::runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  const std::string answer = "关于「北京明天天气怎么样」：这是替身服务的回答。";
  ASSERT_GE(panelCalls().size(), 5u);
  EXPECT_EQ(panelCalls()[0], "status:正在理解问题");
  EXPECT_EQ(panelCalls()[1], "question:北京明天天气怎么样");
  EXPECT_EQ(panelCalls().back(), "answer:" + answer);
  EXPECT_EQ(panelCalls().size(), 5u);  // three growing answers
  EXPECT_EQ(metricValue("quickAskPreviewQuestion"), AnyValue("北京明天天气怎么样"));
  EXPECT_EQ(metricValue("quickAskDisplayQuestion"), AnyValue("北京明天天气怎么样"));
  EXPECT_EQ(metricValue("quickAskStreamingAnswer"), AnyValue(answer));

  // Outside the processing phase the values only reach the metrics.
  host.panel.calls.clear();
  host.processing = false;
  ask("第二个问题");
  sim::runUntilIdle();
  EXPECT_TRUE(panelCalls().empty());
  EXPECT_EQ(metricValue("quickAskPreviewQuestion"), AnyValue("第二个问题"));
}

TEST_F(QuickAskTurnTest, PreviewQuestionIsShownOnOneLine) {
  controller->handleQuickAskPreviewValue(host.turn, "quickAskPreviewQuestion", "  第一行\n第二行 ");
  controller->handleQuickAskPreviewValue(host.turn, "quickAskPreviewQuestion", "   ");
  controller->handleQuickAskPreviewValue(host.turn, "quickAskStreamStatus", 3);  // not a text: metrics only
  EXPECT_EQ(panelCalls(), std::vector<std::string>{"question:第一行 第二行"});
  EXPECT_EQ(metricValue("quickAskStreamStatus"), AnyValue(3));
}

TEST_F(QuickAskTurnTest, ValuesReportedOnAnotherQueueHopToTheMainQueue) {
  platform::DispatchQueue background("test.background");
  background.async([this] { refiner->value(host.turn, "quickAskStreamStatus", "后台"); });
  sim::runUntilIdle();
  EXPECT_EQ(panelCalls(), std::vector<std::string>{"status:后台"});
  // The controller gone before the hop: nothing happens.
  background.async([this] { refiner->value(host.turn, "quickAskStreamStatus", "迟到"); });
  controller.reset();
  sim::runUntilIdle();
  EXPECT_EQ(panelCalls().size(), 1u);
}

TEST_F(QuickAskTurnTest, CancelMidStreamDropsEveryLaterEventAndTheResult) {
  ask("北京明天天气怎么样");
  sim::runFor(0.12);  // status and question have arrived, no piece of the answer yet
  EXPECT_EQ(panelCalls().size(), 2u);
  controller->cancelQuickAskStream();
  sim::runUntilIdle();
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(panelCalls().size(), 2u);
  EXPECT_FALSE(metricValue("quickAskStreamingAnswer").has_value());
  EXPECT_FALSE(host.metrics->marks().count("llmRequestDone"));
  EXPECT_FALSE(metricValue("llmResult").has_value());
}

TEST_F(QuickAskTurnTest, ANewerStreamSilencesTheOlderOne) {
  ask("第一个问题");
  sim::runFor(0.12);
  const int64_t first = refiner->quickAskStreamGeneration();
  ask("第二个问题");
  EXPECT_EQ(refiner->quickAskStreamGeneration(), first + 1);
  sim::runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].displayQuestion, "第二个问题");
  for (const std::string& call : panelCalls()) {
    if (call.starts_with("answer:")) {
      EXPECT_EQ(call.find("第一个"), std::string::npos) << call;
    }
  }
}

// A Quick Ask whose stream fails falls back to a plain request; the answer of that request carries no
// generation check of its own. When the user cancels and starts a new turn meanwhile, its reports must not
// land in the new turn.
TEST_F(QuickAskTurnTest, FallbackReportsOfACancelledTurnStayOutOfTheNextTurn) {
  standin->scriptNextStream(standin::StreamScript{std::string("上游错误"), 0, true, 0.05, std::nullopt});
  standin->addFault(standin::Fault{cloud_path::textProcess, 5, std::nullopt, std::nullopt,
                                   standin::Fault::Drop::none, 1, std::nullopt});
  ask("明天几点开会");
  sim::runFor(1);  // the stream has failed; the fallback waits for its slow answer
  ASSERT_EQ(mac.network().exchanges(cloud_path::textProcess).size(), 1u);
  const std::shared_ptr<TurnMetrics> cancelled = host.metrics;
  controller->cancelQuickAskStream();
  host.beginTurn(RecordingMode::dictation());
  sim::runUntilIdle();

  EXPECT_TRUE(results.empty());
  const DiagnosticValues next = host.metrics->values();
  for (const char* key : {"llmResult", "llmCloudServerTotalMs", "llmCloudTimingPresent",
                          "quickAskDisplayQuestion", "quickAskSearchDecisionStatus"}) {
    EXPECT_FALSE(next.count(key)) << key;
  }
  // The cancelled turn keeps what its stream reported before the cancel, and nothing of the fallback.
  EXPECT_EQ(cancelled->value("llmResult"), AnyValue("error"));
  EXPECT_FALSE(cancelled->value("llmCloudServerTotalMs").has_value());
  EXPECT_FALSE(host.metrics->marks().count("llmRequestDone"));
}

TEST_F(QuickAskTurnTest, ALateDictationAnswerIsNotRecordedInTheNextTurn) {
  standin->addFault(standin::Fault{cloud_path::textProcess, 3, std::nullopt, std::nullopt,
                                   standin::Fault::Drop::none, 1, std::nullopt});
  host.beginTurn(RecordingMode::dictation());
  controller->refineFinalTranscript("今天开会", InputContext::empty(), RecordingMode::dictation(),
                                    std::nullopt, [this](Result result) { results.push_back(result); });
  const std::shared_ptr<TurnMetrics> first = host.metrics;
  EXPECT_EQ(first->value("llmTimeoutMs"), AnyValue(60000));
  host.beginTurn(RecordingMode::dictation());
  sim::runUntilIdle();
  // The result itself still goes to the caller, whose continuation compares its own turn.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(host.metrics->value("llmResult").has_value());
  EXPECT_FALSE(host.metrics->marks().count("llmRequestDone"));
  EXPECT_FALSE(first->value("llmResult").has_value());
}

TEST_F(QuickAskTurnTest, ResultsOnThePanel) {
  controller->showQuickAskResult(Result{"答案",
                                        "tavik-cloud-quick-ask-stream",
                                        "p",
                                        std::nullopt,
                                        {QuickAskSearchResult(), QuickAskSearchResult()}});
  controller->showQuickAskResult(Result{"答案", "tavik-cloud-quick-ask", "p", std::string("问题"), {}});
  controller->showQuickAskResult(Result{" \n", "tavik-cloud-required-failed-quick-ask-stream", "p", {}, {}});
  controller->showQuickAskUnrecognized();
  EXPECT_EQ(panelCalls(), (std::vector<std::string>{"final:这次语音问题|答案|2", "final:问题|答案|0",
                                                    "message:没有拿到有效回答，请再问一次。",
                                                    "message:没有识别到问题，请重新问一次。"}));
  EXPECT_FALSE(host.panel.onFollowUp);
}

TEST_F(QuickAskTurnTest, FollowUpStartsANewQuickAskTurnWithThePreviousRound) {
  controller->showQuickAskResult(Result{"晴", "tavik-cloud-quick-ask-stream", "p", std::string("天气"), {}});
  ASSERT_TRUE(host.panel.onFollowUp);
  host.processing = false;
  host.mode = RecordingMode::dictation();
  host.panel.context = "【AI 问答上一轮】\n用户问题：天气\n回答：晴";
  const std::shared_ptr<TurnMetrics> previous = host.metrics;
  host.panel.onFollowUp();

  EXPECT_EQ(host.gateReasons, (std::vector<std::string>{"quick-ask-follow-up", "quick-ask-follow-up"}));
  EXPECT_EQ(host.pendingFollowUpContext, host.panel.context);
  EXPECT_EQ(host.mode, RecordingMode::quickAsk());
  ASSERT_NE(host.metrics, previous);
  EXPECT_TRUE(host.metrics->marks().count("quickAskFollowUpRequested"));
  EXPECT_EQ(metricValue("recordingMode"), AnyValue("quick_ask"));
  EXPECT_EQ(metricValue("quickAskFollowUpContextChars"), AnyValue(23));
  EXPECT_TRUE(host.quickAskShortcutActivated);
  EXPECT_EQ(panelCalls().back(), "listening");
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].name, "quick_ask_follow_up_start");
  EXPECT_EQ(host.events[0].fields.at("contextChars"), AnyValue(23));
  EXPECT_EQ(host.startedModes, std::vector<RecordingMode>{RecordingMode::quickAsk()});
}

TEST_F(QuickAskTurnTest, FollowUpIsRefusedByTheGatesAndWhileATurnRuns) {
  host.processing = false;
  host.loggedIn = false;
  controller->startQuickAskFollowUp();
  EXPECT_EQ(host.gateReasons.size(), 1u);  // the permission gate is not asked after a refused login
  host.loggedIn = true;
  host.recording = true;
  const std::shared_ptr<TurnMetrics> running = host.metrics;
  controller->startQuickAskFollowUp();
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].name, "quick_ask_follow_up_ignored_state");
  EXPECT_EQ(host.events[0].level, DiagnosticLevel::warning);
  EXPECT_EQ(host.events[0].fields,
            (DiagnosticValues{{"processing", false}, {"recording", true}, {"starting", false}}));
  EXPECT_EQ(host.metrics, running);
  EXPECT_TRUE(host.startedModes.empty());
}

}  // namespace
}  // namespace tavik
