// The refine routing of a turn against the service stand-in through the simulated network: the request body
// of every mode against its golden file, the results, the fallbacks and time-outs, and the Quick Ask stream
// with its generation checks and the turn checks of its reports.
//
// Golden files live in tests/data/refine/; TAVIK_UPDATE_GOLDEN=1 rewrites them from the bodies sent.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text.h"
#include "platform/defaults.h"
#include "platform/files.h"
#include "refine/refine_fixture.h"
#include "refine/translation_target_store.h"
#include "refine/worker_circuit_breaker.h"
#include "support/test_data.h"

namespace tavik {
namespace {

using testing::StandinRefineTest;
using Result = TranscriptRefiner::Result;

constexpr const char* kProfile = "context-policy-v7-quorbane-structured";

InputContext notesContext() {
  InputContext context;
  context.appName = "备忘录";
  context.bundleIdentifier = "com.apple.Notes";
  context.windowTitle = "会议记录";
  context.focusedRole = "AXTextArea";
  context.focusedValueSettable = true;
  context.textBeforeCursor = "今天的安排：";
  context.source = "accessibility";
  return context;
}

void expectGolden(const json::Json& body, const std::string& name) {
  // The "嘴替" style's task name is spelt out in its golden file's name as "stand_in_voice".
  const std::string fileName = name == "style_mouthpiece" ? "style_stand_in_voice" : name;
  const platform::Path file = testing::testDataPath("refine/" + fileName + ".json");
  if (std::getenv("TAVIK_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(platform::files::createDirectories(file.parent_path()).hasValue());
    ASSERT_TRUE(platform::files::atomicReplace(file, json::encodePretty(body) + "\n").hasValue()) << name;
    return;
  }
  auto stored = platform::files::readAll(file);
  ASSERT_TRUE(stored.hasValue()) << "missing golden file " << file << " (TAVIK_UPDATE_GOLDEN=1 writes it)";
  EXPECT_EQ(json::parse(*stored).value_or(nullptr), body)
      << name << ": sent " << json::encodePretty(body)
      << "\n(TAVIK_UPDATE_GOLDEN=1 rewrites the golden file)";
}

class RefineRoutingTest : public StandinRefineTest {
 protected:
  void SetUp() override {
    StandinRefineTest::SetUp();
    dictionary = {{"kubernetes", "manual", std::nullopt, 1, 1, 1},
                  {"  Quorbane   API ", "manual", std::nullopt, 1, 1, 1},
                  {"Tavik", "manual", std::nullopt, 1, 1, 1}};
  }
  void TearDown() override {
    platform::UserDefaults::standard().remove(TavikTranslationTargetStore::kDefaultsKey);
    StandinRefineTest::TearDown();
  }
  // A turn of `mode` whose recording lasted 2.5 s.
  void recordedTurn(RecordingMode mode) {
    host.beginTurn(mode);
    host.metrics->mark("recordingShown");
    sim::runFor(2.5);
    host.metrics->mark("stopRequested");
  }
  Result routeOne(const std::string& text, RecordingMode mode, const InputContext& context = notesContext()) {
    auto results = route(text, mode, context);
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? Result{} : results.front();
  }
};

TEST_F(RefineRoutingTest, DictationAndEditSendTheDictationTask) {
  struct Case {
    const char* golden;
    RecordingMode mode;
  };
  for (const Case& c :
       {Case{"dictation", RecordingMode::dictation()}, Case{"edit", RecordingMode::editExisting()}}) {
    mac.network().clearExchanges();
    recordedTurn(c.mode);
    Result result = routeOne("  今天下午三点开会  ", c.mode);
    EXPECT_EQ(result, (Result{"今天下午三点开会", "tavik-cloud-text", kProfile, std::nullopt, {}}))
        << c.golden;
    auto sent = bodies(cloud_path::textProcess);
    ASSERT_EQ(sent.size(), 1u);
    expectGolden(sent[0], c.golden);
    EXPECT_EQ(metricValue("llmResult"), AnyValue("success"));
    EXPECT_EQ(metricValue("llmCloudServerTotalMs"), AnyValue(42));
    EXPECT_EQ(metricValue("dictionaryContextTerms"), AnyValue(3));
    EXPECT_TRUE(host.metrics->marks().count("llmRequestDone"));
    // Only dictation says it used no streaming preview.
    EXPECT_EQ(metricValue("streamingPreviewSkippedReason").has_value(), c.mode == RecordingMode::dictation());
  }
}

TEST_F(RefineRoutingTest, EveryStyleSendsItsPresetAsMode) {
  for (VoiceStylePreset preset : kAllVoiceStylePresets) {
    const std::string id(identifier(preset));
    mac.network().clearExchanges();
    recordedTurn(RecordingMode::styled(preset));
    Result result = routeOne("今天下午三点开会", RecordingMode::styled(preset));
    EXPECT_EQ(result.provider, "tavik-cloud-style") << id;
    EXPECT_EQ(result.profileID, std::string(kProfile) + "-" + id);
    EXPECT_TRUE(text::contains(result.text, id)) << result.text;
    auto sent = bodies(cloud_path::textProcess);
    ASSERT_EQ(sent.size(), 1u) << id;
    expectGolden(sent[0], "style_" + id.substr(std::string("style_").size()));
    EXPECT_EQ(metricValue("stylePreset"), AnyValue(id));
    EXPECT_EQ(metricValue("llmTimeoutMs"), AnyValue(60000));
  }
}

TEST_F(RefineRoutingTest, EveryTranslationTargetIsSentAsTargetLanguage) {
  for (TavikTranslationTargetStore::Target target : TavikTranslationTargetStore::Target::allCases()) {
    const std::string code = target.rawValue();
    platform::UserDefaults::standard().setString(TavikTranslationTargetStore::kDefaultsKey, code);
    mac.network().clearExchanges();
    recordedTurn(RecordingMode::englishTranslation());
    Result result = routeOne("今天下午三点开会", RecordingMode::englishTranslation());
    EXPECT_EQ(result.provider, "tavik-cloud-translate") << code;
    EXPECT_EQ(result.profileID, std::string(kProfile) + "-translate-" + code);
    EXPECT_TRUE(text::contains(result.text, "[" + code + "]")) << result.text;
    auto sent = bodies(cloud_path::textProcess);
    ASSERT_EQ(sent.size(), 1u) << code;
    expectGolden(sent[0], "translate_" + code);
    EXPECT_EQ(metricValue("translationTargetLanguageName"), AnyValue(target.languageName()));
    EXPECT_EQ(metricValue("refinePath"), AnyValue("translate-" + code));
  }
}

TEST_F(RefineRoutingTest, QuickAskStreamsAndFollowUpCarriesThePreviousRound) {
  recordedTurn(RecordingMode::quickAsk());
  Result result = routeOne("北京明天天气怎么样", RecordingMode::quickAsk());
  EXPECT_EQ(result.provider, "tavik-cloud-quick-ask-stream");
  EXPECT_EQ(result.profileID, std::string(kProfile) + "-quick-ask");
  EXPECT_EQ(result.text, "关于「北京明天天气怎么样」：这是替身服务的回答。");
  EXPECT_EQ(result.displayQuestion, "北京明天天气怎么样");
  auto sent = bodies(cloud_path::textStream);
  ASSERT_EQ(sent.size(), 1u);
  expectGolden(sent[0], "quick_ask");
  EXPECT_EQ(metricValue("quickAskStreamDeltaCount"), AnyValue(3));
  EXPECT_EQ(metricValue("quickAskStreamFinalReceived"), AnyValue(true));
  // The Quick Ask branch reports none of the request values.
  EXPECT_FALSE(metricValue("dictionaryContextTerms").has_value());

  // A follow-up: the delegate has put the previous round into the conversation context.
  recordedTurn(RecordingMode::quickAsk());
  InputContext followUp = notesContext();
  followUp.conversationContext = "【AI 问答上一轮】\n用户问题：北京明天天气怎么样\n回答：" + result.text;
  followUp.source = "accessibility+quick-ask-follow-up";
  Result second = routeOne("那后天呢", RecordingMode::quickAsk(), followUp);
  EXPECT_EQ(second.provider, "tavik-cloud-quick-ask-stream");
  sent = bodies(cloud_path::textStream);
  ASSERT_EQ(sent.size(), 2u);
  expectGolden(sent[1], "quick_ask_follow_up");
}

TEST_F(RefineRoutingTest, ExplicitEditMergesTheSelectionWithTheInstruction) {
  std::vector<Result> results;
  refiner->mergeDraft(host.turn, "今天开会。", "改成明天开会", "改成明天开会", notesContext(),
                      RefineProfile::standard(), "edit_existing_selection",
                      [&](Result result) { results.push_back(result); });
  sim::runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].provider, "tavik-cloud-draft-merge");
  EXPECT_EQ(results[0].profileID, std::string(kProfile) + "-draft-merge");
  auto sent = bodies(cloud_path::textProcess);
  ASSERT_EQ(sent.size(), 1u);
  expectGolden(sent[0], "edit_existing_selection");
  EXPECT_EQ(metricValue("draftMergeExistingChars"), AnyValue(5));

  // A selection that cleans to nothing is merged locally, at once, without a request.
  results.clear();
  refiner->mergeDraft(host.turn, "   ", "改成明天开会", "改成明天开会", notesContext(),
                      RefineProfile::standard(), "edit_existing_full-field",
                      [&](Result result) { results.push_back(result); });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].provider, "local-draft-merge");
  EXPECT_EQ(bodies(cloud_path::textProcess).size(), 1u);
}

TEST_F(RefineRoutingTest, LocalOutcomesAnswerAtOnceWithoutTheNetwork) {
  platform::UserDefaults::standard().setString(TavikTranslationTargetStore::kDefaultsKey, "ja");
  struct Case {
    const char* name;
    std::string text;
    RecordingMode mode;
    std::optional<std::string> relay;
    Result expected;
  };
  const std::string relay = TurnRefinementController::kRelayCloudTextProvider;
  const Case cases[] = {
      {"relay text for cipher",
       " 已清理 ",
       RecordingMode::morseCipher(),
       relay,
       {" 已清理 ", relay, std::string(kProfile) + "-asr-relay-cloud", std::nullopt, {}}},
      {"relay text for Quick Ask",
       "问题",
       RecordingMode::quickAsk(),
       relay,
       {"问题", relay, std::string(kProfile) + "-asr-relay-cloud", std::nullopt, {}}},
      {"cipher",
       "SOS",
       RecordingMode::morseCipher(),
       std::nullopt,
       {"··· / --- / ···", "local-morse-cipher", std::string(kProfile) + "-morse_cipher", std::nullopt, {}}},
      {"blank translation",
       "  \n ",
       RecordingMode::englishTranslation(),
       std::nullopt,
       {"", "empty", std::string(kProfile) + "-translate-ja", std::nullopt, {}}},
      {"blank style",
       " ",
       RecordingMode::styled(VoiceStylePreset::yesYes),
       std::nullopt,
       {"", "empty", std::string(kProfile) + "-style_yes_yes", std::nullopt, {}}},
      {"blank Quick Ask",
       " \t",
       RecordingMode::quickAsk(),
       std::nullopt,
       {"", "local-empty-quick-ask", std::string(kProfile) + "-quick-ask", std::nullopt, {}}},
      {"blank dictation",
       "  ",
       RecordingMode::dictation(),
       std::nullopt,
       {"", "empty", kProfile, std::nullopt, {}}},
  };
  for (const Case& c : cases) {
    host.beginTurn(c.mode);
    auto results = route(c.text, c.mode, notesContext(), c.relay, /*runNetwork=*/false);
    ASSERT_EQ(results.size(), 1u) << c.name;
    EXPECT_EQ(results[0], c.expected) << c.name;
  }
  EXPECT_EQ(refiner->quickAskStreamGeneration(), 0);
  EXPECT_TRUE(mac.network().exchanges().empty());
}

TEST_F(RefineRoutingTest, FailedTasksFallBackToTheCleanedText) {
  standin->addFault(standin::Fault{cloud_path::textProcess, 0, 503, std::string("忙"),
                                   standin::Fault::Drop::none, 0, std::nullopt});
  const int64_t failuresBefore = workerFailureCount();
  struct Case {
    RecordingMode mode;
    Result expected;
  };
  const std::optional<std::string> busy = "忙";
  const Case cases[] = {
      {RecordingMode::englishTranslation(),
       {"今天开会",
        "tavik-translate-fallback",
        std::string(kProfile) + "-translate-en-US",
        std::nullopt,
        {},
        std::nullopt,
        busy}},
      {RecordingMode::styled(VoiceStylePreset::defense),
       {"今天开会",
        "tavik-style-fallback",
        std::string(kProfile) + "-style_defense",
        std::nullopt,
        {},
        std::nullopt,
        busy}},
      {RecordingMode::dictation(),
       {"", "tavik-cloud-required-failed", kProfile, std::nullopt, {}, std::nullopt, busy}},
  };
  for (const Case& c : cases) {
    host.beginTurn(c.mode);
    Result result = routeOne("今天开会", c.mode);
    EXPECT_EQ(result, c.expected) << c.mode.taskName();
    EXPECT_EQ(metricValue("llmResult"), AnyValue("error"));
    EXPECT_EQ(metricValue("llmError"), AnyValue("忙"));
  }
  EXPECT_EQ(metricValue("llmRequiredFailure"), AnyValue(true));
  EXPECT_EQ(workerFailureCount(), failuresBefore + 3);
}

// A 2xx body holding only the service's error is no answer: the cleaned text goes on under the fallback
// provider, never under the cloud's, with the failure said in the service's own words.
TEST_F(RefineRoutingTest, AnAnswerHoldingOnlyAnErrorIsAFailureNotTheClouds) {
  standin->addFault(standin::Fault{cloud_path::textProcess, 0, 200, std::string("模型繁忙"),
                                   standin::Fault::Drop::none, 0, std::nullopt});
  const std::optional<std::string> empty = std::string("模型繁忙");
  const std::pair<RecordingMode, Result> cases[] = {
      {RecordingMode::englishTranslation(),
       {"今天开会",
        "tavik-translate-fallback",
        std::string(kProfile) + "-translate-en-US",
        std::nullopt,
        {},
        std::nullopt,
        empty}},
      {RecordingMode::styled(VoiceStylePreset::yesYes),
       {"今天开会",
        "tavik-style-fallback",
        std::string(kProfile) + "-style_yes_yes",
        std::nullopt,
        {},
        std::nullopt,
        empty}},
      {RecordingMode::dictation(),
       {"", "tavik-cloud-empty", kProfile, std::nullopt, {}, std::nullopt, empty}},
  };
  for (const auto& [mode, expected] : cases) {
    host.beginTurn(mode);
    EXPECT_EQ(routeOne("今天开会", mode), expected) << mode.taskName();
  }
}

TEST_F(RefineRoutingTest, DictationTimesOutAfterTheProfilesSixtySeconds) {
  standin->addFault(standin::Fault{cloud_path::textProcess, 65, std::nullopt, std::nullopt,
                                   standin::Fault::Drop::none, 1, std::nullopt});
  const double start = sim::elapsed();
  Result result = routeOne("今天开会", RecordingMode::dictation());
  EXPECT_EQ(result.provider, "tavik-cloud-required-failed");
  auto exchanges = mac.network().exchanges(cloud_path::textProcess);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_NEAR(exchanges[0].endTime - start, 60, 0.5);
  EXPECT_EQ(metricValue("llmTimeoutMs"), AnyValue(60000));
}

TEST_F(RefineRoutingTest, FailedStreamIsAskedOnceMoreWithoutStreaming) {
  // An error event before any piece of the answer.
  standin->scriptNextStream(standin::StreamScript{std::string("上游错误"), 0, true, 0.05, std::nullopt});
  std::vector<std::pair<std::string, AnyValue>> reports;
  refiner->onValue = [&, previous = refiner->onValue](const TurnTag& turn, const std::string& key,
                                                      const AnyValue& value) {
    if (key == "llmTimeoutMs") reports.emplace_back(key, value);
    previous(turn, key, value);
  };
  recordedTurn(RecordingMode::quickAsk());
  Result result = routeOne("明天几点开会", RecordingMode::quickAsk());
  EXPECT_EQ(result.provider, "tavik-cloud-quick-ask");
  EXPECT_EQ(result.profileID, std::string(kProfile) + "-quick-ask");
  EXPECT_EQ(result.displayQuestion, "明天几点开会");
  EXPECT_EQ(metricValue("quickAskStreamFallback"), AnyValue("上游错误"));
  EXPECT_EQ(metricValue("quickAskDisplayQuestion"), AnyValue("明天几点开会"));
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, AnyValue>>{{"llmTimeoutMs", AnyValue(30000)},
                                                                    {"llmTimeoutMs", AnyValue(60000)}}));
  // The stream failed (+1), the repeated request succeeded (back to 0).
  EXPECT_EQ(workerFailureCount(), 0);
  auto repeated = bodies(cloud_path::textProcess);
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0]["task"], "quick_ask");
  EXPECT_EQ(repeated[0]["recordingMs"], 2500);
}

TEST_F(RefineRoutingTest, ACutStreamIsAskedAgainAndShownAsCutOnlyWhenThatFailsToo) {
  // The three ways a stream is cut after some of its pieces, each with the repeated request answering and
  // failing: the pieces are never the answer on their own.
  const std::string question = "明天几点开会";
  const std::string whole = "关于「" + question + "」：这是替身服务的回答。";
  struct Cut {
    const char* name;
    std::optional<standin::StreamScript> script;
    std::optional<standin::Fault> fault;
    std::string reason;
  };
  const Cut cuts[] = {
      {"error event after a piece",
       standin::StreamScript{std::string("模型繁忙"), 1, false, 0.05, std::nullopt}, std::nullopt,
       "模型繁忙"},
      {"dropped mid-body", std::nullopt,
       standin::Fault{cloud_path::textStream, 0, std::nullopt, std::nullopt, standin::Fault::Drop::midBody, 1,
                      std::nullopt},
       "网络连接已中断。"},
      {"one event every 8 s", standin::StreamScript{std::nullopt, 0, true, 8, std::nullopt}, std::nullopt,
       "请求超时。"},
  };
  for (const Cut& cut : cuts) {
    for (const bool fallbackFails : {false, true}) {
      const std::string name = std::string(cut.name) + (fallbackFails ? ", fallback fails" : "");
      if (cut.script) standin->scriptNextStream(*cut.script);
      if (cut.fault) standin->addFault(*cut.fault);
      if (fallbackFails) {
        standin->addFault(standin::Fault{cloud_path::textProcess, 0, 503, std::string("服务暂时不可用"),
                                         standin::Fault::Drop::none, 1, std::nullopt});
      }
      recordedTurn(RecordingMode::quickAsk());
      Result result = routeOne(question, RecordingMode::quickAsk());
      EXPECT_EQ(metricValue("quickAskStreamFallback"), AnyValue(cut.reason)) << name;
      if (!fallbackFails) {
        EXPECT_EQ(
            result,
            (Result{whole, "tavik-cloud-quick-ask", std::string(kProfile) + "-quick-ask", question, {}}))
            << name;
        continue;
      }
      EXPECT_EQ(result.provider, "tavik-cloud-cut-quick-ask-stream") << name;
      EXPECT_EQ(result.cutReason, cut.reason) << name;
      EXPECT_EQ(result.displayQuestion, question) << name;
      // What streamed, after the line that says it was cut.
      const size_t received = result.text.find("\n\n");
      ASSERT_NE(received, std::string::npos) << name;
      const std::string partial = result.text.substr(received + 2);
      EXPECT_EQ(result.text, quickAskCutAnswerText(partial, cut.reason)) << name;
      EXPECT_FALSE(partial.empty()) << name;
      EXPECT_LT(partial.size(), whole.size()) << name;
      EXPECT_TRUE(whole.starts_with(partial)) << name << ": " << partial;
      EXPECT_EQ(metricValue("quickAskStreamFinalReceived"), AnyValue(false)) << name;
    }
  }
}

TEST_F(RefineRoutingTest, StreamTimeoutAndFailedFallbackGiveTheRequiredFailure) {
  standin->addFault(standin::Fault{cloud_path::textStream, 40, std::nullopt, std::nullopt,
                                   standin::Fault::Drop::none, 1, std::nullopt});
  standin->addFault(standin::Fault{cloud_path::textProcess, 0, 500, std::string("坏了"),
                                   standin::Fault::Drop::none, 1, std::nullopt});
  const int64_t failuresBefore = workerFailureCount();
  Result result = routeOne("明天几点开会", RecordingMode::quickAsk());
  EXPECT_EQ(result, (Result{"",
                            "tavik-cloud-required-failed-quick-ask-stream",
                            std::string(kProfile) + "-quick-ask",
                            std::nullopt,
                            {},
                            std::nullopt,
                            std::string("坏了")}));
  auto stream = mac.network().exchanges(cloud_path::textStream);
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_NEAR(stream[0].endTime - stream[0].startTime, 30, 0.5);
  EXPECT_EQ(workerFailureCount(), failuresBefore + 2);
}

}  // namespace
}  // namespace tavik
