// The refiner's shared steps: the language rule, the dictionary context terms, the web sources, and the
// handling of answers the stand-in never gives (blank texts, other text fields, timing and search values, the
// primary account's debug trace), against a scripted service through the simulated network.
#include <gtest/gtest.h>

#include "base/text.h"
#include "refine/refine_fixture.h"
#include "refine/worker_circuit_breaker.h"

namespace tavik {
namespace {

using Result = TranscriptRefiner::Result;

TavikDictionaryTerm term(std::string text) {
  TavikDictionaryTerm value;
  value.term = std::move(text);
  value.source = "manual";
  return value;
}

QuickAskSearchResult source(std::optional<std::string> title, std::optional<std::string> url) {
  QuickAskSearchResult value;
  value.title = std::move(title);
  value.url = std::move(url);
  return value;
}

std::string repeat(const std::string& unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(TranscriptRefinerRules, SourceLanguageBoundary) {
  struct Case {
    std::string text;
    const char* language;
  };
  const Case cases[] = {
      {repeat("汉", 10) + repeat("a", 20), "zh-CN"},  // 20 <= 2 x 10
      {repeat("汉", 10) + repeat("a", 21), "en-US"},
      {"2024，。", "zh-CN"},   // neither Han nor letters
      {"abcde汉字", "en-US"},  // 5 > 4
      {"ab汉字", "zh-CN"},
      {"Ｒéa汉", "zh-CN"},   // full-width and accented letters are no ASCII letters
      {"㐀㐀abc", "en-US"},  // extension A is outside U+4E00..U+9FFF
  };
  for (const Case& c : cases) EXPECT_EQ(TranscriptRefiner::sourceLanguage(c.text), c.language) << c.text;
}

TEST(TranscriptRefinerRules, DictionaryContextTerms) {
  std::vector<TavikDictionaryTerm> terms;
  for (int i = 0; i < 100; ++i) terms.push_back(term("term" + std::to_string(100 + i)));
  std::vector<std::string> sent = TranscriptRefiner::dictionaryContextTerms(terms);
  ASSERT_EQ(sent.size(), 80u);
  EXPECT_EQ(sent.front(), "term100");
  EXPECT_EQ(sent.back(), "term179");

  sent = TranscriptRefiner::dictionaryContextTerms({term("  beta   gamma \n"), term("Alpha"), term("alpha"),
                                                    term("Alpha"), term(" "), term(repeat("长", 100))});
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_TRUE(text::equalsCaseInsensitive(sent[0], "alpha"));
  EXPECT_TRUE(text::equalsCaseInsensitive(sent[1], "alpha"));
  EXPECT_EQ(sent[2], "beta gamma");
  EXPECT_EQ(sent[3], repeat("长", 80));
}

TEST(TranscriptRefinerRules, ACutQuickAskAnswerLeadsWithWhatCutIt) {
  const std::string after = "。以下是中断前收到的部分。\n\n今天北京";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"模型繁忙", "回答不完整：模型繁忙" + after},
      {" 网络连接已中断。 ", "回答不完整：网络连接已中断" + after},
      {"The request timed out.", "回答不完整：The request timed out" + after},
      {"", "回答不完整" + after},
      {" 。", "回答不完整" + after},
  };
  for (const auto& [reason, expected] : cases)
    EXPECT_EQ(quickAskCutAnswerText("  今天北京\n", reason), expected) << reason;
}

TEST(TranscriptRefinerRules, QuickAskSources) {
  using S = QuickAskSearchResult;
  QuickAskWebSearchResponse search;
  search.contextSources =
      std::vector<S>{source("A", "https://Example.com/a"), source("B", "https://example.com/A")};
  search.results = std::vector<S>{source("C", ""), source("", ""), source(" c ", std::nullopt)};
  std::vector<S> sources = TranscriptRefiner::quickAskSources(search);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].title, "A");
  EXPECT_EQ(sources[1].title, "C");

  search.contextSources.reset();
  search.results = std::vector<S>{};
  for (int i = 0; i < 7; ++i)
    search.results->push_back(source("t" + std::to_string(i), "https://e.com/" + std::to_string(i)));
  EXPECT_EQ(TranscriptRefiner::quickAskSources(search).size(), 5u);
  EXPECT_TRUE(TranscriptRefiner::quickAskSources(std::nullopt).empty());
}

class RefinerAnswerTest : public testing::FakeRefineTest {
 protected:
  std::vector<Result> refineOnce(const std::string& text, RefineProfile profile = RefineProfile::standard()) {
    std::vector<Result> results;
    refiner->refine(host.turn, text, InputContext::empty(), profile, std::nullopt,
                    [&](Result result) { results.push_back(result); });
    sim::runUntilIdle();
    return results;
  }
  std::vector<Result> mergeOnce(RefineProfile profile = RefineProfile::standard()) {
    std::vector<Result> results;
    refiner->mergeDraft(host.turn, "草稿", "新的", "新的", InputContext::empty(), profile, std::nullopt,
                        [&](Result result) { results.push_back(result); });
    sim::runUntilIdle();
    return results;
  }
  void answer(const std::string& body) { service->replyJSON(cloud_path::textProcess, 200, body); }
};

TEST_F(RefinerAnswerTest, DictationKeepsTheAnswerAsSentOtherTasksTrim) {
  answer(R"({"text":"  两个空格  "})");
  EXPECT_EQ(refineOnce("今天")[0],
            (Result{"  两个空格  ", "tavik-cloud-text", RefineProfile::standard().id, {}, {}}));

  answer(R"({"text":" \n"})");
  EXPECT_EQ(refineOnce("今天")[0].provider, "tavik-cloud-empty");
  EXPECT_EQ(metricValue("llmResult"), AnyValue("empty-output"));

  answer(R"({"cleanedSourceText":"只有源文"})");
  EXPECT_EQ(refineOnce("今天")[0].provider, "tavik-cloud-empty");
  EXPECT_EQ(mergeOnce()[0].text, "只有源文");

  answer(R"({"text":"  \n "})");
  EXPECT_EQ(
      mergeOnce()[0],
      (Result{"", "tavik-cloud-empty-draft-merge", RefineProfile::standard().id + "-draft-merge", {}, {}}));
}

// An edit's existing text is the user's: it reaches the service as the field holds it, and the answer is
// the field's new text as the service wrote it. No local rule (list numbering, spacing between scripts,
// blank-line folding, end punctuation) runs over either.
TEST_F(RefinerAnswerTest, TheDraftMergeLeavesTheUsersTextAsItStands) {
  const std::string field =
      "第一段：项目进度正常。\n\n第二段：下周  二  开会。\n- 列表一\n- 列表二\n第3段和第4段5000元Alice";
  const std::string edited = "  " + field + "\n改成明天\n";
  answer(json::encode(json::Json{{"text", edited}}));
  std::vector<Result> results;
  refiner->mergeDraft(host.turn, field, "改成明天", "改成明天", InputContext::empty(),
                      RefineProfile::standard(), "edit_existing_full-field",
                      [&](Result result) { results.push_back(result); });
  sim::runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, edited);
  EXPECT_EQ(results[0].provider, "tavik-cloud-draft-merge");
  auto exchanges = mac.network().exchanges(cloud_path::textProcess);
  ASSERT_EQ(exchanges.size(), 1u);
  auto body = json::parseObject(exchanges[0].request.body);
  ASSERT_TRUE(body);
  EXPECT_EQ(json::getString(*body, "existingDraft"), field);
}

TEST_F(RefinerAnswerTest, TimingAndSearchValuesAreReported) {
  answer(R"({"text":"好","timing":{"serverTotalMs":9,"routeTier":"","finalTextHasNewline":false,
            "quickAskSearchMs":4,"quickAskSearchNeeded":false},
            "quickAsk":{"webSearch":{"status":"ok","query":"","reason":"r","resultCount":2},
                        "searchDecision":{"needsSearch":true,"status":"done","reason":"","elapsedMs":7}}})");
  refineOnce("今天");
  const DiagnosticValues values = host.metrics->values();
  EXPECT_EQ(values.at("llmCloudTimingPresent"), AnyValue(true));
  EXPECT_EQ(values.at("llmCloudServerTotalMs"), AnyValue(9));
  EXPECT_EQ(values.at("llmCloudRouteTier"), AnyValue(""));  // texts also when empty
  EXPECT_EQ(values.at("llmCloudFinalTextHasNewline"), AnyValue(false));
  EXPECT_EQ(values.at("quickAskSearchMs"), AnyValue(4));
  EXPECT_EQ(values.at("quickAskSearchNeeded"), AnyValue(true));  // the decision overwrites the timing
  EXPECT_EQ(values.at("quickAskSearchDecisionMs"), AnyValue(7));
  EXPECT_EQ(values.at("quickAskWebSearchStatus"), AnyValue("ok"));
  EXPECT_EQ(values.at("quickAskWebSearchReason"), AnyValue("r"));
  EXPECT_FALSE(values.count("quickAskWebSearchQuery"));
  EXPECT_FALSE(values.count("quickAskSearchDecisionReason"));
  EXPECT_FALSE(values.count("llmDebugTracePresent"));  // not the primary account

  answer(R"({"text":"好"})");
  refineOnce("今天");
  EXPECT_EQ(metricValue("llmCloudTimingPresent"), AnyValue(false));
}

TEST_F(RefinerAnswerTest, PrimaryAccountAsksForTheTraceAndTheCleanupModel) {
  signIn(TavikAccountSession{"u-2", "zqv.dev@example.com", "email", "token-2", 1});
  answer(R"({"text":"好"})");
  RefineProfile profile = RefineProfile::standard();
  profile.includeContext = false;
  refineOnce("今天", profile);
  auto requests = service->requests(cloud_path::textProcess);
  ASSERT_EQ(requests.size(), 1u);
  json::Json body = json::parse(requests[0].body).value_or(nullptr);
  EXPECT_EQ(body["clientMetadata"]["chainDebugRequested"], true);
  EXPECT_EQ(body["clientMetadata"]["chainDebugSurface"], "history-detail");
  EXPECT_EQ(body["clientMetadata"]["llmCleanupModel"], "deepseek_v4_flash");
  EXPECT_EQ(body["inputBoxIdentifier"], "");
  EXPECT_TRUE(body["context"].empty());
  EXPECT_TRUE(body["appContext"].empty());
  EXPECT_EQ(metricValue("llmCleanupModelClientSetting"), AnyValue("deepseek_v4_flash"));
  EXPECT_EQ(metricValue("llmDebugTracePresent"), AnyValue(false));
}

TEST_F(RefinerAnswerTest, LocalGuardAndTheMergeTimeoutFloor) {
  RefineProfile profile = RefineProfile::standard();
  profile.allowWorker = false;
  EXPECT_EQ(refineOnce("今天  开会", profile)[0].provider, "tavik-local-guard");
  EXPECT_EQ(metricValue("localFastpathHit"), AnyValue(true));
  EXPECT_TRUE(service->requests().empty());

  profile.remoteTimeout = 1;
  answer(R"({"text":"合并"})");
  mergeOnce(profile);
  EXPECT_EQ(metricValue("llmTimeoutMs"), AnyValue(3200));
}

TEST_F(RefinerAnswerTest, FailuresCountAndSuccessResets) {
  service->replyJSON(cloud_path::textProcess, 500, R"({"error":"坏"})");
  const int64_t before = workerFailureCount();
  EXPECT_EQ(mergeOnce()[0].provider, "tavik-cloud-required-failed-draft-merge");
  EXPECT_EQ(workerFailureCount(), before + 1);
  answer(R"({"text":"好"})");
  refineOnce("今天");
  EXPECT_EQ(workerFailureCount(), 0);
}

TEST_F(RefinerAnswerTest, WithoutASessionNothingIsSent) {
  TavikAccountSessionStore::shared().clear();
  EXPECT_EQ(refineOnce("今天")[0].provider, "tavik-cloud-required-failed");
  EXPECT_EQ(metricValue("llmError"), AnyValue("请先登录 Tavik。"));
  EXPECT_TRUE(service->requests().empty());
}

}  // namespace
}  // namespace tavik
