// The stand-in served through the simulated network in virtual time: the live-voice relay as its clients see
// it, the Quick Ask stream's pacing and a slow route against a client's time-out.
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/net/url_session.h"
#include "standin/service.h"
#include "standin/text_task_fixture.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

using platform::Error;
using platform::Expected;
using platform::URL;
using platform::URLRequest;
using platform::URLSession;
using platform::WebSocketMessage;
namespace URLError = platform::URLError;

json::Json textTask(const std::string& task, const std::string& raw) {
  return testing::textTaskRequest(task, raw);
}

class StandinSimTest : public testing::SimMacTest {
 protected:
  StandinSimTest() { mac.network().install(service_); }

  std::shared_ptr<standin::Service> service_ = standin::Service::create({}).value();
  std::string token_ = service_->createAccount("li@example.cn", "secret1")["token"];

  // A relay connection whose received messages collect in `messages` (errors as {"type": "receive-error"}).
  struct Relay {
    std::shared_ptr<platform::URLSessionWebSocketTask> socket;
    std::vector<json::Json> messages;
    std::function<void()> receiveNext;  // asks for the next message, one at a time

    void send(const json::Json& message) {
      socket->send(WebSocketMessage::text(json::encode(message)), [](std::optional<Error>) {});
    }
    void sendAudio(size_t bytes) {
      socket->send(WebSocketMessage::binary(std::string(bytes, '\0')), [](auto) {});
    }
    std::vector<json::Json> ofType(const std::string& type) const {
      std::vector<json::Json> found;
      for (const auto& m : messages) {
        if (m["type"] == type) found.push_back(m);
      }
      return found;
    }
  };

  std::shared_ptr<Relay> openRelay(const std::string& token, const std::string& query = "hotword_id=h") {
    URLRequest req(URL::parse("wss://api.tavik.invalid/api/v1/voice/live?" + query).value(), 15);
    if (!token.empty()) req.headers.set("Authorization", "Bearer " + token);
    auto relay = std::make_shared<Relay>();
    relay->socket = URLSession::shared()->webSocketTask(req);
    relay->socket->resume();
    std::weak_ptr<Relay> weak = relay;
    relay->receiveNext = [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->socket->receive([weak](Expected<WebSocketMessage> message) {
        auto self = weak.lock();
        if (!self) return;
        if (!message) {
          self->messages.push_back({{"type", "receive-error"}, {"code", message.error().code}});
          return;
        }
        self->messages.push_back(json::parse(message->content).value_or(json::Json()));
        self->receiveNext();
      });
    };
    relay->receiveNext();
    return relay;
  }
};

TEST_F(StandinSimTest, RelayStreamsPartialsWhileAudioArrivesThenFinalAndDone) {
  service_->queueTranscript({"今天下午三点开会", 4, std::nullopt});
  auto relay = openRelay(token_, "hotword_id=h&asr_context=active_app:%20%E5%A4%87%E5%BF%98%E5%BD%95");
  relay->send({{"type", "start.config"}, {"asrApp", "备忘录"}});
  sim::runFor(0.1);
  ASSERT_EQ(relay->ofType("ready").size(), 1u);
  EXPECT_EQ(relay->ofType("ready")[0]["asrTurnDetectionMode"], "manual");

  for (int packet = 0; packet < 10; ++packet) {  // 2 s of audio in 200 ms packets
    relay->sendAudio(6400);
    sim::runFor(0.2);
  }
  std::vector<json::Json> partials = relay->ofType("transcript");
  ASSERT_GE(partials.size(), 4u);
  std::string previous;
  for (const auto& partial : partials) {
    std::string text = partial["text"];
    EXPECT_EQ(text.rfind(previous, 0), 0u) << "each partial extends the one before";
    EXPECT_EQ(partial["final"], false);
    previous = text;
  }
  EXPECT_EQ(previous, "今天下午三点开会");

  relay->send({{"type", "finish"}, {"audioBytes", 64000}, {"audioChunks", 10}, {"sampleRate", 16000}});
  sim::runFor(1);
  ASSERT_EQ(relay->ofType("transcript.final").size(), 1u);
  EXPECT_EQ(relay->ofType("transcript.final")[0]["text"], "今天下午三点开会");
  ASSERT_EQ(relay->ofType("done").size(), 1u);
  json::Json done = relay->ofType("done")[0];
  EXPECT_EQ(done["text"], "今天下午三点开会");
  EXPECT_EQ(done["cloudTextApplied"], false);
  EXPECT_EQ(done["receivedAudioBytes"], 64000);
  EXPECT_EQ(done["watermarkSatisfied"], true);
  EXPECT_EQ(relay->messages.back()["type"], "done") << "diagnostics and final come before done";

  relay->send({{"type", "cancel"}});
  relay->socket->cancel(platform::WebSocketCloseCode::goingAway);
  sim::runUntilIdle();
  json::Json session = service_->snapshot()["relaySessions"][0];
  EXPECT_EQ(session["cancelled"], true);
  EXPECT_EQ(session["closed"], true);
  EXPECT_EQ(session["startConfig"]["asrApp"], "备忘录");
  EXPECT_EQ(session["query"][1], (json::Json{{"name", "asr_context"}, {"value", "active_app: 备忘录"}}));
  EXPECT_EQ(mac.network().exchanges("/api/v1/voice/live")[0].clientCloseCode, 1001);
}

TEST_F(StandinSimTest, RelayCleansTheTextWhenTheFinishCarriesAnInterpretPayload) {
  service_->queueTranscript({"你好世界", 4, std::nullopt});
  auto relay = openRelay(token_);
  sim::runFor(0.1);
  relay->sendAudio(32000);
  json::Json payload = textTask("translate_english", "");
  payload["targetLanguage"] = "en-US";
  payload["recordingMs"] = 1000;
  relay->send({{"type", "finish"},
               {"audioBytes", 32000},
               {"audioChunks", 1},
               {"sampleRate", 16000},
               {"interpretPayload", payload}});
  sim::runFor(1);
  ASSERT_EQ(relay->ofType("done").size(), 1u);
  json::Json done = relay->ofType("done")[0];
  EXPECT_EQ(done["text"], "[en-US] 你好世界");
  EXPECT_EQ(done["rawText"], "你好世界");
  EXPECT_EQ(done["cloudTextApplied"], true);
  EXPECT_EQ(done["cloudTextStatus"], "applied");
  EXPECT_TRUE(done["cloudTextTiming"].is_object());
}

TEST_F(StandinSimTest, RelayErrorsRefusalsAndDropsOnRequest) {
  service_->queueTranscript(
      {"不会识别", 4, standin::Transcript::RelayError{"recognize", "upstream busy", "finish"}});
  auto failing = openRelay(token_);
  sim::runFor(0.1);
  failing->sendAudio(6400);
  failing->send({{"type", "finish"}, {"audioBytes", 6400}, {"audioChunks", 1}, {"sampleRate", 16000}});
  sim::runFor(1);
  ASSERT_EQ(failing->ofType("error").size(), 1u);
  EXPECT_EQ(failing->ofType("error")[0]["stage"], "recognize");
  EXPECT_EQ(failing->ofType("error")[0]["reason"], "upstream busy");
  EXPECT_TRUE(failing->ofType("done").empty());

  auto stranger = openRelay("tk_forged");
  sim::runFor(1);
  ASSERT_EQ(stranger->messages.size(), 1u);
  EXPECT_EQ(stranger->messages[0]["code"], URLError::badServerResponse);
  EXPECT_EQ(mac.network().exchanges("/api/v1/voice/live").back().statusCode, 401);

  service_->addFault(
      {"/api/v1/voice/live", 0, std::nullopt, std::nullopt, standin::Fault::Drop::midBody, 1, std::nullopt});
  auto dropped = openRelay(token_);
  sim::runFor(1);
  ASSERT_EQ(dropped->messages.size(), 2u);
  EXPECT_EQ(dropped->messages[0]["type"], "ready");
  EXPECT_EQ(dropped->messages[1]["code"], URLError::networkConnectionLost);
}

TEST_F(StandinSimTest, FinishedRelaySessionsAreReleasedAndOnlyTheLastFewKept) {
  std::vector<std::shared_ptr<Relay>> relays;
  for (int i = 0; i < 70; ++i) relays.push_back(openRelay(token_));
  sim::runFor(1);
  EXPECT_EQ(service_->snapshot()["relaySessions"].size(), 70u);
  for (auto& relay : relays) relay->socket->cancel(platform::WebSocketCloseCode::goingAway);
  relays.clear();
  sim::runUntilIdle();
  json::Json sessions = service_->snapshot()["relaySessions"];
  ASSERT_EQ(sessions.size(), 50u);
  EXPECT_EQ(sessions[0]["id"], 21) << "the oldest were released";
  EXPECT_EQ(sessions[49]["closed"], true);
}

TEST_F(StandinSimTest, TokensExpire) {
  auto terms = [&] {
    URLRequest fetch(URL::parse("https://api.tavik.invalid/api/v1/account/terms").value(), 10);
    fetch.headers.set("Authorization", "Bearer " + token_);
    int status = 0;
    URLSession::shared()
        ->dataTask(fetch,
                   [&](Expected<platform::DataTaskResult> result) {
                     status = result ? result->response.statusCode : -1;
                   })
        ->resume();
    sim::runUntilIdle();
    return status;
  };
  EXPECT_EQ(terms(), 200);
  sim::runFor(29 * 24 * 3600);
  EXPECT_EQ(terms(), 200);
  sim::runFor(2 * 24 * 3600);
  EXPECT_EQ(terms(), 401);
}

struct EventTimes : platform::URLSessionDataDelegate {
  std::vector<double> dataTimes;
  std::string body;
  std::optional<Error> error;
  bool completed = false;
  void didReceiveResponse(platform::URLSessionDataTask&, const platform::URLResponse&) override {}
  void didReceiveData(platform::URLSessionDataTask&, std::string_view data) override {
    dataTimes.push_back(sim::elapsed());
    body += data;
  }
  void didComplete(platform::URLSessionDataTask&, const std::optional<Error>& failure) override {
    error = failure;
    completed = true;
  }
};

TEST_F(StandinSimTest, QuickAskEventsArriveOneByOneAndASlowRouteRunsIntoTheClientTimeOut) {
  URLRequest stream(URL::parse("https://api.tavik.invalid/api/v1/text/stream").value(), 30);
  stream.httpMethod = "POST";
  stream.headers.set("Authorization", "Bearer " + token_);
  stream.headers.set("Accept", "text/event-stream");
  stream.headers.set("Content-Type", "application/json");
  stream.httpBody = json::encode(textTask("quick_ask", "几点了"));
  auto events = std::make_shared<EventTimes>();
  double start = sim::elapsed();
  URLSession::shared()->dataTask(stream, events)->resume();
  sim::runUntilIdle();
  ASSERT_TRUE(events->completed);
  EXPECT_EQ(events->error, std::nullopt);
  ASSERT_EQ(events->dataTimes.size(), 6u);
  for (size_t i = 0; i < events->dataTimes.size(); ++i) {
    EXPECT_NEAR(events->dataTimes[i] - start, 0.05 * static_cast<double>(i + 1), 1e-9);
  }
  EXPECT_NE(events->body.find("event: final\n"), std::string::npos);

  service_->addFault(
      {"/api/v1/voice/chunk", 7, std::nullopt, std::nullopt, standin::Fault::Drop::none, 1, std::nullopt});
  URLRequest chunk(URL::parse("https://api.tavik.invalid/api/v1/voice/chunk").value(), 5);
  chunk.httpMethod = "POST";
  chunk.headers.set("Authorization", "Bearer " + token_);
  chunk.headers.set("Content-Type", "application/json");
  chunk.httpBody = "{}";
  std::optional<Error> failure;
  double sent = sim::elapsed();
  URLSession::shared()
      ->dataTask(chunk,
                 [&](Expected<platform::DataTaskResult> result) {
                   if (!result) failure = result.error();
                 })
      ->resume();
  sim::runUntilIdle();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, URLError::timedOut);
  EXPECT_DOUBLE_EQ(mac.network().exchanges("/api/v1/voice/chunk").back().endTime - sent, 5);
}

}  // namespace
}  // namespace tavik
