// The stand-in over real sockets: the tavik-standin executable's command line and its connection cap under a
// low descriptor limit, and the service on a loopback server through the real client (sign-up, records, the
// event stream, the relay, a dropped answer, bodies over 1 MiB and over their route's limit). Waits end when
// the awaited thing has happened; the limits are generous so that a broken build fails, not hangs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "base/base64.h"
#include "base/json.h"
#include "cloud/chunk_upload.h"
#include "platform/files.h"
#include "platform/net/loopback_server.h"
#include "platform/net/url_session.h"
#include "platform/process.h"
#include "standin/service.h"
#include "standin/standin_process.h"
#include "support/raw_connection.h"
#include "support/test_data.h"

namespace tavik {
namespace {

using platform::Error;
using platform::Expected;
using platform::URL;
using platform::URLRequest;
using platform::URLSession;
using platform::WebSocketMessage;
using testing::bodyJSON;
using testing::kGenerous;
using testing::load;
using testing::post;
using testing::RunningStandin;

TEST(StandinExecutableTest, ServesOnThePortGivenAndKeepsItsStateFile) {
  auto folder = platform::files::makeTemporaryDirectory("standin-exe").value();
  platform::Path transcripts = folder / "transcripts.json";
  ASSERT_TRUE(platform::files::atomicReplace(transcripts, "[\"你好\", {\"text\": \"再见\"}]"));
  platform::Path state = folder / "state.json";
  // A temporary file a killed predecessor left behind.
  ASSERT_TRUE(platform::files::atomicReplace(folder / ".state.json.tmp-AbC123", "half"));

  RunningStandin first = RunningStandin::start(
      {"--port", "0", "--state", state.string(), "--transcripts", transcripts.string(), "--control"}, 2);
  ASSERT_TRUE(first.process) << "no start";
  ASSERT_FALSE(first.base.string().empty()) << first.lines[0];
  ASSERT_EQ(first.controlToken.size(), 32u) << first.lines[1];
  EXPECT_FALSE(platform::files::exists(folder / ".state.json.tmp-AbC123"));

  // The control routes want the printed token.
  auto refused = load(URLRequest(first.base.resolving("/standin/state").value(), 30));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->response.statusCode, 403);
  json::Json control = bodyJSON(load(first.control("/standin/state")));
  EXPECT_EQ(control["transcriptsQueued"], 2);
  json::Json account = bodyJSON(
      load(first.control("/standin/accounts", {{"email", "exe@tavik.invalid"}, {"password", "secret1"}})));
  EXPECT_TRUE(account.contains("token"));

  // Killed without warning right after the answer: what was acknowledged is on disk, readable by the owner
  // only.
  first.process->kill(SIGKILL);
  ASSERT_TRUE(first.process->wait(60));
  EXPECT_EQ(platform::files::permissions(state.string() + ".journal").valueOr(0), 0600u);

  RunningStandin second = RunningStandin::start({"--port", "0", "--state", state.string()}, 1);
  ASSERT_TRUE(second.process);
  auto login = load(
      post(second.base, "/api/auth/email/login", {{"email", "exe@tavik.invalid"}, {"password", "secret1"}}));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->response.statusCode, 200) << login->body;
  URLRequest terms(second.base.resolving("/api/v1/account/terms").value(), 30);
  terms.headers.set("Authorization", "Bearer " + account["token"].get<std::string>());
  EXPECT_EQ(load(terms)->response.statusCode, 200) << "the token survived too";
  auto noControl = load(URLRequest(second.base.resolving("/standin/state").value(), 30));
  EXPECT_EQ(noControl->response.statusCode, 404) << "no control routes without --control";

  second.process->kill(SIGTERM);
  std::optional<platform::ProcessResult> result = second.process->wait(60);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exitStatus, 0);
  std::string saved = platform::files::readAll(state).valueOr("");
  EXPECT_NE(saved.find("exe@tavik.invalid"), std::string::npos);
  EXPECT_EQ(saved.find("secret1"), std::string::npos);
  EXPECT_EQ(platform::files::permissions(state).valueOr(0), 0600u);

  auto bad = platform::Process::run({testing::buildPath("tavik-standin"), {"--port"}, {}, {}, {}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->exitStatus, 2);
  EXPECT_NE(bad->standardError.find("usage: tavik-standin"), std::string::npos);
  ASSERT_TRUE(platform::files::remove(folder));
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(StandinExecutableTest, IdleRelaysLeaveTheNextClientA503NotAWait) {
  // At a descriptor limit of 72 the stand-in keeps 64 for itself and holds 8 connections. Without the cap it
  // would take connections until accepting fails, and the next client would wait in the backlog until an
  // idle relay is closed (60 s).
  RunningStandin standin = RunningStandin::start(
      {"-c", "ulimit -n 72 && exec \"$0\" --port 0 --control", testing::buildPath("tavik-standin").string()},
      2, "/bin/sh");
  ASSERT_TRUE(standin.process) << "no start";
  ASSERT_FALSE(standin.base.string().empty()) << standin.lines[0];
  json::Json account = bodyJSON(
      load(standin.control("/standin/accounts", {{"email", "idle@tavik.invalid"}, {"password", "pw1"}})));
  std::string token = account["token"];
  ASSERT_FALSE(token.empty());
  const auto port = static_cast<uint16_t>(standin.base.port().value());
  const std::string authorization = "Authorization: Bearer " + token + "\r\n";
  const std::string termsRequest =
      "GET /api/v1/account/terms HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization + "\r\n";

  std::vector<std::unique_ptr<testing::RawConnection>> relays;
  for (int i = 0; i < 8; ++i) {
    auto relay = std::make_unique<testing::RawConnection>(port);
    relay->send(
        "GET /api/v1/voice/live?hotword_id=h HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n" +
        authorization + "\r\n");
    std::string head = relay->readHead();
    ASSERT_TRUE(startsWith(head, "HTTP/1.1 101")) << "relay " << i << ": " << head;
    relays.push_back(std::move(relay));
  }
  testing::RawConnection next(port);
  next.send(termsRequest);
  std::string refused = next.readToEnd();
  EXPECT_TRUE(startsWith(refused, "HTTP/1.1 503")) << refused;
  EXPECT_NE(refused.find("too many connections"), std::string::npos);

  // One relay ends: its place serves the next request (asked until the server has let the socket go).
  relays.pop_back();
  bool served = false;
  auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (!served && std::chrono::steady_clock::now() < deadline) {
    testing::RawConnection again(port);
    again.send(termsRequest);
    served = startsWith(again.readToEnd(), "HTTP/1.1 200");
  }
  EXPECT_TRUE(served);
  standin.process->kill(SIGTERM);
  EXPECT_TRUE(standin.process->wait(60));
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
  service_->addFault({"/api/v1/account/terms", 0, std::nullopt, std::nullopt, standin::Fault::Drop::midBody,
                      1, std::nullopt});
  auto dropped = load(post(base_, "/api/v1/account/terms", term, token));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().code, platform::URLError::networkConnectionLost);

  service_->addFault({"/api/v1/account/terms", 0, 500, "坏了", standin::Fault::Drop::none, 1, std::nullopt});
  auto failed = load(post(base_, "/api/v1/account/terms", term, token));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->response.statusCode, 500);
  EXPECT_EQ(bodyJSON(failed)["error"], "坏了");
}

TEST_F(StandinNetTest, BodiesOverOneMebibyteReachTheirRouteAndOverLimitOnesAreAnswered413) {
  std::string token = service_->createAccount("large@tavik.invalid", "secret1")["token"];
  // A 40 s recognition chunk: 1.28 MB of audio, 1.7 MB as base64, within the route's 8 MiB.
  service_->queueTranscript({"四十秒的一段话", 4, std::nullopt});
  ChunkedASRRequest chunk;
  chunk.audioBase64 =
      base64Encode("RIFF" + std::string(4, '\0') + "WAVE" + std::string(32 + 40 * 32000, '\0'));
  chunk.mainEndMs = chunk.sentEndMs = 40000;
  auto recognized = load(post(base_, "/api/v1/voice/chunk", chunk.toJSON().value(), token));
  ASSERT_TRUE(recognized) << recognized.error().message;
  EXPECT_EQ(recognized->response.statusCode, 200) << recognized->body;
  EXPECT_EQ(bodyJSON(recognized)["text"], "四十秒的一段话");

  // At its route's limit a body reaches the handler (which finds it is no JSON); one byte more is answered
  // 413 after the client has sent it all, never cut off with a reset.
  struct Route {
    const char* path;
    size_t limit;
  };
  for (Route route : {Route{"/api/v1/account/terms", 1u << 20}, Route{"/api/v1/voice/chunk", 8u << 20},
                      Route{"/api/v1/account/back-cases", 32u << 20}}) {
    SCOPED_TRACE(route.path);
    URLRequest request = post(base_, route.path, nullptr, token);
    request.httpBody = std::string(route.limit, 'x');
    auto atLimit = load(request);
    ASSERT_TRUE(atLimit) << atLimit.error().message;
    EXPECT_EQ(atLimit->response.statusCode, 400) << atLimit->body;
    request.httpBody->push_back('x');
    auto over = load(request);
    ASSERT_TRUE(over) << over.error().message;
    EXPECT_EQ(over->response.statusCode, 413) << over->body;
  }
}

// A request that cannot be read as HTTP is answered with a status, never closed in silence, and the service
// never sees it. Identical duplicate lengths are one length; a Transfer-Encoding other than one final
// chunked coding is refused before the route, as a coding the server cannot decode (501) or a body whose end
// is unknown (400).
TEST_F(StandinNetTest, MalformedRequestsAreAnsweredWithAStatus) {
  const std::string body = R"({"email":"raw@tavik.invalid"})";
  const std::string length = std::to_string(body.size());
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  const std::string chunked = std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string fields;
    std::string content;
    std::string status;
    const char* version = "1.1";
  };
  const Case cases[] = {
      {"negative length", "Content-Length: -1\r\n", body, "400"},
      {"length with letters", "Content-Length: 12abc\r\n", body, "400"},
      {"two lengths in one field", "Content-Length: 5, 6\r\n", body, "400"},
      {"two fields that disagree", "Content-Length: " + length + "\r\nContent-Length: 6\r\n", body, "400"},
      {"length beyond 64 bits", "Content-Length: 99999999999999999999\r\n", body, "400"},
      {"length beside chunked", "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n", body,
       "400"},
      {"bad chunk size", "Transfer-Encoding: chunked\r\n", "zz\r\n" + body + "\r\n0\r\n\r\n", "400"},
      // A body is framed by its length or by a final chunked coding, nothing else.
      {"gzip", "Transfer-Encoding: gzip\r\n", body, "400"},
      {"identity", "Transfer-Encoding: identity\r\n", body, "400"},
      {"chunked then gzip", "Transfer-Encoding: chunked, gzip\r\n", chunked, "400"},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked, "400"},
      {"empty coding", "Transfer-Encoding: \r\nContent-Length: " + length + "\r\n", body, "400"},
      {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", chunked, "501"},
      {"gzip then chunked in two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       chunked, "501"},
      {"chunked in HTTP/1.0", "Transfer-Encoding: chunked\r\n", chunked, "400", "1.0"},
      {"head of 9 KB", "X-Padding: " + std::string(9 * 1024, 'p') + "\r\nContent-Length: " + length + "\r\n",
       body, "431"},
      {"length over the route's limit", "Content-Length: 2000000\r\n", "", "413"},
      // Accepted last: the service keeps the code these send.
      {"chunked in capitals", "Transfer-Encoding: Chunked\r\n", chunked, "200"},
      {"identical lengths", "Content-Length: " + length + ", " + length + "\r\n", body, "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawConnection connection(server_->port());
    connection.send(std::string("POST /api/auth/email/code HTTP/") + c.version +
                    "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + c.fields + "\r\n" +
                    c.content);
    std::string answer = connection.readToEnd();
    EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 " + c.status + " ") << answer.substr(0, 200);
    bool accepted = c.status == "200";
    EXPECT_EQ(answer.find(R"({"error":)") != std::string::npos, !accepted) << answer.substr(0, 200);
    // The server's own refusal, not the route's answer to a body it never got.
    if (c.status == "400") {
      EXPECT_NE(answer.find("malformed request"), std::string::npos) << answer.substr(0, 200);
    }
    EXPECT_EQ(service_->lastCode("raw@tavik.invalid").has_value(), accepted);
  }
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
