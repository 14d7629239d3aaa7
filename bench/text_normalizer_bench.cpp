// Cost of the local normaliser on one dictation turn: the light cleaning of a recognition result and the full
// pipeline, on a typical turn of about 200 characters and a long one of about 2,000. A 200-character turn has to
// stay well under a millisecond on one core, since the pipeline runs on every result.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "refine/text_normalizer.h"

namespace {

// Mixed Chinese and English dictation with the things the rules look for: fillers, a self-correction, a spoken
// time, ordinals, Latin terms against Han characters.
const std::vector<std::string>& sentences() {
  static const std::vector<std::string> all = {
      "嗯，我们这周主要完成了登录模块的重构，整体进度比预期快一些，测试也基本覆盖了主要场景。",
      "另外支付模块还有两个问题没有解决，一个是回调偶尔超时，一个是退款状态不同步。",
      "所以我建议下周先集中处理支付的问题，等稳定以后再上线新版本，发布时间定在周二，不对，是星期三。",
      "会议放在下午三点半，大家记得提前看一下PR里面的改动，特别是JSON L导出和CS V导出那两部分。",
      "第一步先把worker 超时的日志补上，第二步再把raw fall back的开关加到设置页面里，第三步跑一遍benchmark。",
      "这个方案最重要的是让用户感觉不到后台很复杂，他只需要按一下说话，再按一下结束，文字就出现在输入框里。",
      "如果有人问为什么不用Python重写，其实主要是因为现有的C++代码已经很稳定了，没必要冒这个风险。",
      "呃，还有一件事，运营那边希望我们在月底之前把活动页面做出来，但是设计稿还没有定，需要先对齐时间。",
      "数据方面，上周的P95延迟是1200毫秒，平均耗时大概800毫秒，我们的目标是把P95压到1000毫秒以内。",
      "最后说一下风险，第三方接口的限流策略还不清楚，万一高峰期被限流，整个流程都会卡住，这个要提前准备预案。",
  };
  return all;
}

// Whole sentences up to about `characters` characters.
std::string transcriptOf(size_t characters) {
  std::string out;
  for (size_t i = 0; tavik::text::graphemeCount(out) < characters; ++i) {
    out += sentences()[i % sentences().size()];
  }
  return out;
}

void BM_CleanTranscript(benchmark::State& state) {
  const std::string input = transcriptOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tavik::TextNormalizer::cleanTranscript(input));
  state.counters["chars"] = static_cast<double>(tavik::text::graphemeCount(input));
}

void BM_NormalizeTranscriptLocally(benchmark::State& state) {
  const std::string input = transcriptOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tavik::TextNormalizer::normalizeTranscriptLocally(input));
  state.counters["chars"] = static_cast<double>(tavik::text::graphemeCount(input));
}

BENCHMARK(BM_CleanTranscript)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalizeTranscriptLocally)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
