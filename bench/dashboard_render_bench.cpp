// What the dashboard costs on the main thread when a section is shown, in ms of the main thread's busy time
// per render (manual time; dashboard_bench_fixture.h), with "wallMs" from the request until it shows:
//   - the history section with 80 entries: the latest 80 turns read, the feed's comparison and the rebuild of
//     the list, then painting the window at 1280 × 800;
//   - the overview with a year of history (ten turns a day, of which the statistics read the last 2000
//     lines): the statistics, the four cards and the seven-day chart, then painting.
#include "dashboard_bench_fixture.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tavik;
using bench::DashboardBench;

void BM_HistorySection80Entries(benchmark::State& state) {
  DashboardBench dashboard(80, 3'600'000);
  TavikDashboardWindowController& controller = dashboard.controller();
  controller.selectSection(TavikDashboardSection::history);
  // An empty list first, so every round reads, compares and rebuilds all 80 rows.
  dashboard.measure(
      state, [&] { controller.historyListView->setEntries({}); }, [&] { controller.refreshHistory(); },
      [&] { return !controller.historyListView->entries().empty(); });
  state.counters["rows"] = static_cast<double>(controller.historyListView->entries().size());
}
BENCHMARK(BM_HistorySection80Entries)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OverviewYearOfHistory(benchmark::State& state) {
  DashboardBench dashboard(3650, 86'400'000 / 10);
  TavikDashboardWindowController& controller = dashboard.controller();
  controller.selectSection(TavikDashboardSection::overview);
  QLabel& firstFigure = *controller.metricLabels[0];
  // The first figure is cleared before each round and shows again once the figures are back.
  dashboard.measure(
      state, [&] { firstFigure.clear(); }, [&] { controller.renderOverviewMetrics(); },
      [&] { return !firstFigure.text().isEmpty(); });
}
BENCHMARK(BM_OverviewYearOfHistory)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
