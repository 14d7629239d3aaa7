// Edit learning on a data store against the stand-in: the record's status follows the card (a suggestion the
// user never saw is not recorded as one), known terms are never proposed, confirmation adds only what B
// contains and needs a session, echoes and implausible edits write nothing.
#include <string>
#include <vector>

#include "base/text.h"
#include "learning/edit_learning.h"
#include "learning/learning_fixture.h"

namespace tavik::testing {
namespace {

class EditLearningTest : public LearningTest {
 protected:
  ObservedEdit edit(std::optional<TavikFeedbackAnalysis> analysis) {
    ObservedEdit e;
    e.rawTranscript = "请把这个发给泰维克团队的同事";
    e.pastedText = "请把这个发给泰维克团队的同事";
    e.editedText = "请把这个发给Tavik团队的同事";
    e.context.appName = "Notes";
    e.turnID = "T-1";
    e.trigger = "app-switch";
    e.analysis = std::move(analysis);
    e.accountID = learning.signedInAccount();  // observed under the account signed in now
    return e;
  }
  TavikFeedbackAnalysis analysis(double confidence, std::vector<std::string> terms = {"Tavik"}) {
    TavikFeedbackAnalysis a;
    a.provider = "tavik-cloud-feedback-analyzer";
    a.summary = "大模型诊断：专有名词";
    a.dictionaryTerms = std::move(terms);
    a.confidence = confidence;
    return a;
  }
  // The card's click: the work on the store's queue, its answer on the main queue.
  std::optional<TavikLearningResult> confirm(const std::vector<std::string>& terms, const ObservedEdit& e) {
    std::optional<TavikLearningResult> answer;
    learning.confirmLLMTerms(terms, e,
                             [&](const std::optional<TavikLearningResult>& result) { answer = result; });
    sim::runUntilIdle();
    return answer;
  }
  TavikEditLearning learning{*store, client, sessions};
};

TEST_F(EditLearningTest, StatusSaysSuggestedOnlyWhenTheCardWasShown) {
  signIn();
  ASSERT_TRUE(learning.recordEditLearning(edit(analysis(0.8)), true));
  EXPECT_EQ(feedback().back().status, "llm-suggested-dictionary-terms");
  EXPECT_TRUE(text::contains(feedback().back().strategySuggestion, "Tavik 分析：结论：Tavik 分析：专有名词"));
  ASSERT_TRUE(learning.recordEditLearning(edit(analysis(0.67)), false));
  EXPECT_EQ(feedback().back().status, "llm-captured-feedback");
  ASSERT_TRUE(learning.recordEditLearning(edit(std::nullopt), false));
  EXPECT_EQ(feedback().back().status, "captured-edit-feedback-no-llm");
  EXPECT_DOUBLE_EQ(feedback().back().confidence, 0.46);
  sim::runUntilIdle();
  EXPECT_EQ(bodies("/api/v1/account/learning/items").size(), 3u);
}

TEST_F(EditLearningTest, KnownTermsAreNeverProposedAndConfirmationNeedsASession) {
  EXPECT_EQ(learning.suggestableTerms({"Tavik", "Grafana", "的"}, "请把这个发给Tavik团队的同事"),
            std::vector<std::string>{"Tavik"});
  EXPECT_FALSE(confirm({"Tavik"}, edit(analysis(0.8))));  // signed out: nothing added
  signIn();
  std::optional<TavikLearningResult> result = confirm({"Tavik"}, edit(analysis(0.8)));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->learnedTerm, "Tavik");
  EXPECT_EQ(feedback().back().status, "llm-edit-dictionary-confirmed");
  EXPECT_TRUE(learning.suggestableTerms({"tavik"}, "请把这个发给Tavik团队的同事").empty());
  EXPECT_FALSE(confirm({"Tavik"}, edit(analysis(0.8))));
}

TEST_F(EditLearningTest, ImplausibleEditsAndEchoesWriteNothing) {
  ObservedEdit rewrite = edit(std::nullopt);
  rewrite.editedText = "完全不同的内容在这里出现";
  EXPECT_FALSE(learning.recordEditLearning(rewrite, false));
  ObservedEdit same = edit(std::nullopt);
  same.editedText = same.pastedText;
  EXPECT_FALSE(learning.recordEditLearning(same, false));
  ObservedEdit echo = edit(std::nullopt);
  echo.pastedText = "Kubernetes Grafana";
  echo.editedText = "Kubernetes Grafana Prometheus";
  EXPECT_TRUE(learning.isPersonalDictionaryEcho(
      echo.editedText, std::vector<std::string>{"Kubernetes", "Grafana", "Prometheus"}));
  EXPECT_TRUE(feedback().empty());
}

}  // namespace
}  // namespace tavik::testing
