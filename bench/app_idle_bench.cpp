// The assembled application (src/shell/app_assembly.h) on the simulated Mac of scenarios/editor.json, signed
// in on the service stand-in in-process:
//
// - LaunchToReady: assembling the app and its launch up to the ready state, in virtual time (a fresh Mac per
//   iteration, made outside the timing). Counters: the panels made by then ("panels_made": the dashboard, the
//   overlay, the input badge, the Quick Ask panel, the learning panel) and whether the state was ready.
// - IdleOnTheRealExecutor: the app launched under Qt's main loop with the real executor, its home's lock held
//   and its instance listener listening (as `main` has them), and left alone for --idle-seconds (default 20;
//   60 or more for a steady figure). Counters: the process's resident memory before the assembly (the bare
//   process with Qt), right after launch and at the end of the idle time ("rss_*_MB"), the CPU time the idle
//   app used, per minute ("idle_cpu_ms_per_min", user + system, every thread) and as a share of one core
//   ("idle_core_pct"), and how often its threads woke, per second: the main thread ("main_wakeups_per_s")
//   and every other one together ("other_wakeups_per_s"), each a wait that ended (a voluntary context switch,
//   from /proc/self/task/*/status; a thread that ends within the window is left out). A periodic timer at
//   idle shows in the wake-ups first: tests/README.md ("idle costs what it did") lists every one the idle app
//   has. It runs first (benchmarks run in the order they are registered), so its memory is that of the one
//   app it launched, not of the twenty the launch benchmark assembled before; bench_app_real_run_bench
//   measures a whole run in a process of its own.
//
// Run: build/bench/bench_app_idle_bench [--idle-seconds=N] (QT_QPA_PLATFORM=offscreen is set for it).
// Before any Qt header: the cloud client declares a function named emit, which Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/app_delegate.h"
#include "app_bench_world.h"
#include "core/account_session_store.h"
#include "hud/qt_main_loop.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/instance_channel.h"
#include "platform/sim/mac.h"
#include "shell/app_assembly.h"
#include "shell/scenario.h"
#include "shell/scenario_setup.h"
#include "standin/service.h"

namespace {

using namespace tavik;

double gIdleSeconds = 20;

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The waits that ended so far (voluntary context switches) of each thread of this process, by thread id.
std::map<std::string, long> wakeupsByThread() {
  std::map<std::string, long> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        threads[entry.path().filename().string()] = std::atol(line.c_str() + line.find(':') + 1);
  }
  return threads;
}

struct Wakeups {
  long main = 0;
  long others = 0;
};

// What each thread alive at both readings woke between them: the main thread's, and the others' together.
Wakeups wakeupsBetween(const std::map<std::string, long>& before, const std::map<std::string, long>& after) {
  const std::string mainThread = std::to_string(::getpid());
  Wakeups wakeups;
  for (const auto& [thread, count] : after) {
    auto it = before.find(thread);
    if (it == before.end()) continue;
    (thread == mainThread ? wakeups.main : wakeups.others) += count - it->second;
  }
  return wakeups;
}

// The editor scenario on `mac` with the stand-in in-process and its account signed in.
shell::Scenario prepareWorld(sim::Mac& mac, std::shared_ptr<standin::Service>& service) {
  TavikAccountSessionStore sessions;
  return bench::prepareEditorWorld(mac, service, sessions);
}

int panelsMade(AppDelegate& delegate, shell::AssembledApp& app) {
  return int(delegate.hasDashboard()) + int(delegate.hasOverlay()) + int(delegate.hasInputBadge()) +
         int(delegate.hasQuickAskPanel()) + int(app.hasLearningPanel());
}

void BM_IdleOnTheRealExecutor(benchmark::State& state) {
  bench::quietApplication("bench_app_idle");
  platform::installMainLoopBackend(std::make_shared<QtMainLoopBackend>());
  for (auto _ : state) {
    const double bareMB = residentMegabytes();
    sim::Mac mac(sim::MacOptions{.virtualTime = false});
    std::shared_ptr<standin::Service> service;
    shell::Scenario scenario = prepareWorld(mac, service);
    // The home's instance as `main` makes it: its lock held, its listener answering later starts.
    auto lock = platform::InstanceLock::acquire();
    if (!lock) std::abort();
    auto listener = platform::InstanceListener::listen(**lock, {::getpid(), 0}, [](std::string) {});
    if (!listener) std::abort();
    auto app = shell::assembleApp(mac);
    double launchedMB = 0, cpuStart = 0, cpu = 0, idleMB = 0;
    std::map<std::string, long> wakeupsStart;
    Wakeups wakeups;
    platform::DispatchQueue::main().async([&] {
      app->delegate->applicationDidFinishLaunching();
      launchedMB = residentMegabytes();
    });
    // A second to settle (the launch's delayed work, first paints), then the idle window. Measured before
    // the loop quits: quitting closes every window (Qt 6), and the figures are those of the app as shown.
    platform::DispatchQueue::main().asyncAfter(1.0, [&] {
      cpuStart = bench::processCpuSeconds();
      wakeupsStart = wakeupsByThread();
    });
    platform::DispatchQueue::main().asyncAfter(1.0 + gIdleSeconds, [&] {
      cpu = bench::processCpuSeconds() - cpuStart;
      wakeups = wakeupsBetween(wakeupsStart, wakeupsByThread());
      idleMB = residentMegabytes();
      platform::quitMainLoop();
    });
    platform::runMainLoop();
    state.counters["rss_bare_MB"] = bareMB;
    state.counters["rss_launched_MB"] = launchedMB;
    state.counters["rss_idle_MB"] = idleMB;
    state.counters["idle_cpu_ms_per_min"] = cpu / gIdleSeconds * 60.0 * 1000.0;
    state.counters["idle_core_pct"] = cpu / gIdleSeconds * 100.0;
    state.counters["main_wakeups_per_s"] = static_cast<double>(wakeups.main) / gIdleSeconds;
    state.counters["other_wakeups_per_s"] = static_cast<double>(wakeups.others) / gIdleSeconds;
    state.counters["ready"] = app->delegate->state().isReady ? 1 : 0;
    app.reset();
    listener->reset();
  }
}
BENCHMARK(BM_IdleOnTheRealExecutor)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_LaunchToReady(benchmark::State& state) {
  bench::quietApplication("bench_app_idle");
  int panels = 0;
  bool ready = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto mac = std::make_unique<sim::Mac>();
    std::shared_ptr<standin::Service> service;
    prepareWorld(*mac, service);
    state.ResumeTiming();
    auto app = shell::assembleApp(*mac);
    app->delegate->applicationDidFinishLaunching();
    ready = ready && app->delegate->state().isReady;
    state.PauseTiming();
    panels = panelsMade(*app->delegate, *app);
    app.reset();
    mac.reset();
    state.ResumeTiming();
  }
  state.counters["panels_made"] = panels;
  state.counters["ready"] = ready ? 1 : 0;
}
BENCHMARK(BM_LaunchToReady)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

// Google Benchmark's main, after taking out this program's own flag.
int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--idle-seconds=", 15) == 0) {
      gIdleSeconds = std::max(1.0, std::atof(argv[i] + 15));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
