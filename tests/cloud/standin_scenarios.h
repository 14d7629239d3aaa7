// Test support: the cloud client's integration scenarios against the service stand-in, written once and run
// over two carriers: real sockets on loopback against the tavik-standin executable (standin_net_test.cpp)
// and the simulated network in virtual time against the stand-in's handlers in-process
// (standin_sim_test.cpp). The stand-in is scripted through its "/standin/" control routes in both.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/recording_file.h"
#include "platform/dispatch.h"
#include "platform/net/url_session.h"
#include "platform/sim/virtual_time.h"
#include "standin/service.h"
#include "support/temp_home.h"

namespace tavik::testing {

// How a scenario waits for the network and reaches the stand-in.
class StandinHarness {
 public:
  virtual ~StandinHarness() = default;
  virtual platform::URL baseURL() const = 0;
  // Runs the main queue (and the network) until `done` holds or the time-out passes.
  virtual void runUntil(const std::function<bool()>& done, double timeoutSeconds) = 0;
  // Called by a completion on the main queue: the condition of `runUntil` may hold now.
  virtual void wake() = 0;

  // Starts a call with a completion and waits for its one result.
  template <typename T, typename Start>
  platform::Expected<T> await(Start start, double timeoutSeconds = 20) {
    std::optional<platform::Expected<T>> result;
    int completions = 0;
    start([&](platform::Expected<T> value) {
      ++completions;
      result.emplace(std::move(value));
      wake();
    });
    runUntil([&] { return result.has_value(); }, timeoutSeconds);
    EXPECT_EQ(completions, 1);
    if (!result) return platform::Error{"StandinHarness", -1, "no result in time"};
    return std::move(*result);
  }

  // The token the stand-in's control routes want.
  virtual std::string controlToken() const = 0;

  // One request to a stand-in control route; the answer's JSON body.
  json::Json control(const std::string& method, const std::string& path, const json::Json& body = nullptr) {
    platform::URLRequest request(*baseURL().resolving(path), 10);
    request.httpMethod = method;
    request.headers.set(standin::kControlTokenHeader, controlToken());
    if (!body.is_null()) {
      request.headers.set("Content-Type", "application/json");
      request.httpBody = json::encode(body);
    }
    auto answer = await<platform::DataTaskResult>([&](auto done) {
      platform::URLSession::shared()
          ->dataTask(std::move(request),
                     [done](platform::Expected<platform::DataTaskResult> result) {
                       platform::DispatchQueue::main().async([done, result] { done(result); });
                     })
          ->resume();
    });
    EXPECT_TRUE(answer.hasValue()) << path;
    if (!answer) return nullptr;
    EXPECT_EQ(answer->response.statusCode, 200) << path << " " << answer->body;
    return json::parse(answer->body).value_or(nullptr);
  }
  // An account signed in directly on the stand-in.
  TavikAccountSession createAccount(const std::string& email) {
    json::Json account = control("POST", "/standin/accounts", {{"email", email}, {"password", "secret-pw"}});
    return TavikAccountSession{json::getString(account, "id").value_or(""), email, "email",
                               json::getString(account, "token").value_or(""), 1};
  }
};

// A small WAV file of silence: the stand-in only accepts WAV audio.
inline std::string silentWAVBase64(size_t samples = 1600) {
  auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  uint32_t data = static_cast<uint32_t>(samples * 2);
  std::string wav = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
                    le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < wav.size(); i += 3) {
    uint32_t chunk = static_cast<uint8_t>(wav[i]) << 16;
    if (i + 1 < wav.size()) chunk |= static_cast<uint8_t>(wav[i + 1]) << 8;
    if (i + 2 < wav.size()) chunk |= static_cast<uint8_t>(wav[i + 2]);
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < wav.size() ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < wav.size() ? alphabet[chunk & 63] : '=';
  }
  return out;
}

// The scenarios. Each runs on a fresh stand-in state and a temporary home.
class StandinScenarios {
 public:
  explicit StandinScenarios(StandinHarness& harness)
      : h_(harness), client_(TavikCloudClient::make(harness.baseURL())) {}

  void signUpThenSignIn() {
    const std::string email = "new.user@example.com";
    auto code = h_.await<void>([&](auto done) { client_->requestEmailCode(email, done); });
    ASSERT_TRUE(code.hasValue()) << code.error().message;
    std::string sent =
        json::getString(h_.control("GET", "/standin/code?email=" + email), "code").value_or("");
    ASSERT_EQ(sent.size(), 6u);

    std::string wrong = sent == "000000" ? "111111" : "000000";
    auto wrongCode = h_.await<TavikAccountSession>([&](auto done) {
      client_->authenticateWithEmail(cloud_path::emailRegister, email, "secret-pw", wrong, done);
    });
    ASSERT_FALSE(wrongCode.hasValue());
    EXPECT_EQ(wrongCode.error().domain, "TavikCloudClient");
    EXPECT_EQ(wrongCode.error().code, 400);

    auto registered = h_.await<TavikAccountSession>([&](auto done) {
      client_->authenticateWithEmail(cloud_path::emailRegister, email, "secret-pw", sent, done);
    });
    ASSERT_TRUE(registered.hasValue()) << registered.error().message;
    EXPECT_EQ(registered->email, email);
    EXPECT_EQ(registered->provider, "email");
    EXPECT_FALSE(registered->token.empty());

    auto signedIn = h_.await<TavikAccountSession>([&](auto done) {
      client_->authenticateWithEmail(cloud_path::emailLogin, email, "secret-pw", std::nullopt, done);
    });
    ASSERT_TRUE(signedIn.hasValue()) << signedIn.error().message;
    EXPECT_EQ(signedIn->userID, registered->userID);

    auto refused = h_.await<TavikAccountSession>([&](auto done) {
      client_->authenticateWithEmail(cloud_path::emailLogin, email, "not-the-password", std::nullopt, done);
    });
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error(), (platform::Error{"TavikCloudClient", 401, "邮箱或密码错误。"}));
  }

  // One device uploads a term, a history entry and a learning item; a second device signing in to the same
  // account receives the term and the entry through the sign-in hand-over.
  void termsAndHistoryRoundTrip() {
    TavikAccountSession account = h_.createAccount("round.trip@example.com");
    TavikDictionaryTerm term{"云端同步词", "manual", "用户在 Tavik 面板手动添加", 1, 1000, 2000};
    TavikHistoryEntry entry;
    entry.id = "5B0C2A4E-0D1B-4C55-9E0A-2F1D3C4B5A69";
    entry.createdAtMs = 1767225600000;
    entry.rawText = entry.finalText = "你好，世界";
    // This home's recording of the turn: another machine's path would not come back (the second device).
    entry.audioPath = (recordingsFolder() / (entry.id + ".wav")).string();
    entry.mode = "dictation";
    TavikFeedbackEntry learning;
    learning.id = "learn-1";
    learning.editedText = "改过的";
    auto upload = [&](const char* path, const auto& record) {
      auto done = h_.await<bool>([&](auto finish) {
        client_->postJSON(*client_->endpointURL(path), account.token, record,
                          [finish](bool) { finish(true); });
      });
      EXPECT_TRUE(done.hasValue());
    };
    upload(cloud_path::terms, term);
    upload(cloud_path::historyItems, entry);
    upload(cloud_path::learningItems, learning);
    json::Json state = h_.control("GET", "/standin/state");
    EXPECT_NE(json::encode(state).find("learn-1"), std::string::npos);

    auto terms = h_.await<std::vector<TavikDictionaryTerm>>(
        [&](auto done) { client_->fetchDictionaryTerms(account, done); });
    ASSERT_TRUE(terms.hasValue()) << terms.error().message;
    EXPECT_THAT(*terms, ::testing::Contains(term));
    auto history = h_.await<std::vector<TavikHistoryEntry>>(
        [&](auto done) { client_->fetchHistory(account, 500, done); });
    ASSERT_TRUE(history.hasValue()) << history.error().message;
    EXPECT_THAT(*history, ::testing::Contains(entry));

    TemporaryHome secondDevice;
    TavikAccountSessionStore sessions;
    sessions.save(account);
    auto store = TavikDataStore::make(client_, sessions);
    auto handedOver = h_.await<bool>([&](auto done) { store->handleSignIn({}, [done] { done(true); }); });
    ASSERT_TRUE(handedOver.hasValue());
    auto local = store->performSync([&] { return store->historyEntries(80); });
    TavikHistoryEntry withoutRecording = entry;
    withoutRecording.audioPath.reset();  // the first device's recording is no file of this one
    EXPECT_THAT(local, ::testing::Contains(withoutRecording));
    auto dictionary = store->performSync([&] { return store->loadDictionary(); });
    ASSERT_EQ(dictionary.terms.size(), 1u);
    EXPECT_EQ(dictionary.terms[0], term);
    EXPECT_EQ(dictionary.candidates.at("云端同步词"), 1);
  }

  void textTask() {
    TavikAccountSession account = h_.createAccount("text.task@example.com");
    TextTaskRequest request;
    request.task = "dictation";
    request.rawTranscript = "  今天下午三点开会  ";
    request.profile = "default";
    request.contextSchemaVersion = "brix-context-v7-quorbane-like";
    auto answer =
        h_.await<TextTaskResponse>([&](auto done) { client_->processText(request, account, 10, done); });
    ASSERT_TRUE(answer.hasValue()) << answer.error().message;
    EXPECT_EQ(answer->text, "今天下午三点开会");
    ASSERT_TRUE(answer->timing);
    EXPECT_EQ(answer->timing->serverTotalMs, 42);
    EXPECT_EQ(answer->timing->routeTier, "standin");

    TavikAccountSession stale = account;
    stale.token = "revoked";
    auto refused =
        h_.await<TextTaskResponse>([&](auto done) { client_->processText(request, stale, 10, done); });
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().code, 401);
  }

  void quickAskStream() {
    TavikAccountSession account = h_.createAccount("quick.ask@example.com");
    TextTaskRequest request;
    request.task = "quick_ask";
    request.rawTranscript = "今天天气怎么样";
    std::vector<QuickAskStreamEvent> events;
    auto stream = [&] {
      events.clear();
      return h_.await<TextTaskResponse>([&](auto done) {
        client_->streamText(
            request, account, [&](QuickAskStreamEvent event) { events.push_back(event); }, done, 30);
      });
    };

    auto answer = stream();
    ASSERT_TRUE(answer.hasValue()) << answer.error().message;
    EXPECT_EQ(answer->text, "关于「今天天气怎么样」：这是替身服务的回答。");
    EXPECT_NE(answer->strategy, "stream_partial");
    ASSERT_FALSE(events.empty());
    EXPECT_THAT(events, ::testing::Contains(QuickAskStreamEvent::question("今天天气怎么样")));
    EXPECT_EQ(events.back(), QuickAskStreamEvent::answer(*answer->text));

    // The service's error after a piece, and before any: the pieces shown are not the answer either way.
    for (const int afterDeltas : {1, 0}) {
      h_.control("POST", "/standin/stream",
                 {{"error", "模型繁忙"}, {"afterDeltas", afterDeltas}, {"final", false}});
      auto failed = stream();
      ASSERT_FALSE(failed.hasValue()) << afterDeltas;
      EXPECT_EQ(failed.error(), (platform::Error{"TavikCloudClient", -3, "模型繁忙"})) << afterDeltas;
      EXPECT_EQ(events.size(), afterDeltas == 1 ? 3u : 2u) << afterDeltas;  // status, question, the piece
    }
  }

  void chunkUploadAndHardDeadline() {
    TavikAccountSession account = h_.createAccount("chunk@example.com");
    h_.control("POST", "/standin/transcripts", json::Json::array({"你好"}));
    ChunkedASRRequest request;
    request.audioBase64 = silentWAVBase64();
    request.sentEndMs = request.mainEndMs = 3000;
    request.hotwordIDs = {"00000000-0000-4000-8000-000000000000"};
    request.context = {{"source", "tavik_chunked_nonstream_asr"}, {"pipeline", "chunked_nonstream"}};
    auto url = *client_->endpointURL(cloud_path::voiceChunk);
    auto recognized = h_.await<ChunkedASRResponse>(
        [&](auto done) { client_->recognizeChunk(url, account.token, request, done); });
    ASSERT_TRUE(recognized.hasValue()) << recognized.error().message;
    EXPECT_EQ(recognized->text, "你好");
    EXPECT_EQ(recognized->provider, "standin-asr");

    // The route answers after 8 s; the exchange ends as timed out long before. Both limits are 5 s: the hard
    // deadline is armed before the task is resumed, so in virtual time it always wins, but on real sockets a
    // loaded machine may let the platform's inactivity time-out (armed at resume) reach the finish step
    // first. Either way the caller gets exactly one timed-out error, never the late answer.
    h_.control("POST", "/standin/faults", {{"path", cloud_path::voiceChunk}, {"delayMs", 8000}});
    auto late = h_.await<ChunkedASRResponse>(
        [&](auto done) { client_->recognizeChunk(url, account.token, request, done); });
    ASSERT_FALSE(late.hasValue());
    EXPECT_EQ(late.error().domain, platform::kURLErrorDomain);
    EXPECT_EQ(late.error().code, platform::URLError::timedOut);
    const std::string deadlineMessage = "ASR chunk request timed out after 5000ms.";
    if (sim::isActive()) {
      EXPECT_EQ(late.error().message, deadlineMessage);
    } else {
      EXPECT_THAT(
          late.error().message,
          ::testing::AnyOf(deadlineMessage, platform::urlError(platform::URLError::timedOut).message));
    }
  }

  void droppedConnections() {
    TavikAccountSession account = h_.createAccount("dropped@example.com");
    h_.control("POST", "/standin/faults", {{"path", cloud_path::historyItems}, {"drop", "mid-body"}});
    auto history = h_.await<std::vector<TavikHistoryEntry>>(
        [&](auto done) { client_->fetchHistory(account, 500, done); });
    ASSERT_FALSE(history.hasValue());
    EXPECT_EQ(history.error().domain, platform::kURLErrorDomain);

    h_.control("POST", "/standin/faults", {{"path", cloud_path::textProcess}, {"drop", "before-response"}});
    TextTaskRequest request;
    request.task = "dictation";
    auto text =
        h_.await<TextTaskResponse>([&](auto done) { client_->processText(request, account, 10, done); });
    ASSERT_FALSE(text.hasValue());
    EXPECT_EQ(text.error().domain, platform::kURLErrorDomain);

    h_.control("POST", "/standin/faults",
               {{"path", cloud_path::terms}, {"status", 503}, {"message", "维护中"}});
    auto terms = h_.await<std::vector<TavikDictionaryTerm>>(
        [&](auto done) { client_->fetchDictionaryTerms(account, done); });
    ASSERT_FALSE(terms.hasValue());
    EXPECT_EQ(terms.error(), (platform::Error{"TavikCloudClient", 503, "维护中"}));

    // The faults were for one request each: the routes answer again.
    auto again = h_.await<std::vector<TavikHistoryEntry>>(
        [&](auto done) { client_->fetchHistory(account, 500, done); });
    EXPECT_TRUE(again.hasValue());
  }

 private:
  StandinHarness& h_;
  std::shared_ptr<TavikCloudClient> client_;
};

}  // namespace tavik::testing
