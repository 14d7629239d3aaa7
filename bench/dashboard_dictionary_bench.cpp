// What a large dictionary costs the dashboard's main thread, at 100, 1,000 and 10,000 terms (dictionary.json
// of the signed-in profile, the window at 1280 × 800 on the dictionary section, the real executor):
//   - BM_DictionaryRefreshUnchanged: a refresh of the dashboard (as every turn's end and every showing makes)
//     while the dictionary stays as it was, until its figures show again;
//   - BM_DictionaryRefreshChanged: the same after another term was added to the file (a learning step),
//     until the grid shows it first.
//   - BM_DictionaryAdd, BM_DictionaryEdit, BM_DictionaryAddThenTurnStart (also at 50,000 terms): 添加 of a
//     new term, of one already there (its count and time updated), and a new term followed at once by a
//     turn's start reading the hot words, until the status line says it was added. Each at `path` 0, the
//     main thread waiting for the save as the press did before it was queued (and the turn's read waiting
//     behind it), and 1, the press as it is (queued; the turn's read takes the published terms).
//   - BM_DictionaryAddThenTurnEnd: 添加 of a new term followed at once by a turn's end (a dictation whose
//     text is offered for copying, recorded in history as every turn end records it), until the status line
//     says it was added and the turn's history line is written. The press is queued on both paths; at `path`
//     0 the turn's end waits for its history append as it did before the append was queued (behind the
//     save), at 1 it does not.
// The time is the main thread's busy time per refresh (manual time, dashboard_bench_fixture.h), painting
// included; "longestMs" the longest single stretch the main thread spent on it (the request or one block of
// main-queue work): what the window is frozen for at once.
#include "dashboard_bench_fixture.h"

#include <benchmark/benchmark.h>

#include <utility>

#include "app/app_delegate_state.h"
#include "app/turn_result.h"
#include "app/turn_state_log.h"
#include "dashboard/dictionary_term_button.h"
#include "dictionary_bench_data.h"
#include "quiet_result_views.h"

namespace {

using namespace tavik;
using bench::DashboardBench;
using bench::dictionaryText;

constexpr const char* kReason = "用户在面板手动添加";

// The button at the grid's top left.
const TavikDictionaryTermButton* firstButton(TavikDashboardWindowController& controller) {
  const TavikDictionaryTermButton* first = nullptr;
  auto at = [&](const QWidget* button) {
    const QPoint point = button->mapTo(controller.dictionaryGrid, QPoint(0, 0));
    return std::make_pair(point.y(), point.x());
  };
  for (const TavikDictionaryTermButton* button :
       controller.dictionaryGrid->findChildren<TavikDictionaryTermButton*>()) {
    if (first == nullptr || at(button) < at(first)) first = button;
  }
  return first;
}

void refreshDictionary(benchmark::State& state, bool changed) {
  const size_t terms = static_cast<size_t>(state.range(0));
  const int64_t now = platform::Clock::nowMs();
  DashboardBench dashboard(200, 600'000);  // makes the home the file goes into
  bench::writeDictionary("bench-user", dictionaryText(terms, now - 60'000, kReason));
  TavikDashboardWindowController& controller = dashboard.controller();
  controller.selectSection(TavikDashboardSection::dictionary);
  dashboard.waitUntil([&] { return firstButton(controller) != nullptr; });
  int round = 0;
  double longest = 0;
  std::string newest;
  dashboard.measure(
      state,
      [&] {
        controller.metricLabels[0]->clear();
        if (changed) {
          newest = "新词" + std::to_string(++round);
          TavikDataStore::DictionaryFile file =
              TavikDataStore::DictionaryFile::decode(dictionaryText(terms, now - 60'000, kReason)).value();
          file.terms.push_back({newest, "llm-edit-confirmed", std::nullopt, 1, now + round, now + round});
          bench::writeDictionary("bench-user", file.encode().value());
        }
        bench::mainLoop().longestSeconds = 0;
      },
      [&] {
        const double start = bench::wallSeconds();
        controller.refresh();
        longest = std::max(longest, bench::wallSeconds() - start);
      },
      [&] {
        if (controller.metricLabels[0]->text().isEmpty()) return false;
        if (changed) {
          const TavikDictionaryTermButton* first = firstButton(controller);
          if (first == nullptr || first->dictionaryTerm->term != newest) return false;
        }
        longest = std::max(longest, bench::mainLoop().longestSeconds);
        return true;
      });
  state.counters["longestMs"] = longest * 1000;
  state.counters["buttons"] =
      static_cast<double>(controller.dictionaryGrid->findChildren<TavikDictionaryTermButton*>().size());
}

void BM_DictionaryRefreshUnchanged(benchmark::State& state) {
  refreshDictionary(state, false);
}
BENCHMARK(BM_DictionaryRefreshUnchanged)->Apply(bench::atDictionarySizes);

void BM_DictionaryRefreshChanged(benchmark::State& state) {
  refreshDictionary(state, true);
}
BENCHMARK(BM_DictionaryRefreshChanged)->Apply(bench::atDictionarySizes);

enum class AddKind { add, edit, addThenTurnStart, addThenTurnEnd };

// The end of a dictation whose relay dropped before confirming its text: offered for copying and recorded
// in history, with no Accessibility read on the way.
struct TurnEnd {
  AppDelegateState state;
  TurnStateLog log{state, [] { return TurnStatePanels{}; }};
  bench::QuietResultViews views;
  int historyWrites = 0;
  std::shared_ptr<TurnResult> result;

  TurnEnd() {
    TurnResultServices services;
    services.speechFacts = [] {
      return SpeechStopFacts{"tavik-asr-relay", false, "", "明天上午十点开会", "", std::nullopt};
    };
    services.historyAppended = [this] { ++historyWrites; };
    result = TurnResult::create(state, log, views, services);
  }
  void end() {
    state.sessionID = "turn-" + std::to_string(++turns_);
    state.isProcessing = true;
    state.currentRecordingMode = RecordingMode::dictation();
    result->handleSpeechStopped(state.sessionID, "", RecordingMode::dictation());
  }

 private:
  int turns_ = 0;
};

void addToDictionary(benchmark::State& state, AddKind kind) {
  const size_t terms = static_cast<size_t>(state.range(0));
  const bool waitsForTheSave = state.range(1) == 0;
  const int64_t now = platform::Clock::nowMs();
  DashboardBench dashboard(200, 600'000);
  bench::writeDictionary("bench-user", dictionaryText(terms, now - 60'000, kReason));
  TavikDashboardWindowController& controller = dashboard.controller();
  TavikDataStore& store = dashboard.store();
  controller.selectSection(TavikDashboardSection::dictionary);
  dashboard.waitUntil([&] { return firstButton(controller) != nullptr; });
  (void)store.recognitionTerms(300);
  // The turn's end records through the installed store, as in the app.
  TavikDataStore::installShared(store.shared_from_this());
  TurnEnd turn;
  int round = 0;
  double longest = 0;
  dashboard.measure(
      state,
      [&] {
        controller.dictionaryStatusLabel->clear();
        bench::mainLoop().longestSeconds = 0;
      },
      [&] {
        const double start = bench::wallSeconds();
        const std::string term = kind == AddKind::edit ? "术语5" : "新词" + std::to_string(++round);
        controller.dictionaryField->setText(QString::fromStdString(term));
        controller.addDictionaryTermPressed();
        if (kind == AddKind::addThenTurnEnd) turn.end();
        if (waitsForTheSave) store.performSync([] {});
        if (kind == AddKind::addThenTurnStart) benchmark::DoNotOptimize(store.recognitionTerms(300));
        longest = std::max(longest, bench::wallSeconds() - start);
      },
      [&] {
        if (!controller.dictionaryStatusLabel->text().startsWith(QStringLiteral("已加入"))) return false;
        if (kind == AddKind::addThenTurnEnd && turn.historyWrites < round) return false;
        longest = std::max(longest, bench::mainLoop().longestSeconds);
        return true;
      });
  if (kind == AddKind::addThenTurnEnd && turn.views.copyPanels != round)
    state.SkipWithError("a turn did not end in its copy panel");
  TavikDataStore::installShared(nullptr);
  state.counters["longestMs"] = longest * 1000;
  if (kind == AddKind::addThenTurnEnd) {
    state.SetLabel(waitsForTheSave ? "old: the turn end waits for its history line" : "new: queued");
  } else {
    state.SetLabel(waitsForTheSave ? "old: waits for the save" : "new: queued");
  }
}

void atAddSizes(benchmark::internal::Benchmark* run) {
  for (int64_t terms : {100, 1000, 10000, 50000})
    for (int64_t path : {0, 1}) run->Args({terms, path});
  run->ArgNames({"terms", "path"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
}

void BM_DictionaryAdd(benchmark::State& state) {
  addToDictionary(state, AddKind::add);
}
BENCHMARK(BM_DictionaryAdd)->Apply(atAddSizes);

void BM_DictionaryEdit(benchmark::State& state) {
  addToDictionary(state, AddKind::edit);
}
BENCHMARK(BM_DictionaryEdit)->Apply(atAddSizes);

void BM_DictionaryAddThenTurnStart(benchmark::State& state) {
  addToDictionary(state, AddKind::addThenTurnStart);
}
BENCHMARK(BM_DictionaryAddThenTurnStart)->Apply(atAddSizes);

void BM_DictionaryAddThenTurnEnd(benchmark::State& state) {
  addToDictionary(state, AddKind::addThenTurnEnd);
}
BENCHMARK(BM_DictionaryAddThenTurnEnd)->Apply(atAddSizes);

}  // namespace
