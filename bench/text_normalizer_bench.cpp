// Cost of the local normaliser on one dictation turn: the light cleaning of a recognition result and the full
// pipeline, on a typical turn of about 200 characters and a long one of about 2,000, made of distinct
// sentences so that the long turn stays long after repeated sentences are removed. Besides Google Benchmark's
// mean, each case reports the median and the 99th percentile of single calls, per 200 characters, in
// microseconds
// ("median_us_per_200", "p99_us_per_200"). A 200-character turn has to stay well under a millisecond on one
// core, since the pipeline runs on every result.
//
// Hostile inputs: a merge normalises whatever the field already holds, so the pipeline must stay bounded on
// text no one dictates: a 10,000-digit run before a correction word (once 17 s of backtracking) and 100 KB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "base/text.h"
#include "refine/text_normalizer.h"

namespace {

// Mixed Chinese and English dictation with the things the rules look for: fillers, a self-correction, a
// spoken time, ordinals, Latin terms against Han characters.
const std::vector<std::string>& handWrittenSentences() {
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
      "最后说一下风险，第三方接口的限流策略还不清楚，万一高峰期被限流，整个流程都会卡住，这个要提前准备预案"
      "。",
  };
  return all;
}

// The n-th of a few hundred distinct work-note sentences, built from parts.
std::string generatedSentence(size_t n) {
  static const std::vector<std::string> who = {"我们组",   "后端同学", "测试那边", "产品经理",
                                               "运营团队", "设计师",   "客户端"};
  static const std::vector<std::string> did = {"已经确认了", "还在排查", "下周会跟进", "今天补上了",
                                               "重新评估了"};
  static const std::vector<std::string> what = {"登录接口的超时", "导出 CSV 的格式", "iOS 17 上的崩溃",
                                                "缓存的命中率",   "退款流程的文案",  "v2.3.1 的发布说明"};
  return who[n % who.size()] + did[(n / who.size()) % did.size()] + what[(n / 35) % what.size()] + "，编号" +
         std::to_string(1000 + n) + "。";
}

// Whole distinct sentences up to about `characters` characters.
std::string transcriptOf(size_t characters) {
  std::string out;
  size_t generated = 0;
  for (size_t i = 0; tavik::text::graphemeCount(out) < characters; ++i) {
    out += i < handWrittenSentences().size() ? handWrittenSentences()[i] : generatedSentence(generated++);
  }
  return out;
}

double threadCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

// Times every call and reports the median and the 99th percentile per 200 characters, in microseconds: of
// the wall time ("median_us_per_200", "p99_us_per_200") and of the thread's CPU time ("…_cpu_…"), which a
// busy machine does not lengthen (the wall-time tail there is mostly time spent waiting for a core).
template <typename Step>
void timeEachCall(benchmark::State& state, const std::string& input, Step step) {
  std::vector<double> micros, cpuMicros;
  for (auto _ : state) {
    const double cpuStart = threadCpuMicros();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(step(input));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    cpuMicros.push_back(threadCpuMicros() - cpuStart);
  }
  const double chars = static_cast<double>(tavik::text::graphemeCount(input));
  const double per200 = 200.0 / chars;
  auto report = [&](std::vector<double>& values, const std::string& suffix) {
    std::sort(values.begin(), values.end());
    state.counters["median_" + suffix] = values[values.size() / 2] * per200;
    state.counters["p90_" + suffix] = values[values.size() * 90 / 100] * per200;
    state.counters["p99_" + suffix] = values[std::min(values.size() - 1, values.size() * 99 / 100)] * per200;
  };
  state.counters["chars"] = chars;
  report(micros, "us_per_200");
  report(cpuMicros, "cpu_us_per_200");
}

void BM_CleanTranscript(benchmark::State& state) {
  const std::string input = transcriptOf(static_cast<size_t>(state.range(0)));
  timeEachCall(state, input, tavik::TextNormalizer::cleanTranscript);
}

void BM_NormalizeTranscriptLocally(benchmark::State& state) {
  const std::string input = transcriptOf(static_cast<size_t>(state.range(0)));
  // The long case must still be long after repeated sentences are removed, or it measures a short text.
  if (tavik::TextNormalizer::dedupeRepeatedSentences(input) != input)
    state.SkipWithError("repeated sentences");
  timeEachCall(state, input, tavik::TextNormalizer::normalizeTranscriptLocally);
}

BENCHMARK(BM_CleanTranscript)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalizeTranscriptLocally)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// 0: 10,000 digits and 不对; 1: 10,000 digits, "，不对，" and another number; 2: 100 KB of distinct
// sentences; 3: 100 KB of digits and correction words.
std::string hostileInput(int64_t kind) {
  switch (kind) {
    case 0:
      return std::string(10000, '1') + "不对";
    case 1:
      return std::string(10000, '1') + "，不对，" + std::string(10000, '2');
    case 2:
      return transcriptOf(42000);  // about 100 KB of UTF-8
    default: {
      std::string out;
      while (out.size() < 100000) out += std::string(97, '9') + "不对";
      return out;
    }
  }
}

void BM_HostileFull(benchmark::State& state) {
  const std::string input = hostileInput(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tavik::TextNormalizer::normalizeTranscriptLocally(input));
  state.counters["bytes"] = static_cast<double>(input.size());
}

void BM_HostileClean(benchmark::State& state) {
  const std::string input = hostileInput(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tavik::TextNormalizer::cleanTranscript(input));
  state.counters["bytes"] = static_cast<double>(input.size());
}

BENCHMARK(BM_HostileFull)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileClean)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
