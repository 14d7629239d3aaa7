// Structure intent (ordinals as a list or as prose) and the list passes of the local normaliser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refine/normalizer_cases.h"
#include "refine/text_normalizer.h"

namespace tavik {
namespace {

using testing::expectEach;

struct Decision {
  std::string input;
  bool expected;
};

void expectDecisions(bool (*decide)(std::string_view), const std::vector<Decision>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decide(c.input), c.expected);
  }
}

TEST(RegexMatches, ReturnsEveryWholeMatchAndNothingForABadPattern) {
  EXPECT_EQ(TextNormalizer::regexMatches("第[一二三]步", "第一步打开，第二步保存，第四步"),
            (std::vector<std::string>{"第一步", "第二步"}));
  EXPECT_TRUE(TextNormalizer::regexMatches("第[一二", "第一步").empty());
  EXPECT_TRUE(TextNormalizer::regexMatches("x", "第一步").empty());
}

TEST(IsQuestionLike, EndingsAndPhrasesAfterTrimmingMarksAndSpaces) {
  expectDecisions(TextNormalizer::isQuestionLike, {
                                                      {"这样可以吗。", true},
                                                      {"为什么会这样", true},
                                                      {"可 以 吗", true},
                                                      {"这样就好了", false},
                                                      {"你去不去呢？！", true},
                                                      {"是不是太晚了", true},
                                                      {"这是什么", true},
                                                      {"", false},
                                                      {"吗", true},
                                                      {"明天见", false},
                                                      {"要多少钱啊", false},
                                                  });
}

TEST(IsQuestionLike, AQuestionInsideAStatementOrAnEarlierClauseAsksNothing) {
  expectDecisions(TextNormalizer::isQuestionLike, {
                                                      {"我不知道他为什么不来", false},
                                                      {"不管有没有结果，我们都要做完", false},
                                                      {"他问我为什么不来", false},
                                                      {"你知道他为什么不来吗", true},
                                                      {"我们都要做完，不管有没有结果", false},
                                                      {"结果出来了，你看怎么样", true},
                                                  });
}

TEST(ShouldFormatOrdinalList, DaysTimesAndRanksInNarrationAreNoItems) {
  expectDecisions(TextNormalizer::shouldFormatOrdinalList,
                  {
                      {"第一天我们去了长城，第二天去了故宫", false},
                      {"第一次见面的时候他很紧张，第二次就好多了", false},
                      {"他考了第一名，我考了第二名，都很不错", false},
                      {"第十一天我们到了拉萨，第十二天去了纳木错", false},
                      {"第一步打开设置页面，第二步选择账号安全", true},
                  });
}

TEST(ShouldKeepOrdinalsAsProse, QuestionsAndComparisonsWithoutALeadIn) {
  expectDecisions(TextNormalizer::shouldKeepOrdinalsAsProse,
                  {
                      {"第一步和第二步有什么区别", true},
                      {"列一下第一步和第二步有什么区别", false},  // a list lead-in wins
                      {"第一步能不能先做，第二步再说", true},
                      {"第一步打开设置页面，第二步选择账号安全", false},
                      {"第一步有什么区别", false},            // one marker
                      {"第一步和第二步\n有什么区别", false},  // a line break
                  });
}

TEST(ShouldFormatOrdinalList, LeadInsOrTwoPunctuatedItemsThatAreNotAPairing) {
  expectDecisions(TextNormalizer::shouldFormatOrdinalList,
                  {
                      {"需求主要有第一个登录，第二个支付", true},
                      {"第一步打开设置页面，第二步选择账号安全", true},
                      {"第一第二都要做完这件事情吧", false},
                      {"第二步和第三步都很重要，第四步要尽快完成", false},
                      {"第一步和第二步有什么区别", false},  // prose
                      {"第一步打开设置页面\n第二步选择账号安全", false},
                      {"首先打开设置页面，其次选择账号安全", false},  // no ordinal with 第 forms the items
                  });
}

TEST(FormatThreePointLeadIn, ThreeShortItemsBecomeAList) {
  expectEach(TextNormalizer::formatThreePointLeadIn,
             {
                 {"我们要做到三点：快、准、稳。", "我们要做到三点：\n1. 快\n2. 准\n3. 稳"},
                 {"做到三点 快 准 稳", "做到三点：\n1. 快\n2. 准\n3. 稳"},
                 {"有三个点：登录，支付, 分享！", "有三个点：\n1. 登录\n2. 支付\n3. 分享"},
                 {"我们要做到三点：快、准、稳、省", "我们要做到三点：快、准、稳、省"},      // four items
                 {"三点：快、准、一二三四五六七八九", "三点：快、准、一二三四五六七八九"},  // 9 characters
                 {"三点：快\n准、稳", "三点：快\n准、稳"},  // a line break is no item separator
                 {"没有要点", "没有要点"},
             });
}

TEST(FormatThreePointLeadIn, ThreeOClockIsNoLeadIn) {
  for (const std::string text :
       {"明天下午三点 我们 开会 吧", "十三点：快、准、稳", "周五三点：会议室、投影、白板"}) {
    EXPECT_EQ(TextNormalizer::formatThreePointLeadIn(text), text);
  }
}

TEST(FormatThreePointLeadIn, TriesTheNextLeadInWhenTheFirstDoesNotGiveThreeItems) {
  // "三点：" finds a tail of five pieces; "三点 " then finds three.
  EXPECT_EQ(TextNormalizer::formatThreePointLeadIn("三点：快、准。三点 稳、狠、省"),
            "三点：快、准。三点：\n1. 稳\n2. 狠\n3. 省");
}

TEST(NormalizeNumberedMarkers, PutsTheItemsOfAListThatStartsWithOneOnLines) {
  expectEach(TextNormalizer::normalizeNumberedMarkers,
             {
                 {"步骤如下，1. 打开，2. 保存。", "步骤如下：\n1. 打开\n2. 保存"},
                 {"步骤：1. 打开；2. 保存；3. 关闭；4. 检查；5. 提交；6. 发布",
                  "步骤：\n1. 打开\n2. 保存\n3. 关闭\n4. 检查\n5. 提交；6. 发布"},
                 {"1. 打开, 2. 保存！", "1. 打开\n2. 保存！"},  // a final ！ stays
                 {"版本2. 0", "版本2. 0"},                      // no list starts with 1
                 {"版本2.，0", "版本2. 0"},                     // step 4 applies without a list
                 // A marker is a whole number, and an ellipsis keeps its points.
                 {"1. 打开，共12. 项", "1. 打开，共12. 项"},
                 {"1. 打开\n2. 等一下...", "1. 打开\n\n2. 等一下..."},
             });
}

TEST(RenumberListItems, NumbersItemsConsecutivelyAndKeepsRepeatedItems) {
  // A list may name the same step twice: the repeated item stays, numbered in turn.
  EXPECT_EQ(TextNormalizer::renumberListItems("1. 苹果\n\n3. 香蕉\n5. 苹果。"),
            "1. 苹果\n2. 香蕉\n3. 苹果。");
  EXPECT_EQ(TextNormalizer::renumberListItems("清单：\n1.  苹果 \n1. 香蕉\n 7.梨"),
            "清单：\n1. 苹果\n2. 香蕉\n3. 梨");
  EXPECT_EQ(TextNormalizer::renumberListItems("没有列表\n\n2. 香蕉"), "没有列表\n\n2. 香蕉");
}

TEST(RenumberListItems, AnAddressOrAVersionUnderAListIsNoItem) {
  EXPECT_EQ(TextNormalizer::renumberListItems("网关清单：\n1. 路由器\n192.168.1.1 是网关地址"),
            "网关清单：\n1. 路由器\n192.168.1.1 是网关地址");
  EXPECT_EQ(TextNormalizer::renumberListItems("计划：\n1. 内测\n2.5 版本下月发布\n2024. 年度回顾\n3. 公测"),
            "计划：\n1. 内测\n2.5 版本下月发布\n2024. 年度回顾\n2. 公测");
}

TEST(RenumberListItems, KeepsTheBlankLinesThatSeparateParagraphs) {
  EXPECT_EQ(TextNormalizer::renumberListItems("第一段。\n\n\n步骤：\n1. 打开\n\n2. 保存\n\n最后一段。"),
            "第一段。\n\n步骤：\n1. 打开\n2. 保存\n\n最后一段。");
}

}  // namespace
}  // namespace tavik
