// Spoken section cues, section labels and paragraph breaks of the local normaliser.
#include <gtest/gtest.h>

#include <string>

#include "refine/text_normalizer.h"

namespace tavik {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FormatSpokenSectionCues, CuesAfterPunctuationBecomeLabelLines) {
  const std::string spoken =
      "今天开会先说背景，我们这个季度用户增长放缓了很多。再说问题，主要是新用户的留存太低。最后说建议，"
      "下周先把引导流程改完。";
  // The first cue does not follow punctuation and stays prose; the two others count.
  const std::string cued = TextNormalizer::formatSpokenSectionCues(spoken);
  EXPECT_EQ(cued,
            "今天开会先说背景，我们这个季度用户增长放缓了很多\n\n问题：主要是新用户的留存太低\n\n"
            "建议：下周先把引导流程改完。");
  EXPECT_EQ(TextNormalizer::formatSectionLabels(cued),
            "今天开会先说背景，我们这个季度用户增长放缓了很多\n\n问题：主要是新用户的留存太低。\n\n"
            "建议：下周先把引导流程改完。");
}

TEST(FormatSpokenSectionCues, ACueAtTheStartAndLabelsOutsideTheNineGetTheirLines) {
  EXPECT_EQ(TextNormalizer::formatSpokenSectionCues("先说结论，这个版本可以按时上线发布。再说风险，支付回调偶"
                                                    "尔超时需要盯住。然后说动作，周三前补完监控。"),
            "结论：这个版本可以按时上线发布\n\n风险：支付回调偶尔超时需要盯住\n\n动作：周三前补完监控。");
}

TEST(FormatSpokenSectionCues, LeavesShortSingleCueAndMultiLineTextsAlone) {
  const std::string single =
      "今天开会我们先简单说一下这个季度的整体情况和数据。再说问题，主要是新用户的留存太低了一些需要处理。";
  EXPECT_EQ(TextNormalizer::formatSpokenSectionCues(single), single);
  const std::string shortText = "先说结论，可以上线。再说风险，回调超时。";  // fewer than 42 characters
  EXPECT_EQ(TextNormalizer::formatSpokenSectionCues(shortText), shortText);
  const std::string multiLine = "先说结论，这个版本可以按时上线发布。\n再说风险，支付回调偶尔超时需要盯住。";
  EXPECT_EQ(TextNormalizer::formatSpokenSectionCues(multiLine), multiLine);
}

TEST(FormatSpokenSectionCues, AWordAndShiAfterACommaIsProse) {
  // 问题是 and 结论是 after a comma are the everyday "the problem is"; only 先说/再说/最后说 cues count
  // there.
  const std::string prose =
      "我觉得这个方案整体上还不错，问题是成本太高，结论是我们再等等，先看看市场的反应再决定要不要做吧。";
  EXPECT_EQ(TextNormalizer::formatSpokenSectionCues(prose), prose);
  const std::string report =
      "背景是这个季度的新用户增长放缓了很多。问题是新用户的留存太低了。建议是先把引导流程改完。";
  EXPECT_EQ(TextNormalizer::formatSpokenSectionCues(report),
            "背景：这个季度的新用户增长放缓了很多\n\n问题：新用户的留存太低了\n\n建议：先把引导流程改完。");
}

TEST(FormatSectionLabels, ALabelWordInsideAPhraseIsProse) {
  // 两个问题： and 另一个问题： name problems in a sentence; the same word twice is no pair of sections.
  for (const std::string text : {"这个方案有两个问题：第一，成本太高。另一个问题：时间太紧",
                                 "问题：登录很慢。还有一个问题：支付超时", "我的建议：先上线。结论：可以"}) {
    EXPECT_EQ(TextNormalizer::formatSectionLabels(text), text);
  }
}

TEST(FormatSectionLabels, PutsEachLabelOnItsOwnLineAfterABlankLine) {
  EXPECT_EQ(TextNormalizer::formatSectionLabels("结论：可以上线问题：还有两个缺陷"),
            "结论：可以上线。\n\n问题：还有两个缺陷。");
  EXPECT_EQ(TextNormalizer::formatSectionLabels("背景：用户变少 方案：先改引导！下一步：周三复盘"),
            "背景：用户变少。\n\n方案：先改引导！\n\n下一步：周三复盘。");
  EXPECT_EQ(TextNormalizer::formatSectionLabels("结论：可以上线"), "结论：可以上线");
  EXPECT_EQ(TextNormalizer::formatSectionLabels("  前言\n结论：可以\n问题：没有"),
            "前言\n\n结论：可以。\n\n问题：没有。");
}

TEST(FormatSectionLabels, KeepsTheParagraphsOfATextWithoutLabels) {
  // A merged draft arrives as two paragraphs; the blank line between them is no label's to take.
  EXPECT_EQ(TextNormalizer::formatSectionLabels("第一段  \n\n\n  第二段\n第三行\n\n"),
            "第一段\n\n第二段\n第三行");
  EXPECT_EQ(TextNormalizer::formatSectionLabels("第一段\n\n结论：可以"), "第一段\n\n结论：可以。");
}

TEST(SplitParagraphsAtTransitions, NeedsFiftyCharactersWithoutPunctuation) {
  const std::string first = repeat("我", 30) + "。";
  const std::string fifty = first + repeat("你", 20);
  EXPECT_EQ(TextNormalizer::splitParagraphsAtTransitions(fifty), first + "\n\n" + repeat("你", 20));
  const std::string fortyNine = first + repeat("你", 19);
  EXPECT_EQ(TextNormalizer::splitParagraphsAtTransitions(fortyNine), fortyNine);
}

TEST(SplitParagraphsAtTransitions, PrefersASentenceEndBeforeATransitionWord) {
  const std::string one =
      "我们这周主要完成了登录模块的重构，整体进度比预期快一些，测试也基本覆盖了主要场景。";
  const std::string two = "另外支付模块还有两个问题没有解决，一个是回调偶尔超时，一个是退款状态不同步。";
  const std::string three = "所以我建议下周先集中处理支付的问题，等稳定以后再上线新版本。";
  EXPECT_EQ(TextNormalizer::splitParagraphsAtTransitions(one + two + three), one + "\n\n" + two + three);

  // Longer: two breaks, and the comma before 但是 loses to the sentence end before 同时.
  const std::string four =
      "同时运营那边希望我们在月底之前把活动页面做出来，但是设计稿还没有定，我们需要先和他们对齐一下时间。";
  EXPECT_EQ(TextNormalizer::splitParagraphsAtTransitions(one + two + three + four),
            one + "\n\n" + two + three + "\n\n" + four);
}

TEST(SplitParagraphsAtTransitions, MeasuresPositionsInUTF16Units) {
  // The emoji is one character but two UTF-16 units, which puts the sentence end at unit 25: just past the
  // minimum gap of 24. Counted in characters it would sit at 24 and not qualify.
  const std::string head = repeat("我", 22) + "😀。";
  const std::string text = head + repeat("你", 27);
  EXPECT_EQ(TextNormalizer::splitParagraphsAtTransitions(text), head + "\n\n" + repeat("你", 27));
}

TEST(SplitParagraphsAtTransitions, LeavesTextsWithoutCandidatesOrWithLineBreaksAlone) {
  const std::string noMarks = repeat("我们今天讨论方案，", 10);
  EXPECT_EQ(TextNormalizer::splitParagraphsAtTransitions(noMarks), noMarks);
  const std::string multiLine = repeat("我", 40) + "。\n" + repeat("你", 40) + "。";
  EXPECT_EQ(TextNormalizer::splitParagraphsAtTransitions(multiLine), multiLine);
}

}  // namespace
}  // namespace tavik
