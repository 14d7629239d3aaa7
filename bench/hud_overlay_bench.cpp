// The recording overlay's cost per animation tick (0.055 s): the tick's own work and the repaint Qt then
// runs for it, on an offscreen screen at 1× and one at 2× (Retina-like) device pixels. The "core_pct"
// counter is the share of one core the overlay takes while it ticks (process CPU time per tick / 0.055 s
// × 100).
//
// - RecordingTick: the bars move with a speaking level; only the bars' rectangle is repainted.
// - ProcessingTick: the progress fill and the status word, and the whole capsule while the border's alpha
//   changes (every tick once the fill creeps).
// - RecordingTickFullRepaint: the same tick followed by a repaint of the whole window, for comparison with
//   what a tick would cost without partial repaints.
// - HideAfterProcessing: what a turn's end costs the overlay: `hide` from the processing state, the fill
//   completing (0.12 s), the pause and the fade-out (0.14 s), painted at 60 frames a second; "core_ms" is
//   the process CPU time of one hide.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/recording_mode.h"
#include "hud/overlay_window.h"
#include "platform/sim/mac.h"

namespace {

using tavik::OverlayWindow;
using tavik::RecordingMode;

// The QApplication of the program on the offscreen platform with two screens: device pixel ratio 1 and 2.
QApplication& application() {
  static QApplication* app = [] {
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / "tavik_hud_overlay_bench_screens.json";
    std::ofstream(config) << R"({"screens": [)"
                          << R"({"name": "1x", "x": 0, "y": 0, "width": 1200, "height": 800, "dpr": 1},)"
                          << R"({"name": "2x", "x": 0, "y": 0, "width": 1200, "height": 800, "dpr": 2}]})";
    const std::string platform = "offscreen:configfile=" + config.string();
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    // The offscreen platform warns on every raise of a shown panel.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int argc = 1;
    static char name[] = "bench_hud_overlay";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);  // kept for the life of the program
  }();
  return *app;
}

// CPU time of this process (Qt may fill large areas on pool threads): the overlay's work, whatever else the
// machine runs.
double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

enum class Repaint { partial, full };

void runTicks(benchmark::State& state, bool processing, Repaint repaint) {
  application();
  const int scale = static_cast<int>(state.range(0));
  const QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* screen = nullptr;
  for (QScreen* candidate : screens) {
    if (candidate->devicePixelRatio() == scale) screen = candidate;
  }
  if (screen == nullptr) {
    state.SkipWithError("no offscreen screen with this device pixel ratio");
    return;
  }
  tavik::sim::Mac mac;
  OverlayWindow overlay;
  overlay.setScreen(screen);
  overlay.audioLevel = 0.6;  // speaking: every bar moves
  if (processing) {
    overlay.showProcessing(RecordingMode::dictation());
  } else {
    overlay.showRecording(RecordingMode::dictation());
  }
  QCoreApplication::processEvents();  // the show's full paint
  if (overlay.devicePixelRatio() != scale) {
    state.SkipWithError("the overlay did not take the screen's device pixel ratio");
    return;
  }
  const double cpuStart = processCpuSeconds();
  for (auto _ : state) {
    tavik::sim::runFor(OverlayWindow::kTickInterval);
    if (repaint == Repaint::full) overlay.update();
    QCoreApplication::processEvents();
  }
  const double cpuPerTick = (processCpuSeconds() - cpuStart) / static_cast<double>(state.iterations());
  state.counters["core_pct"] = cpuPerTick / OverlayWindow::kTickInterval * 100;
}

void BM_RecordingTick(benchmark::State& state) {
  runTicks(state, false, Repaint::partial);
}
void BM_ProcessingTick(benchmark::State& state) {
  runTicks(state, true, Repaint::partial);
}
void BM_RecordingTickFullRepaint(benchmark::State& state) {
  runTicks(state, false, Repaint::full);
}

void BM_HideAfterProcessing(benchmark::State& state) {
  application();
  tavik::sim::Mac mac;
  OverlayWindow overlay;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    overlay.showProcessing(RecordingMode::dictation());
    QCoreApplication::processEvents();
    tavik::sim::runFor(0.3);
    QCoreApplication::processEvents();
    state.ResumeTiming();
    const double cpuStart = processCpuSeconds();
    overlay.hide();
    for (int frame = 0; frame < 40 && overlay.isVisible(); ++frame) {
      tavik::sim::runFor(1.0 / 60);
      QCoreApplication::processEvents();
    }
    cpu += processCpuSeconds() - cpuStart;
  }
  state.counters["core_ms"] = cpu / static_cast<double>(state.iterations()) * 1000;
}

BENCHMARK(BM_RecordingTick)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessingTick)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordingTickFullRepaint)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HideAfterProcessing)->Unit(benchmark::kMillisecond);

}  // namespace
