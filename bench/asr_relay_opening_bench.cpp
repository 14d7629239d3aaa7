// Cost of making the relay's opening request, which runs at every turn's start and every keep-warm: the
// request as made before its head was fitted to the service's limit ("unfitted", kept here to compare) and
// the fitted one, side by side, for dictionaries of 0, 300 and 10,000 terms (recognition takes at most 300
// of them, the newest first) in Chinese and at the longest Chinese a term may be.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "audio/asr_relay_protocol.h"
#include "core/data_store.h"

namespace {

tavik::ASRRelayOpeningParameters parameters(size_t terms, bool longest) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < terms; ++i) {
    std::string text = (longest ? "飞书多维表格专业" : "术语") + std::to_string(i);
    while (longest && text.size() < 18 * 3) text += "词";
    texts.push_back(std::move(text));
  }
  tavik::ASRRelayOpeningParameters p;
  p.host = "api.tavik.invalid";
  p.token = std::string(64, 't');
  p.hotwords = tavik::cleanedTermList(texts, 300);
  p.contextItems = {{{"type", "active_app"}, {"text", "备忘录 com.apple.Notes"}},
                    {{"type", "window_title"}, {"text", "会议记录"}}};
  return p;
}

void BM_OpeningUnfitted(benchmark::State& state) {
  const auto p = parameters(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  size_t bytes = 0;
  for (auto _ : state) {
    auto request = tavik::makeASRRelayOpeningRequest(p);
    bytes = request->url.size();
    benchmark::DoNotOptimize(request);
  }
  state.counters["urlBytes"] = static_cast<double>(bytes);
  state.counters["hotwords"] = static_cast<double>(p.hotwords.size());
}

void BM_OpeningFitted(benchmark::State& state) {
  const auto p = parameters(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  size_t bytes = 0;
  size_t sent = 0;
  for (auto _ : state) {
    auto fit = tavik::fitASRRelayOpeningRequest(p);
    bytes = fit->request.url.size();
    sent = fit->hotwordsSent;
    benchmark::DoNotOptimize(fit);
  }
  state.counters["urlBytes"] = static_cast<double>(bytes);
  state.counters["hotwords"] = static_cast<double>(sent);
}

void arguments(benchmark::internal::Benchmark* bench) {
  for (int64_t terms : {0, 300, 10000}) {
    for (int64_t longest : {0, 1}) bench->Args({terms, longest});
  }
  bench->ArgNames({"terms", "longest"});
}

}  // namespace

BENCHMARK(BM_OpeningUnfitted)->Apply(arguments);
BENCHMARK(BM_OpeningFitted)->Apply(arguments);
