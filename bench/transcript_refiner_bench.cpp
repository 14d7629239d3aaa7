// Cost of assembling one text-task request on the main thread before it is sent: the dictionary context
// terms (cleaned, de-duplicated, sorted without regard to case, cut to 80) and the context payloads of a
// focused field, for a dictionary of 300 terms. It runs once per dictation, edit, translation or style turn,
// so it has to stay far below a frame (16 ms).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "refine/transcript_refiner.h"

namespace {

std::vector<tavik::TavikDictionaryTerm> dictionary(size_t count) {
  std::vector<tavik::TavikDictionaryTerm> terms;
  for (size_t i = 0; i < count; ++i) {
    tavik::TavikDictionaryTerm term;
    term.term =
        (i % 3 == 0 ? "  Term  " : "术语") + std::to_string((i * 7919) % count) + (i % 5 == 0 ? " API" : "");
    term.source = "manual";
    terms.push_back(std::move(term));
  }
  return terms;
}

tavik::InputContext notesField() {
  tavik::InputContext context;
  context.appName = "备忘录";
  context.bundleIdentifier = "com.apple.Notes";
  context.windowTitle = "会议记录";
  context.focusedRole = "AXTextArea";
  context.focusedValueSettable = true;
  context.textBeforeCursor = std::string(400, 'a') + "今天的安排：";
  context.visibleText = "会议记录\n今天的安排：讨论新版本的发布计划。";
  context.source = "accessibility";
  return context;
}

void BM_DictionaryContextTerms(benchmark::State& state) {
  const auto terms = dictionary(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tavik::TranscriptRefiner::dictionaryContextTerms(terms));
}
BENCHMARK(BM_DictionaryContextTerms)->Arg(300)->Arg(3000);

void BM_BuildTextTaskRequest(benchmark::State& state) {
  tavik::TranscriptRefiner::Services services;
  // The same terms at every request, as the store hands them back while the dictionary does not change.
  const auto terms = tavik::TavikDataStore::DictionaryTerms::make(dictionary(300));
  services.sortedDictionaryTerms = [&terms] { return terms; };
  auto refiner = tavik::TranscriptRefiner::create(services);
  const tavik::InputContext context = notesField();
  tavik::TranscriptRefiner::RequestParts parts;
  parts.task = "dictation";
  parts.rawText = "今天下午三点开会，讨论新版本的发布计划和 API 的改动。";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        refiner->buildTextTaskRequest("turn", parts, context, tavik::RefineProfile::standard(), false));
  }
}
BENCHMARK(BM_BuildTextTaskRequest);

}  // namespace
