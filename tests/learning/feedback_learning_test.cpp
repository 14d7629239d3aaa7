// The pure side of learning from edits: changed segments, the analysis answer, the edit record's segments and
// diagnosis, the dictionary echo, the plausibility of an edit, the WeCom sent-message search, the chat shadow
// copy and the bounded diagnostics of a bad-case report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"
#include "core/data_store.h"
#include "learning/back_case_report.h"
#include "learning/chat_shadow_text.h"
#include "learning/edit_learning.h"
#include "learning/feedback_analyzer.h"
#include "learning/wecom_post_send.h"
#include "platform/net/service_limits.h"

namespace tavik {
namespace {

std::string repeated(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(ChangedSegments, PrefixAndSuffixScan) {
  struct Case {
    std::string oldText, newText, oldSegment, newSegment;
  };
  const std::vector<Case> cases = {
      {"今天下午三点开会", "今天下午四点开会", "三", "四"},
      {"今天下午三点开会", "今天下午三点开会 谢谢", "", "谢谢"},
      {"今天下午三点开会", "今天下午", "三点开会", ""},
      {"aab", "aaab", "", "a"},
      {"a  b", "a    b", "", ""},
  };
  for (const Case& c : cases) {
    auto [oldSegment, newSegment] = TavikFeedbackAnalyzer::changedSegments(c.oldText, c.newText);
    EXPECT_EQ(oldSegment, c.oldSegment) << c.oldText << " → " << c.newText;
    EXPECT_EQ(newSegment, c.newSegment) << c.oldText << " → " << c.newText;
  }
}

TEST(FeedbackAnalyzer, RequestCarriesTheDiffHint) {
  InputContext context;
  context.appName = "备忘录";
  TextTaskRequest request = TavikFeedbackAnalyzer::makeRequest("raw", "今天下午三点开会",
                                                               "今天下午三点开会 谢谢", context, nullptr);
  EXPECT_EQ(request.task, "feedback_analysis");
  EXPECT_EQ(request.profile, "quality-learning-v1");
  EXPECT_EQ(request.contextSchemaVersion, "tavik-quality-v1");
  EXPECT_EQ(request.postProcessMode, "");
  EXPECT_FALSE(request.recordingMs);
  ASSERT_TRUE(request.diffHint);
  EXPECT_EQ(request.diffHint->at("isInsertionOnly"), JSONValue(true));
  EXPECT_EQ(request.diffHint->at("oldSegment"), JSONValue(""));
  EXPECT_EQ(request.diffHint->at("newSegment"), JSONValue("谢谢"));
  EXPECT_EQ(request.userEditedOutput, "今天下午三点开会 谢谢");
}

// The analysis sends the whole dictionary as the text its store keeps; the body is, byte for byte, the one
// of the same request holding the list itself, for any dictionary (none, escapes, Chinese, emoji, bad bytes).
TEST(FeedbackAnalyzer, BodyWithTheKeptTermTextIsTheBodyOfTheListItself) {
  InputContext context;
  context.appName = "备忘录";
  context.browserURL = "https://docs.invalid/a/b";
  const std::vector<std::vector<std::string>> dictionaries = {
      {},
      {"Tavik", "a/b", "say \"hi\"", "tab\tline\n", "\x01"},
      {"嘴替", "Zoë", "e\u0301", "👩‍💻 dev"},
      {std::string("bad\xff")},
  };
  for (const auto& texts : dictionaries) {
    std::vector<TavikDictionaryTerm> terms;
    for (const std::string& text : texts) terms.push_back({text, "manual", std::nullopt, 1, 1000, 1000});
    const auto kept = TavikDataStore::DictionaryTerms::make(terms);
    TextTaskRequest request = TavikFeedbackAnalyzer::makeRequest(
        "raw", "今天开会", "今天下午开会", context, TavikDataStore::DictionaryTerms::textsJSON(kept));
    TextTaskRequest listed = request;
    listed.dictionaryTermsJSON = nullptr;
    listed.dictionaryTerms = kept->texts;
    auto body = request.encode();
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, json::encode(*listed.toJSON())) << texts.size() << " terms";
  }
}

// A dictionary too large for the service's body limit sends the newest terms that fit: the body is within the
// limit and still a body of the same request.
TEST(FeedbackAnalyzer, ADictionaryOverTheBodyLimitSendsTheNewestTermsThatFit) {
  std::vector<TavikDictionaryTerm> terms;
  for (int64_t i = 0; i < 10000; ++i) {
    std::string text = "Q" + std::to_string(i);
    while (text.size() < 110) text += "汉";
    terms.push_back({text, "manual", std::nullopt, 1, 1000, 1000 + i});
  }
  const auto kept = TavikDataStore::DictionaryTerms::make(terms);
  ASSERT_GT(kept->textsJSON().size(), platform::ServiceLimits::maxBodyBytes);
  TextTaskRequest request = TavikFeedbackAnalyzer::makeRequest(
      "raw", "今天开会", "今天下午开会", InputContext{}, TavikDataStore::DictionaryTerms::textsJSON(kept));
  auto body = request.encode();
  ASSERT_TRUE(body);
  EXPECT_LE(body->size(), platform::ServiceLimits::maxBodyBytes);
  auto parsed = json::parse(*body);
  ASSERT_TRUE(parsed);
  const json::Json& sent = (*parsed)["dictionaryTerms"];
  ASSERT_GT(sent.size(), 1000u);
  EXPECT_LT(sent.size(), 10000u);
  EXPECT_EQ(sent[0], kept->texts[0]) << "the most recently updated first";
  EXPECT_EQ((*parsed)["userEditedOutput"], "今天下午开会");
}

TEST(FeedbackAnalyzer, AnswerDefaultsAndClamp) {
  TextTaskResponse high;
  high.confidence = 1.0;
  high.dictionaryTerms = std::vector<std::string>{"Kubernetes"};
  auto analysis = TavikFeedbackAnalyzer::handleResult("feedback-analyzer", high);
  ASSERT_TRUE(analysis);
  EXPECT_DOUBLE_EQ(analysis->confidence, 0.99);
  EXPECT_EQ(analysis->provider, "tavik-cloud-feedback-analyzer");

  TextTaskResponse low;
  low.confidence = 0.0;
  low.summary = "专有名词";
  EXPECT_DOUBLE_EQ(TavikFeedbackAnalyzer::handleResult("x", low)->confidence, 0.1);

  TextTaskResponse summaryOnly;
  summaryOnly.summary = "专有名词";
  auto defaults = TavikFeedbackAnalyzer::handleResult("x", summaryOnly);
  ASSERT_TRUE(defaults);
  EXPECT_DOUBLE_EQ(defaults->confidence, 0.5);
  EXPECT_EQ(defaults->likelyIssue, "other");
  EXPECT_TRUE(defaults->dictionaryTerms.empty());
  EXPECT_EQ(defaults->summaryText(), "结论：专有名词；类型：other");

  // An answer with nothing to go on, or holding the service's error, is no analysis.
  EXPECT_FALSE(TavikFeedbackAnalyzer::handleResult("x", TextTaskResponse{}));
  TextTaskResponse busy;
  busy.error = "模型繁忙";
  EXPECT_FALSE(TavikFeedbackAnalyzer::handleResult("x", busy));

  EXPECT_FALSE(TavikFeedbackAnalyzer::handleResult("x", platform::Error{"d", 500, "boom"}));
}

TEST(EditLearning, SegmentsAreCappedForStorageButDiagnosedWhole) {
  // A Chinese sentence of 130 characters replaced by another: the stored segments carry "...", which the
  // technical-term pattern would match; the diagnosis reads the whole segments.
  const std::string oldText = "开头" + repeated("旧", 130) + "结尾";
  const std::string newText = "开头" + repeated("新", 130) + "结尾";
  auto [oldSegment, newSegment] = TavikEditLearning::learningSegments(oldText, newText);
  EXPECT_EQ(text::graphemeCount(newSegment), 120u);
  EXPECT_EQ(newSegment, repeated("新", 60) + "..." + repeated("新", 57));
  auto [fullOld, fullNew] = TavikFeedbackAnalyzer::untrimmedChangedSegments(oldText, newText);
  EXPECT_EQ(TavikEditLearning::diagnoseEdit(fullOld, fullNew, ""),
            "用户修改了局部表达，判断为 ASR 或后处理在该片段上偏离用户意图。");
}

TEST(EditLearning, DiagnosisSentences) {
  struct Case {
    std::string oldSegment, newSegment, raw, start;
  };
  const std::vector<Case> cases = {
      {"多余", "", "", "用户删除了"},
      {"", "补充", "", "用户在 Tavik 输出后追加了"},
      {"酷伯", "Kubernetes", "", "用户修正了英文"},
      {"三点", "四点", "", "用户修正了数字"},
      {"张三", "李四", "不对，改成李四", "原始语音含自我纠错"},
      {"张三", "李四", "", "用户修改了局部表达"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(text::startsWith(TavikEditLearning::diagnoseEdit(c.oldSegment, c.newSegment, c.raw), c.start))
        << c.oldSegment << " → " << c.newSegment;
  }
}

TEST(EditLearning, PlausibilityLimits) {
  const std::string pasted = repeated("字", 100);
  EXPECT_TRUE(TavikEditLearning::isPlausibleEdit(pasted, pasted + repeated("加", 80)));
  EXPECT_FALSE(TavikEditLearning::isPlausibleEdit(pasted, pasted + repeated("加", 81)));
  EXPECT_FALSE(TavikEditLearning::isPlausibleEdit("今天下午三点开会", "明早九时出发去机场"));
  EXPECT_TRUE(TavikEditLearning::isPlausibleEdit("今天下午三点开会", "今天下午四点开会"));
}

TEST(EditLearning, DictionaryEcho) {
  const std::vector<std::string> three = {"Kubernetes", "Tavik", "Grafana"};
  EXPECT_TRUE(TavikEditLearning::recitesTerms("Kubernetes Tavik Grafana", three));
  EXPECT_FALSE(TavikEditLearning::recitesTerms("Kubernetes Tavik 还有很多别的内容在这里", three));
  EXPECT_FALSE(TavikEditLearning::recitesTerms("Kubernetes Tavik", {"Kubernetes", "Tavik"}));
  std::vector<std::string> four = three;
  four.push_back("Prometheus");
  EXPECT_FALSE(TavikEditLearning::recitesTerms("Kubernetes Tavik Grafana", four));
  EXPECT_TRUE(TavikEditLearning::recitesTerms("Kubernetes Tavik Grafana Prometheus", four));
}

TEST(WeComPostSend, FindsTheNewestOwnEditedMessage) {
  const std::string conversation =
      "1. 我：\n今天下午四点开会\n2. 张三：\n好的\n3. 我：\n今天下午三点开会吧\n";
  EXPECT_EQ(sentWeComMessage(conversation, "今天下午三点开会"), "今天下午四点开会");
  // Only lines after a header are collected: a message on the header line itself is never found.
  EXPECT_FALSE(sentWeComMessage("1. 我：今天下午四点开会\n", "今天下午三点开会"));
  EXPECT_TRUE(isSentVersionOfPastedText("今天下午三点开会。", "今天下午三点开会"));
  EXPECT_FALSE(isSentVersionOfPastedText("完全无关的一句话", "今天下午三点开会"));
  EXPECT_EQ(normalizeSentMessage("a\t\tb\r\n\n\n\nc "), "a b\n\nc");
}

platform::AppKitEvent key(uint16_t code, std::string characters = "", uint64_t flags = 0) {
  platform::AppKitEvent event;
  event.type = 10;
  event.keyCode = code;
  event.characters = std::move(characters);
  event.modifierFlags = flags;
  return event;
}

TEST(ChatShadowText, EditsAndTrust) {
  const std::string pasted = "今天下午三点开会";
  ChatShadowText shadow = ChatShadowText::startingWith(pasted);
  EXPECT_EQ(shadow.apply(key(platform::keycode::rightArrow), pasted).change, ChatShadowText::Change::none);
  shadow.apply(key(platform::keycode::deleteKey), pasted);
  shadow.apply(key(platform::keycode::deleteKey), pasted);
  EXPECT_EQ(shadow.text, "今天下午三点");
  shadow.apply(key(platform::keycode::leftArrow), pasted);
  EXPECT_EQ(shadow.apply(key(0, "钟"), pasted).change, ChatShadowText::Change::inserted);
  EXPECT_EQ(shadow.text, "今天下午三钟点");
  EXPECT_EQ(shadow.cursor, 6u);
  EXPECT_EQ(shadow.apply(key(0, "x", modifier::command), pasted).change, ChatShadowText::Change::none);

  ChatShadowText atStart = ChatShadowText::startingWith("ab");
  atStart.cursor = 0;
  EXPECT_EQ(atStart.apply(key(platform::keycode::deleteKey), "ab").change, ChatShadowText::Change::none);
  EXPECT_EQ(atStart.apply(key(platform::keycode::forwardDelete), "ab").change,
            ChatShadowText::Change::edited);
  EXPECT_EQ(atStart.text, "b");
}

TEST(ChatShadowText, OnlyANonASCIIInsertionRetrustsTheCopy) {
  const std::string pasted = "今天下午三点开会";
  struct Step {
    platform::AppKitEvent event;
    bool shifted;
    bool trustedAfter;
  };
  // An input method composes "sidian" and commits with the space; the commit itself never reaches the copy.
  const std::vector<Step> steps = {
      {key(0, "s"), false, false},  {key(0, "i"), false, false},
      {key(0, " "), false, false},  {key(0, "，"), false, false},
      {key(0, ","), false, false},  {key(0, "!"), false, false},
      {key(0, "四"), false, true},  {key(0, "Q", modifier::shift), true, false},
      {key(0, "。"), false, false}, {key(0, "五"), false, true},
  };
  ChatShadowText shadow = ChatShadowText::startingWith(pasted);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].shifted) {
      shadow.missedShiftedKey(steps[i].event);
    } else {
      shadow.apply(steps[i].event, pasted);
    }
    EXPECT_EQ(shadow.trustworthy, steps[i].trustedAfter) << "step " << i << " " << steps[i].event.characters;
  }
}

TEST(BackCaseDiagnostics, LongJournalsAreCutAtAWholeEvent) {
  json::Json base = {{"historyID", "h-1"}, {"metrics", json::Json::object()}};
  std::vector<json::Json> events;
  for (int i = 0; i < 50; ++i)
    events.push_back({{"event", "e" + std::to_string(i)}, {"text", repeated("字", 100)}});
  const std::string whole = boundedDiagnosticsJSON(base, events, 1'000'000);
  EXPECT_FALSE(json::parse(whole)->contains("omittedEventCount"));

  const std::string cut = boundedDiagnosticsJSON(base, events, 2000);
  EXPECT_LE(text::graphemeCount(cut), 2000u);
  std::optional<json::Json> parsed = json::parse(cut);
  ASSERT_TRUE(parsed);
  const size_t kept = (*parsed)["events"].size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 50u);
  EXPECT_EQ((*parsed)["omittedEventCount"], static_cast<int64_t>(50 - kept));
  EXPECT_EQ((*parsed)["events"][0]["event"], "e0");
}

TEST(ClipMiddle, KeepsTheLimitExactly) {
  EXPECT_EQ(clipMiddle(repeated("字", 4000), 4000), repeated("字", 4000));
  const std::string clipped = clipMiddle(repeated("a", 2000) + "b" + repeated("c", 2000), 4000);
  EXPECT_EQ(text::graphemeCount(clipped), 4000u);
  EXPECT_EQ(clipped, repeated("a", 2000) + "..." + repeated("c", 1997));
}

}  // namespace
}  // namespace tavik
