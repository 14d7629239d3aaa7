// The tavik-standin executable told to end (SIGTERM, SIGINT, SIGQUIT, SIGHUP), as a server ends: it takes no
// new connection and finishes what it was asked — an answer due later, a relay whose recording waits for its
// final — closing an idle relay at once; a client that has gone is owed nothing, one that never goes is cut
// at the grace, and a Ctrl-C again ends it at once. The signals come from outside at real times.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>

#include "standin/standin_process.h"
#include "support/raw_connection.h"

namespace tavik {
namespace {

using platform::Error;
using platform::URL;
using platform::URLRequest;
using platform::URLSession;
using platform::WebSocketMessage;
using testing::bodyJSON;
using testing::kGenerous;
using testing::load;
using testing::RunningStandin;

// A relay client on the stand-in: every message's "type" as it came ("closed" once the connection ended).
class Relay {
 public:
  Relay(const RunningStandin& standin, const std::string& token) {
    URLRequest request(
        URL::parse("ws://127.0.0.1:" + std::to_string(*standin.base.port()) + "/api/v1/voice/live").value(),
        30);
    request.headers.set("Authorization", "Bearer " + token);
    socket_ = URLSession::shared()->webSocketTask(request);
    socket_->resume();
    receiveNext();
  }
  ~Relay() { socket_->cancel(); }

  // A recording on it: its configuration and a second of audio.
  void record() {
    send(WebSocketMessage::text(
        json::encode({{"type", "start.config"}, {"contextItems", json::Json::array()}})));
    send(WebSocketMessage::binary(std::string(32000, '\0')));
  }
  void finish() {
    send(WebSocketMessage::text(json::encode(
        {{"type", "finish"}, {"audioBytes", 32000}, {"audioChunks", 1}, {"sampleRate", 16000}})));
  }
  // Until a message of `type` came: false after a minute.
  bool waitFor(const std::string& type) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGenerous,
                             [&] { return std::find(types_.begin(), types_.end(), type) != types_.end(); });
  }
  std::vector<std::string> types() {
    std::lock_guard lock(mutex_);
    return types_;
  }

 private:
  void send(WebSocketMessage message) {
    socket_->send(std::move(message), [](std::optional<Error>) {});
  }
  void receiveNext() {
    socket_->receive([this](platform::Expected<WebSocketMessage> message) {
      std::lock_guard lock(mutex_);
      types_.push_back(message
                           ? json::parse(message->content).value_or(json::Json())["type"].get<std::string>()
                           : "closed");
      changed_.notify_all();
      if (message) receiveNext();
    });
  }

  std::shared_ptr<platform::URLSessionWebSocketTask> socket_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> types_;
};

// The stand-in with `grace`, an account on it, and /version.json answering `delayMs` late.
struct Ending {
  RunningStandin standin;
  std::string token;
  std::string log;

  Ending(const std::string& grace, int delayMs) {
    standin = RunningStandin::start({"--port", "0", "--control", "--stop-grace", grace}, 2);
    if (!standin.process) return;
    token = bodyJSON(load(standin.control(
        "/standin/accounts", {{"email", "ending@tavik.invalid"}, {"password", "secret1"}})))["token"];
    (void)load(standin.control("/standin/transcripts", json::Json::array({"结束前说的话"})));
    (void)load(
        standin.control("/standin/faults", {{"path", "/version.json"}, {"delayMs", delayMs}, {"times", 1}}));
  }
  // /version.json asked by hand, once the stand-in has taken the request (its one fault used): the answer is
  // then on its way.
  std::unique_ptr<testing::RawConnection> askVersion() {
    auto connection = std::make_unique<testing::RawConnection>(static_cast<uint16_t>(*standin.base.port()));
    connection->send("GET /version.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (bodyJSON(load(standin.control("/standin/state")))["faults"] != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return connection;
  }
  // The signal from outside; the seconds until the process ended, its log kept.
  std::optional<double> endBy(int signal) {
    const auto sent = std::chrono::steady_clock::now();
    standin.process->kill(signal);
    return waitForTheEnd(sent);
  }
  std::optional<double> waitForTheEnd(std::chrono::steady_clock::time_point since) {
    std::optional<platform::ProcessResult> result = standin.process->wait(60);
    if (!result) return std::nullopt;
    log = result->standardError;
    if (result->exitStatus != 0) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }
};

class StandinEndingTest : public ::testing::TestWithParam<int> {};

TEST_P(StandinEndingTest, ItFinishesWhatItWasAskedAndTakesNothingNew) {
  Ending ending("60", 1500);
  ASSERT_TRUE(ending.standin.process);
  ASSERT_FALSE(ending.token.empty());
  Relay recording(ending.standin, ending.token);
  Relay warm(ending.standin, ending.token);
  ASSERT_TRUE(recording.waitFor("ready"));
  ASSERT_TRUE(warm.waitFor("ready"));
  recording.record();
  ASSERT_TRUE(recording.waitFor("transcript"));
  auto late = ending.askVersion();

  const auto sent = std::chrono::steady_clock::now();
  ending.standin.process->kill(GetParam());
  // It takes no connection from now on (one taken before it stopped listening is served).
  bool refused = false;
  while (!refused && std::chrono::steady_clock::now() - sent < kGenerous)
    refused = !testing::RawConnection(static_cast<uint16_t>(*ending.standin.base.port())).connected();
  EXPECT_TRUE(refused) << "a new connection is refused";
  // The idle relay is closed at once; the one recording waits for its finish and gives its final.
  EXPECT_TRUE(warm.waitFor("closed"));
  EXPECT_EQ(recording.types().back(), "transcript") << "still open";
  recording.finish();
  EXPECT_TRUE(recording.waitFor("done"));
  EXPECT_TRUE(recording.waitFor("closed"));
  // The answer due later comes whole.
  const std::string answer = late->readToEnd();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_NE(answer.find("latestVersion"), std::string::npos) << answer;

  ASSERT_TRUE(ending.waitForTheEnd(sent)) << ending.log;
  EXPECT_NE(ending.log.find("taking no new connections; finishing the "), std::string::npos) << ending.log;
  EXPECT_NE(ending.log.find("every connection finished"), std::string::npos) << ending.log;
}

INSTANTIATE_TEST_SUITE_P(Signals, StandinEndingTest, ::testing::Values(SIGTERM, SIGINT, SIGQUIT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// A client gone while its answer is still 30 s away is owed nothing; a relay whose recording never sends its
// finish is cut at the grace (2 s): the stand-in ends then, long before the answer would have been due.
TEST(StandinEndingBoundTest, AClientThatWentIsOwedNothingAndOneThatNeverEndsIsCutAtTheGrace) {
  Ending ending("2", 30000);
  ASSERT_TRUE(ending.standin.process);
  Relay recording(ending.standin, ending.token);
  ASSERT_TRUE(recording.waitFor("ready"));
  recording.record();
  ASSERT_TRUE(recording.waitFor("transcript"));
  ending.askVersion().reset();  // asked, then gone

  const std::optional<double> took = ending.endBy(SIGTERM);
  ASSERT_TRUE(took) << ending.log;
  EXPECT_GE(*took, 1.5) << "the recording was given its grace";
  EXPECT_LT(*took, 20) << "nothing waited for the answer nobody takes";
  EXPECT_NE(ending.log.find("1 still open, cut"), std::string::npos) << ending.log;
  EXPECT_TRUE(recording.waitFor("closed"));
}

// A connection on which nothing was asked yet (a client that connected and sent nothing, as a browser's
// preconnect does) is closed at once: it holds neither the stand-in nor scripts/run's end until its request
// time-out (30 s) or the grace; one whose request is still arriving is read on and answered.
TEST(StandinEndingBoundTest, AConnectionThatAskedNothingHoldsNothing) {
  Ending ending("60", 0);
  ASSERT_TRUE(ending.standin.process);
  const auto port = static_cast<uint16_t>(*ending.standin.base.port());
  std::vector<std::unique_ptr<testing::RawConnection>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<testing::RawConnection>(port));
  testing::RawConnection arriving(port);
  arriving.send("GET /version.json HTTP/1.1\r\n");
  // Both kinds taken by the stand-in before it is told to end.
  ASSERT_EQ(load(ending.standin.control("/standin/state")).value().response.statusCode, 200);

  const auto sent = std::chrono::steady_clock::now();
  ending.standin.process->kill(SIGTERM);
  for (auto& connection : silent) EXPECT_EQ(connection->readToEnd(), "") << "closed without an answer";
  const double closedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_LT(closedAfter, 20) << "closed at once, not at the request time-out";
  arriving.send("Host: 127.0.0.1\r\n\r\n");
  const std::string answer = arriving.readToEnd();

  const std::optional<double> took = ending.waitForTheEnd(sent);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer << ending.log;
  ASSERT_TRUE(took) << ending.log;
  EXPECT_LT(*took, 20) << ending.log;
  EXPECT_NE(ending.log.find("every connection finished"), std::string::npos) << ending.log;
}

// A Ctrl-C again while it finishes ends it at once, a TERM again changes nothing.
TEST(StandinEndingBoundTest, ACtrlCAgainEndsItAtOnce) {
  Ending ending("60", 30000);
  ASSERT_TRUE(ending.standin.process);
  auto late = ending.askVersion();
  ending.standin.process->kill(SIGINT);
  // Taking no connection: the first signal was taken.
  const auto sent = std::chrono::steady_clock::now();
  while (testing::RawConnection(static_cast<uint16_t>(*ending.standin.base.port())).connected() &&
         std::chrono::steady_clock::now() - sent < kGenerous) {
  }
  ending.standin.process->kill(SIGTERM);
  const std::optional<double> took = ending.endBy(SIGINT);
  ASSERT_TRUE(took) << ending.log;
  EXPECT_LT(*took, 20);
  EXPECT_NE(ending.log.find("INT again: ending now"), std::string::npos) << ending.log;
  EXPECT_NE(ending.log.find("1 still open, cut"), std::string::npos) << ending.log;
}

}  // namespace
}  // namespace tavik
