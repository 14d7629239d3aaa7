// The term and phrase replacement tables of the local normaliser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refine/normalizer_cases.h"
#include "refine/text_normalizer.h"

namespace tavik {
namespace {

using testing::expectEach;

TEST(TermReplacementTables, RepairsMisheardTerms) {
  expectEach(TextNormalizer::applyTermReplacementTables,
             {
                 {"json l", "JSONL"},  // the literal table ignores case
                 {"导出成 JSON   L 文件", "导出成 JSONL 文件"},
                 {"raw fall back", "raw fallback"},  // before the plain "fall back" row
                 {"再 fall back 一次", "再 fallback 一次"},
                 {"把 Watch Cheap 改一下", "把 raw transcript 改一下"},
                 {"把 raw trans cript改成", "把 raw transcript 改成"},
                 {"worker 超时了", "Worker 超时了"},
                 {"存成 cs v", "存成 CSV"},
                 {"Mata列表", "Markdown 列表"},
                 {"看一下 That road map", "看一下 product roadmap"},
                 {"看 ASR provider 字段", "看 asrProvider 字段"},
                 {"p 九五 延迟", "P95 延迟"},
                 {"平均switch多少", "平均speechMs多少"},
                 {"switch 耗时很高", "speechMs 耗时很高"},
                 {"raving A 很高", "refineMs 很高"},
                 {"第2:00", "第二点"},
                 {"零点5", "0.5"},
                 {"零点 25.5", "0.25.5"},  // every following group of digits and points
                 {"买点数据", "埋点数据"},
                 {"买点上报", "埋点上报"},
                 {"这里的味儿可能超时了", "这里的味儿可能超时了"},  // after a Han character: a smell
                 {"味儿可能超时了", "Worker超时了"},
                 {"感情调用", "感情调用"},
                 {"情调用这个接口", "请调用这个接口"},
                 {"mono lingual lingual", "monolingual lingual"},
                 {"monolinguallingual", "monolingual"},
                 {"发给Tavik", "发给 Tavik"},
                 {"交给Codex的任务", "交给Codex 的任务"},
                 {"按 option 键", "按 Option 键"},
                 {"这个方案可以做 这个方案可以做", "这个方案可以做"},
             });
}

TEST(TermReplacementTables, LatinRowsLeaveOrdinaryWordsAlone) {
  // Without word guards these rows would rewrite parts of ordinary words ("switches" → "speechMses"), and
  // "switch" and "option" would change in English running text such as a translation.
  expectEach(TextNormalizer::applyTermReplacementTables,
             {
                 {"switches", "switches"},
                 {"Switch", "Switch"},  // the row is case-sensitive
                 {"the switchboard", "the switchboard"},
                 {"a waterfall backup", "a waterfall backup"},
                 {"a coworker 超时", "a coworker 超时"},
                 {"json lines", "json lines"},
                 {"physics v2", "physics v2"},
                 {"cravings are", "cravings are"},
                 {"choose an option here", "choose an option here"},
                 {"option to skip", "option to skip"},
                 {"We switch to the new build", "We switch to the new build"},
                 {"switch to the new build", "switch to the new build"},
                 {"switch 多少钱", "switch 多少钱"},  // the console
                 {"用 switch 语句", "用 switch 语句"},
                 {"top 九五", "top 九五"},
             });
}

TEST(TermReplacementTables, EnglishMisHearingsFireOnlyInsideAChineseSentence) {
  // The same words are ordinary English; only dictated inside Chinese are they a mis-heard term.
  expectEach(TextNormalizer::applyTermReplacementTables,
             {
                 {"If the request fails we will fall back to the cache",
                  "If the request fails we will fall back to the cache"},
                 {"fall back", "fall back"},
                 {"请求失败就 fall back 到缓存", "请求失败就 fallback 到缓存"},
                 {"We need to discuss that road map before Friday",
                  "We need to discuss that road map before Friday"},
                 {"that road map", "that road map"},
                 {"I like to watch cheap movies", "I like to watch cheap movies"},
                 {"We switched our ASR provider last month", "We switched our ASR provider last month"},
                 {"检查 ASR provider 字段", "检查 asrProvider 字段"},
             });
}

TEST(TermReplacementTables, ChineseRowsLeaveEverydayWordsAlone) {
  // Each of these was rewritten into another word or sentence by a row without context.
  expectEach(TextNormalizer::applyTermReplacementTables,
             {
                 {"下班顺路买点水果回家", "下班顺路买点水果回家"},
                 {"去超市买点数据线", "去超市买点数据线"},
                 {"我希望他明天能早点到", "我希望他明天能早点到"},
                 {"这个菜有股怪味儿可能是放坏了", "这个菜有股怪味儿可能是放坏了"},
                 {"不准用户删除自己的历史记录", "不准用户删除自己的历史记录"},
                 {"识别不准用户就不信任了", "识别不准，用户就不信任了"},
                 {"周末一起做做运动吧", "周末一起做做运动吧"},
                 {"我们需要压缩上下文", "我们需要压缩上下文"},
                 {"下班之后看提醒", "下班之后看提醒"},
                 {"这首歌的 rap 里面有一句很好听", "这首歌的 rap 里面有一句很好听"},
                 {"别复制粘贴作文", "别复制粘贴作文"},
                 {"这是完美一轮比赛", "这是完美一轮比赛"},
                 {"你看一下他能不能来", "你看一下他能不能来"},
                 {"Enter a product name such as Tavik", "Enter a product name such as Tavik"},
                 {"凌晨零点30分出发", "凌晨零点30分出发"},
                 {"直接粘贴最终文本就行", "直接粘贴最终文本就行"},
             });
}

TEST(TermReplacementTables, MisheardDurationLeavesDatesAndWordsEndingInHao) {
  expectEach(TextNormalizer::applyTermReplacementTables, {
                                                             {"平均号时多少", "平均耗时多少"},
                                                             {"每个月15号时提醒我", "每个月15号时提醒我"},
                                                             {"下个月几号时开会", "下个月几号时开会"},
                                                             {"注册账号时需要手机号", "注册账号时需要手机号"},
                                                             {"信号时好时坏", "信号时好时坏"},
                                                         });
}

TEST(TermReplacementTables, TheLatencySentenceIsRewrittenOnlyAtTheEnd) {
  const std::string sentence = "Latency matters but accuracy matters more for a voice input";
  EXPECT_EQ(TextNormalizer::applyTermReplacementTables(sentence),
            "Latency matters, but accuracy matters more for a voice input method.");
  EXPECT_EQ(TextNormalizer::applyTermReplacementTables(sentence + " and more"), sentence + " and more");
}

TEST(TermReplacementTables, TextThatNoRowMatchesComesBackUnchanged) {
  const std::string text = "  我们下周三 review 一下 Roadmap，Option+Space 也要测。\n第二行 😀 ";
  EXPECT_EQ(TextNormalizer::applyTermReplacementTables(text), text);
  EXPECT_EQ(TextNormalizer::applyTermReplacementTables(""), "");
}

TEST(CannedPunctuationFixes, RowsAreLiteral) {
  expectEach(TextNormalizer::applyCannedPunctuationFixes,
             {
                 {"具体是什么意思。", "具体是什么意思？"},
                 {"具体是什么意思 。", "具体是什么意思 。"},
                 {"因为没钱 所以不买", "因为没钱，所以不买"},
                 {"我现在要说一个结论 这个方案可以", "我现在要说一个结论：这个方案可以"},
             });
}

TEST(CannedPunctuationFixes, AQuestionInsideAStatementKeepsItsFullStop) {
  expectEach(TextNormalizer::applyCannedPunctuationFixes,
             {
                 {"这个功能怎么又坏了。", "这个功能怎么又坏了？"},
                 {"我不知道具体是什么意思。", "我不知道具体是什么意思。"},
                 {"我担心成本会不会太高。", "我担心成本会不会太高。"},
             });
}

TEST(CannedSentenceRewrites, CorrectSentencesKeepTheirWords) {
  // Sentences a user dictates for real; rows that put other words into them are not in the table.
  expectEach(TextNormalizer::applyCannedSentenceRewrites,
             {
                 {"如果没有讲清楚，就再讲一遍", "如果没有讲清楚，就再讲一遍"},
                 {"暂时不要直接承诺上线时间", "暂时不要直接承诺上线时间"},
                 {"把交付时间改成六月十二号，因为十号赶不上", "把交付时间改成六月十二号，因为十号赶不上"},
                 {"销售线索的事情要重新看一下", "销售线索的事情要重新看一下"},
                 {"医疗随访场景里要提醒", "医疗随访场景里要提醒"},
             });
}

TEST(CannedSentenceRewrites, PatternAndLiteralRows) {
  expectEach(TextNormalizer::applyCannedSentenceRewrites,
             {
                 {"版本号写3.5就行", "版本号写 3.5就行"},
                 {"二十四小时内回复", "24 小时内回复"},
                 {"一百二十四小时", "一百二十四小时"},  // a piece of a longer numeral
                 {"不够好，尤其是口语里的停顿和反复", "不够好。\n\n尤其是口语里的停顿和反复"},
             });
}

}  // namespace
}  // namespace tavik
