// Whole dictation turns on the assembled application (src/shell/app_assembly.h), an editor in front:
//
// - ClientCpuPerDictationTurn: one 10-second dictation turn after another in virtual time, with the service
//   stand-in in-process. The figure is the client's own CPU time per turn: the whole turn's CPU time minus
//   what the stand-in's handlers spent (measured around every call into them). Counters: "server_cpu_ms"
//   (the stand-in's share per turn) and "delivered" (turns whose text reached the field).
// - StopToTextOnTheRealExecutor: the app under Qt's main loop with the real executor, the stand-in served on
//   loopback by a real HTTP/WebSocket server answering at once. The figure is the wall time from the stop
//   shortcut (the second Fn tap) to the text in the field, per turn (2 s of speech each).
//
// Run: build/bench/bench_app_turn_bench (QT_QPA_PLATFORM=offscreen is set for it).
// Before any Qt header: the cloud client declares a function named emit, which Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/ui/app_delegate.h"
#include "app_bench_world.h"
#include "hud/qt_main_loop.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/keyboard_event.h"
#include "platform/net/loopback_server.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/audio.h"
#include "platform/sim/mac.h"
#include "platform/sim/virtual_time.h"
#include "shell/app_assembly.h"
#include "standin/service.h"

namespace {

using namespace tavik;

constexpr const char* kText = "今天下午三点在二号会议室开会";

// Adds the CPU time of the calling thread spent in `body` to `total`.
template <typename Body>
auto timed(std::atomic<double>& total, Body&& body) {
  struct Add {
    std::atomic<double>& total;
    double start = bench::threadCpuSeconds();
    ~Add() { total = total + (bench::threadCpuSeconds() - start); }
  } add{total};
  return body();
}

class TimedSocket final : public platform::ServiceSocket {
 public:
  TimedSocket(std::shared_ptr<platform::ServiceSocket> inner, std::atomic<double>& total)
      : inner_(std::move(inner)), total_(total) {}
  std::vector<platform::SocketAction> opened() override {
    return timed(total_, [&] { return inner_->opened(); });
  }
  std::vector<platform::SocketAction> received(const platform::WebSocketMessage& message) override {
    return timed(total_, [&] { return inner_->received(message); });
  }
  void closed() override {
    timed(total_, [&] { inner_->closed(); });
  }

 private:
  std::shared_ptr<platform::ServiceSocket> inner_;
  std::atomic<double>& total_;
};

// The stand-in with the CPU time of every call into it counted.
class TimedService final : public platform::ServiceHandler {
 public:
  explicit TimedService(std::shared_ptr<standin::Service> inner) : inner_(std::move(inner)) {}
  platform::ServiceReply handle(const platform::ServiceRequest& request) override {
    return timed(cpu, [&] { return inner_->handle(request); });
  }
  SocketOpening openSocket(const platform::ServiceRequest& request) override {
    SocketOpening opening = timed(cpu, [&] { return inner_->openSocket(request); });
    if (opening.socket) opening.socket = std::make_shared<TimedSocket>(opening.socket, cpu);
    return opening;
  }
  uint64_t maxBodyBytes(const std::string& method, const platform::URL& url) const override {
    return inner_->maxBodyBytes(method, url);
  }
  std::atomic<double> cpu{0};

 private:
  std::shared_ptr<standin::Service> inner_;
};

// The editor of scenarios/editor.json with an empty field, its microphone and a signed-in account.
struct World {
  explicit World(sim::Mac& mac) : mac(mac) {
    bench::EditorWithNewAccount editor = bench::prepareEditorWithNewAccount(mac);
    service = editor.service;
    handles = editor.handles;
  }
  std::string field() {
    auto [pid, element] = handles.elements.at("doc");
    return mac.accessibility().fieldValue(pid, element).value_or("");
  }
  void speakFor(double seconds) {
    mac.audio().setDeviceSignal(sim::kBuiltInMicrophoneUID, {sim::SignalSegment::silence(0.2),
                                                             sim::SignalSegment::noise(0.2, seconds, 3)});
  }
  void queueTurn() {
    standin::Transcript transcript;
    transcript.text = kText;
    service->queueTranscript(transcript);
  }

  sim::Mac& mac;
  std::shared_ptr<standin::Service> service;
  sim::DesktopHandles handles;
};

void BM_ClientCpuPerDictationTurn(benchmark::State& state) {
  bench::quietApplication("bench_app_turn");
  sim::Mac mac;
  World world(mac);
  auto timedService = std::make_shared<TimedService>(world.service);
  mac.network().install(timedService);
  platform::UserDefaults::standard().setString(kServiceHostDefaultsKey, bench::kStandinHost);
  auto app = shell::assembleApp(mac);
  app->delegate->applicationDidFinishLaunching();
  sim::runFor(2);
  int delivered = 0;
  double serverTotal = 0;
  for (auto _ : state) {
    world.queueTurn();
    world.speakFor(11);
    const size_t before = world.field().size();
    const double cpuStart = bench::processCpuSeconds();
    const double serverStart = timedService->cpu;
    mac.keyboard().tap(platform::keycode::function);
    sim::runFor(10);
    mac.keyboard().tap(platform::keycode::function);
    for (int i = 0; i < 240 && !app->delegate->state().isIdle(); ++i) sim::runFor(0.25);
    sim::runFor(1.5);
    const double server = timedService->cpu - serverStart;
    state.SetIterationTime(bench::processCpuSeconds() - cpuStart - server);
    serverTotal += server;
    delivered += world.field().size() > before ? 1 : 0;
  }
  state.counters["server_cpu_ms"] = serverTotal * 1000 / static_cast<double>(state.iterations());
  state.counters["delivered"] = delivered;
  app.reset();
}
BENCHMARK(BM_ClientCpuPerDictationTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StopToTextOnTheRealExecutor(benchmark::State& state) {
  bench::quietApplication("bench_app_turn");
  platform::installMainLoopBackend(std::make_shared<QtMainLoopBackend>());
  sim::Mac mac(sim::MacOptions{.virtualTime = false});
  World world(mac);
  auto server = platform::LoopbackServer::start(world.service, {});
  if (!server) std::abort();
  platform::UserDefaults::standard().setString(kServiceHostDefaultsKey, (*server)->baseURL().string());
  auto app = shell::assembleApp(mac);
  platform::DispatchQueue::main().async([&] { app->delegate->applicationDidFinishLaunching(); });
  // The launch's delayed work and the relay's first warm-up settle first.
  platform::DispatchQueue::main().asyncAfter(2.0, [] { platform::quitMainLoop(); });
  platform::runMainLoop();

  using Clock = std::chrono::steady_clock;
  int delivered = 0;
  for (auto _ : state) {
    world.queueTurn();
    world.speakFor(3);
    const size_t before = world.field().size();
    Clock::time_point stoppedAt{};
    double elapsed = 0;
    platform::DispatchQueue::main().async([&] { mac.keyboard().tap(platform::keycode::function); });
    platform::DispatchQueue::main().asyncAfter(2.0, [&] {
      stoppedAt = Clock::now();
      mac.keyboard().tap(platform::keycode::function);
    });
    // Watch the field every millisecond from the stop on; give up after 5 s.
    auto watch = platform::Timer::scheduledTimer(0.001, true, [&](platform::Timer& timer) {
      if (stoppedAt == Clock::time_point{}) return;
      const bool landed = world.field().size() > before;
      if (!landed && Clock::now() - stoppedAt < std::chrono::seconds(5)) return;
      elapsed = std::chrono::duration<double>(Clock::now() - stoppedAt).count();
      delivered += landed ? 1 : 0;
      timer.invalidate();
      // The paste's clipboard restore and the turn's end come after the text.
      platform::DispatchQueue::main().asyncAfter(1.0, [] { platform::quitMainLoop(); });
    });
    platform::runMainLoop();
    state.SetIterationTime(elapsed);
  }
  state.counters["delivered"] = delivered;
  app.reset();
}
BENCHMARK(BM_StopToTextOnTheRealExecutor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
