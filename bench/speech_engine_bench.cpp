// The speech engine's capture and stop on the simulated Mac against the service stand-in, in virtual time:
//   - Capture: the CPU time of one second of capture, from the tap block (a 48 kHz mono microphone,
//   1024-frame
//     buffers) through the conversion, archive, delay queue and relay client to the relay's 200 ms binary
//     frames (the simulated network and the stand-in's partial answers included, so this is an upper bound).
//     The "realtime" counter is seconds of audio per second of CPU.
//   - StopToFinalText: the virtual time from the stop to the final text, with the stand-in's own answer time
//     (its final comes 20 ms after "finish") taken out: the drain, the catch-up policy and the client's
//     finish.
#include <benchmark/benchmark.h>

#include <ctime>

#include "audio/speech_engine.h"
#include "core/account_session_store.h"
#include "platform/sim/audio.h"
#include "platform/sim/mac.h"
#include "platform/sim/virtual_time.h"
#include "standin/service.h"

namespace {

using namespace tavik;

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Setup {
  sim::Mac mac;
  std::shared_ptr<standin::Service> service = standin::Service::create({}).value();
  std::shared_ptr<SpeechEngine> engine;

  Setup() {
    mac.network().install(service);
    json::Json account = service->createAccount("bench@example.cn", "secret1");
    TavikAccountSessionStore::shared().save(
        {account["id"], "bench@example.cn", "email", account["token"], 1});
    mac.audio().setMicrophone(
        *platform::AudioFormat::make(platform::AudioCommonFormat::pcmFloat32, 48000, 1, false),
        {sim::SignalSegment::sine(220, 0.3)});
    SpeechEngine::Environment environment = SpeechEngine::Environment::defaults();
    environment.isPrimaryAccount = [] { return false; };
    TavikASRRelayClient::Environment relay;
    relay.endpoint = {"wss", "api.tavik.invalid"};
    environment.relayEnvironment = relay;
    engine = SpeechEngine::create(environment);
  }
};

void BM_CapturePathPerSecondOfAudio(benchmark::State& state) {
  Setup setup;
  setup.service->queueTranscript(*standin::Transcript::fromJSON("一二三四五六七八九十"));
  if (!setup.engine->startRecording({"Tavik"}, InputContext::empty(),
                                    TavikAccountSessionStore::shared().currentSession()))
    state.SkipWithError("start failed");
  sim::runFor(0.5);  // "ready" and the first buffers
  double cpu = 0;
  for (auto _ : state) {
    const double before = cpuSeconds();
    sim::runFor(1.0);
    cpu += cpuSeconds() - before;
  }
  setup.engine->cancelCapture();
  sim::runFor(0.1);
  state.counters["cpuMsPerAudioSecond"] =
      benchmark::Counter(cpu * 1000 / static_cast<double>(state.iterations()));
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / cpu);
}
BENCHMARK(BM_CapturePathPerSecondOfAudio)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_StopToFinalText(benchmark::State& state) {
  Setup setup;
  constexpr double kServerAnswerSeconds = 0.02;  // the stand-in answers "finish" with its final 20 ms later
  double totalMs = 0;
  for (auto _ : state) {
    setup.service->queueTranscript(*standin::Transcript::fromJSON("今天下午三点开会"));
    if (!setup.engine->startRecording({"Tavik"}, InputContext::empty(),
                                      TavikAccountSessionStore::shared().currentSession()))
      state.SkipWithError("start failed");
    sim::runFor(2.0);
    bool done = false;
    const double stoppedAt = sim::elapsed();
    double finishedAt = 0;
    setup.engine->stopRecording(InputContext::empty(), std::nullopt, 0, [&](const std::string&) {
      done = true;
      finishedAt = sim::elapsed();
    });
    while (!done) sim::runFor(0.001);
    totalMs += (finishedAt - stoppedAt - kServerAnswerSeconds) * 1000;
    sim::runFor(0.3);
  }
  state.counters["stopToFinalTextMs"] = benchmark::Counter(totalMs / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StopToFinalText)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
