// The service stand-in under load: concurrent clients on loopback, each signing in with its password, running
// a text task and fetching its history, over and over for a fixed time. Reports requests per second, latency
// percentiles (all requests and sign-in alone), failures and the process's resident memory at the start, a
// third of the way in, at its peak and at the end (a server that keeps something per request keeps growing
// after the first third).
//
// The stand-in runs in this process on a real loopback server with a state file in a temporary folder, as
// `tavik-standin --state` does. The clients are a small Asio/Beast HTTP client on two threads, one connection
// per request (the stand-in answers one request per connection).
//
//   bench_standin_load_bench [--duration=SECONDS] [--clients=N] [benchmark flags]
//
// The defaults (3 s, 200 clients) make a smoke run; the figures in the notes come from --duration=30.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "platform/files.h"
#include "platform/net/loopback_server.h"
#include "standin/service.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

double gDurationSeconds = 3;
int gClients = 200;
int gHistoryPerAccount = 20;
constexpr int kClientThreads = 2;
// A request that takes longer than this counts as failed (the client gives up on it).
constexpr auto kRequestTimeout = std::chrono::seconds(10);

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string textTaskBody() {
  tavik::json::Json body = {{"task", "dictation"},
                            {"rawTranscript", "  今天下午三点开会，记得带上周的数据。 "},
                            {"profile", "standard"},
                            {"postProcessMode", ""},
                            {"context", tavik::json::Json::array()},
                            {"dictionaryTerms", tavik::json::Json::array({"Tavik"})},
                            {"appContext", tavik::json::Json::object()},
                            {"audioContext", tavik::json::Json::object()},
                            {"modeMetadata", tavik::json::Json::object()},
                            {"clientMetadata", tavik::json::Json::object()},
                            {"inputBoxIdentifier", ""},
                            {"contextSchemaVersion", "tavik-cloud-v1"}};
  return tavik::json::encode(body);
}

tavik::json::Json historyRecord(int index) {
  return {{"id", "h" + std::to_string(index)},
          {"createdAtMs", 1767225600000 + index},
          {"rawText", "今天下午三点开会"},
          {"finalText", "今天下午三点开会。"},
          {"appName", "备忘录"},
          {"bundleIdentifier", "com.example.notes"},
          {"scene", "notes"},
          {"inputBoxIdentifier", "body"},
          {"mode", "dictation"},
          {"asrProvider", "standin"},
          {"refineProvider", "standin"},
          {"status", "ok"},
          {"recordingMs", 2000},
          {"stopToPasteMs", 300},
          {"refineMs", 120},
          {"totalMs", 2400},
          {"finalChars", 9}};
}

struct Results {
  std::mutex mutex;
  std::vector<double> allMs;
  std::vector<double> signInMs;
  int64_t failures = 0;

  void add(bool signIn, double ms, bool ok) {
    std::lock_guard lock(mutex);
    allMs.push_back(ms);
    if (signIn) signInMs.push_back(ms);
    if (!ok) ++failures;
  }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// One client: sign in, text task, history, again, until the deadline.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(asio::io_context& io, uint16_t port, std::string email, Clock::time_point deadline, Results& results)
      : io_(io), port_(port), email_(std::move(email)), deadline_(deadline), results_(results) {}

  void start() { next(); }

 private:
  enum class Step { signIn, textTask, history };

  void next() {
    if (Clock::now() >= deadline_) return;
    http::request<http::string_body> request;
    request.version(11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.set(http::field::connection, "close");
    switch (step_) {
      case Step::signIn:
        request.method(http::verb::post);
        request.target("/api/auth/email/login");
        request.set(http::field::content_type, "application/json");
        request.body() = tavik::json::encode({{"email", email_}, {"password", "secret-pw"}});
        break;
      case Step::textTask:
        request.method(http::verb::post);
        request.target("/api/v1/text/process");
        request.set(http::field::content_type, "application/json");
        request.set(http::field::authorization, "Bearer " + token_);
        request.body() = textTaskBody();
        break;
      case Step::history:
        request.method(http::verb::get);
        request.target("/api/v1/account/history/items?limit=50");
        request.set(http::field::authorization, "Bearer " + token_);
        break;
    }
    request.prepare_payload();
    request_ = std::move(request);
    started_ = Clock::now();
    stream_ = std::make_unique<beast::tcp_stream>(io_);
    stream_->expires_after(kRequestTimeout);
    stream_->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_),
                           [self = shared_from_this()](beast::error_code ec) {
                             if (ec) return self->finish(false);
                             http::async_write(*self->stream_, self->request_,
                                               [self](beast::error_code ec, size_t) {
                                                 if (ec) return self->finish(false);
                                                 self->read();
                                               });
                           });
  }

  void read() {
    response_ = {};
    buffer_.clear();
    http::async_read(*stream_, buffer_, response_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->finish(false);
      bool ok = self->response_.result_int() == 200;
      if (ok && self->step_ == Step::signIn) {
        auto answer = tavik::json::parseObject(self->response_.body());
        self->token_ = answer ? tavik::json::getString(*answer, "token").value_or("") : "";
        ok = !self->token_.empty();
      }
      self->finish(ok);
    });
  }

  void finish(bool ok) {
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    results_.add(step_ == Step::signIn, ms, ok);
    beast::error_code ignored;
    stream_->socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_->close();
    if (!ok || step_ == Step::history) {
      step_ = Step::signIn;
    } else {
      step_ = step_ == Step::signIn ? Step::textTask : Step::history;
    }
    next();
  }

  asio::io_context& io_;
  uint16_t port_;
  std::string email_;
  Clock::time_point deadline_;
  Results& results_;
  Step step_ = Step::signIn;
  std::string token_;
  std::unique_ptr<beast::tcp_stream> stream_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  beast::flat_buffer buffer_;
  Clock::time_point started_;
};

void BM_StandinLoad(benchmark::State& state) {
  auto folder = tavik::platform::files::makeTemporaryDirectory("standin-load").value();
  tavik::standin::Service::Options options;
  options.stateFile = folder / "state.json";
  auto service = tavik::standin::Service::create(options).value();
  auto server = std::move(tavik::platform::LoopbackServer::start(service, {}).value());

  std::vector<std::string> emails;
  auto setupBegin = Clock::now();
  for (int i = 0; i < gClients; ++i) {
    emails.push_back("load" + std::to_string(i) + "@tavik.invalid");
    std::string token = service->createAccount(emails.back(), "secret-pw")["token"];
    for (int h = 0; h < gHistoryPerAccount; ++h) {
      tavik::platform::ServiceRequest post;
      post.method = "POST";
      post.url = server->baseURL().resolving("/api/v1/account/history/items").value();
      post.headers.set("Content-Type", "application/json");
      post.headers.set("Authorization", "Bearer " + token);
      post.body = tavik::json::encode(historyRecord(h));
      service->handle(post);
    }
  }

  std::fprintf(stderr, "setup: %.1f s\n", std::chrono::duration<double>(Clock::now() - setupBegin).count());
  for (auto _ : state) {
    Results results;
    // Reserved up front, so that the client's own records do not show as growth.
    results.allMs.reserve(1 << 21);
    results.signInMs.reserve(1 << 20);
    asio::io_context io;
    double startMB = residentMegabytes();
    double peakMB = startMB;
    double thirdMB = startMB;  // a third of the way in: after warming up, before the long stretch
    auto begin = Clock::now();
    auto deadline =
        begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gDurationSeconds));
    for (const std::string& email : emails)
      std::make_shared<Client>(io, server->port(), email, deadline, results)->start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kClientThreads; ++t) threads.emplace_back([&io] { io.run(); });
    std::atomic<bool> running = true;
    std::thread sampler([&] {
      while (running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        peakMB = std::max(peakMB, residentMegabytes());
        if (Clock::now() < begin + (deadline - begin) / 3) thirdMB = residentMegabytes();
      }
    });
    for (auto& thread : threads) thread.join();
    running = false;
    sampler.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();

    state.counters["requests"] = static_cast<double>(results.allMs.size());
    state.counters["req_per_s"] = static_cast<double>(results.allMs.size()) / elapsed;
    state.counters["failures"] = static_cast<double>(results.failures);
    state.counters["p50_ms"] = percentile(results.allMs, 0.5);
    state.counters["p99_ms"] = percentile(results.allMs, 0.99);
    state.counters["signin_p50_ms"] = percentile(results.signInMs, 0.5);
    state.counters["signin_p99_ms"] = percentile(results.signInMs, 0.99);
    state.counters["rss_start_MB"] = startMB;
    state.counters["rss_third_MB"] = thirdMB;
    state.counters["rss_peak_MB"] = peakMB;
    state.counters["rss_end_MB"] = residentMegabytes();
  }
  server.reset();
  service.reset();
  auto stateSize = tavik::platform::files::size(folder / "state.json");
  state.counters["state_file_KB"] = stateSize ? static_cast<double>(*stateSize) / 1024.0 : 0;
  (void)tavik::platform::files::remove(folder);
}
BENCHMARK(BM_StandinLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

// Google Benchmark's main, after taking out this program's own flags.
int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--duration=", 11) == 0) {
      gDurationSeconds = std::max(0.1, std::atof(argv[i] + 11));
    } else if (i > 0 && std::strncmp(argv[i], "--history=", 10) == 0) {
      gHistoryPerAccount = std::max(0, std::atoi(argv[i] + 10));
    } else if (i > 0 && std::strncmp(argv[i], "--clients=", 10) == 0) {
      gClients = std::max(1, std::atoi(argv[i] + 10));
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
