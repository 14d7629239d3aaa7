// Fillers, spoken self-corrections, instruction wrappers and repetition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refine/normalizer_cases.h"
#include "refine/text_normalizer.h"

namespace tavik {
namespace {

using testing::expectEach;

TEST(CollapseDoubledUtterance, KeepsTheFirstHalfOfAnUtteranceThatCameOutTwice) {
  expectEach(TextNormalizer::collapseDoubledUtterance,
             {
                 {"我们开会我们开会", "我们开会"},
                 {"你好你好", "你好你好"},                                  // 4 characters
                 {"我们开会我们开会我们开会", "我们开会我们开会我们开会"},  // the halves differ
                 {"我们开会 我们开会", "我们开会"},
                 {"我们开会我们开", "我们开会我们开"},                         // odd length
                 {"好👍🏽会议好👍🏽会议", "好👍🏽会议"},  // halves count characters
             });
}

TEST(CollapseDoubledUtterance, LeavesWhatIsWrittenTwiceOnPurpose) {
  // Numbers, codes and passwords, laughter and a repeated greeting are no utterance that came out twice.
  expectEach(TextNormalizer::collapseDoubledUtterance,
             {
                 {"12341234", "12341234"},
                 {"abcdabcd", "abcdabcd"},
                 {"哈哈哈哈哈哈哈哈", "哈哈哈哈哈哈哈哈"},
                 {"你好你好你好你好", "你好你好你好你好"},
                 {"👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽",
                  "👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽"},
             });
}

TEST(CollapseDoubledUtterance, KeepsTheSpacesOfTheKeptHalf) {
  // Removing every blank of the kept half would glue English words together ("helloworld").
  expectEach(TextNormalizer::collapseDoubledUtterance, {
                                                           {"hello world hello world", "hello world"},
                                                           {" see you soon see you soon", "see you soon"},
                                                           {"ship it now shipit now", "ship it now"},
                                                       });
}

TEST(DedupeRepeatedSentences, DropsRepeatedSentencesAndKeepsEachKeptSentencesMark) {
  expectEach(TextNormalizer::dedupeRepeatedSentences,
             {
                 {"你好。你好。再见？", "你好。再见？"},
                 {"好的！好的！", "好的！"},
                 {"你好。再见。", "你好。再见。"},  // nothing repeated: unchanged
                 {"OK. OK.", "OK. OK."},            // the Latin full stop does not split
                 {"Sure! Sure! Go?", "Sure! Go?"},
                 {"我们开 会。我们开会！明天见", "我们开 会。明天见"},  // blanks do not make a sentence new
                 {"第一行\n第一行\n第二行", "第一行\n第二行"},
                 {"单独一句", "单独一句"},
             });
}

TEST(RemoveFillerWords, RemovesHesitationSounds) {
  expectEach(TextNormalizer::removeFillerWords,
             {
                 {"嗯，我觉得可以", "我觉得可以"},
                 {"我嗯觉得可以", "我觉得可以"},
                 {"嗯嗯嗯", "嗯嗯嗯"},  // filler sounds only
                 {"嗯，啊。", "嗯，啊。"},
                 {"嗯啊", "嗯啊"},  // fewer than 3 characters
                 {"  好  ", "好"},
                 {"啊，我觉得可以", "啊，我觉得可以"},  // nothing precedes the leading 啊
                 {"我觉得，啊，可以", "我觉得，可以"},
                 {"明天开会，不对，我们后天开会", "明天开会，我们后天开会"},
                 {"这个，，。方案", "这个。方案"},
                 {"。。。", ""},
                 {"原原意是这样", "原意是这样"},
                 {"这个事情怎么说呢，有点复杂", "这个事情有点复杂"},
             });
}

TEST(RemoveFillerWords, LeavesWordsThatOnlyLookLikeFillers) {
  // 额 is also a character of ordinary words, and 怎么说呢 at the end of a sentence is a real question.
  expectEach(TextNormalizer::removeFillerWords,
             {
                 {"账户余额不足，请充值", "账户余额不足，请充值"},
                 {"这个月的额度用完了", "这个月的额度用完了"},
                 {"还有额外的费用", "还有额外的费用"},
                 {"额，我想想", "我想想"},
                 {"额我想想", "我想想"},
                 {"他会怎么说呢？", "他会怎么说呢？"},
                 {"你觉得他会怎么说呢", "你觉得他会怎么说呢"},
                 {"你猜他怎么说呢，他说不来了", "你猜他怎么说呢，他说不来了"},
             });
}

TEST(RemoveFillerWords, KeepsTheToneAndTheRepliesOfAChatMessage) {
  expectEach(TextNormalizer::removeFillerWords,
             {
                 {"好啊，明天见", "好啊，明天见"},
                 {"天啊，太好了", "天啊，太好了"},
                 {"是啊，我也这么觉得", "是啊，我也这么觉得"},
                 {"唔好意思，我迟到了", "唔好意思，我迟到了"},  // Cantonese: sorry
                 {"唔，我想想", "我想想"},
                 {"不对，我们是后天开会", "不对，我们是后天开会"},  // a reply: nothing earlier to correct
                 {"不是这个意思，我们再想想", "不是这个意思，我们再想想"},
                 {"你说的不是这个意思，我是说明天", "你说的不是这个意思，我是说明天"},
                 {"什么？？？", "什么？？？"},
                 {"等一下...", "等一下..."},
                 {"cd ../src", "cd ../src"},
                 {"用 std::string 存", "用 std::string 存"},
                 {".NET 项目", ".NET 项目"},
                 {"，。好的", "好的"},
             });
}

TEST(ResolveSpokenSelfCorrections, KeepsTheCorrectedWording) {
  expectEach(TextNormalizer::resolveSpokenSelfCorrections,
             {
                 {"下午三点，不对，四点开会", "下午四点开会"},
                 {"发给运营组，不对，发给产品组", "发给产品组"},
                 {"会议定在周二，不对，是星期三", "会议定在星期三"},
                 {"预算是两千块，说错了，三千块", "预算是三千块"},
                 {"先发邮件，不对，完全不要发任何通知", "完全不要发任何通知"},
                 {"三点，不是，四点到会议室", "四点到会议室"},
                 {"这个叫自动保存，不对，是自动同步", "这个叫自动同步"},
                 {"我们用Python，不对，是Rust来写", "我们用Rust来写"},
                 {"然后讨论方案A，不对，是方案B，明天做", "然后讨论方案B，明天做"},
                 {"标题叫“周报”，不对，是“月报”", "标题叫“月报”"},
                 {"文件发到运营群，不对，是产品群", "文件发到产品群"},
                 {"我想把这个会订到周五下午", "我把会议订到周五下午"},
                 {"三点，不对四点", "三点，不对四点"},  // 7 characters are never changed
                 {"三点，不对，四点", "四点"},
             });
}

TEST(ResolveSpokenSelfCorrections, ALongNumberBeforeACorrectionWordIsOnePass) {
  // The quantity is taken whole and possessively: 10,000 digits before 不对 once took seconds of
  // backtracking.
  const std::string digits(10000, '7');
  EXPECT_EQ(TextNormalizer::resolveSpokenSelfCorrections(digits + "，不对，3"), "3");
  EXPECT_EQ(TextNormalizer::resolveSpokenSelfCorrections(digits + "不对"), digits + "不对");
}

TEST(ResolveSpokenSelfCorrections, LeavesNegationsThatAreNoCorrection) {
  // 不是 right before the next words is an ordinary negation ("two things are not one"), or a contrast that
  // keeps the first wording ("at three, not four").
  expectEach(TextNormalizer::resolveSpokenSelfCorrections,
             {
                 {"这两个不是一回事，别混在一起", "这两个不是一回事，别混在一起"},
                 {"他们两个不是一个班的同学", "他们两个不是一个班的同学"},
                 {"会议在三点，不是四点，别迟到", "会议在三点，不是四点，别迟到"},
                 {"价格是 2000 块，不是 3000 块", "价格是 2000 块，不是 3000 块"},
                 {"今天周二不是周三，别记错了", "今天周二不是周三，别记错了"},
                 {"我的意思不是完全不要做这个功能", "我的意思不是完全不要做这个功能"},
                 // 不对 without a pause before it says that something is wrong; it corrects no term.
                 {"答案不对，应该是三", "答案不对，应该是三"},
                 {"我觉得他说的不对，应该是另外一个意思", "我觉得他说的不对，应该是另外一个意思"},
                 {"这样做不对，是因为我们没有测试", "这样做不对，是因为我们没有测试"},
             });
}

TEST(StripMetaInstructionWrapper, RemovesOnlyALeadInAtTheStart) {
  expectEach(TextNormalizer::stripMetaInstructionWrapper,
             {
                 {"帮我说得客气一点，就说我明天再交", "我明天再交"},
                 {"你帮我说得客气一点，跟老板就说 我明天再交", "我明天再交"},
                 {"这句话帮我弄得正式一点，就说会议改期", "会议改期"},
                 {"我跟他讲，帮我说得客气一点，就说我明天再交", "我跟他讲，帮我说得客气一点，就说我明天再交"},
             });
}

}  // namespace
}  // namespace tavik
