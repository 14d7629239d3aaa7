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
                 {"Watch Cheap", "raw transcript"},
                 {"把 raw trans cript改成", "把 raw transcript 改成"},
                 {"worker 超时了", "Worker 超时了"},
                 {"存成 cs v", "存成 CSV"},
                 {"Mata列表", "Markdown 列表"},
                 {"在 rap 里面", "在 repo 里面"},
                 {"That road map", "product roadmap"},
                 {"看 ASR provider 字段", "看 asrProvider 字段"},
                 {"p 九五 延迟", "P95 延迟"},
                 {"平均switch多少", "平均speechMs多少"},
                 {"raving A 很高", "refineMs 很高"},
                 {"第2:00", "第二点"},
                 {"零点5", "0.5"},
                 {"零点 25.5", "0.25.5"},  // every following group of digits and points
                 {"买点数据", "埋点数据"},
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
                 {"switch 多少", "speechMs 多少"},
                 {"top 九五", "top 九五"},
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

TEST(CannedSentenceRewrites, PatternAndLiteralRows) {
  expectEach(TextNormalizer::applyCannedSentenceRewrites,
             {
                 {"版本号写3.5就行", "版本号写 3.5就行"},
                 {"医疗随访场景里要提醒", "这个医疗随访场景里要提醒"},
                 {"在医疗随访场景里", "在医疗随访场景里"},  // only at the start
                 {"二十四小时内回复", "24 小时内回复"},
                 {"不够好，尤其是口语里的停顿和反复", "不够好。\n\n尤其是口语里的停顿和反复"},
             });
}

}  // namespace
}  // namespace tavik
