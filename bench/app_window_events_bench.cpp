// What every event of the process pays for the checks that keep the app's windows on the display and under the
// desktop window: the desktop window (its application-wide filters) and the display follower made as main makes
// them, the desktop window beside a dashboard-sized window.
//
// - PlainEvent: an event no check looks at, sent to an object (every timer, posted call and paint pays this).
// - UndecoratedWindowFrame: an undecorated tool window moved a pixel and back (a HUD panel's animation frame).
// - ChildShownAndHidden: a child widget of the dashboard shown and hidden (a page changing).
//
// Run: build/bench/bench_app_window_events_bench (QT_QPA_PLATFORM=offscreen by default; with xcb and DISPLAY
// set, on that X server, where the follower knows the display).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cstdlib>
#include <memory>

#include "platform/sim/mac.h"
#include "shell/ui/desktop_window.h"
#include "shell/ui/display_follower.h"

namespace {

QApplication& application() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int argc = 1;
    static char name[] = "bench_app_window_events";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);  // kept for the life of the program
  }();
  return *app;
}

// The desktop window and the follower over a shown dashboard-sized window, as main has them.
struct Windows {
  QApplication& app = application();
  tavik::sim::Mac mac;
  QWidget board;
  std::unique_ptr<tavik::shell::DisplayFollower> follower;
  std::unique_ptr<tavik::shell::DesktopWindow> desktop;
  Windows() {
    mac.screens().attachWithMenuBar({0, 0, 1440, 900});
    follower = std::make_unique<tavik::shell::DisplayFollower>(mac);
    desktop = std::make_unique<tavik::shell::DesktopWindow>(mac, std::vector<tavik::platform::Path>{});
    board.resize(1066, 700);
    board.show();
    desktop->show();
    desktop->standBeside(board);
    QCoreApplication::processEvents();
  }
};

void BM_PlainEvent(benchmark::State& state) {
  Windows windows;
  QObject target;
  for (auto _ : state) {
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&target, &event);
  }
}

void BM_UndecoratedWindowFrame(benchmark::State& state) {
  Windows windows;
  QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  panel.setGeometry(600, 700, 240, 48);
  panel.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    panel.move(601, 700);
    panel.move(600, 700);
    QCoreApplication::processEvents();
  }
}

void BM_ChildShownAndHidden(benchmark::State& state) {
  Windows windows;
  auto* child = new QWidget(&windows.board);
  child->setGeometry(10, 10, 100, 30);
  QCoreApplication::processEvents();
  for (auto _ : state) {
    child->hide();
    child->show();
    QCoreApplication::processEvents();
  }
}

BENCHMARK(BM_PlainEvent)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_UndecoratedWindowFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChildShownAndHidden)->Unit(benchmark::kMicrosecond);

}  // namespace
