// The stand-in over real sockets: the tavik-standin executable's command line, and the service on a loopback
// server through the real client (sign-up, records, the event stream, the relay and a dropped answer). Waits
// end when the awaited thing has happened; the limits are generous so that a broken build fails, not hangs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "base/json.h"
#include "platform/files.h"
#include "platform/net/loopback_server.h"
#include "platform/net/url_session.h"
#include "platform/process.h"
#include "standin/service.h"
#include "support/test_data.h"

namespace tavik {
namespace {

using platform::DataTaskResult;
using platform::Error;
using platform::Expected;
using platform::URL;
using platform::URLRequest;
using platform::URLSession;
using platform::WebSocketMessage;

constexpr auto kGenerous = std::chrono::seconds(60);

Expected<DataTaskResult> load(URLRequest request) {
  auto promise = std::make_shared<std::promise<Expected<DataTaskResult>>>();
  auto future = promise->get_future();
  URLSession::shared()
      ->dataTask(std::move(request),
                 [promise](Expected<DataTaskResult> result) { promise->set_value(result); })
      ->resume();
  if (future.wait_for(kGenerous) != std::future_status::ready) std::abort();
  return future.get();
}

URLRequest post(const URL& base, const std::string& path, const json::Json& body,
                const std::string& token = "") {
  URLRequest request(base.resolving(path).value(), 30);
  request.httpMethod = "POST";
  request.headers.set("Content-Type", "application/json");
  if (!token.empty()) request.headers.set("Authorization", "Bearer " + token);
  request.httpBody = json::encode(body);
  return request;
}

json::Json bodyJSON(const Expected<DataTaskResult>& result) {
  return result ? json::parse(result->body).value_or(json::Json()) : json::Json();
}

TEST(StandinExecutableTest, ServesOnThePortGivenAndKeepsItsStateFile) {
  auto folder = platform::files::makeTemporaryDirectory("standin-exe").value();
  platform::Path transcripts = folder / "transcripts.json";
  ASSERT_TRUE(platform::files::atomicReplace(transcripts, "[\"你好\", {\"text\": \"再见\"}]"));
  platform::Path state = folder / "state.json";

  std::promise<std::string> listening;
  auto listeningFuture = listening.get_future();
  std::string pending;
  bool announced = false;
  platform::Process::Options options;
  options.executable = testing::buildPath("tavik-standin");
  options.arguments = {"--port", "0", "--state", state.string(), "--transcripts", transcripts.string()};
  auto process = platform::Process::spawn(options, [&](std::string_view out) {
    pending += out;
    size_t line = pending.find('\n');
    if (!announced && line != std::string::npos) {
      announced = true;
      listening.set_value(pending.substr(0, line));
    }
  });
  ASSERT_TRUE(process) << process.error().message;
  ASSERT_EQ(listeningFuture.wait_for(kGenerous), std::future_status::ready);
  std::string line = listeningFuture.get();
  ASSERT_EQ(line.rfind("tavik-standin listening on http://127.0.0.1:", 0), 0u) << line;
  URL base = URL::parse(line.substr(line.rfind(' ') + 1)).value();

  json::Json control = bodyJSON(load(URLRequest(base.resolving("/standin/state").value())));
  EXPECT_EQ(control["transcriptsQueued"], 2);
  json::Json account = bodyJSON(
      load(post(base, "/standin/accounts", {{"email", "exe@tavik.invalid"}, {"password", "secret1"}})));
  EXPECT_TRUE(account.contains("token"));
  (*process)->kill(SIGTERM);
  std::optional<platform::ProcessResult> result = (*process)->wait(60);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exitStatus, 0);
  EXPECT_NE(platform::files::readAll(state).valueOr("").find("exe@tavik.invalid"), std::string::npos);

  auto bad = platform::Process::run({testing::buildPath("tavik-standin"), {"--port"}, {}, {}, {}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->exitStatus, 2);
  EXPECT_NE(bad->standardError.find("usage: tavik-standin"), std::string::npos);
  ASSERT_TRUE(platform::files::remove(folder));
}

class StandinNetTest : public ::testing::Test {
 protected:
  std::vector<std::string> log_;
  std::mutex logMutex_;
  std::shared_ptr<standin::Service> service_;
  std::unique_ptr<platform::LoopbackServer> server_;
  URL base_;

  void SetUp() override {
    standin::Service::Options options;
    options.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
    service_ = standin::Service::create(options).value();
    server_ = std::move(platform::LoopbackServer::start(service_, {}).value());
    base_ = server_->baseURL();
  }
};

TEST_F(StandinNetTest, SignUpSignInAndTermsRoundTrip) {
  ASSERT_EQ(load(post(base_, "/api/auth/email/code", {{"email", "net@tavik.invalid"}}))->response.statusCode,
            200);
  std::string code = service_->lastCode("net@tavik.invalid").value();
  auto registered = load(post(base_, "/api/auth/email/register",
                              {{"code", code}, {"email", "net@tavik.invalid"}, {"password", "secret1"}}));
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->response.statusCode, 200);
  auto login =
      load(post(base_, "/api/auth/email/login", {{"email", "net@tavik.invalid"}, {"password", "secret1"}}));
  std::string token = bodyJSON(login)["token"];

  json::Json term = {
      {"count", 2}, {"createdAtMs", 1}, {"source", "manual"}, {"term", "Beast"}, {"updatedAtMs", 2}};
  EXPECT_EQ(load(post(base_, "/api/v1/account/terms", term, token))->response.statusCode, 200);
  URLRequest fetch(base_.resolving("/api/v1/account/terms").value(), 20);
  fetch.headers.set("Authorization", "Bearer " + token);
  EXPECT_EQ(bodyJSON(load(fetch))["terms"], json::Json::array({term}));
}

TEST_F(StandinNetTest, ADroppedAnswerAndAFailingStatusReachTheClient) {
  std::string token = service_->createAccount("drop@tavik.invalid", "secret1")["token"];
  json::Json term = {
      {"count", 1}, {"createdAtMs", 1}, {"source", "manual"}, {"term", "Kept"}, {"updatedAtMs", 1}};
  service_->addFault(
      {"/api/v1/account/terms", 0, std::nullopt, std::nullopt, standin::Fault::Drop::midBody, 1});
  auto dropped = load(post(base_, "/api/v1/account/terms", term, token));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().code, platform::URLError::networkConnectionLost);

  service_->addFault({"/api/v1/account/terms", 0, 500, "坏了", standin::Fault::Drop::none, 1});
  auto failed = load(post(base_, "/api/v1/account/terms", term, token));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->response.statusCode, 500);
  EXPECT_EQ(bodyJSON(failed)["error"], "坏了");
}

TEST_F(StandinNetTest, RelayOverARealWebSocket) {
  std::string token = service_->createAccount("relay@tavik.invalid", "secret1")["token"];
  service_->queueTranscript({"真的连上了", 4, std::nullopt});
  URL url =
      URL::parse("ws://127.0.0.1:" + std::to_string(server_->port()) + "/api/v1/voice/live?hotword_id=h")
          .value();
  URLRequest request(url, 15);
  request.headers.set("Authorization", "Bearer " + token);
  auto socket = URLSession::shared()->webSocketTask(request);
  socket->resume();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> types;
  std::string doneText;
  std::function<void()> receiveNext = [&] {
    socket->receive([&](Expected<WebSocketMessage> message) {
      std::lock_guard lock(mutex);
      if (!message) {
        types.push_back("receive-error");
      } else {
        json::Json parsed = json::parse(message->content).value_or(json::Json());
        types.push_back(parsed["type"]);
        if (parsed["type"] == "done") doneText = parsed["text"];
        if (parsed["type"] == "ready") {
          socket->send(WebSocketMessage::binary(std::string(32000, '\0')), [](std::optional<Error>) {});
          socket->send(
              WebSocketMessage::text(json::encode(
                  {{"type", "finish"}, {"audioBytes", 32000}, {"audioChunks", 1}, {"sampleRate", 16000}})),
              [](std::optional<Error>) {});
        }
      }
      changed.notify_all();
      if (message && types.back() != "done") receiveNext();
    });
  };
  receiveNext();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kGenerous, [&] {
      return !types.empty() && (types.back() == "done" || types.back() == "receive-error");
    }));
  }
  EXPECT_EQ(types,
            (std::vector<std::string>{"ready", "transcript", "asr.diagnostics", "transcript.final", "done"}));
  EXPECT_EQ(doneText, "真的连上了");
  socket->cancel(platform::WebSocketCloseCode::goingAway);
  receiveNext = nullptr;
}

}  // namespace
}  // namespace tavik
