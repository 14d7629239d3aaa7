// What the dashboard costs on the main thread when a section is shown, in ms per render:
//   - the history section with 80 entries: the store read of the latest 80 turns, the feed's comparison and
//     the rebuild of every row, then painting the window at 1280 × 800;
//   - the overview with a year of history (ten turns a day, of which the statistics read the last 2000
//     lines): the statistics, the four cards and the seven-day chart, then painting.
// Runs on the offscreen Qt platform on a simulated Mac (a temporary home, virtual time).
// Before any Qt header: the client's headers use a name Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>

#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/log.h"
#include "dashboard/dashboard_window_controller.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/sim/mac.h"

namespace {

using namespace tavik;

QApplication& application() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "tavik-bench";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A signed-in profile with `turns` history lines, one every `spacingMs`, and a window over it.
class Dashboard {
 public:
  Dashboard(size_t turns, int64_t spacingMs) {
    application();
    setPlainLogPathForTesting(mac_.home().path() / "plain.log");
    TavikAccountSessionStore::shared().save({"bench-user", "bench@tavik.invalid", "email", "token", 1});
    store_ = TavikDataStore::make(client_, TavikAccountSessionStore::shared());
    const int64_t now = platform::Clock::nowMs();
    store_->performSync([&] {
      store_->withProfileFile(kHistoryFileName, [&](const platform::Path& file) {
        for (size_t i = 0; i < turns; ++i) {
          TavikHistoryEntry entry;
          entry.id = "turn-" + std::to_string(i);
          entry.createdAtMs = now - static_cast<int64_t>(turns - 1 - i) * spacingMs;
          entry.finalText = "明天上午十点和产品组过一下发布计划，记得把测试报告带上。";
          entry.rawText = entry.finalText;
          entry.status = "pasted";
          entry.recordingMs = 4200;
          entry.totalMs = 5100;
          entry.finalChars = 28;
          store_->appendHistoryLine(entry, file);
        }
      });
    });
    DashboardCollaborators collaborators;
    collaborators.dataStore = store_.get();
    collaborators.cloudClient = client_.get();
    controller_ = std::make_unique<TavikDashboardWindowController>(std::move(collaborators));
    controller_->window().resize(1280, 800);
    controller_->window().show();
    QCoreApplication::processEvents();
  }
  ~Dashboard() {
    controller_.reset();
    sim::runUntilIdle(60);
    TavikAccountSessionStore::shared().clear();
    setPlainLogPathForTesting({});
  }

  TavikDashboardWindowController& controller() { return *controller_; }
  void paint() {
    QImage image(controller_->window().size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    controller_->window().render(&painter);
  }

 private:
  sim::Mac mac_;  // virtual time and a temporary home
  std::shared_ptr<TavikCloudClient> client_ =
      TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
  std::shared_ptr<TavikDataStore> store_;
  std::unique_ptr<TavikDashboardWindowController> controller_;
};

void BM_HistorySection80Entries(benchmark::State& state) {
  Dashboard dashboard(80, 3'600'000);
  dashboard.controller().selectSection(TavikDashboardSection::history);
  for (auto _ : state) {
    // An empty list first, so every round reads, compares and rebuilds all 80 rows.
    dashboard.controller().historyListView->setEntries({});
    dashboard.controller().refreshHistory();
    dashboard.paint();
  }
  state.counters["rows"] = static_cast<double>(dashboard.controller().historyListView->entries().size());
}
BENCHMARK(BM_HistorySection80Entries)->Unit(benchmark::kMillisecond);

void BM_OverviewYearOfHistory(benchmark::State& state) {
  Dashboard dashboard(3650, 86'400'000 / 10);
  dashboard.controller().selectSection(TavikDashboardSection::overview);
  for (auto _ : state) {
    dashboard.controller().renderOverviewMetrics();
    dashboard.paint();
  }
}
BENCHMARK(BM_OverviewYearOfHistory)->Unit(benchmark::kMillisecond);

}  // namespace
