// What a big history file costs the window: opening the history section (its button pressed, the latest 80
// turns read, compared and listed in the app's own list, the window painted) with
//   - 50,000 records in history.jsonl,
//   - the same records with a damaged 50 MB line (a run-on write without its line feeds) near the end;
// what a turn costs the history section while it shows: the read brings one new turn in front of the 80
// rows shown (81 records);
// and the launch of the assembled app (scenarios/editor.json, the stand-in in-process, the real executor) on a
// home whose account keeps those 50,000 records (with and without the 50 MB line) while the service holds its
// last 500 turns, one from another Mac and a dictionary term: the start-up refresh merges both into the files. Its time is the
// main thread's busy time from the assembly until the dashboard shows and the merge has ended; "dashboardMs"
// is the time until the dashboard window shows, "mergedMs" until the merged turn is in the file, "longestMs"
// the longest stretch the main thread spent away from its event loop (the window frozen) once the app was
// assembled: the launch (which shows the dashboard) or one block of main-queue work after it, whether busy or
// waiting on another queue; "launchMs" the launch alone.
// BM_LaunchWith50000RecordsLongestStretch reports that stretch as its time.
// The reported time is the main thread's busy time per opening (manual time, dashboard_bench_fixture.h);
// "wallMs" is the time from the press until the list shows, the read on the store's thread included.
#include "dashboard_bench_fixture.h"

#include <benchmark/benchmark.h>

#include "app/ui/app_delegate.h"
#include "app_bench_world.h"
#include "core/record_json.h"
#include "shell/app_assembly.h"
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

// The launch: the world made outside the timing, then the assembly, the launch and the main loop until the
// dashboard shows and the start-up refresh has merged the service's turn from another Mac.
enum class LaunchFigure { busy, longestStretch };

void launchWithHistory(benchmark::State& state, size_t damagedBytes,
                       LaunchFigure figure = LaunchFigure::busy) {
  bench::application();
  constexpr size_t kTurns = 50'000;
  double dashboardWall = 0, mergedWall = 0, longest = 0, launchCall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim::Mac mac(sim::MacOptions{.virtualTime = false});
    std::shared_ptr<standin::Service> service;
    TavikAccountSessionStore sessions;
    bench::prepareEditorWorld(mac, service, sessions);
    const TavikAccountSession session = sessions.currentSession().value();
    // The kept history, and the service's last 500 turns of it plus one the file does not hold.
    const int64_t now = platform::Clock::nowMs();
    std::string file;
    auto post = [&](const char* path, const json::Json& body) {
      platform::ServiceRequest request;
      request.method = "POST";
      request.url = *platform::URL::parse(std::string(bench::kStandinHost) + path);
      request.body = json::encode(body);
      request.headers.set("Content-Type", "application/json; charset=utf-8");
      request.headers.set("Authorization", "Bearer " + session.token);
      if (service->handle(request).statusCode != 200) std::abort();
    };
    auto upload = [&](const TavikHistoryEntry& entry) {
      post("/api/v1/account/history/items", entry.toJSON());
    };
    // A term of the account's dictionary that only the service holds yet: the refresh merges it too.
    post("/api/v1/account/terms",
         TavikDictionaryTerm{"灰度发布", "manual", std::nullopt, 1, now - 1000, now - 1000}.toJSON());
    for (size_t i = 0; i < kTurns; ++i) {
      TavikHistoryEntry entry;
      entry.id = "turn-" + std::to_string(i);
      entry.createdAtMs = now - static_cast<int64_t>(kTurns - i) * 600'000;
      entry.finalText = "明天上午十点和产品组过一下发布计划，记得把测试报告带上。";
      entry.rawText = entry.finalText;
      entry.status = "pasted";
      if (damagedBytes > 0 && i + 40 == kTurns) file += std::string(damagedBytes, 'x') + "\n";
      file += encodeRecord(entry).value() + "\n";
      if (i + 499 >= kTurns) upload(entry);
    }
    TavikHistoryEntry elsewhere;
    elsewhere.id = "turn-from-another-mac";
    elsewhere.createdAtMs = now - 1000;
    elsewhere.finalText = "另一台 Mac 上说的话。";
    elsewhere.status = "pasted";
    upload(elsewhere);
    const platform::Path path = TavikDataStore::profileFile(session.userID, kHistoryFileName);
    TavikDataStore::createParentDirectory(path);
    if (!platform::files::atomicReplace(path, file)) std::abort();
    state.ResumeTiming();

    const double start = bench::wallSeconds();
    const double busyBefore = bench::mainLoop().busySeconds;
    bench::mainLoop().longestSeconds = 0;
    auto app = shell::assembleApp(mac);
    const double assembled = bench::wallSeconds();
    app->delegate->applicationDidFinishLaunching();
    const double launched = bench::wallSeconds();
    double dashboardAt = 0, mergedAt = 0;
    while (dashboardAt == 0 || mergedAt == 0) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      const double at = bench::wallSeconds();
      if (dashboardAt == 0 && app->delegate->hasDashboard() &&
          app->delegate->dashboard().window().isVisible())
        dashboardAt = at;
      if (mergedAt == 0 && platform::files::size(path).valueOr(0) > file.size()) mergedAt = at;
    }
    const double stretch = std::max(launched - assembled, bench::mainLoop().longestSeconds);
    longest += stretch;
    launchCall += launched - assembled;
    state.SetIterationTime(figure == LaunchFigure::busy
                               ? (launched - start) + (bench::mainLoop().busySeconds - busyBefore)
                               : stretch);
    dashboardWall += dashboardAt - start;
    mergedWall += mergedAt - start;
    state.PauseTiming();
    app.reset();
    state.ResumeTiming();
  }
  state.counters["dashboardMs"] =
      benchmark::Counter(dashboardWall * 1000, benchmark::Counter::kAvgIterations);
  state.counters["mergedMs"] = benchmark::Counter(mergedWall * 1000, benchmark::Counter::kAvgIterations);
  state.counters["longestMs"] = benchmark::Counter(longest * 1000, benchmark::Counter::kAvgIterations);
  state.counters["launchMs"] = benchmark::Counter(launchCall * 1000, benchmark::Counter::kAvgIterations);
}

void BM_LaunchWith50000Records(benchmark::State& state) {
  launchWithHistory(state, 0);
}
BENCHMARK(BM_LaunchWith50000Records)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LaunchWith50000RecordsLongestStretch(benchmark::State& state) {
  launchWithHistory(state, 0, LaunchFigure::longestStretch);
}
BENCHMARK(BM_LaunchWith50000RecordsLongestStretch)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_LaunchWith50000RecordsPastA50MBDamagedLine(benchmark::State& state) {
  launchWithHistory(state, 50u << 20);
}
BENCHMARK(BM_LaunchWith50000RecordsPastA50MBDamagedLine)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
