// The dashboard as the benchmarks measure it: a signed-in profile with a history file of a given size under a
// temporary home, the window open over it, and the main thread's own time.
//
// Real time with Qt's event loop as the main queue, as in the app: the data store's reads run on its own
// thread while the main thread sleeps in the event loop. The main thread's busy time (its own work, and its
// waits on other queues, in the request and in every block of main-queue work) is what the window cannot
// spend on painting and input. No simulated Mac: nothing else runs on the main thread.
#pragma once

// Before any Qt header: the client's headers use a name Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/log.h"
#include "core/record_json.h"
#include "dashboard/dashboard_window_controller.h"
#include "hud/qt_main_loop.h"
#include "platform/dispatch.h"
#include "platform/files.h"

namespace tavik::bench {

inline double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Qt's main loop, timing every block of main-queue work it runs: the main thread is busy (the window
// frozen) for that long, whether it computes or waits on another queue.
class TimedMainLoop final : public platform::MainLoopBackend {
 public:
  void post(double delaySeconds, std::function<void()> block) override {
    inner_->post(delaySeconds, [this, block = std::move(block)] {
      const double start = wallSeconds();
      block();
      const double took = wallSeconds() - start;
      busySeconds += took;
      longestSeconds = std::max(longestSeconds, took);
    });
  }
  void run() override { inner_->run(); }
  void quit() override { inner_->quit(); }

  double busySeconds = 0;     // main thread only
  double longestSeconds = 0;  // the longest one block took; main thread only, reset by whoever reads it

 private:
  std::shared_ptr<QtMainLoopBackend> inner_ = std::make_shared<QtMainLoopBackend>();
};

inline TimedMainLoop& mainLoop() {
  static std::shared_ptr<TimedMainLoop> loop = std::make_shared<TimedMainLoop>();
  return *loop;
}

inline QApplication& application() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "tavik-bench";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    static std::shared_ptr<TimedMainLoop> loop(&mainLoop(), [](TimedMainLoop*) {});
    platform::installMainLoopBackend(loop);
    return made;
  }();
  return *app;
}

// A signed-in profile whose history.jsonl holds `turns` records, one every `spacingMs` up to now, with a
// run-on line of `damagedBytes` before the last 40 of them; the dashboard open over it at 1280 × 800.
class DashboardBench {
 public:
  DashboardBench(size_t turns, int64_t spacingMs, size_t damagedBytes = 0,
                 std::unique_ptr<DashboardHistoryList> historyList = nullptr) {
    application();
    platform::setHomeDirectory(home_);
    setPlainLogPathForTesting(home_ / "plain.log");
    TavikAccountSessionStore::shared().save({"bench-user", "bench@tavik.invalid", "email", "token", 1});
    store_ = TavikDataStore::make(client_, TavikAccountSessionStore::shared());
    const int64_t now = platform::Clock::nowMs();
    std::string file;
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
      if (damagedBytes > 0 && i + 40 == turns) file += std::string(damagedBytes, 'x') + "\n";
      file += encodeRecord(entry).value() + "\n";
    }
    const platform::Path path =
        store_->performSync([this] { return store_->profileFileURL(kHistoryFileName); });
    TavikDataStore::createParentDirectory(path);
    (void)platform::files::atomicReplace(path, file);
    DashboardCollaborators collaborators;
    collaborators.historyList = std::move(historyList);
    collaborators.dataStore = store_.get();
    collaborators.cloudClient = client_.get();
    controller_ = std::make_unique<TavikDashboardWindowController>(std::move(collaborators));
    controller_->window().resize(1280, 800);
    controller_->window().show();
    waitUntil([this] { return controller_->metricLabels[0]->text() != QStringLiteral("0s"); });
  }
  ~DashboardBench() {
    controller_.reset();
    store_->performSync([] {});  // what the store's thread still runs ends before the store goes
    TavikAccountSessionStore::shared().clear();
    setPlainLogPathForTesting({});
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  TavikDashboardWindowController& controller() { return *controller_; }
  TavikDataStore& store() { return *store_; }
  void paint() {
    QImage image(controller_->window().size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    controller_->window().render(&painter);
  }
  // One round per iteration: `reset` (not measured), `request`, the main loop until `shown`, a paint. The
  // iteration's time is the main thread's busy time: the request, the main-queue work it caused and the
  // paint (not the sleep in the event loop meanwhile); "wallMs" the time from the request until painted.
  template <typename Reset, typename Request, typename Shown>
  void measure(benchmark::State& state, Reset reset, Request request, Shown shown) {
    double wall = 0;
    for (auto _ : state) {
      reset();
      const double start = wallSeconds();
      request();
      const double requested = wallSeconds();
      const double busyBefore = mainLoop().busySeconds;
      waitUntil(shown);
      const double queued = mainLoop().busySeconds - busyBefore;
      const double paintStart = wallSeconds();
      paint();
      const double end = wallSeconds();
      wall += end - start;
      state.SetIterationTime((requested - start) + queued + (end - paintStart));
    }
    state.counters["wallMs"] = benchmark::Counter(wall * 1000, benchmark::Counter::kAvgIterations);
  }
  // Runs the main loop, asleep between events, until `done`.
  template <typename Done>
  void waitUntil(Done done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

 private:
  platform::Path home_ = platform::files::makeTemporaryDirectory("tavik-bench").value();
  std::shared_ptr<TavikCloudClient> client_ =
      TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
  std::shared_ptr<TavikDataStore> store_;
  std::unique_ptr<TavikDashboardWindowController> controller_;
};

}  // namespace tavik::bench
