#include "learning/edit_candidate_search.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/text.h"
#include "context/field_text.h"

namespace tavik {
namespace {

InputContext field(const std::string& bundle, const std::string& visible, const std::string& selected = "") {
  InputContext context;
  context.bundleIdentifier = bundle;
  context.focusedRole = "AXTextArea";
  context.visibleText = visible;
  context.selectedText = selected;
  return context;
}

constexpr const char* kNotes = "com.apple.Notes";
constexpr const char* kWeChat = "com.tencent.xinWeChat";

TEST(EditCandidateSearchTest, TheSameTextUpToSpacingAndPunctuationIsNeverAnEdit) {
  EXPECT_EQ(findEditCandidate(field(kNotes, "今天下午，三点 开会！"), "今天下午三点开会"), std::nullopt);
  // In a chat application only a part of it can come back (a window), never the text itself.
  const std::optional<std::string> part =
      findEditCandidate(field(kWeChat, "今天下午，三点 开会！"), "今天下午三点开会");
  ASSERT_TRUE(part.has_value());
  EXPECT_NE(draftMergeCompareKey(*part), "今天下午三点开会");
}

TEST(EditCandidateSearchTest, ACorrectedCharacterInAShortChineseSentenceIsFound) {
  const InputContext context = field(kNotes, "会议通知\n今天下午四点开会。\n请准时");
  EXPECT_EQ(findEditCandidate(context, "今天下午三点开会"), "今天下午四点开会。");
}

TEST(EditCandidateSearchTest, AdditionsCountAsAnEditFromTwelveCharactersOn) {
  const std::string pasted = "please send the report";
  EXPECT_EQ(findEditCandidate(field(kNotes, "please send the report today"), pasted), std::nullopt);
  EXPECT_EQ(findEditCandidate(field(kNotes, "please send the report by friday noon"), pasted),
            "please send the report by friday noon");
  // In a chat application the window fallback may still find a window of the shorter addition.
  const std::optional<std::string> windowed =
      findEditCandidate(field(kWeChat, "please send the report today"), pasted);
  ASSERT_TRUE(windowed.has_value());
  EXPECT_NE(draftMergeCompareKey(*windowed), draftMergeCompareKey(pasted));
}

TEST(EditCandidateSearchTest, ShortHanTextsMayPassOnLengthAlone) {
  // Two five-character texts sharing two characters: jaccard 0.25, score 0.46.
  EXPECT_EQ(bestEditCandidate({"明天到上海"}, 260, "明天去北京"), "明天到上海");
  EXPECT_EQ(bestEditCandidate({"abxyz"}, 260, "abcde"), std::nullopt);
  // Too long a candidate for the short rule: the plain overlap test applies.
  EXPECT_EQ(bestEditCandidate({"明天到上海去玩一下午再回来吧"}, 260, "明天去北京"), std::nullopt);
}

TEST(EditCandidateSearchTest, BestCandidateRules) {
  const std::string key = draftMergeCompareKey("今天下午三点开会");
  // Too short, the same key, too long: skipped.
  EXPECT_EQ(bestEditCandidate({"今", " 今天下午三点开会。 "}, 260, key), std::nullopt);
  EXPECT_EQ(bestEditCandidate({"今天下午四点开会"}, 7, key), std::nullopt);
  // The higher score wins; on a tie the earlier text.
  EXPECT_EQ(bestEditCandidate({"今天上午九点开会", " 今天下午四点开会！ "}, 260, key), "今天下午四点开会！");
  EXPECT_EQ(bestEditCandidate({"今天下午五点开会", "今天下午四点开会"}, 260, key), "今天下午五点开会");
  // An empty key accepts nothing.
  EXPECT_EQ(bestEditCandidate({"今天下午四点开会"}, 260, ""), std::nullopt);
}

TEST(EditCandidateSearchTest, EarlierSourcesWinTies) {
  InputContext context = field(kNotes, "今天下午五点开会", "今天下午四点开会");
  EXPECT_EQ(findEditCandidate(context, "今天下午三点开会"), "今天下午四点开会");
  context.selectedText = "";
  context.textAfterCursor = "今天下午六点开会";
  EXPECT_EQ(findEditCandidate(context, "今天下午三点开会"), "今天下午六点开会");
}

TEST(EditCandidateSearchTest, CandidateTextsInOrderWithoutRepeats) {
  InputContext context;
  context.visibleText = "你好。再见！\nab; cd\nx";
  EXPECT_EQ(editCandidateTexts(context),
            (std::vector<std::string>{"你好。再见！\nab; cd\nx", "你好。再见！", "你好。", "再见！", "ab; cd",
                                      "ab;", "cd", "你好", "再见", "ab", "cd\nx"}));

  context.visibleText = "";
  context.selectedText = "  a \t b\r\n";
  context.textAfterCursor = "c";
  // The selection, then the text near the cursor (selection and after-text joined), each with its parts.
  EXPECT_EQ(editCandidateTexts(context), (std::vector<std::string>{"a b", "a b c"}));
}

// One memo across a sequence where each step changes one input of the search (or none) and so the answer:
// every answer must be the one a fresh search gives, so a changed input is never answered from the last search.
TEST(EditCandidateSearchTest, TheMemoAnswersAsAFreshSearchWhateverInputChanged) {
  const std::string pasted = "今天下午三点开会";
  struct Step {
    InputContext context;
    std::string pasted;
  };
  std::vector<Step> steps = {{field(kNotes, "今天下午，三点 开会！"), pasted}};
  auto next = [&](const std::function<void(Step&)>& change) {
    Step step = steps.back();
    change(step);
    steps.push_back(step);
  };
  next([](Step&) {});                                                      // nothing changed
  next([](Step& s) { s.context.bundleIdentifier = kWeChat; });             // a chat application
  next([](Step& s) { s.context.bundleIdentifier = kNotes; });              // and back
  next([](Step& s) { s.context.visibleText = "今天下午四点开会。"; });     // the visible text
  next([](Step& s) { s.context.textAfterCursor = "今天下午六点开会"; });   // the text after the caret
  next([](Step& s) { s.context.textBeforeCursor = "今天下午五点开会"; });  // the text before it
  next([](Step& s) { s.context.selectedText = "今天下午七点开会"; });      // the selection
  next([](Step& s) { s.pasted = "今天下午七点开会"; });                    // the pasted text
  EditCandidateMemo memo;
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(memo.find(steps[i].context, steps[i].pasted),
              findEditCandidate(steps[i].context, steps[i].pasted))
        << "step " << i;
  }
}

TEST(EditCandidateSearchTest, ChatApplications) {
  InputContext context;
  EXPECT_FALSE(isChatAppContext(context));
  context.bundleIdentifier = "com.tencent.WeWorkMac";
  EXPECT_TRUE(isChatAppContext(context));
  context.bundleIdentifier = "";
  context.appName = "微信";
  EXPECT_TRUE(isChatAppContext(context));
  context.appName = "";
  context.bundleIdentifier = "com.electron.lark";  // a work chat, but no window fallback
  EXPECT_FALSE(isChatAppContext(context));
}

TEST(EditCandidateSearchTest, SlidingWindowsAroundTheLengthOfA) {
  std::vector<std::string> windows;
  appendSlidingWindows(" abcd\t\tefgh ", "abc", windows);
  // Source "abcd efgh" (9 characters); widths 2 and 3 step by 1, 6 by 2, 9 once.
  std::vector<std::string> expected;
  const std::string s = "abcd efgh";
  for (size_t start = 0; start + 2 <= 9; ++start) expected.push_back(s.substr(start, 2));
  for (size_t start = 0; start + 3 <= 9; ++start) expected.push_back(s.substr(start, 3));
  for (size_t start = 0; start + 6 <= 9; start += 2) expected.push_back(s.substr(start, 6));
  expected.push_back(s);
  EXPECT_EQ(windows, expected);
}

TEST(EditCandidateSearchTest, SlidingWindowsAreBounded) {
  std::vector<std::string> windows;
  appendSlidingWindows(std::string(2000, 'a'), "ab", windows);
  EXPECT_EQ(windows.size(), 700u);
  windows.clear();
  appendSlidingWindows(std::string(12001, 'a'), "abcdefghijklmnopqrstuvwxyz", windows);
  EXPECT_TRUE(windows.empty());
  appendSlidingWindows(std::string(12000, 'a'), "abcdefghijklmnopqrstuvwxyz", windows);
  EXPECT_FALSE(windows.empty());
  windows.clear();
  appendSlidingWindows(" x ", "abc", windows);
  EXPECT_TRUE(windows.empty());
}

TEST(EditCandidateSearchTest, ALongSourceStillOffersItsLines) {
  // The whole history is far beyond the length limit; its last line is still a candidate.
  const std::string history = std::string(12000, 'z') + "\n今天下午四点开会";
  EXPECT_EQ(findEditCandidate(field(kWeChat, history), "今天下午三点开会"), "今天下午四点开会");
}

}  // namespace
}  // namespace tavik
