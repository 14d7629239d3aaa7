// URL loading over real sockets against a loopback server: HTTP and HTTPS data, streamed and download tasks,
// drops, time-outs, cancel, certificate checks and WebSocket tasks. Nothing here measures time: waits end
// when the awaited thing has happened, with a generous limit only so that a broken build fails instead of
// hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "base/json.h"
#include "platform/files.h"
#include "platform/net/loopback_server.h"
#include "platform/net/service_limits.h"
#include "platform/net/url_session.h"
#include "support/answer_bounds.h"
#include "support/echo_service.h"
#include "support/raw_connection.h"
#include "support/test_data.h"

namespace tavik {
namespace {

using platform::DataTaskResult;
using platform::Error;
using platform::Expected;
using platform::LoopbackServer;
using platform::URL;
using platform::URLRequest;
using platform::URLSession;
using platform::WebSocketMessage;
namespace URLError = platform::URLError;

constexpr auto kGenerous = std::chrono::seconds(60);

template <typename T>
T await(std::future<T>& future) {
  if (future.wait_for(kGenerous) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within a minute";
    std::abort();
  }
  return future.get();
}

class NetTransportTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::EchoService> service_ = std::make_shared<testing::EchoService>();

  std::unique_ptr<LoopbackServer> startServer(LoopbackServer::Options options = {}) {
    auto server = LoopbackServer::start(service_, options);
    EXPECT_TRUE(server) << (server ? "" : server.error().message);
    return server ? std::move(server.value()) : nullptr;
  }

  static URLRequest request(const URL& base, const std::string& reference, double timeout = 30) {
    return URLRequest(base.resolving(reference).value(), timeout);
  }

  static Expected<DataTaskResult> load(URLRequest req) {
    auto promise = std::make_shared<std::promise<Expected<DataTaskResult>>>();
    auto future = promise->get_future();
    URLSession::shared()
        ->dataTask(std::move(req), [promise](Expected<DataTaskResult> r) { promise->set_value(r); })
        ->resume();
    return await(future);
  }

  static std::optional<int> errorCode(const Expected<DataTaskResult>& result) {
    return result ? std::nullopt : std::optional(result.error().code);
  }
};

// Collects a streamed task's calls; `done` is fulfilled by the completion.
struct StreamRecorder : platform::URLSessionDataDelegate {
  std::vector<std::string> calls;
  std::string data;
  std::promise<std::optional<Error>> done;

  void didReceiveResponse(platform::URLSessionDataTask&, const platform::URLResponse& response) override {
    calls.push_back("response " + std::to_string(response.statusCode));
  }
  void didReceiveData(platform::URLSessionDataTask&, std::string_view piece) override {
    if (calls.empty() || calls.back() != "data") calls.push_back("data");
    data += piece;
  }
  void didComplete(platform::URLSessionDataTask&, const std::optional<Error>& error) override {
    calls.push_back("complete");
    done.set_value(error);
  }
};

TEST_F(NetTransportTest, DataTaskRoundTripOverLoopback) {
  auto server = startServer();
  URLRequest req = request(server->baseURL(), "/echo?limit=500");
  req.httpMethod = "POST";
  req.headers.set("Content-Type", "application/json");
  req.headers.set("Authorization", "Bearer abc");
  req.httpBody = "{\"term\":\"Tavik\"}";
  Expected<DataTaskResult> result = load(req);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->response.statusCode, 200);
  auto echoed = json::parse(result->body).value();
  EXPECT_EQ(echoed["method"], "POST");
  EXPECT_EQ(echoed["path"], "/echo");
  EXPECT_EQ(echoed["query"], "limit=500");
  EXPECT_EQ(echoed["headers"]["authorization"], "Bearer abc");
  EXPECT_EQ(echoed["headers"]["host"], "127.0.0.1:" + std::to_string(server->port()));
  EXPECT_EQ(echoed["body"], "{\"term\":\"Tavik\"}");

  Expected<DataTaskResult> missing = load(request(server->baseURL(), "/status/404"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->response.statusCode, 404);
  EXPECT_EQ(missing->body, "status 404");
}

TEST_F(NetTransportTest, StreamedTaskDeliversResponseThenDataThenOneCompletion) {
  auto server = startServer();
  auto recorder = std::make_shared<StreamRecorder>();
  auto done = recorder->done.get_future();
  URLSession::shared()->dataTask(request(server->baseURL(), "/parts?n=4&delay=0.02"), recorder)->resume();
  EXPECT_EQ(await(done), std::nullopt);
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"response 200", "data", "complete"}));
  EXPECT_EQ(recorder->data, "part0\npart1\npart2\npart3\n");
}

TEST_F(NetTransportTest, DropsTimeOutsAndCancel) {
  auto server = startServer();
  EXPECT_EQ(errorCode(load(request(server->baseURL(), "/drop-head"))), URLError::networkConnectionLost);
  EXPECT_EQ(errorCode(load(request(server->baseURL(), "/slow?delay=600", 0.3))), URLError::timedOut);

  auto recorder = std::make_shared<StreamRecorder>();
  auto done = recorder->done.get_future();
  URLSession::shared()->dataTask(request(server->baseURL(), "/drop-body"), recorder)->resume();
  std::optional<Error> error = await(done);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, URLError::networkConnectionLost);
  EXPECT_EQ(recorder->data, "01234");

  auto cancelled = std::make_shared<std::promise<Expected<DataTaskResult>>>();
  auto cancelledFuture = cancelled->get_future();
  auto task =
      URLSession::shared()->dataTask(request(server->baseURL(), "/slow?delay=600"),
                                     [cancelled](Expected<DataTaskResult> r) { cancelled->set_value(r); });
  task->resume();
  task->cancel();
  EXPECT_EQ(errorCode(await(cancelledFuture)), URLError::cancelled);
}

TEST_F(NetTransportTest, ARefusedConnectionAndAPlainHTTPHostElsewhereFail) {
  uint16_t closedPort = 0;
  {
    auto server = startServer();
    closedPort = server->port();
  }
  EXPECT_EQ(
      errorCode(load(URLRequest(URL::parse("http://127.0.0.1:" + std::to_string(closedPort) + "/").value()))),
      URLError::cannotConnectToHost);
  EXPECT_EQ(errorCode(load(URLRequest(URL::parse("http://example.invalid/").value()))),
            URLError::appTransportSecurityRequiresSecureConnection);
}

TEST_F(NetTransportTest, DownloadWritesTheWholeBodyToATemporaryFile) {
  auto server = startServer();
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  URLSession::shared()
      ->downloadTask(request(server->baseURL(), "/bytes?n=1000000"),
                     [promise](Expected<platform::DownloadTaskResult> result) {
                       promise->set_value(result
                                              ? platform::files::readAll(result->location).valueOr("missing")
                                              : result.error().message);
                     })
      ->resume();
  EXPECT_TRUE(await(future) == testing::patternBytes(1000000));
}

// A download whose disk is slower than the network: the bytes read and not yet in the file stay within
// `AnswerLimits::downloadUnwrittenBytes` (the client stops reading while the writer is behind, the server's
// sending stops with it), the file is whole when the writer catches up; and a disk that never does ends the
// download at its deadline with nothing left of the temporary file.
class SlowDiskNetTest : public NetTransportTest {
 protected:
  void SetUp() override { platform::resetDownloadUnwrittenPeakForTesting(); }
  void TearDown() override { platform::setDownloadWriteDelayForTesting(0); }

  // Reads and writes of 16 KB at most, and the pause lands a read or two late.
  static constexpr uint64_t kHeldAtMost = platform::AnswerLimits::downloadUnwrittenBytes + 64 * 1024;
  static constexpr uint64_t kBodyBytes = 10 * 1024 * 1024;

  static std::vector<std::string> temporaries() {
    std::vector<std::string> found;
    const std::string prefix = "tavik-download-" + std::to_string(::getpid()) + "-";
    std::error_code code;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), code))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
    return found;
  }

  // Descriptors of this process still open on a download's temporary file: one left open after the file was
  // removed keeps its blocks taken until the process ends (a failed update's image, each time it is tried).
  static std::vector<std::string> openTemporaries() {
    std::vector<std::string> found;
    const std::string prefix = "tavik-download-" + std::to_string(::getpid()) + "-";
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", code)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), code).string();
      if (target.find(prefix) != std::string::npos) found.push_back(target);
    }
    return found;
  }

  URLRequest bodyRequest(const URL& base) {
    URLRequest download = request(base, "/bytes?n=" + std::to_string(kBodyBytes));
    download.maxAnswerBytes = 2 * kBodyBytes;
    return download;
  }
};

TEST_F(SlowDiskNetTest, ReadingWaitsForTheWriterAndTheFileIsWhole) {
  auto server = startServer();
  platform::setDownloadWriteDelayForTesting(0.0002);
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  URLSession::shared()
      ->downloadTask(bodyRequest(server->baseURL()),
                     [promise](Expected<platform::DownloadTaskResult> result) {
                       promise->set_value(result
                                              ? platform::files::readAll(result->location).valueOr("missing")
                                              : result.error().message);
                     })
      ->resume();
  const std::string body = await(future);
  EXPECT_EQ(body.size(), kBodyBytes);
  EXPECT_TRUE(body == testing::patternBytes(kBodyBytes));
  EXPECT_LE(platform::downloadUnwrittenPeakForTesting(), kHeldAtMost);
}

// Both ways a disk can fall behind for good: with the reader held back (a body over the bound), and with the
// whole body read, the exchange over and the file still being written (a body within it).
TEST_F(SlowDiskNetTest, ADiskThatNeverCatchesUpEndsAtTheDeadlineAndLeavesNoFile) {
  auto server = startServer();
  platform::setDownloadWriteDelayForTesting(0.2);
  for (const uint64_t bytes : {kBodyBytes, platform::AnswerLimits::downloadUnwrittenBytes / 2}) {
    SCOPED_TRACE(bytes);
    platform::resetDownloadUnwrittenPeakForTesting();
    URLRequest download = request(server->baseURL(), "/bytes?n=" + std::to_string(bytes));
    download.maxAnswerBytes = 2 * kBodyBytes;
    download.deadlineInterval = 1;
    auto promise = std::make_shared<std::promise<std::optional<Error>>>();
    auto future = promise->get_future();
    URLSession::shared()
        ->downloadTask(download,
                       [promise](Expected<platform::DownloadTaskResult> result) {
                         promise->set_value(result ? std::nullopt : std::optional(result.error()));
                       })
        ->resume();
    const std::optional<Error> error = await(future);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, URLError::timedOut) << error->message;
    EXPECT_LE(platform::downloadUnwrittenPeakForTesting(), kHeldAtMost);
    // Removed once the completion has returned, on the session's queue.
    for (int i = 0; i < 100 && !temporaries().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(openTemporaries(), std::vector<std::string>{});
  }
}

// A download ended while its reading waits for the writer (the task cancelled, its session invalidated):
// one completion, "cancelled", nothing more; the temporary file removed; and the connection let go, so that a
// server that takes one connection at a time answers the next request instead of refusing it.
TEST_F(SlowDiskNetTest, EndedWhileReadingWaitsItCompletesOnceAndLetsGoOfFileAndConnection) {
  LoopbackServer::Options options;
  options.maxConnections = 1;
  auto server = startServer(options);
  platform::setDownloadWriteDelayForTesting(0.005);
  for (const bool invalidate : {false, true}) {
    SCOPED_TRACE(invalidate ? "session invalidated" : "task cancelled");
    platform::resetDownloadUnwrittenPeakForTesting();
    auto session = URLSession::make(URLSession::Configuration{});
    auto completions = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<std::optional<Error>>>();
    auto future = promise->get_future();
    auto task =
        session->downloadTask(bodyRequest(server->baseURL()),
                              [promise, completions](Expected<platform::DownloadTaskResult> result) {
                                if (++*completions == 1)
                                  promise->set_value(result ? std::nullopt : std::optional(result.error()));
                              });
    task->resume();
    for (int i = 0; i < 6000 && platform::downloadUnwrittenPeakForTesting() <=
                                    platform::AnswerLimits::downloadUnwrittenBytes;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(platform::downloadUnwrittenPeakForTesting(), platform::AnswerLimits::downloadUnwrittenBytes);
    invalidate ? session->invalidateAndCancel() : task->cancel();
    const std::optional<Error> error = await(future);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, URLError::cancelled);
    session->delegateQueue().sync([] {});
    EXPECT_EQ(*completions, 1);
    for (int i = 0; i < 100 && !temporaries().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(openTemporaries(), std::vector<std::string>{});
    Expected<DataTaskResult> next = load(request(server->baseURL(), "/status/204"));
    for (int i = 0; i < 100 && next && next->response.statusCode == 503; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      next = load(request(server->baseURL(), "/status/204"));
    }
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->response.statusCode, 204);
  }
}

// Bodies that end where the reading is told to wait (the last read crossing the bound): whole, and one
// completion each, the resume that comes after the network's end doing nothing.
TEST_F(SlowDiskNetTest, ABodyEndingAtTheBoundIsWholeAndCompletesOnce) {
  auto server = startServer();
  platform::setDownloadWriteDelayForTesting(0.00005);
  constexpr uint64_t kBound = platform::AnswerLimits::downloadUnwrittenBytes;
  for (const uint64_t bytes : {kBound, kBound + 1, kBound + 512, kBound + 65536}) {
    SCOPED_TRACE(bytes);
    auto completions = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    URLRequest download = request(server->baseURL(), "/bytes?n=" + std::to_string(bytes));
    download.maxAnswerBytes = 2 * kBodyBytes;
    URLSession::shared()
        ->downloadTask(
            download,
            [promise, completions](Expected<platform::DownloadTaskResult> result) {
              if (++*completions > 1) return;
              promise->set_value(result ? platform::files::readAll(result->location).valueOr("missing")
                                        : result.error().message);
            })
        ->resume();
    const std::string body = await(future);
    EXPECT_EQ(body.size(), bytes);
    EXPECT_TRUE(body == testing::patternBytes(bytes));
    URLSession::shared()->delegateQueue().sync([] {});
    EXPECT_EQ(*completions, 1);
  }
}

// A wait for the writer longer than the request's idle time-out is not the server's silence: the download
// goes on (its deadline still bounds it); a server that itself gives up on a client that does not take its
// bytes (its write time-out) ends it as a lost connection, with nothing left of the file.
TEST_F(SlowDiskNetTest, AWaitForTheWriterIsNoIdleTimeOutButTheServersDropEndsIt) {
  // The client reads in pieces of 16 KB at most: at 4 ms a piece the writer takes half a second to catch up to
  // half the bound. The first body's head goes out at once (its pieces are made as they are sent: the short
  // idle time-out is not spent waiting for the server to make it); the dropped body is larger than the
  // socket's buffers can hold.
  struct Case {
    double serverWriteTimeout;
    uint64_t bytes;
    double writeDelay;
    double idleTimeout;
  };
  constexpr uint64_t kPiece = 16384;
  for (const Case& c : {Case{30, 384 * kPiece, 0.004, 0.3}, Case{0.3, 48ull << 20, 0.001, 10}}) {
    SCOPED_TRACE(c.serverWriteTimeout);
    platform::setDownloadWriteDelayForTesting(c.writeDelay);
    const uint64_t kBytes = c.bytes;
    const double serverWriteTimeout = c.serverWriteTimeout;
    LoopbackServer::Options options;
    options.writeTimeout = serverWriteTimeout;
    auto server = startServer(options);
    const bool dropped = serverWriteTimeout < 1;
    const std::string path =
        dropped ? "/bytes?n=" + std::to_string(kBytes)
                : "/endless?piece=" + std::to_string(kPiece) + "&announce=" + std::to_string(kBytes);
    URLRequest download = request(server->baseURL(), path, c.idleTimeout);
    download.maxAnswerBytes = 2 * kBytes;
    download.deadlineInterval = 50;
    auto promise = std::make_shared<std::promise<Expected<std::string>>>();
    auto future = promise->get_future();
    URLSession::shared()
        ->downloadTask(download,
                       [promise](Expected<platform::DownloadTaskResult> result) {
                         if (!result) return promise->set_value(result.error());
                         promise->set_value(platform::files::readAll(result->location).valueOr("missing"));
                       })
        ->resume();
    const Expected<std::string> body = await(future);
    if (!dropped) {
      ASSERT_TRUE(body) << body.error().message;
      std::string whole;
      for (uint64_t i = 0; i < kBytes / kPiece; ++i) whole += testing::patternBytes(kPiece);
      EXPECT_TRUE(*body == whole);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().code, URLError::networkConnectionLost) << body.error().message;
    }
    for (int i = 0; i < 100 && !temporaries().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(openTemporaries(), std::vector<std::string>{});
  }
}

// The same table as in virtual time (url_session_sim_test.cpp), over real sockets: the Beast client hands the
// body on in pieces and the URL session ends an endless one at the request's bound, refuses a head announcing
// more, and ends a trickle (a piece every half second, the time-out 2 s) at its deadline, 4 s.
class AnswerBoundsNetTest : public NetTransportTest,
                            public ::testing::WithParamInterface<testing::AnswerBoundCase> {};

TEST_P(AnswerBoundsNetTest, EveryTaskEndsAnAnswerPastItsSizeOrItsDeadline) {
  const testing::AnswerBoundCase c = GetParam();
  auto server = startServer();
  auto promise = std::make_shared<std::promise<testing::AnswerBoundOutcome>>();
  auto future = promise->get_future();
  testing::startAnswerBoundTask(URLSession::shared(), c.task,
                                testing::answerBoundRequest(server->baseURL(), c, 2, 0, 0.5),
                                [promise](testing::AnswerBoundOutcome ended) { promise->set_value(ended); });
  const testing::AnswerBoundOutcome outcome = await(future);
  ASSERT_TRUE(outcome.error);
  EXPECT_LE(outcome.delivered, testing::kCaseAnswerBytes);
  switch (c.answer) {
    case testing::UnboundedAnswer::endless:
      EXPECT_EQ(outcome.error->code, URLError::dataLengthExceedsMaximum) << outcome.error->message;
      break;
    case testing::UnboundedAnswer::announcedTooLarge:
      EXPECT_EQ(outcome.error->code, URLError::dataLengthExceedsMaximum) << outcome.error->message;
      EXPECT_FALSE(outcome.sawResponse);
      break;
    case testing::UnboundedAnswer::trickle:
      EXPECT_EQ(outcome.error->code, URLError::timedOut);
      EXPECT_EQ(outcome.error->message, "服务在 4 秒内没有答完，已停止等待。");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTaskKindEveryAnswer, AnswerBoundsNetTest,
                         ::testing::ValuesIn(testing::answerBoundCases()));

// The bytes that frame an answer, not its body, without end: a head line, a chunk's size line (its extensions),
// the trailer after the last chunk. The body count never sees them, so the reader's buffer must hold them to
// a bound of its own: the task ends at once, neither at its deadline nor when the other side stops (a server
// of this test, which sends at most 64 MB and then closes).
struct EndlessFraming {
  const char* name;
  std::string head;    // after the status line
  std::string filler;  // sent again and again
  friend void PrintTo(const EndlessFraming& framing, std::ostream* out) { *out << framing.name; }
};

class EndlessFramingNetTest : public NetTransportTest,
                              public ::testing::WithParamInterface<EndlessFraming> {};

TEST_P(EndlessFramingNetTest, EndsTheTaskBeforeItsDeadline) {
  constexpr uint64_t kServerSendsAtMost = 64ull << 20;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::atomic<uint64_t> sent{0};
  std::thread server([&, framing = GetParam()] {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    char request[4096];
    (void)::recv(client, request, sizeof request, 0);
    const std::string head = "HTTP/1.1 200 OK\r\n" + framing.head;
    bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    const std::string filler(framing.filler);
    while (open && sent < kServerSendsAtMost) {
      open = ::send(client, filler.data(), filler.size(), MSG_NOSIGNAL) > 0;
      sent += filler.size();
    }
    ::close(client);
  });
  URLRequest req(URL::parse("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/").value(), 5);
  req.deadlineInterval = 20;
  const auto started = std::chrono::steady_clock::now();
  const Expected<DataTaskResult> result = load(req);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  server.join();
  ::close(listener);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, URLError::badServerResponse) << result.error().message;
  EXPECT_LT(sent, kServerSendsAtMost) << "the client read on";
  EXPECT_LT(seconds, 5.0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFrame, EndlessFramingNetTest,
    ::testing::Values(
        EndlessFraming{"headLine", "X-Long: ", std::string(65536, 'a')},
        EndlessFraming{"chunkExtension", "Transfer-Encoding: chunked\r\n\r\n1;a=", std::string(65536, 'b')},
        EndlessFraming{"chunkSizeDigits", "Transfer-Encoding: chunked\r\n\r\n", std::string(65536, '0')},
        EndlessFraming{"trailer", "Transfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nX-Trailer: ",
                       std::string(65536, 'c')}),
    [](const ::testing::TestParamInfo<EndlessFraming>& info) { return std::string(info.param.name); });

class TLSTest : public NetTransportTest {
 protected:
  void TearDown() override { platform::setAdditionalTrustedCertificatesForTesting(std::nullopt); }

  std::unique_ptr<LoopbackServer> startTLSServer(const std::string& name) {
    LoopbackServer::Options options;
    options.certificateChainFile = testing::testDataPath("platform/tls/" + name + ".pem");
    options.privateKeyFile = testing::testDataPath("platform/tls/" + name + ".key");
    return startServer(options);
  }

  static void trustTestAuthority() {
    platform::setAdditionalTrustedCertificatesForTesting(
        platform::files::readAll(testing::testDataPath("platform/tls/ca.pem")).value());
  }
};

TEST_F(TLSTest, HTTPSVerifiesTheChainAndTheHostName) {
  auto server = startTLSServer("server");
  std::string port = std::to_string(server->port());
  URLRequest byName(URL::parse("https://localhost:" + port + "/echo").value());
  URLRequest byAddress(URL::parse("https://127.0.0.1:" + port + "/echo").value());

  EXPECT_EQ(errorCode(load(byName)), URLError::serverCertificateHasUnknownRoot)
      << "not trusted by the system";
  trustTestAuthority();
  for (const URLRequest& req : {byName, byAddress}) {
    Expected<DataTaskResult> result = load(req);
    ASSERT_TRUE(result) << req.url.string() << ": " << result.error().message;
    EXPECT_EQ(result->response.statusCode, 200);
  }

  auto impostor = startTLSServer("other");
  URLRequest wrongHost(URL::parse("https://localhost:" + std::to_string(impostor->port()) + "/echo").value());
  EXPECT_EQ(errorCode(load(wrongHost)), URLError::serverCertificateUntrusted);
}

class WebSocketNetTest : public TLSTest {
 protected:
  // Receives until `count` messages arrived or the connection failed; returns what came, errors as "error
  // <code>".
  static std::vector<std::string> receive(platform::URLSessionWebSocketTask& socket, size_t count) {
    struct State {
      std::mutex mutex;
      std::condition_variable changed;
      std::vector<std::string> got;
      bool ended = false;
    };
    auto state = std::make_shared<State>();
    auto nextPtr = std::make_shared<std::function<void()>>();
    *nextPtr = [&socket, state, count, nextPtr] {
      socket.receive([state, count, nextPtr](Expected<WebSocketMessage> message) {
        std::lock_guard lock(state->mutex);
        if (!message) {
          state->got.push_back("error " + std::to_string(message.error().code));
          state->ended = true;
        } else {
          state->got.push_back((message->type == WebSocketMessage::Type::string ? "text " : "binary ") +
                               message->content);
          if (state->got.size() >= count) state->ended = true;
        }
        state->changed.notify_all();
        if (!state->ended) (*nextPtr)();
      });
    };
    (*nextPtr)();
    std::unique_lock lock(state->mutex);
    if (!state->changed.wait_for(lock, kGenerous, [&] { return state->ended; }))
      ADD_FAILURE() << "no messages";
    *nextPtr = nullptr;
    return state->got;
  }
};

// Beast keeps a message whole before handing it on: it is held to the request's bound plus one byte, and a
// message over the bound ends the task with the size refusal, however much larger it is.
TEST_F(WebSocketNetTest, AnIncomingMessageOverTheRequestsBoundEndsTheTask) {
  auto server = startServer();
  for (size_t size : {1025ul, 4096ul * 1024}) {
    URLRequest req(URL::parse("ws://127.0.0.1:" + std::to_string(server->port()) + "/ws").value(), 15);
    req.maxAnswerBytes = 1024;
    auto socket = URLSession::shared()->webSocketTask(req);
    socket->resume();
    socket->send(WebSocketMessage::text("big:1024"), [](std::optional<Error>) {});
    socket->send(WebSocketMessage::text("big:" + std::to_string(size)), [](std::optional<Error>) {});
    const std::vector<std::string> got = receive(*socket, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "text hello");
    EXPECT_EQ(got[1], "text " + testing::patternBytes(1024));
    EXPECT_EQ(got[2], "error " + std::to_string(URLError::dataLengthExceedsMaximum)) << size;
  }
}

// The messages the app has not yet taken wait in the task, whatever their number: a relay that sends without
// end while the app is busy with the last one (or idles between turns) holds them to the request's bound
// together, and ends the task past it, instead of holding them all (1,024 messages of 1 KB, the bound 64 KB).
TEST_F(WebSocketNetTest, MessagesNotYetTakenAreHeldToTheBoundTogether) {
  auto server = startServer();
  URLRequest req(URL::parse("ws://127.0.0.1:" + std::to_string(server->port()) + "/ws").value(), 15);
  req.maxAnswerBytes = 64 * 1024;
  auto socket = URLSession::shared()->webSocketTask(req);
  socket->resume();
  socket->send(WebSocketMessage::text("flood:1024"), [](std::optional<Error>) {});
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (socket->state() != platform::URLSessionTask::State::completed &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(socket->state(), platform::URLSessionTask::State::completed) << "the task kept every message";
  const std::vector<std::string> got = receive(*socket, 2000);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "error " + std::to_string(URLError::dataLengthExceedsMaximum));
  size_t held = 0;
  for (size_t i = 0; i + 1 < got.size(); ++i) held += got[i].size() - 5;  // "text "
  EXPECT_LE(held, req.maxAnswerBytes);
}

TEST_F(WebSocketNetTest, MessagesGoBothWaysInOrderAndTheClientClosesWithItsCode) {
  auto server = startServer();
  URL url = URL::parse("ws://127.0.0.1:" + std::to_string(server->port()) + "/ws?hotword_id=a%2Bb").value();
  URLRequest req(url, 15);
  req.headers.set("Authorization", "Bearer abc");
  auto socket = URLSession::shared()->webSocketTask(req);
  std::promise<void> written;
  socket->send(WebSocketMessage::text("start.config"), [](std::optional<Error>) {});
  socket->resume();
  socket->send(WebSocketMessage::binary(std::string(6400, '\x01')), [](std::optional<Error>) {});
  socket->send(WebSocketMessage::text("finish"), [&](std::optional<Error> e) {
    EXPECT_EQ(e, std::nullopt);
    written.set_value();
  });
  EXPECT_EQ(receive(*socket, 4),
            (std::vector<std::string>{"text hello", "text start.config",
                                      "binary " + std::string(6400, '\x01'), "text finish"}));
  auto writtenFuture = written.get_future();
  await(writtenFuture);
  socket->cancel(platform::WebSocketCloseCode::goingAway);
  auto closed = std::async(std::launch::async, [&] {
    while (service_->socketsClosed() == 0) std::this_thread::yield();
  });
  await(closed);
  EXPECT_EQ(service_->socketMessages().size(), 3u);
}

TEST_F(WebSocketNetTest, ServerCloseEndsReceivingAndSecureSocketsWork) {
  trustTestAuthority();
  auto server = startTLSServer("server");
  auto socket = URLSession::shared()->webSocketTask(
      URLRequest(URL::parse("wss://localhost:" + std::to_string(server->port()) + "/ws").value(), 15));
  socket->resume();
  socket->send(WebSocketMessage::text("close:4000"), [](std::optional<Error>) {});
  EXPECT_EQ(receive(*socket, 5), (std::vector<std::string>{"text hello", "error -1005"}));

  auto refused = URLSession::shared()->webSocketTask(
      URLRequest(URL::parse("wss://localhost:" + std::to_string(server->port()) + "/other").value(), 15));
  refused->resume();
  EXPECT_EQ(receive(*refused, 1), (std::vector<std::string>{"error -1011"}));
  EXPECT_EQ(refused->responseStatusCode(), 403) << "the refusal's status stays readable on the task";
  EXPECT_EQ(socket->responseStatusCode(), std::nullopt) << "an accepted opening has no answer of its own";
}

// The head the client measures is the head its transports write, or more: a request measured at exactly the
// service's limit is served over real sockets, HTTP and WebSocket alike; one byte more never leaves. The server
// counts the whole head, request line to the empty line: 8,192 bytes pass, 8,193 are answered 431.
TEST_F(WebSocketNetTest, AHeadAtTheServicesLimitIsServedAndTheServerCountsTheWholeHead) {
  constexpr size_t kLimit = platform::ServiceLimits::maxHeadBytes;
  auto server = startServer();
  const std::string base = "127.0.0.1:" + std::to_string(server->port());
  auto padded = [](URLRequest req, size_t bytes, bool webSocket) {
    req.headers.set("Authorization", "Bearer abc");
    req.headers.set("X-Padding", "");
    req.headers.set("X-Padding", std::string(bytes - platform::requestHeadBytes(req, webSocket), 'p'));
    return req;
  };
  URLRequest post(URL::parse("http://" + base + "/echo?q=1").value(), 15);
  post.httpMethod = "POST";
  post.httpBody = "{}";
  Expected<DataTaskResult> atLimit = load(padded(post, kLimit, false));
  ASSERT_TRUE(atLimit) << atLimit.error().message;
  EXPECT_EQ(atLimit->response.statusCode, 200);
  EXPECT_EQ(errorCode(load(padded(post, kLimit + 1, false))), platform::URLError::dataLengthExceedsMaximum);

  auto socket = URLSession::shared()->webSocketTask(
      padded(URLRequest(URL::parse("ws://" + base + "/ws?hotwords=a").value(), 15), kLimit, true));
  socket->resume();
  EXPECT_EQ(receive(*socket, 1), (std::vector<std::string>{"text hello"}));
  socket->cancel(platform::WebSocketCloseCode::goingAway);
  auto over = URLSession::shared()->webSocketTask(
      padded(URLRequest(URL::parse("ws://" + base + "/ws?hotwords=a").value(), 15), kLimit + 1, true));
  over->resume();
  EXPECT_EQ(
      receive(*over, 1),
      (std::vector<std::string>{"error " + std::to_string(platform::URLError::dataLengthExceedsMaximum)}));

  for (size_t bytes : {kLimit - 1, kLimit, kLimit + 1, kLimit + 2, kLimit + 100}) {
    SCOPED_TRACE(bytes);
    platform::resetDownloadUnwrittenPeakForTesting();
    const std::string start = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
    const std::string head = start + std::string(bytes - start.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(head.size(), bytes);
    testing::RawConnection connection(server->port());
    connection.send(head);
    const std::string answer = connection.readToEnd();
    EXPECT_EQ(answer.substr(0, 12), bytes <= kLimit ? "HTTP/1.1 200" : "HTTP/1.1 431")
        << answer.substr(0, 200);
  }
}

// As in the in-process network: a socket the client closes with a code gives its connection back, so more
// sockets than the service's connection limit, one after another, are all opened.
TEST_F(WebSocketNetTest, SocketsTheClientClosesGiveTheirConnectionBack) {
  auto server = startServer();
  const URL url = URL::parse("ws://127.0.0.1:" + std::to_string(server->port()) + "/ws").value();
  for (size_t i = 0; i < platform::ServiceLimits::maxConnections + 8; ++i) {
    auto socket = URLSession::shared()->webSocketTask(URLRequest(url, 15));
    socket->resume();
    ASSERT_EQ(receive(*socket, 1), (std::vector<std::string>{"text hello"})) << "socket " << i;
    socket->cancel(platform::WebSocketCloseCode::normalClosure);
  }
}

}  // namespace
}  // namespace tavik
