// What a big history file costs the window: opening the history section (its button pressed, the latest 80
// turns read, compared and listed in the app's own list, the window painted) with
//   - 50,000 records in history.jsonl,
//   - the same records with a damaged 50 MB line (a run-on write without its line feeds) near the end.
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

}  // namespace
