// What a big history file costs the window: opening the history section (its button pressed, the latest 80
// turns read, compared and listed in the app's own list, the window painted) with
//   - 50,000 records in history.jsonl,
//   - the same records with a damaged 50 MB line (a run-on write without its line feeds) near the end;
// and what a turn costs the history section while it shows: the read brings one new turn in front of the 80
// rows shown (81 records).
// The reported time is the main thread's busy time per opening (manual time, dashboard_bench_fixture.h);
// "wallMs" is the time from the press until the list shows, the read on the store's thread included.
#include "dashboard_bench_fixture.h"

#include <benchmark/benchmark.h>

#include "shell/ui/history_list.h"

namespace {

using namespace tavik;
using bench::DashboardBench;

void openHistory(benchmark::State& state, size_t damagedBytes) {
  bench::application();  // before the list's widgets
  DashboardBench dashboard(50'000, 600'000, damagedBytes, std::make_unique<shell::HistoryList>(nullptr));
  TavikDashboardWindowController& controller = dashboard.controller();
  const std::string history(TavikDashboardSection(TavikDashboardSection::history).rawValue());
  dashboard.measure(
      state,
      [&] {
        controller.setVisibleSection(TavikDashboardSection::overview);
        controller.historyListView->setEntries({});
      },
      [&] { controller.sectionButtonPressed(history); },
      [&] { return !controller.historyListView->entries().empty(); });
  state.counters["rows"] = static_cast<double>(controller.historyListView->entries().size());
}

void BM_OpenHistory50000Records(benchmark::State& state) {
  openHistory(state, 0);
}
BENCHMARK(BM_OpenHistory50000Records)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenHistoryPastA50MBDamagedLine(benchmark::State& state) {
  openHistory(state, 50u << 20);
}
BENCHMARK(BM_OpenHistoryPastA50MBDamagedLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_HistorySectionAfterATurn(benchmark::State& state) {
  bench::application();
  DashboardBench dashboard(81, 600'000, 0, std::make_unique<shell::HistoryList>(nullptr));
  TavikDashboardWindowController& controller = dashboard.controller();
  controller.selectSection(TavikDashboardSection::history);
  controller.refreshHistory();
  dashboard.waitUntil([&] { return controller.historyListView->entries().size() == 80; });
  // The list as it was before the newest turn: the 79 older rows (the oldest record is past the limit).
  const std::vector<TavikHistoryEntry> before(controller.historyListView->entries().begin() + 1,
                                              controller.historyListView->entries().end());
  const std::string newest = controller.historyListView->entries().front().id;
  dashboard.measure(
      state, [&] { controller.historyListView->setEntries(before); }, [&] { controller.refreshHistory(); },
      [&] { return controller.historyListView->entries().front().id == newest; });
}
BENCHMARK(BM_HistorySectionAfterATurn)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
