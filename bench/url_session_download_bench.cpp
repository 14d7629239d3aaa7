// A download over real sockets: the URL session's download task fetching a 64 MB body from a loopback server
// and writing it to its temporary file (the path the self-update's disk image takes). Reports the throughput
// and the process's CPU time per download (the server's share included: both run in this process).
//
//   bench_url_session_download_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <future>
#include <memory>
#include <string>

#include "platform/net/loopback_server.h"
#include "platform/net/url_session.h"

namespace {

using namespace tavik::platform;

constexpr uint64_t kBodyBytes = 64ull * 1024 * 1024;

class ImageService : public ServiceHandler {
 public:
  ServiceReply handle(const ServiceRequest&) override {
    return ServiceReply::make(200, "application/octet-stream", body_);
  }
  SocketOpening openSocket(const ServiceRequest&) override { return {}; }

 private:
  const std::string body_ = std::string(kBodyBytes, 'x');
};

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Download64MB(benchmark::State& state) {
  auto server = LoopbackServer::start(std::make_shared<ImageService>(), LoopbackServer::Options{});
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  URLRequest request(server.value()->baseURL().resolving("/image.dmg").value(), 60);
  request.maxAnswerBytes = 2 * kBodyBytes;
  auto session = URLSession::make(URLSession::Configuration{});
  double cpu = 0;
  for (auto _ : state) {
    const double before = cpuSeconds();
    std::promise<bool> done;
    session
        ->downloadTask(request,
                       [&done](Expected<DownloadTaskResult> result) { done.set_value(result.hasValue()); })
        ->resume();
    if (!done.get_future().get()) state.SkipWithError("download failed");
    cpu += cpuSeconds() - before;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
  state.counters["cpu_s_per_download"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Download64MB)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
