// The question mark, line tidying and end punctuation of the local normaliser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refine/normalizer_cases.h"
#include "refine/text_normalizer.h"

namespace tavik {
namespace {

using testing::expectEach;

TEST(FixQuestionEnding, OnlyASingleLineQuestionEndingInAFullStopGetsAQuestionMark) {
  expectEach(TextNormalizer::fixQuestionEnding, {
                                                    {"你明天能来吗。", "你明天能来吗？"},
                                                    {"  你明天能来吗。 ", "你明天能来吗？"},
                                                    {"Is it ready 是不是.", "Is it ready 是不是？"},
                                                    {"你明天能来吗！", "你明天能来吗！"},
                                                    {"你明天能来吗", "你明天能来吗"},
                                                    {"我明天能来。", "我明天能来。"},
                                                    {"你明天\n能来吗。", "你明天\n能来吗。"},
                                                });
}

TEST(TidyLines, TrimsLinesDropsEndSemicolonsAndKeepsAtMostOneBlankLine) {
  expectEach(TextNormalizer::tidyLines, {
                                            {"  第一行；\n\n\n第二行;;\n", "第一行\n\n第二行"},
                                            {"\n\n第一行\n  \n第二行", "第一行\n\n第二行"},
                                            {"a；b；\nc", "a；b\nc"},
                                            {"\n \n\t\n", ""},
                                            {"", ""},
                                        });
}

TEST(TidyLines, ADictatedLineOfCodeKeepsItsSemicolon) {
  expectEach(TextNormalizer::tidyLines, {
                                            {"int x = 5;\nfoo();", "int x = 5;\nfoo();"},
                                            {"调用 bar[0];", "调用 bar[0];"},
                                            {"第一行;\n第二行；", "第一行\n第二行"},
                                        });
  EXPECT_EQ(TextNormalizer::ensureEndPunctuation("调用 getUserName();"), "调用 getUserName();");
}

TEST(EnsureEndPunctuation, AddsTheMarkASingleLineOfEightOrMoreCharactersNeeds) {
  expectEach(TextNormalizer::ensureEndPunctuation,
             {
                 {"我们下周再讨论这个", "我们下周再讨论这个。"},
                 {"这个方案真的可以吗", "这个方案真的可以吗？"},
                 {"这个方案可以吗", "这个方案可以吗"},  // 7 characters
                 {"  我们下周再讨论这个 ", "我们下周再讨论这个。"},
                 {"我们下周再讨论这个！", "我们下周再讨论这个！"},
                 {"Please review the document today", "Please review the document today."},
                 {"please review the document today", "please review the document today"},
                 {"OK let us go now", "OK let us go now"},
                 {"第一行内容很长很长\n第二行内容很长很长", "第一行内容很长很长\n第二行内容很长很长"},
                 {"", ""},
             });
}

TEST(EnsureEndPunctuation, NeverDoublesTheLastMark) {
  // A trailing comma or semicolon gives way to the sentence mark; a colon announces what follows and stays.
  expectEach(TextNormalizer::ensureEndPunctuation,
             {
                 {"我们明天再说这个吧，", "我们明天再说这个吧。"},
                 {"你明天真的能来吗，", "你明天真的能来吗？"},
                 {"我们下周再讨论这个；", "我们下周再讨论这个。"},
                 {"下面是我的三个建议：", "下面是我的三个建议："},
                 {"Please review the document today,", "Please review the document today."},
                 {"Please review these three documents:", "Please review these three documents:"},
                 {"，，，，，，，，", "，，，，，，，，"},
                 {"他说：“这件事是小王做的。”", "他说：“这件事是小王做的。”"},
                 {"我们明天见（周三下午）", "我们明天见（周三下午）。"},
                 {"He said \"I will be there today.\"", "He said \"I will be there today.\""},
                 {"让我再想一想这个问题……", "让我再想一想这个问题……"},
             });
}

TEST(EnsureEndPunctuation, CountsCharactersNotBytes) {
  // Eight emoji are eight characters although each is several bytes; seven are too few.
  EXPECT_EQ(
      TextNormalizer::ensureEndPunctuation("好👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽"),
      "好👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽。");
  EXPECT_EQ(TextNormalizer::ensureEndPunctuation("好👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽"),
            "好👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽");
}

}  // namespace
}  // namespace tavik
