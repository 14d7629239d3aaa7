// The cost of one key typed into the app's windows on its way to the simulated Mac: a letter's press and
// release (X's key code, the server's stamp) sent to the desktop window's window-system window and to another
// window of the app (as the dashboard), through Qt's delivery as the window system's events go. Every key of
// every window of the app passes the Mac's keyboard once: through another window it must cost no more than
// through the desktop window.
//
// - KeyThroughTheDesktopWindow: the desktop window has the keyboard.
// - KeyThroughAnotherWindow: a plain window of the app has it (the dashboard, the Quick Ask card).
// - PointerThroughAnotherWindow: a move and a click of the mouse in such a window (every input of the app's
//   windows keeps the order it was made in: none waits while no key is on its way).
#include <benchmark/benchmark.h>

// The app's headers before Qt's keywords.
#include "dashboard_bench_fixture.h"
#include "platform/sim/mac.h"
#include "platform/sim/virtual_time.h"
#include "shell/ui/desktop_window.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace {

using namespace tavik;

// `send` with each event to the window-system window of the desktop window (`desktop`) or of another window of
// the app, as the window system's events go, once per iteration.
void sendInto(benchmark::State& state, bool desktop, void (*send)(QWindow& to, unsigned long& now)) {
  bench::application();
  sim::Mac mac;
  shell::DesktopWindow window(mac, {});
  window.show();
  QWidget other;
  other.resize(200, 100);
  other.show();
  QWindow& to = desktop ? *window.windowHandle() : *other.windowHandle();
  unsigned long now = 1000;
  for (auto _ : state) {
    send(to, now);
    // The main loop's pass after the events: the simulated Mac's due main-queue work (a key handed back to its
    // window, a tap's report) runs, as the app's Qt loop runs it, so nothing piles up from one key to the next.
    sim::runFor(0);
  }
  state.SetItemsProcessed(state.iterations());
}

// A letter's press and release.
void typeKey(QWindow& to, unsigned long& now) {
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent event(type, Qt::Key_K, Qt::NoModifier, 45, 0, 0, QStringLiteral("k"));
    event.setTimestamp(now += 40);
    QCoreApplication::sendEvent(&to, &event);
  }
}

// A move of the mouse, then a click.
void movePointerAndClick(QWindow& to, unsigned long& now) {
  const QPointF at(50, 50);
  for (const auto& [type, buttons] : {std::pair{QEvent::MouseMove, Qt::MouseButtons()},
                                      std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
                                      std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons()}}) {
    QMouseEvent event(type, at, to.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    event.setTimestamp(now += 40);
    QCoreApplication::sendEvent(&to, &event);
  }
}

void BM_KeyThroughTheDesktopWindow(benchmark::State& state) {
  sendInto(state, true, typeKey);
}
void BM_KeyThroughAnotherWindow(benchmark::State& state) {
  sendInto(state, false, typeKey);
}
void BM_PointerThroughAnotherWindow(benchmark::State& state) {
  sendInto(state, false, movePointerAndClick);
}

BENCHMARK(BM_KeyThroughTheDesktopWindow);
BENCHMARK(BM_KeyThroughAnotherWindow);
BENCHMARK(BM_PointerThroughAnotherWindow);

}  // namespace
