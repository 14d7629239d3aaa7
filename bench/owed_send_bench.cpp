// What a launch signed in with uploads owed costs, on the real executor (the main loop on this thread, the data
// queue on its own) against the service stand-in over loopback HTTP: the account's owed file holds `owed`
// records (2,000 and 10,000), and the launch's owed send (`TavikDataStore::sendOwedUploads`) sends them all
// until the file is gone. Per round:
//   - the manual time: the longest the main thread was held, as a 1 ms heartbeat on the main queue sees it
//     (the longest gap between two beats, less the beat's period);
//   - main_cpu_us_per_record: the main thread's CPU time over the whole send, per record sent;
//   - client_cpu_us_per_record: the process's CPU time, less what the stand-in's handler took, per record
//     sent (the loopback server's socket threads stay in it, alike for any build).
// With 10,000 the round ends 3 s after the send began (the launch's hold falls in its first second; the
// stand-in's copy of one account grows slower to add to the longer it gets), and only the hold is told.
// Only what every build with an owed file has is used (the file written as lines of records, the owed send
// called as the launch calls it), so the same file measures an older commit side by side.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/log.h"
#include "core/record_json.h"
#include "platform/dispatch.h"
#include "platform/net/loopback_server.h"
#include "platform/sim/mac.h"
#include "standin/service.h"

namespace {

using namespace tavik;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The stand-in with the CPU time of every request it handles counted.
class TimedService final : public platform::ServiceHandler {
 public:
  explicit TimedService(std::shared_ptr<standin::Service> inner) : inner_(std::move(inner)) {}
  platform::ServiceReply handle(const platform::ServiceRequest& request) override {
    const double start = threadCpuSeconds();
    platform::ServiceReply reply = inner_->handle(request);
    cpu = cpu + (threadCpuSeconds() - start);
    return reply;
  }
  SocketOpening openSocket(const platform::ServiceRequest& request) override {
    return inner_->openSocket(request);
  }
  uint64_t maxBodyBytes(const std::string& method, const platform::URL& url) const override {
    return inner_->maxBodyBytes(method, url);
  }
  std::atomic<double> cpu{0};

 private:
  std::shared_ptr<standin::Service> inner_;
};

// A dictated turn's record as the history keeps it.
TavikHistoryEntry turnRecord(size_t n) {
  TavikHistoryEntry entry;
  entry.id = "0000" + std::to_string(n) + "-0A1B-4C5D-8E9F-0A1B2C3D4E5F";
  entry.createdAtMs = 1767225600000 + static_cast<int64_t>(n) * 60000;
  entry.rawText = "明天上午十点开会，讨论新版本的发布计划，请大家提前准备好各自负责部分的进度和问题。";
  entry.finalText = entry.rawText;
  entry.audioPath = "/home/me/Library/Application Support/Tavik/audio/" + entry.id + ".wav";
  entry.appName = "文本编辑";
  entry.bundleIdentifier = "org.gnome.TextEditor";
  entry.scene = "document";
  entry.mode = "dictation";
  entry.asrProvider = "voice-cloud";
  entry.refineProvider = "text-cloud";
  entry.status = "pasted";
  entry.recordingMs = 6200;
  entry.stopToPasteMs = 480;
  entry.refineMs = 310;
  entry.totalMs = 6700;
  entry.finalChars = static_cast<int64_t>(entry.finalText.size());
  return entry;
}

void BM_LaunchOwedSend(benchmark::State& state) {
  const size_t owed = static_cast<size_t>(state.range(0));
  const double bound = owed > 2000 ? 3 : 300;  // seconds a round may take
  sim::Mac mac(sim::MacOptions{.virtualTime = false});
  setPlainLogPathForTesting(mac.home().path() / "plain.log");
  standin::Service::Options options;
  options.passwordHashIterations = 1;
  std::shared_ptr<standin::Service> standin = standin::Service::create(std::move(options)).value();
  auto service = std::make_shared<TimedService>(standin);
  auto server = platform::LoopbackServer::start(service, {});
  if (!server) std::abort();
  TavikAccountSessionStore sessions;
  std::shared_ptr<TavikCloudClient> client = TavikCloudClient::make((*server)->baseURL());

  std::string lines;
  for (size_t i = 0; i < owed; ++i) lines += encodeRecord(turnRecord(i)).value() + "\n";

  double mainCpu = 0;
  double clientCpu = 0;
  int round = 0;
  for (auto _ : state) {
    // A fresh account each round: the stand-in's copy of the last one is not in the way.
    const std::string email = "owed" + std::to_string(++round) + "@tavik.invalid";
    json::Json account = standin->createAccount(email, "bench-secret");
    const TavikAccountSession session{account["id"], email, "email", account["token"], 1};
    sessions.save(session);
    // A store of its own each round, as a launch has: a send cut at the bound ends with it.
    auto store = TavikDataStore::make(client, sessions);
    const platform::Path file = TavikDataStore::profileFile(session.userID, kOwedUploadsFileName);
    if (!platform::files::createDirectories(file.parent_path()) ||
        !platform::files::atomicReplace(file, lines))
      std::abort();

    double longestGap = 0;
    double lastBeat = 0;
    bool sent = false;
    const double cpuStart = processCpuSeconds();
    const double serviceStart = service->cpu;
    double mainStart = 0;
    double mainEnd = 0;
    std::unique_ptr<platform::Timer> heartbeat;
    platform::DispatchQueue::main().async([&] {
      mainStart = threadCpuSeconds();
      const double began = wallSeconds();
      store->sendOwedUploads(session);
      heartbeat = platform::Timer::scheduledTimer(0.001, true, [&, began](platform::Timer& timer) {
        const double now = wallSeconds();
        longestGap = std::max(longestGap, now - lastBeat - 0.001);
        lastBeat = now;
        sent = !platform::files::exists(file);
        if (!sent && now - began < bound) return;
        mainEnd = threadCpuSeconds();
        timer.invalidate();
        platform::quitMainLoop();
      });
      // The send's own block before the first beat counts too.
      lastBeat = wallSeconds();
      longestGap = std::max(longestGap, lastBeat - began);
    });
    platform::runMainLoop();
    heartbeat.reset();
    store.reset();
    state.SetIterationTime(longestGap);
    if (bound < 300) continue;
    if (!sent) {
      state.SkipWithError("the owed records were not all taken within 300 s");
      break;
    }
    mainCpu += mainEnd - mainStart;
    clientCpu += processCpuSeconds() - cpuStart - (service->cpu - serviceStart);
  }
  const double records = static_cast<double>(owed) * static_cast<double>(state.iterations());
  if (bound >= 300) {
    state.counters["main_cpu_us_per_record"] = mainCpu * 1e6 / records;
    state.counters["client_cpu_us_per_record"] = clientCpu * 1e6 / records;
  }
  server->reset();
  setPlainLogPathForTesting({});
}
BENCHMARK(BM_LaunchOwedSend)
    ->ArgName("owed")
    ->Arg(2000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
