// The cloud client's endpoints through the simulated network against a fake service, under virtual time.
#include "cloud/cloud_client.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cloud/fake_service.h"
#include "core/account_session_store.h"
#include "core/journal.h"
#include "core/record_json.h"
#include "support/journal_lines.h"
#include "support/sim_mac.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

using platform::Error;
using platform::Expected;
using platform::ServiceReply;

class CloudClientTest : public testing::SimMacTest {
 protected:
  CloudClientTest() { mac.network().install(service); }

  template <typename T>
  struct Outcome {
    std::vector<Expected<T>> results;
    bool ranBeforeReturn = false;
  };
  // Calls `start` with a completion that records its results, runs the network to its end and returns them.
  template <typename T, typename Start>
  Outcome<T> call(Start start) {
    Outcome<T> outcome;
    bool returned = false;
    start([&](Expected<T> result) {
      if (!returned) outcome.ranBeforeReturn = true;
      EXPECT_TRUE(platform::DispatchQueue::main().isCurrent() || !returned);
      outcome.results.push_back(std::move(result));
    });
    returned = true;
    sim::runUntilIdle();
    return outcome;
  }

  std::vector<json::Json> journal() { return testing::journalLines(); }
  std::vector<std::string> chunkEvents() {
    std::vector<std::string> events;
    for (const auto& line : journal()) events.push_back(line["event"].get<std::string>());
    return events;
  }

  sim::Home& home = mac.home();
  std::shared_ptr<testing::FakeService> service = std::make_shared<testing::FakeService>();
  testing::PlainLogCapture log{home.path() / "plain.log"};
  std::shared_ptr<TavikCloudClient> client =
      TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
  TavikAccountSession session{"u1", "a@example.com", "email", "tok", 1};
};

TEST_F(CloudClientTest, StatusesMapToSuccessOrTheClientError) {
  struct Case {
    int status;
    std::string body;
    bool codeSucceeds;   // an endpoint without a response value
    bool fetchSucceeds;  // a JSON endpoint
  };
  const Case cases[] = {
      {200, R"({"terms":[]})", true, true},
      {299, R"({"terms":[]})", true, true},
      {204, "", true, false},
      {300, R"({"terms":[]})", false, false},
      {199, "", false, false},
      {500, R"({"error":"x"})", false, false},
      // A 2xx holding only the service's error sent no code.
      {200, R"({"error":"邮件发送失败"})", false, false},
  };
  for (const Case& c : cases) {
    service->replyJSON("/api/auth/email/code", c.status, c.body);
    service->replyJSON("/api/v1/account/terms", c.status, c.body);
    auto code = call<void>([&](auto done) { client->requestEmailCode("a@example.com", done); });
    auto terms = call<std::vector<TavikDictionaryTerm>>(
        [&](auto done) { client->fetchDictionaryTerms(session, done); });
    ASSERT_EQ(code.results.size(), 1u);
    ASSERT_EQ(terms.results.size(), 1u);
    EXPECT_FALSE(code.ranBeforeReturn);
    EXPECT_EQ(code.results[0].hasValue(), c.codeSucceeds) << c.status;
    EXPECT_EQ(terms.results[0].hasValue(), c.fetchSucceeds) << c.status;
    if (!c.codeSucceeds) {
      EXPECT_EQ(code.results[0].error().code, c.status);
      if (c.status == 200) {
        EXPECT_EQ(code.results[0].error().message, "邮件发送失败");
      }
    }
    if (c.status == 204) {
      EXPECT_EQ(terms.results[0].error().domain, "NSCocoaErrorDomain");
    }
  }
}

TEST_F(CloudClientTest, CallsThatNeedASessionFailAtOnceWithoutOne) {
  TextTaskRequest request;
  auto text =
      call<TextTaskResponse>([&](auto done) { client->processText(request, std::nullopt, 10, done); });
  auto stream = call<TextTaskResponse>([&](auto done) {
    client->streamText(
        request, std::nullopt, [](QuickAskStreamEvent) { ADD_FAILURE(); }, done, 30);
  });
  auto report = call<BackCaseResponse>([&](auto done) { client->submitBackCase({}, std::nullopt, done); });
  for (const auto& results : {text.results, stream.results}) {
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error(), (Error{"TavikCloudClient", 401, "请先登录 Tavik。"}));
  }
  EXPECT_TRUE(text.ranBeforeReturn && stream.ranBeforeReturn && report.ranBeforeReturn);
  EXPECT_EQ(report.results[0].error().code, 401);
  client->uploadHistoryEntry(TavikHistoryEntry{}, std::nullopt);
  sim::runUntilIdle();
  EXPECT_TRUE(mac.network().exchanges().empty());
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(CloudClientTest, EmailSignInSendsTheCredentialsAndMakesASession) {
  service->replyJSON(
      "/api/auth/email/login", 200,
      R"({"user":{"id":"u9","email":"a@example.com","provider":null},"token":"t9","extra":1})");
  mac.network().setLatency(0.5);
  auto signIn = call<TavikAccountSession>([&](auto done) {
    client->authenticateWithEmail("/api/auth/email/login", "a@example.com", "pw/1", std::string(), done);
  });
  ASSERT_TRUE(signIn.results.at(0).hasValue());
  EXPECT_EQ(*signIn.results[0], (TavikAccountSession{"u9", "a@example.com", "email", "t9", 1767225601000}));
  auto sent = service->requests("/api/auth/email/login").at(0);
  EXPECT_EQ(sent.body, R"({"email":"a@example.com","password":"pw\/1"})");
  EXPECT_FALSE(sent.headers.contains("Authorization"));
  EXPECT_EQ(sent.headers.value("User-Agent"), "Tavik-macOS/dev");

  service->replyJSON("/api/auth/email/register", 200, R"({"user":{"id":"u9","email":"a@example.com"}})");
  auto missingToken = call<TavikAccountSession>([&](auto done) {
    client->authenticateWithEmail("/api/auth/email/register", "a@example.com", "pw", std::string("123456"),
                                  done);
  });
  EXPECT_EQ(missingToken.results.at(0).error().domain, "NSCocoaErrorDomain");
  EXPECT_EQ(service->requests("/api/auth/email/register").at(0).body,
            R"({"code":"123456","email":"a@example.com","password":"pw"})");

  // A blank token is no token, whatever the white space (line breaks, U+3000 and U+00A0 included).
  for (const char* token : {"", "   ", R"(\t\r\n)", "\u3000", "\u00a0 "}) {
    service->replyJSON(
        "/api/auth/email/login", 200,
        R"({"user":{"id":"u9","email":"a@example.com"},"token":")" + std::string(token) + "\"}");
    auto blankToken = call<TavikAccountSession>([&](auto done) {
      client->authenticateWithEmail("/api/auth/email/login", "a@example.com", "pw", std::nullopt, done);
    });
    EXPECT_EQ(blankToken.results.at(0).error(),
              (Error{"TavikCloudClient", -4, "账号服务没有返回登录凭证，请重新登录。"}))
        << "token \"" << token << "\"";
  }
  // Any other token is the service's own value, kept as sent.
  service->replyJSON("/api/auth/email/login", 200,
                     R"({"user":{"id":"u9","email":"a@example.com"},"token":" t9 "})");
  auto padded = call<TavikAccountSession>([&](auto done) {
    client->authenticateWithEmail("/api/auth/email/login", "a@example.com", "pw", std::nullopt, done);
  });
  EXPECT_EQ(padded.results.at(0).valueOr({}).token, " t9 ");

  service->replyJSON("/api/auth/email/login", 401, R"({"error":"密码错误"})");
  auto refused = call<TavikAccountSession>([&](auto done) {
    client->authenticateWithEmail("/api/auth/email/login", "a@example.com", "pw", std::nullopt, done);
  });
  EXPECT_EQ(refused.results.at(0).error(), (Error{"TavikCloudClient", 401, "密码错误"}));
}

TEST_F(CloudClientTest, ARefusalOfTheSignedInTokenOnAnyRouteSignsOut) {
  auto sessions = std::make_shared<TavikAccountSessionStore>();
  TavikAccountSessionStore::installShared(sessions);
  service->replyJSON("/api/v1/text/process", 401, R"({"error":"请先登录 Tavik。"})");
  service->replyJSON("/api/v1/account/history/items", 401, R"({"error":"请先登录 Tavik。"})");
  TavikAccountSession newer = session;
  newer.token = "newer";
  sessions->save(newer);
  // An answer to a request of an earlier session ends nothing.
  auto stale = call<TextTaskResponse>([&](auto done) { client->processText({}, session, 10, done); });
  EXPECT_EQ(stale.results.at(0).error().code, 401);
  EXPECT_EQ(sessions->currentSession(), newer);

  sessions->save(session);
  client->uploadHistoryEntry(TavikHistoryEntry{}, session);
  sim::runUntilIdle();
  EXPECT_EQ(sessions->currentSession(), std::nullopt);
  EXPECT_FALSE(platform::files::exists(TavikAccountSessionStore::sessionFilePath()));
  TavikAccountSessionStore::installShared(std::make_shared<TavikAccountSessionStore>());
}

TEST_F(CloudClientTest, AFailedUploadWritesOneLogLine) {
  service->replyJSON("/api/v1/account/terms", 500, R"({"error":"短"})");
  service->replyJSON("/api/v1/account/history/items", 500, "");
  client->uploadDictionaryTerm(TavikDictionaryTerm{"词条", "manual", std::nullopt, 1, 1, 1}, session);
  client->uploadHistoryEntry(TavikHistoryEntry{}, session);
  client->uploadLearningItem(TavikFeedbackEntry{}, session);
  sim::runUntilIdle();
  auto lines = log.messagesStartingWith("cloud sync failed ");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "cloud sync failed /api/v1/account/history/items 账号服务返回异常：HTTP 500。",
                       "cloud sync failed /api/v1/account/terms 短"}));
  auto learning = service->requests("/api/v1/account/learning/items").at(0);
  EXPECT_EQ(learning.headers.value("Authorization"), "Bearer tok");
  EXPECT_EQ(learning.body, encodeRecord(TavikFeedbackEntry{}).value());
}

TEST_F(CloudClientTest, BackCaseAnswers) {
  service->replyJSON("/api/v1/account/back-cases", 200, R"({"ok":true})");
  auto accepted = call<BackCaseResponse>([&](auto done) { client->submitBackCase({}, session, done); });
  ASSERT_TRUE(accepted.results.at(0).hasValue());
  EXPECT_TRUE(accepted.results[0]->ok);
  EXPECT_FALSE(accepted.results[0]->id);
  service->replyJSON("/api/v1/account/back-cases", 200, R"({"id":"b1"})");
  auto undecodable = call<BackCaseResponse>([&](auto done) { client->submitBackCase({}, session, done); });
  EXPECT_FALSE(undecodable.results.at(0).hasValue());
}

TEST_F(CloudClientTest, TheTextTaskFoldsTimingHeaders) {
  ServiceReply reply = ServiceReply::json(200, R"({"text":"好的"})");
  reply.headers.add("X-Tavik-Text-Server-Total-Ms", "120");
  reply.headers.add("x-tavik-text-route-tier", "");
  service->reply("/api/v1/text/process", reply);
  TextTaskRequest request;
  request.task = "dictation";
  auto answer = call<TextTaskResponse>([&](auto done) { client->processText(request, session, 12, done); });
  ASSERT_TRUE(answer.results.at(0).hasValue());
  EXPECT_EQ(answer.results[0]->text, "好的");
  TextTaskTiming timing;
  timing.serverTotalMs = 120;
  EXPECT_EQ(answer.results[0]->timing, timing);
  auto sent = service->requests("/api/v1/text/process").at(0);
  EXPECT_EQ(sent.body, json::encode(request.toJSON().value()));
  EXPECT_EQ(sent.headers.value("Authorization"), "Bearer tok");
}

// A request holding a dictionary's kept term text sends those terms on both text routes, in place of its
// own list, byte for byte the body of the request holding them as a list.
TEST_F(CloudClientTest, BothTextRoutesSendTheKeptTermText) {
  TextTaskRequest request;
  request.task = "feedback_analysis";
  request.dictionaryTerms = {"stale"};
  request.dictionaryTermsJSON = std::make_shared<const std::string>(R"(["Tavik","a\/b","嘴替"])");
  TextTaskRequest listed = request;
  listed.dictionaryTermsJSON = nullptr;
  listed.dictionaryTerms = {"Tavik", "a/b", "嘴替"};
  const std::string expected = json::encode(listed.toJSON().value());
  service->replyJSON("/api/v1/text/process", 200, R"({"text":"好"})");
  ServiceReply stream =
      ServiceReply::make(200, "text/event-stream", "event: final\ndata: {\"text\":\"好\"}\n\n");
  service->reply("/api/v1/text/stream", stream);
  call<TextTaskResponse>([&](auto done) { client->processText(request, session, 12, done); });
  call<TextTaskResponse>([&](auto done) {
    client->streamText(
        request, session, [](QuickAskStreamEvent) {}, done, 30);
  });
  EXPECT_EQ(service->requests("/api/v1/text/process").at(0).body, expected);
  EXPECT_EQ(service->requests("/api/v1/text/stream").at(0).body, expected);
}

TEST_F(CloudClientTest, TheQuickAskStreamDeliversEventsAndOneResult) {
  ServiceReply reply = ServiceReply::make(200, "text/event-stream", "");
  reply.streamed = true;
  reply.body = {
      {0.1, "event: question\r\ndata: {\"question\":\"几点了\"}\r\n\r\nevent: delta\r\n"},
      {0.1, "data: {\"text\":\"三点\"}\r\n\r\nevent: final\r\ndata: {\"text\":\"三点整\"}\r\n\r\n"}};
  service->reply("/api/v1/text/stream", reply);
  std::vector<QuickAskStreamEvent> events;
  auto answer = call<TextTaskResponse>([&](auto done) {
    client->streamText(
        TextTaskRequest{}, session, [&](QuickAskStreamEvent event) { events.push_back(event); }, done, 30);
  });
  ASSERT_EQ(answer.results.size(), 1u);
  EXPECT_EQ(answer.results[0]->text, "三点整");
  EXPECT_EQ(events, (std::vector<QuickAskStreamEvent>{QuickAskStreamEvent::question("几点了"),
                                                      QuickAskStreamEvent::answer("三点")}));
  EXPECT_EQ(service->requests("/api/v1/text/stream").at(0).headers.value("Accept"), "text/event-stream");
}

TEST_F(CloudClientTest, AStreamCutAfterItsPiecesEndsWithWhatCutIt) {
  // The pieces shown are never the answer: a connection lost mid-body and a stream still trickling at the
  // whole-stream limit (30 s idle + 8 s) both end in their transport error, after the pieces were emitted.
  struct Cut {
    const char* name;
    bool drop;
    int code;
  };
  for (const Cut& cut : {Cut{"dropped mid-body", true, platform::URLError::networkConnectionLost},
                         Cut{"one event every 8 s", false, platform::URLError::timedOut}}) {
    ServiceReply reply = ServiceReply::make(200, "text/event-stream", "");
    reply.streamed = true;
    if (cut.drop) {
      reply.body = {{0.1, "event: delta\ndata: {\"text\":\"一半\"}\n\nevent: delta\ndata: {\"te"}};
      reply.dropAfterBodyBytes = reply.bodyText().size();
    } else {
      for (const char* piece : {"一", "半", "还", "有", "很", "多", "字"})
        reply.body.push_back({8, std::string("event: delta\ndata: {\"text\":\"") + piece + "\"}\n\n"});
      reply.body.push_back({8, "event: final\ndata: {\"text\":\"一半还有很多字\"}\n\n"});
    }
    service->reply("/api/v1/text/stream", reply);
    std::vector<QuickAskStreamEvent> events;
    auto answer = call<TextTaskResponse>([&](auto done) {
      client->streamText(
          TextTaskRequest{}, session, [&](QuickAskStreamEvent event) { events.push_back(event); }, done, 30);
    });
    ASSERT_EQ(answer.results.size(), 1u) << cut.name;
    ASSERT_FALSE(answer.results[0].hasValue()) << cut.name;
    EXPECT_EQ(answer.results[0].error().domain, platform::kURLErrorDomain) << cut.name;
    EXPECT_EQ(answer.results[0].error().code, cut.code) << cut.name;
    ASSERT_FALSE(events.empty()) << cut.name;
    EXPECT_EQ(events.back().text, cut.drop ? "一半" : "一半还有") << cut.name;
  }
}

TEST_F(CloudClientTest, AChunkAgainstASlowRouteEndsAtTheHardDeadline) {
  // A route that trickles its answer keeps the inactivity time-out from ever firing; only the hard deadline
  // bounds the exchange.
  ServiceReply slow = ServiceReply::json(200, "");
  slow.body.clear();
  for (char c : std::string(R"({"text":"迟到的答案"})")) slow.body.push_back({1.0, std::string(1, c)});
  service->reply("/api/v1/voice/chunk", slow);
  ChunkedASRRequest request;
  request.chunkIndex = 3;
  auto url = *client->endpointURL("/api/v1/voice/chunk");
  auto answer =
      call<ChunkedASRResponse>([&](auto done) { client->recognizeChunk(url, "tok", request, done); });
  ASSERT_EQ(answer.results.size(), 1u);
  EXPECT_EQ(answer.results[0].error(),
            (Error{"NSURLErrorDomain", -1001, "ASR chunk request timed out after 5000ms."}));
  // The outcome is settled before the task is cancelled; the cancelled task still reports its own failure
  // but delivers nothing.
  EXPECT_EQ(chunkEvents(),
            (std::vector<std::string>{"chunk_asr_http_prepare_start", "chunk_asr_http_body_encoded",
                                      "chunk_asr_http_resume", "chunk_asr_http_hard_timeout",
                                      "chunk_asr_http_completion", "chunk_asr_http_failed"}));
  json::Json completion;
  for (const auto& line : journal()) {
    if (line["event"] == "chunk_asr_http_completion") completion = line;
  }
  EXPECT_EQ(completion["values"]["stage"], "hard-timeout");
  EXPECT_EQ(completion["values"]["chunkIndex"], 3);
  EXPECT_EQ(completion["values"]["elapsedMs"], 5000);
}

TEST_F(CloudClientTest, ChunkAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string stage;
    std::optional<std::string> text;
    std::optional<Error> error;
  };
  const Case cases[] = {
      {"empty text", 200, R"({"text":""})", "decoded", "", std::nullopt},
      {"no text", 200, R"({"provider":"x"})", "decode-error", std::nullopt, std::nullopt},
      {"numeric upstream status", 200, R"({"text":"a","upstreamStatusCode":200})", "decode-error",
       std::nullopt, std::nullopt},
      {"server error", 502, R"({"error":"upstream"})", "http-status", std::nullopt,
       Error{"TavikCloudClient", 502, "upstream"}},
      {"error page", 502, "<html/>", "http-status", std::nullopt,
       Error{"TavikCloudClient", 502, "账号服务返回异常：HTTP 502。"}},
  };
  auto url = *client->endpointURL("/api/v1/voice/chunk");
  for (const Case& c : cases) {
    (void)platform::files::remove(logsDirectory());
    service->replyJSON("/api/v1/voice/chunk", c.status, c.body);
    auto answer = call<ChunkedASRResponse>(
        [&](auto done) { client->recognizeChunk(url, "tok", ChunkedASRRequest{}, done); });
    ASSERT_EQ(answer.results.size(), 1u) << c.name;
    EXPECT_EQ(journal().back()["values"]["stage"], c.stage) << c.name;
    if (c.text) {
      EXPECT_EQ(answer.results[0]->text, *c.text) << c.name;
    }
    if (c.error) {
      EXPECT_EQ(answer.results[0].error(), *c.error) << c.name;
    }
    if (c.stage == "decoded") {
      auto decoded = journal()[journal().size() - 2]["values"];
      EXPECT_EQ(decoded["textChars"], 0);
      EXPECT_EQ(decoded["provider"], "");
      EXPECT_EQ(decoded["recognizeMs"], 0);
    }
  }
}

TEST_F(CloudClientTest, AFinishedChunkUploadLetsGoOfItsCompletion) {
  // Whichever outcome wins, nothing of the upload may stay behind holding what the caller's completion
  // captured (the chunked session keeps its own state there).
  ServiceReply slow = ServiceReply::json(200, R"({"text":"迟到"})");
  slow.delayBeforeHead = 8;
  const std::pair<const char*, ServiceReply> answers[] = {
      {"answered", ServiceReply::json(200, R"({"text":"好"})")}, {"hard deadline", slow}};
  auto url = *client->endpointURL("/api/v1/voice/chunk");
  for (const auto& [name, reply] : answers) {
    service->reply("/api/v1/voice/chunk", reply);
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    int completions = 0;
    client->recognizeChunk(url, "tok", ChunkedASRRequest{},
                           [captured, &completions](Expected<ChunkedASRResponse>) { ++completions; });
    captured.reset();
    sim::runUntilIdle();
    EXPECT_EQ(completions, 1) << name;
    EXPECT_TRUE(watch.expired()) << name;
  }
}

TEST_F(CloudClientTest, AChunkThatCannotBeEncodedNeverTouchesTheNetwork) {
  ChunkedASRRequest request;
  request.context = {{"bad", JSONValue(std::nan(""))}};
  auto url = *client->endpointURL("/api/v1/voice/chunk");
  auto answer =
      call<ChunkedASRResponse>([&](auto done) { client->recognizeChunk(url, "tok", request, done); });
  ASSERT_EQ(answer.results.size(), 1u);
  EXPECT_FALSE(answer.results[0].hasValue());
  EXPECT_TRUE(mac.network().exchanges().empty());
  EXPECT_EQ(chunkEvents(),
            (std::vector<std::string>{"chunk_asr_http_prepare_start", "chunk_asr_http_encode_failed"}));
}

}  // namespace
}  // namespace tavik
