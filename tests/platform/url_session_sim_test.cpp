// URL loading through the simulated network, in virtual time: completions, streaming order, time-outs,
// cancel, drops, the plain-http rule, downloads, WebSocket tasks, the service's limits and the bounds on what
// the client takes of an answer.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/net/net_internal.h"
#include "platform/net/service_limits.h"
#include "platform/net/url_session.h"
#include "support/answer_bounds.h"
#include "support/echo_service.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

using platform::DataTaskResult;
using platform::Error;
using platform::Expected;
using platform::URL;
using platform::URLRequest;
using platform::URLSession;
using platform::WebSocketMessage;
namespace URLError = platform::URLError;

URLRequest request(const std::string& url, double timeout = 60) {
  std::optional<URL> parsed = URL::parse(url);
  EXPECT_TRUE(parsed) << url;
  return URLRequest(parsed.value_or(URL()), timeout);
}

class SimTransportTest : public testing::SimMacTest {
 protected:
  SimTransportTest() { mac.network().install(service_); }

  std::shared_ptr<testing::EchoService> service_ = std::make_shared<testing::EchoService>();

  // Runs a data task to its end; fails the test unless exactly one completion ran.
  Expected<DataTaskResult> load(URLRequest req, std::shared_ptr<URLSession> session = URLSession::shared()) {
    std::vector<Expected<DataTaskResult>> results;
    session->dataTask(std::move(req), [&](Expected<DataTaskResult> result) { results.push_back(result); })
        ->resume();
    sim::runUntilIdle();
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? Expected<DataTaskResult>(Error{"test", 0, "no completion"}) : results.front();
  }
};

// Records every delegate call in order with its virtual time.
struct RecordingDelegate : platform::URLSessionDataDelegate {
  std::vector<std::string> calls;
  std::vector<double> times;
  std::optional<Error> error;
  int completions = 0;

  void didReceiveResponse(platform::URLSessionDataTask&, const platform::URLResponse& response) override {
    calls.push_back("response " + std::to_string(response.statusCode));
    times.push_back(sim::elapsed());
  }
  void didReceiveData(platform::URLSessionDataTask&, std::string_view data) override {
    calls.push_back("data " + std::string(data));
    times.push_back(sim::elapsed());
  }
  void didComplete(platform::URLSessionDataTask&, const std::optional<Error>& failure) override {
    calls.push_back(failure ? "complete " + std::to_string(failure->code) : "complete");
    times.push_back(sim::elapsed());
    error = failure;
    ++completions;
  }
};

TEST_F(SimTransportTest, DataTaskSendsTheRequestAsBuiltAndHandsBackStatusHeadersAndBody) {
  URLRequest req = request("https://api.tavik.invalid/echo?limit=500");
  req.httpMethod = "POST";
  req.headers.set("Content-Type", "application/json");
  req.headers.set("Authorization", "Bearer t0k");
  req.httpBody = "{\"a\":1}";
  auto task = URLSession::shared()->dataTask(req, [](Expected<DataTaskResult>) {});
  sim::runUntilIdle();
  EXPECT_TRUE(mac.network().exchanges().empty()) << "nothing goes out before resume";

  Expected<DataTaskResult> result = load(req);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->response.statusCode, 200);
  EXPECT_EQ(result->response.headers.value("content-type"), "application/json; charset=utf-8");
  auto echoed = json::parse(result->body).value();
  EXPECT_EQ(echoed["method"], "POST");
  EXPECT_EQ(echoed["query"], "limit=500");
  EXPECT_EQ(echoed["headers"]["authorization"], "Bearer t0k");
  EXPECT_EQ(echoed["body"], "{\"a\":1}");
  ASSERT_EQ(mac.network().exchanges("/echo").size(), 1u);
  EXPECT_EQ(mac.network().exchanges("/echo")[0].request.headers.fields()[0].first, "Content-Type");
}

TEST_F(SimTransportTest, StatusesPassThroughAndStatusZeroIsNotHTTP) {
  for (int status : {0, 204, 299, 302, 404, 500}) {
    Expected<DataTaskResult> result =
        load(request("https://api.tavik.invalid/status/" + std::to_string(status)));
    ASSERT_TRUE(result) << status;
    EXPECT_EQ(result->response.statusCode, status);
    EXPECT_EQ(result->response.isHTTP(), status != 0);
  }
}

TEST_F(SimTransportTest, StreamedTaskDeliversResponseDataAndCompletionInOrderAsTheyArrive) {
  auto delegate = std::make_shared<RecordingDelegate>();
  URLSession::shared()->dataTask(request("https://api.tavik.invalid/parts?n=3&delay=1"), delegate)->resume();
  sim::runUntilIdle();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"response 200", "data part0\n", "data part1\n",
                                                       "data part2\n", "complete"}));
  EXPECT_EQ(delegate->times, (std::vector<double>{0, 1, 2, 3, 3}));
}

TEST_F(SimTransportTest, TheRequestTimeOutMeasuresInactivityAndTheResourceTimeOutTheWhole) {
  struct Case {
    double requestTimeout;
    double resourceTimeout;
    std::optional<int> errorCode;
    int parts;  // parts received before the end
  };
  // Five parts a second apart: five seconds in all, never more than one second of silence. The request's own
  // deadline is far off here (its default, twice the time-out, is TheSoonerDeadline...'s).
  for (Case c : {Case{1.5, 7 * 24 * 3600.0, std::nullopt, 5},
                 Case{0.5, 7 * 24 * 3600.0, URLError::timedOut, 0}, Case{1.5, 2.5, URLError::timedOut, 2}}) {
    auto session = URLSession::make({c.resourceTimeout});
    auto delegate = std::make_shared<RecordingDelegate>();
    URLRequest req = request("https://api.tavik.invalid/parts?n=5&delay=1", c.requestTimeout);
    req.deadlineInterval = 3600;
    session->dataTask(req, delegate)->resume();
    sim::runUntilIdle();
    EXPECT_EQ(delegate->completions, 1);
    EXPECT_EQ(delegate->error ? std::optional(delegate->error->code) : std::nullopt, c.errorCode);
    EXPECT_EQ(std::count_if(delegate->calls.begin(), delegate->calls.end(),
                            [](const std::string& call) { return call.rfind("data", 0) == 0; }),
              c.parts);
  }
}

TEST_F(SimTransportTest, CancelCompletesOnceWithCancelledWhenEverItComes) {
  int completions = 0;
  std::optional<int> code;
  auto count = [&](Expected<DataTaskResult> result) {
    ++completions;
    code = result ? std::nullopt : std::optional(result.error().code);
  };

  auto running = URLSession::shared()->dataTask(request("https://api.tavik.invalid/slow?delay=10"), count);
  running->resume();
  sim::runFor(1);
  running->cancel();
  running->cancel();
  sim::runUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(code, URLError::cancelled);

  completions = 0;
  auto suspended = URLSession::shared()->dataTask(request("https://api.tavik.invalid/echo"), count);
  suspended->cancel();
  suspended->resume();
  sim::runUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(code, URLError::cancelled);

  completions = 0;
  auto finished = URLSession::shared()->dataTask(request("https://api.tavik.invalid/echo"), count);
  finished->resume();
  sim::runUntilIdle();
  finished->cancel();
  sim::runUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(code, std::nullopt);
}

TEST_F(SimTransportTest, DroppedConnectionsFailWithConnectionLostAfterWhatArrived) {
  Expected<DataTaskResult> head = load(request("https://api.tavik.invalid/drop-head"));
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), platform::urlError(URLError::networkConnectionLost));

  auto delegate = std::make_shared<RecordingDelegate>();
  URLSession::shared()->dataTask(request("https://api.tavik.invalid/drop-body"), delegate)->resume();
  sim::runUntilIdle();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"response 200", "data 01234", "complete -1005"}));
}

TEST_F(SimTransportTest, PlainHTTPOnlyReachesLoopbackHostsAndOtherSchemesAreRefused) {
  struct Case {
    std::string url;
    std::optional<int> errorCode;
  };
  for (const Case& c :
       {Case{"http://api.tavik.invalid/echo", URLError::appTransportSecurityRequiresSecureConnection},
        Case{"http://127.0.0.1:8787/echo", std::nullopt}, Case{"http://localhost/echo", std::nullopt},
        Case{"http://[::1]/echo", std::nullopt},
        Case{"ftp://api.tavik.invalid/echo", URLError::unsupportedURL},
        Case{"https://api.tavik.invalid/echo", std::nullopt}}) {
    Expected<DataTaskResult> result = load(request(c.url));
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error().code), c.errorCode) << c.url;
  }
  EXPECT_EQ(mac.network().exchanges().size(), 4u) << "refused requests never reach the network";
}

TEST_F(SimTransportTest, OfflineAndLatency) {
  mac.network().setOffline(true);
  Expected<DataTaskResult> offline = load(request("https://api.tavik.invalid/echo"));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().code, URLError::notConnectedToInternet);

  mac.network().setOffline(false);
  mac.network().setLatency(0.2);
  double start = sim::elapsed();
  ASSERT_TRUE(load(request("https://api.tavik.invalid/echo")));
  auto exchanges = mac.network().exchanges();
  EXPECT_DOUBLE_EQ(exchanges.back().endTime - start, 0.4);

  // Without a service tasks would go to real sockets; an offline machine reaches none.
  mac.network().uninstall();
  mac.network().setOffline(true);
  Expected<DataTaskResult> unplugged = load(request("http://127.0.0.1:9/echo"));
  ASSERT_FALSE(unplugged);
  EXPECT_EQ(unplugged.error().code, URLError::notConnectedToInternet);
  EXPECT_EQ(mac.network().exchanges().size(), exchanges.size() + 1);
}

TEST_F(SimTransportTest, DownloadHandsOverATemporaryFileThatIsRemovedAfterTheCompletion) {
  std::optional<platform::Path> location;
  std::string content;
  URLSession::shared()
      ->downloadTask(request("https://api.tavik.invalid/bytes?n=100000"),
                     [&](Expected<platform::DownloadTaskResult> result) {
                       ASSERT_TRUE(result) << result.error().message;
                       location = result->location;
                       content = platform::files::readAll(result->location).valueOr("");
                     })
      ->resume();
  sim::runUntilIdle();
  ASSERT_TRUE(location);
  EXPECT_EQ(content, testing::patternBytes(100000));
  EXPECT_FALSE(platform::files::exists(*location));
}

// The temporary file lies in the shared temporary folder: whatever another user put at a name the task
// could be expected to use (a link to one of the user's files, a file of their own) is neither written
// through nor handed over, and the file handed over is a new one, the user's only.
TEST_F(SimTransportTest, ADownloadIsWrittenOnlyToAFileItMadeItself) {
  const platform::Path folder = std::filesystem::temp_directory_path();
  auto guessable = [&](uint64_t task, const std::string& suffix) {
    return folder / ("tavik-download-" + std::to_string(::getpid()) + "-" + std::to_string(task) + suffix);
  };
  const platform::Path victim = folder / ("tavik-download-victim-" + std::to_string(::getpid()));
  ASSERT_TRUE(platform::files::atomicReplace(victim, "the user's own file", 0600));
  auto task = URLSession::shared()->downloadTask(
      request("https://api.tavik.invalid/bytes?n=300"), [&](Expected<platform::DownloadTaskResult> result) {
        ASSERT_TRUE(result) << result.error().message;
        struct stat info {};
        ASSERT_EQ(::lstat(result->location.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(platform::files::readAll(result->location).valueOr(""), testing::patternBytes(300));
      });
  const uint64_t id = task->taskIdentifier();
  std::vector<platform::Path> planted;
  for (const char* suffix : {".tmp", "-000000.tmp"}) {
    planted.push_back(guessable(id, suffix));
    ASSERT_EQ(::symlink(victim.c_str(), planted.back().c_str()), 0);
  }
  task->resume();
  sim::runUntilIdle();
  EXPECT_EQ(platform::files::readAll(victim).valueOr(""), "the user's own file");
  for (const platform::Path& link : planted) {
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
    (void)::unlink(link.c_str());
  }
  (void)::unlink(victim.c_str());
}

TEST_F(SimTransportTest, WebSocketSendsInOrderReceivesOneAtATimeAndClosesWithACode) {
  auto socket = URLSession::shared()->webSocketTask(request("wss://api.tavik.invalid/ws?x=1"));
  std::vector<std::string> sent;
  // Queued before the task even starts: they still leave first, in order.
  socket->send(WebSocketMessage::text("one"),
               [&](std::optional<Error> e) { sent.push_back(e ? "fail" : "one"); });
  socket->resume();
  socket->send(WebSocketMessage::binary(std::string("\x00\x01", 2)),
               [&](std::optional<Error> e) { sent.push_back(e ? "fail" : "two"); });

  std::vector<WebSocketMessage> received;
  std::function<void()> receiveNext = [&] {
    socket->receive([&](Expected<WebSocketMessage> message) {
      if (!message) return;
      received.push_back(*message);
      if (received.size() < 3) receiveNext();
    });
  };
  receiveNext();
  sim::runUntilIdle();
  EXPECT_EQ(sent, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(received,
            (std::vector<WebSocketMessage>{WebSocketMessage::text("hello"), WebSocketMessage::text("one"),
                                           WebSocketMessage::binary(std::string("\x00\x01", 2))}));

  std::optional<Error> pending;
  socket->receive([&](Expected<WebSocketMessage> message) {
    pending = message ? std::nullopt : std::optional(message.error());
  });
  socket->cancel(platform::WebSocketCloseCode::goingAway);
  sim::runUntilIdle();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->code, URLError::cancelled);
  EXPECT_EQ(service_->socketsClosed(), 1);
  auto exchanges = mac.network().exchanges("/ws");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].clientCloseCode, platform::WebSocketCloseCode::goingAway);
  EXPECT_EQ(exchanges[0].request.url.percentEncodedQuery(), "x=1");
}

// A sender that only wants failures (the relay's audio) keeps its place in the order, hears nothing of a
// message that went out, and hears once of each one that could not be written.
TEST_F(SimTransportTest, AFailureOnlySendIsOrderedAndReportsOnlyWhatCouldNotBeWritten) {
  auto socket = URLSession::shared()->webSocketTask(request("wss://api.tavik.invalid/ws"));
  std::vector<std::string> reports;
  auto report = [&](const std::string& name) {
    return
        [&reports, name](const Error& error) { reports.push_back(name + " " + std::to_string(error.code)); };
  };
  socket->sendReportingFailure(WebSocketMessage::text("one"), report("one"));
  socket->resume();
  socket->send(WebSocketMessage::text("two"),
               [&](std::optional<Error> e) { reports.push_back(e ? "x" : "two"); });
  socket->sendReportingFailure(WebSocketMessage::binary("three"), report("three"));
  std::vector<std::string> received;
  std::function<void()> receiveNext = [&] {
    socket->receive([&](Expected<WebSocketMessage> message) {
      if (!message) return;
      received.push_back(message->content);
      receiveNext();
    });
  };
  receiveNext();
  sim::runUntilIdle();
  EXPECT_EQ(received, (std::vector<std::string>{"hello", "one", "two", "three"}));
  EXPECT_EQ(reports, (std::vector<std::string>{"two"}));

  socket->cancel(platform::WebSocketCloseCode::goingAway);
  socket->sendReportingFailure(WebSocketMessage::text("late"), report("late"));
  sim::runUntilIdle();
  EXPECT_EQ(reports, (std::vector<std::string>{"two", "late " + std::to_string(URLError::cancelled)}));
}

TEST_F(SimTransportTest, WebSocketReceiveFailsOnceTheServerClosedOrRefused) {
  auto socket = URLSession::shared()->webSocketTask(request("wss://api.tavik.invalid/ws"));
  socket->resume();
  socket->send(WebSocketMessage::text("close:4000"), [](std::optional<Error>) {});
  std::vector<std::string> outcomes;
  std::function<void()> receiveNext = [&] {
    socket->receive([&](Expected<WebSocketMessage> message) {
      outcomes.push_back(message ? message->content : std::to_string(message.error().code));
      if (message) receiveNext();
    });
  };
  receiveNext();
  sim::runUntilIdle();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"hello", "-1005"}));

  auto refused = URLSession::shared()->webSocketTask(request("wss://api.tavik.invalid/elsewhere"));
  refused->resume();
  std::optional<int> code;
  refused->receive([&](Expected<WebSocketMessage> message) { code = message ? 0 : message.error().code; });
  sim::runUntilIdle();
  EXPECT_EQ(code, URLError::badServerResponse);
  EXPECT_EQ(refused->responseStatusCode(), 403) << "the refusal's status stays readable on the task";
}

// The echo service with small body limits, so that a test can go past them.
class SmallLimitsService : public testing::EchoService {
 public:
  uint64_t maxBodyBytes(const std::string&, const URL&) const override { return 64; }
};

// `request` padded with a header field until the head its transport writes is `bytes` long.
URLRequest withHeadOf(URLRequest request, size_t bytes, bool webSocket) {
  request.headers.set("X-Padding", "");
  const size_t bare = platform::requestHeadBytes(request, webSocket);
  request.headers.set("X-Padding", std::string(bytes - bare, 'p'));
  EXPECT_EQ(platform::requestHeadBytes(request, webSocket), bytes);
  return request;
}

// The in-process network holds every request to the service's limits as the loopback server does: a head up
// to the limit is served, one byte more is never sent by the client (refused with a clear error, nothing on
// the network), and one sent around the client's check meets 431; a body over its route's limit meets 413, a
// WebSocket message over it ends the connection.
TEST_F(SimTransportTest, TheServiceLimitsHoldInProcess) {
  constexpr size_t kLimit = platform::ServiceLimits::maxHeadBytes;
  for (bool webSocket : {false, true}) {
    SCOPED_TRACE(webSocket ? "websocket" : "http");
    mac.network().clearExchanges();
    const URLRequest base =
        request(webSocket ? "wss://api.tavik.invalid/ws" : "https://api.tavik.invalid/echo");
    const URLRequest atLimit = withHeadOf(base, kLimit, webSocket);
    const URLRequest over = withHeadOf(base, kLimit + 1, webSocket);
    std::optional<int> code;
    auto send = [&](const URLRequest& req) {
      code.reset();
      if (webSocket) {
        auto task = URLSession::shared()->webSocketTask(req);
        task->resume();
        task->receive(
            [&](Expected<WebSocketMessage> message) { code = message ? 101 : message.error().code; });
        sim::runUntilIdle();
        task->cancel(platform::WebSocketCloseCode::normalClosure);
      } else {
        Expected<DataTaskResult> result = load(req);
        code = result ? result->response.statusCode : result.error().code;
      }
      sim::runUntilIdle();
    };
    send(atLimit);
    EXPECT_EQ(code, webSocket ? 101 : 200) << "a head of exactly the limit is served";
    ASSERT_EQ(mac.network().exchanges().size(), 1u);

    send(over);
    EXPECT_EQ(code, platform::URLError::dataLengthExceedsMaximum);
    EXPECT_EQ(mac.network().exchanges().size(), 1u) << "a head over the limit never leaves the client";

    // Around the client's check, straight to the machine's transport.
    auto session = std::make_shared<platform::net_detail::SessionCore>(
        URLSession::Configuration{}, std::make_shared<platform::DispatchQueue>("t"));
    auto core = std::make_shared<platform::net_detail::TaskCore>(
        webSocket ? platform::net_detail::TaskKind::webSocket : platform::net_detail::TaskKind::data, over,
        session);
    core->dataCompletion = [](Expected<DataTaskResult>) {};
    auto connection = mac.network().transport()->start(core);
    sim::runUntilIdle();
    ASSERT_EQ(mac.network().exchanges().size(), 2u);
    EXPECT_EQ(mac.network().exchanges()[1].statusCode, 431);
    connection->cancel(platform::urlError(URLError::cancelled));
    sim::runUntilIdle();
  }

  auto small = std::make_shared<SmallLimitsService>();
  mac.network().install(small);
  URLRequest post = request("https://api.tavik.invalid/echo");
  post.httpMethod = "POST";
  post.httpBody = std::string(64, 'b');
  Expected<DataTaskResult> within = load(post);
  ASSERT_TRUE(within);
  EXPECT_EQ(within->response.statusCode, 200);
  post.httpBody->push_back('b');
  Expected<DataTaskResult> tooLarge = load(post);
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->response.statusCode, 413);
  EXPECT_TRUE(small->socketMessages().empty());

  auto socket = URLSession::shared()->webSocketTask(request("wss://api.tavik.invalid/ws"));
  socket->resume();
  socket->send(WebSocketMessage::text(std::string(64, 'm')), [](std::optional<Error>) {});
  socket->send(WebSocketMessage::text(std::string(65, 'm')), [](std::optional<Error>) {});
  std::vector<std::string> outcomes;
  std::function<void()> receiveNext = [&] {
    socket->receive([&](Expected<WebSocketMessage> message) {
      outcomes.push_back(message ? message->content.substr(0, 5) : std::to_string(message.error().code));
      if (message) receiveNext();
    });
  };
  receiveNext();
  sim::runUntilIdle();
  ASSERT_FALSE(outcomes.empty());
  EXPECT_EQ(outcomes.back(), std::to_string(URLError::networkConnectionLost));
  EXPECT_EQ(small->socketMessages().size(), 1u) << "the message over the limit never reached the service";
}

// A connection counts against the service's limit while it is open, and only then: each way an exchange ends
// gives its place back (an HTTP answer, a socket the client closes with a code, one it cancels, one the server
// closes, one refused), so a long day of turns and keep-warm sockets never meets the 503 of a full service.
TEST_F(SimTransportTest, EveryEndedExchangeGivesItsConnectionBack) {
  struct Ending {
    const char* name;
    std::function<void()> run;
  };
  auto openSocket = [&](const std::string& url) {
    auto task = URLSession::shared()->webSocketTask(request(url));
    task->resume();
    task->receive([](Expected<WebSocketMessage>) {});
    sim::runUntilIdle();
    return task;
  };
  const Ending endings[] = {
      {"http answered", [&] { ASSERT_TRUE(load(request("https://api.tavik.invalid/echo"))); }},
      {"socket closed by the client with a code",
       [&] {
         openSocket("wss://api.tavik.invalid/ws")->cancel(platform::WebSocketCloseCode::normalClosure);
       }},
      {"socket closed going away",
       [&] { openSocket("wss://api.tavik.invalid/ws")->cancel(platform::WebSocketCloseCode::goingAway); }},
      {"socket closed by the server",
       [&] {
         auto task = openSocket("wss://api.tavik.invalid/ws");
         task->send(WebSocketMessage::text("close:1000"), [](std::optional<Error>) {});
         sim::runUntilIdle();
       }},
      {"socket refused", [&] { openSocket("wss://api.tavik.invalid/elsewhere"); }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    for (size_t i = 0; i < platform::ServiceLimits::maxConnections + 8; ++i) {
      ending.run();
      sim::runUntilIdle();
    }
    Expected<DataTaskResult> after = load(request("https://api.tavik.invalid/echo"));
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->response.statusCode, 200) << "the service is not full of ended connections";
  }
}

// A body of 16 parts of 1 MB, 0.1 s apart.
class PartedBodyService : public testing::EchoService {
 public:
  static constexpr size_t kParts = 16;
  static constexpr size_t kPartBytes = 1024 * 1024;

  platform::ServiceReply handle(const platform::ServiceRequest& request) override {
    if (request.url.path() != "/parted") return EchoService::handle(request);
    platform::ServiceReply reply = platform::ServiceReply::make(200, "application/octet-stream", "");
    reply.body.clear();
    for (size_t i = 0; i < kParts; ++i) reply.body.push_back({0.1, testing::patternBytes(kPartBytes)});
    return reply;
  }
};

// A download whose writer is held up (its session's queue busy for 30 s: a long completion of another task,
// a stalled disk) holds the in-process network back as the real client holds the socket: the parts wait past
// the bound on what is read and unwritten, the idle time-out (2 s) waits with them, and once the writer goes
// on the file is whole, delivered once.
TEST_F(SimTransportTest, ADownloadWhoseWriterIsBehindHoldsTheNetworkBackWithoutAnIdleTimeOut) {
  mac.network().install(std::make_shared<PartedBodyService>());
  platform::resetDownloadUnwrittenPeakForTesting();
  auto session = URLSession::make(URLSession::Configuration{});
  session->delegateQueue().async([] { platform::Semaphore(0).wait(30); });
  URLRequest req = request("https://api.tavik.invalid/parted", 2);
  req.maxAnswerBytes = 64 * 1024 * 1024;
  req.deadlineInterval = 600;
  std::vector<std::string> results;
  session
      ->downloadTask(req,
                     [&](Expected<platform::DownloadTaskResult> result) {
                       results.push_back(result
                                             ? platform::files::readAll(result->location).valueOr("missing")
                                             : result.error().message);
                     })
      ->resume();
  sim::runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  std::string whole;
  for (size_t i = 0; i < PartedBodyService::kParts; ++i)
    whole += testing::patternBytes(PartedBodyService::kPartBytes);
  EXPECT_EQ(results[0].size(), whole.size()) << results[0].substr(0, 200);
  EXPECT_TRUE(results[0] == whole);
  // The part that crosses the bound, and the one already on its way when the pause is told.
  EXPECT_LE(platform::downloadUnwrittenPeakForTesting(),
            platform::AnswerLimits::downloadUnwrittenBytes + 2 * PartedBodyService::kPartBytes);
  const std::vector<sim::NetworkExchange> exchanges = mac.network().exchanges("/parted");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_GE(exchanges[0].endTime, 30) << "the network went on while the writer was held up";
}

// Every task kind ends an answer without bounds in the one place every carrier passes: a body without end at
// the request's bound (nothing past it handed on), a head announcing more before any of its body, and a
// trickle that never idles for the 60 s time-out at the overall deadline, twice that time-out.
class AnswerBoundsSimTest : public SimTransportTest,
                            public ::testing::WithParamInterface<testing::AnswerBoundCase> {};

TEST_P(AnswerBoundsSimTest, EveryTaskEndsAnAnswerPastItsSizeOrItsDeadline) {
  const testing::AnswerBoundCase c = GetParam();
  std::optional<testing::AnswerBoundOutcome> outcome;
  double endedAt = -1;
  testing::startAnswerBoundTask(
      URLSession::shared(), c.task,
      testing::answerBoundRequest(URL::parse("https://api.tavik.invalid").value(), c, 60, 0.05, 5),
      [&](testing::AnswerBoundOutcome ended) {
        outcome = ended;
        endedAt = sim::elapsed();
      });
  // Long enough for the unbounded answers to run far past every bound.
  sim::runFor(400);
  ASSERT_TRUE(outcome) << "the task never ended";
  EXPECT_EQ(outcome->completions, 1);
  ASSERT_TRUE(outcome->error);
  EXPECT_LE(outcome->delivered, testing::kCaseAnswerBytes);
  switch (c.answer) {
    case testing::UnboundedAnswer::endless:
      EXPECT_EQ(outcome->error->code, URLError::dataLengthExceedsMaximum);
      EXPECT_EQ(outcome->error->message, "服务的回答超过了 256 KB，已停止接收。");
      if (c.task == testing::BoundedTask::stream) {
        EXPECT_EQ(outcome->delivered, testing::kCaseAnswerBytes);
      }
      EXPECT_LT(endedAt, 1.0) << "ended at its bound, 16 pieces in";
      break;
    case testing::UnboundedAnswer::announcedTooLarge:
      EXPECT_EQ(outcome->error->code, URLError::dataLengthExceedsMaximum);
      EXPECT_FALSE(outcome->sawResponse) << "refused on its head";
      EXPECT_EQ(outcome->delivered, 0u);
      break;
    case testing::UnboundedAnswer::trickle:
      EXPECT_EQ(outcome->error->code, URLError::timedOut);
      EXPECT_EQ(outcome->error->message, "服务在 120 秒内没有答完，已停止等待。");
      EXPECT_DOUBLE_EQ(endedAt, 120);
      break;
  }
  // The exchange ended with the task: nothing more goes on in the background.
  const std::vector<sim::NetworkExchange> exchanges = mac.network().exchanges("/endless");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_DOUBLE_EQ(exchanges[0].endTime, endedAt);
}

INSTANTIATE_TEST_SUITE_P(EveryTaskKindEveryAnswer, AnswerBoundsSimTest,
                         ::testing::ValuesIn(testing::answerBoundCases()));

// A request's own deadline and the session's resource time-out: the sooner ends the task; a WebSocket task
// has no deadline of its request (an open relay idles), and each message it receives is held to the bound.
TEST_F(SimTransportTest, TheSoonerDeadlineEndsATaskAndAWebSocketMessageIsHeldToTheBound) {
  struct Case {
    std::optional<double> deadline;
    double resource;
    double endsAt;
  };
  for (Case c : {Case{std::nullopt, 7 * 24 * 3600.0, 20}, Case{7, 7 * 24 * 3600.0, 7}, Case{30, 4, 4}}) {
    URLRequest req = request("https://api.tavik.invalid/parts?n=100&delay=1", 10);
    req.deadlineInterval = c.deadline;
    auto delegate = std::make_shared<RecordingDelegate>();
    const double start = sim::elapsed();
    URLSession::make({c.resource})->dataTask(req, delegate)->resume();
    sim::runUntilIdle();
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code, URLError::timedOut);
    EXPECT_DOUBLE_EQ(delegate->times.back() - start, c.endsAt);
  }

  URLRequest opening = request("wss://api.tavik.invalid/ws", 1);
  opening.maxAnswerBytes = 1024;
  auto socket = URLSession::shared()->webSocketTask(opening);
  socket->resume();
  std::vector<std::string> received;
  std::function<void()> receiveNext = [&] {
    socket->receive([&](Expected<WebSocketMessage> message) {
      received.push_back(message ? std::to_string(message->content.size())
                                 : std::to_string(message.error().code));
      if (message) receiveNext();
    });
  };
  receiveNext();
  sim::runFor(300);  // idle far past twice the opening's time-out: still open
  socket->send(WebSocketMessage::text("big:1024"), [](std::optional<Error>) {});
  sim::runUntilIdle();
  socket->send(WebSocketMessage::text("big:1025"), [](std::optional<Error>) {});
  sim::runUntilIdle();
  EXPECT_EQ(received,
            (std::vector<std::string>{"5", "1024", std::to_string(URLError::dataLengthExceedsMaximum)}));
}

}  // namespace
}  // namespace tavik
