// The stand-in's handlers called directly: e-mail sign-in, tokens, records, text tasks, the event stream,
// chunk recognition, faults, the browser sign-in page, the manifest, the control routes and the state file.
#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/json.h"
#include "platform/files.h"
#include "standin/service.h"
#include "standin/service_internal.h"
#include "standin/text_task_fixture.h"

namespace tavik {
namespace {

using platform::ServiceReply;
using platform::ServiceRequest;
using standin::Service;

const std::string kBase = "https://api.tavik.invalid";
const std::string kControlToken = "control-token-for-tests";

// A request as the app sends it: JSON bodies declared as such; the control token on "/standin/" routes.
ServiceRequest request(const std::string& method, const std::string& target, const json::Json& body = nullptr,
                       const std::string& token = "") {
  ServiceRequest req;
  req.method = method;
  req.url = platform::URL::parse(kBase + target).value();
  if (!body.is_null()) {
    req.body = json::encode(body);
    req.headers.set("Content-Type", "application/json; charset=utf-8");
  }
  if (!token.empty()) req.headers.set("Authorization", "Bearer " + token);
  if (target.rfind("/standin/", 0) == 0) req.headers.set(standin::kControlTokenHeader, kControlToken);
  return req;
}

json::Json bodyOf(const ServiceReply& reply) {
  return json::parse(reply.bodyText()).value_or(json::Json());
}

json::Json textTask(const std::string& task, const std::string& raw) {
  return testing::textTaskRequest(task, raw);
}

json::Json history(const std::string& id, int64_t createdAtMs) {
  return {{"id", id},
          {"createdAtMs", createdAtMs},
          {"rawText", "r"},
          {"finalText", "f"},
          {"appName", "备忘录"},
          {"bundleIdentifier", "b"},
          {"scene", "s"},
          {"inputBoxIdentifier", "i"},
          {"mode", "dictation"},
          {"asrProvider", "a"},
          {"refineProvider", "p"},
          {"status", "ok"},
          {"recordingMs", 1},
          {"stopToPasteMs", 2},
          {"refineMs", 3},
          {"totalMs", 4},
          {"finalChars", 1}};
}

json::Json term(const std::string& text, int64_t count) {
  return {{"term", text}, {"source", "manual"}, {"count", count}, {"createdAtMs", 1}, {"updatedAtMs", 2}};
}

class StandinServiceTest : public ::testing::Test {
 protected:
  std::vector<std::string> log_;
  std::shared_ptr<Service> service_ = makeService({});

  std::shared_ptr<Service> makeService(std::optional<platform::Path> stateFile) {
    Service::Options options;
    options.stateFile = std::move(stateFile);
    options.controlToken = kControlToken;
    options.publicBaseURL = platform::URL::parse(kBase);
    options.passwordHashIterations = 1000;
    options.log = [this](const std::string& line) { log_.push_back(line); };
    auto created = Service::create(std::move(options));
    EXPECT_TRUE(created);
    return created ? *created : nullptr;
  }

  ServiceReply call(const std::string& method, const std::string& target, const json::Json& body = nullptr,
                    const std::string& token = "") {
    return service_->handle(request(method, target, body, token));
  }

  std::string signUp(const std::string& email, const std::string& password = "secret1") {
    EXPECT_EQ(call("POST", "/api/auth/email/code", {{"email", email}}).statusCode, 200);
    std::string code = service_->lastCode(email).value_or("");
    ServiceReply reply =
        call("POST", "/api/auth/email/register", {{"email", email}, {"password", password}, {"code", code}});
    EXPECT_EQ(reply.statusCode, 200) << reply.bodyText();
    return json::getString(bodyOf(reply), "token").value_or("");
  }
};

TEST_F(StandinServiceTest, EmailSignUpNeedsTheMailedCodeAndSignInThePassword) {
  ASSERT_EQ(call("POST", "/api/auth/email/code", {{"email", "Li@Example.cn"}}).statusCode, 200);
  std::string code = service_->lastCode("li@example.cn").value();
  EXPECT_EQ(code.size(), 6u);
  EXPECT_NE(std::find(log_.begin(), log_.end(), "verification code for Li@Example.cn: " + code), log_.end());

  struct Case {
    json::Json body;
    int status;
  };
  for (const Case& c : {Case{{{"email", "li@example.cn"}, {"password", "secret1"}, {"code", "000000"}}, 400},
                        Case{{{"email", "li@example.cn"}, {"password", "short"}, {"code", code}}, 400},
                        Case{{{"email", "not-an-address"}, {"password", "secret1"}, {"code", code}}, 400},
                        Case{{{"email", "li@example.cn"}, {"password", "secret1"}}, 400}}) {
    EXPECT_EQ(call("POST", "/api/auth/email/register", c.body).statusCode, c.status) << c.body.dump();
  }
  ServiceReply registered = call("POST", "/api/auth/email/register",
                                 {{"email", "li@example.cn"}, {"password", "secret1"}, {"code", code}});
  ASSERT_EQ(registered.statusCode, 200);
  json::Json answer = bodyOf(registered);
  EXPECT_EQ(answer["user"]["email"], "li@example.cn");
  EXPECT_EQ(answer["user"]["provider"], "email");
  EXPECT_TRUE(json::getString(answer, "token"));
  EXPECT_FALSE(service_->lastCode("li@example.cn")) << "a code is used once";

  ServiceReply again = call("POST", "/api/auth/email/code", {{"email", "li@example.cn"}});
  ASSERT_EQ(again.statusCode, 200);
  EXPECT_EQ(call("POST", "/api/auth/email/register",
                 {{"email", "LI@example.cn"},
                  {"password", "secret1"},
                  {"code", *service_->lastCode("li@example.cn")}})
                .statusCode,
            409);

  ServiceReply wrong =
      call("POST", "/api/auth/email/login", {{"email", "li@example.cn"}, {"password", "nope123"}});
  EXPECT_EQ(wrong.statusCode, 401);
  EXPECT_EQ(bodyOf(wrong)["error"], "邮箱或密码错误。");
  ServiceReply login =
      call("POST", "/api/auth/email/login", {{"email", "LI@example.cn"}, {"password", "secret1"}});
  ASSERT_EQ(login.statusCode, 200);
  EXPECT_EQ(bodyOf(login)["user"]["id"], answer["user"]["id"]);
  EXPECT_NE(bodyOf(login)["token"], answer["token"]);
}

TEST_F(StandinServiceTest, EveryAccountRouteWantsAValidBearerToken) {
  std::string token = signUp("a@b.cn");
  for (auto [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/v1/account/terms"},
                                                        {"POST", "/api/v1/account/terms"},
                                                        {"GET", "/api/v1/account/history/items"},
                                                        {"POST", "/api/v1/account/learning/items"},
                                                        {"POST", "/api/v1/account/back-cases"},
                                                        {"POST", "/api/v1/text/process"},
                                                        {"POST", "/api/v1/text/stream"},
                                                        {"POST", "/api/v1/voice/chunk"}}) {
    for (const std::string& given : {std::string(), std::string("tk_forged")}) {
      ServiceReply reply = call(method, path, json::Json::object(), given);
      EXPECT_EQ(reply.statusCode, 401) << method << " " << path;
      EXPECT_EQ(bodyOf(reply)["error"], "请先登录 Tavik。");
    }
    EXPECT_NE(call(method, path, json::Json::object(), token).statusCode, 401) << method << " " << path;
  }
}

TEST_F(StandinServiceTest, RecordsAreValidatedKeptPerAccountAndFetchedNewestFirst) {
  std::string token = signUp("a@b.cn");
  std::string other = signUp("c@d.cn");
  EXPECT_EQ(call("POST", "/api/v1/account/terms", term("Tavik", 1), token).statusCode, 200);
  EXPECT_EQ(call("POST", "/api/v1/account/terms", term("TAVIK", 3), token).statusCode, 200);
  EXPECT_EQ(call("POST", "/api/v1/account/terms", term("Beast", 1), token).statusCode, 200);
  json::Json missingCount = term("x", 1);
  missingCount.erase("count");
  ServiceReply invalid = call("POST", "/api/v1/account/terms", missingCount, token);
  EXPECT_EQ(invalid.statusCode, 400);
  EXPECT_EQ(bodyOf(invalid)["error"], "记录格式错误：count");

  json::Json terms = bodyOf(call("GET", "/api/v1/account/terms", nullptr, token))["terms"];
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0]["term"], "TAVIK");
  EXPECT_EQ(terms[0]["count"], 3);
  EXPECT_TRUE(bodyOf(call("GET", "/api/v1/account/terms", nullptr, other))["terms"].empty());

  for (int i = 1; i <= 5; ++i)
    call("POST", "/api/v1/account/history/items", history("h" + std::to_string(i), i * 10), token);
  call("POST", "/api/v1/account/history/items", history("h2", 60), token);  // the same id replaces
  json::Json entries =
      bodyOf(call("GET", "/api/v1/account/history/items?limit=3", nullptr, token))["entries"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["id"], "h2");
  EXPECT_EQ(entries[1]["id"], "h5");
  EXPECT_EQ(entries[2]["id"], "h4");
  for (const char* limit : {"0", "-1", "abc", "2.5"}) {
    EXPECT_EQ(
        call("GET", std::string("/api/v1/account/history/items?limit=") + limit, nullptr, token).statusCode,
        400);
  }
  EXPECT_EQ(call("DELETE", "/api/v1/account/terms", nullptr, token).statusCode, 405);

  json::Json feedback = {{"id", "f1"},        {"createdAtMs", 1},    {"rawText", "r"},
                         {"finalText", "f"},  {"editedText", "e"},   {"appName", "a"},
                         {"scene", "s"},      {"learnedTerm", "t"},  {"strategySuggestion", ""},
                         {"confidence", 0.5}, {"status", "learned"}, {"turnID", nullptr}};
  EXPECT_EQ(call("POST", "/api/v1/account/learning/items", feedback, token).statusCode, 200);
  feedback["turnID"] = 5;
  EXPECT_EQ(call("POST", "/api/v1/account/learning/items", feedback, token).statusCode, 400);

  json::Json backCase = history("h1", 10);
  for (const char* key : {"bundleIdentifier", "asrProvider", "refineProvider"}) backCase.erase(key);
  backCase.update({{"historyID", "h1"},
                   {"submittedAtMs", 11},
                   {"note", "错字"},
                   {"bundleIdentifier", "b"},
                   {"includeAudio", false},
                   {"audioBytes", 0},
                   {"diagnosticsJSON", "{}"}});
  json::Json accepted = bodyOf(call("POST", "/api/v1/account/back-cases", backCase, token));
  EXPECT_EQ(accepted["ok"], true);
  EXPECT_EQ(accepted["id"], "bc_1");
}

TEST_F(StandinServiceTest, TextTaskAnswersAreDeterministicWithTimingHeaders) {
  std::string token = signUp("a@b.cn");
  struct Case {
    json::Json request;
    std::string text;
  };
  json::Json translation = textTask("translate_english", "  你好 ");
  translation["targetLanguage"] = "en-US";
  json::Json merge = textTask("draft_merge", "");
  merge["existingDraft"] = "第一句。";
  merge["newText"] = "第二句";
  json::Json latinMerge = textTask("draft_merge", "");
  latinMerge["existingDraft"] = "first";
  latinMerge["newText"] = "second";
  json::Json style = textTask("style_transform", "说点什么");
  style["mode"] = "style_yes_yes";
  for (const Case& c : {Case{textTask("dictation", "  今天开会\n"), "今天开会"},
                        Case{translation, "[en-US] 你好"}, Case{style, "[style_yes_yes] 说点什么"},
                        Case{merge, "第一句。第二句"}, Case{latinMerge, "first second"},
                        Case{textTask("quick_ask", "几点了"), "关于「几点了」：这是替身服务的回答。"}}) {
    ServiceReply reply = call("POST", "/api/v1/text/process", c.request, token);
    ASSERT_EQ(reply.statusCode, 200) << reply.bodyText();
    EXPECT_EQ(bodyOf(reply)["text"], c.text);
    EXPECT_FALSE(bodyOf(reply).contains("timing")) << "timing travels in the headers";
    EXPECT_EQ(reply.headers.value("x-tavik-text-server-total-ms"), "42");
    EXPECT_EQ(reply.headers.value("x-tavik-text-route-tier"), "standin");
  }
  json::Json analysis = textTask("feedback_analysis", "raw");
  analysis["diffHint"] = {{"oldSegment", "塔维克"}, {"newSegment", " Tavik "}};
  json::Json analysed = bodyOf(call("POST", "/api/v1/text/process", analysis, token));
  EXPECT_EQ(analysed["dictionary_terms"], json::Json::array({"Tavik"}));
  EXPECT_EQ(analysed["likely_issue"], "term_mismatch");

  json::Json incomplete = textTask("dictation", "x");
  incomplete.erase("clientMetadata");
  ServiceReply rejected = call("POST", "/api/v1/text/process", incomplete, token);
  EXPECT_EQ(rejected.statusCode, 400);
  EXPECT_EQ(bodyOf(rejected)["error"], "文本任务请求格式错误：clientMetadata");
}

// The names of a server-sent event stream's events, in order.
std::vector<std::string> eventNames(const ServiceReply& reply) {
  std::vector<std::string> names;
  for (const auto& part : reply.body) {
    EXPECT_EQ(part.bytes.rfind("event: ", 0), 0u);
    names.push_back(part.bytes.substr(7, part.bytes.find('\n') - 7));
  }
  return names;
}

TEST_F(StandinServiceTest, QuickAskStreamFollowsItsScript) {
  std::string token = signUp("a@b.cn");
  ServiceReply normal = call("POST", "/api/v1/text/stream", textTask("quick_ask", "几点了"), token);
  EXPECT_TRUE(normal.streamed);
  EXPECT_EQ(normal.headers.value("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(eventNames(normal),
            (std::vector<std::string>{"status", "question", "delta", "delta", "delta", "final"}));
  std::string last = normal.body.back().bytes;
  json::Json final = json::parse(last.substr(last.find("data: ") + 6)).value();
  EXPECT_EQ(final["text"], "关于「几点了」：这是替身服务的回答。");

  service_->scriptNextStream({"模型繁忙", 2, true, 0.5, std::nullopt});
  ServiceReply failing = call("POST", "/api/v1/text/stream", textTask("quick_ask", "几点了"), token);
  EXPECT_EQ(eventNames(failing), (std::vector<std::string>{"status", "question", "delta", "delta", "error"}));
  EXPECT_EQ(failing.body.back().bytes, "event: error\ndata: {\"error\":\"模型繁忙\"}\n\n");
  EXPECT_EQ(failing.body.back().delay, 0.5);

  ASSERT_EQ(call("POST", "/standin/stream", {{"final", false}}).statusCode, 200);
  EXPECT_EQ(eventNames(call("POST", "/api/v1/text/stream", textTask("quick_ask", "x"), token)).back(),
            "delta");
}

TEST_F(StandinServiceTest, ChunksCarryTheScriptedTranscriptOfTheirSpan) {
  std::string token = signUp("a@b.cn");
  ASSERT_EQ(call("POST", "/standin/transcripts",
                 {{"transcripts", {{{"text", "一二三四五六七八九十"}, {"charactersPerSecond", 2}}}}})
                .statusCode,
            200);
  // A 44-byte WAV header with no samples, as base64.
  std::string wav = "UklGRiQAAABXQVZFZm10IBAAAAABAAEAgD4AAAB9AAACABAAZGF0YQAAAAA=";
  auto chunk = [&](int index, int sentStart, int sentEnd) {
    json::Json body = {{"audioBase64", wav},
                       {"sampleRate", 16000},
                       {"chunkIndex", index},
                       {"mainStartMs", sentStart},
                       {"mainEndMs", sentEnd},
                       {"sentStartMs", sentStart},
                       {"sentEndMs", sentEnd},
                       {"overlapMs", 600},
                       {"dictionaryTerms", json::Json::array()},
                       {"hotwordIDs", json::Json::array({"0c8f2f8e-0000-4000-8000-000000000000"})},
                       {"context", json::Json::object()},
                       {"clientMetadata", json::Json::object()}};
    return call("POST", "/api/v1/voice/chunk", body, token);
  };
  EXPECT_EQ(bodyOf(chunk(0, 0, 3000))["text"], "一二三四五六");
  EXPECT_EQ(bodyOf(chunk(1, 2400, 5400))["text"], "五六七八九十");
  json::Json last = bodyOf(chunk(2, 4800, 7800));
  EXPECT_EQ(last["text"], "十");
  EXPECT_EQ(last["chunkIndex"], 2);
  EXPECT_EQ(last["provider"], "standin-asr");

  json::Json broken = {{"audioBase64", "not base64!"}, {"sampleRate", 16000}};
  EXPECT_EQ(call("POST", "/api/v1/voice/chunk", broken, token).statusCode, 400);
}

TEST_F(StandinServiceTest, FaultsMakeARouteSlowFailingOrCut) {
  std::string token = signUp("a@b.cn");
  json::Json dictation = textTask("dictation", "你好");
  auto fault = [&](const json::Json& spec) {
    ASSERT_EQ(call("POST", "/standin/faults", spec).statusCode, 200);
  };

  fault({{"path", "/api/v1/text/process"}, {"status", 503}, {"message", "维护中"}});
  ServiceReply failed = call("POST", "/api/v1/text/process", dictation, token);
  EXPECT_EQ(failed.statusCode, 503);
  EXPECT_EQ(bodyOf(failed)["error"], "维护中");
  EXPECT_EQ(call("POST", "/api/v1/text/process", dictation, token).statusCode, 200)
      << "used up after one request";

  fault({{"path", "/api/v1/text/process"}, {"status", 500}, {"times", 2}});
  EXPECT_EQ(call("POST", "/api/v1/text/process", dictation, token).bodyText(), "");
  EXPECT_EQ(call("POST", "/api/v1/text/process", dictation, token).statusCode, 500);
  EXPECT_EQ(call("POST", "/api/v1/text/process", dictation, token).statusCode, 200);

  fault({{"path", "*"}, {"delayMs", 7000}, {"times", 0}});
  EXPECT_EQ(call("POST", "/api/v1/text/process", dictation, token).delayBeforeHead, 7);
  EXPECT_EQ(call("GET", "/version.json").delayBeforeHead, 7);
  EXPECT_EQ(call("GET", "/standin/state").delayBeforeHead, 0) << "control routes are never faulted";
  ASSERT_EQ(call("DELETE", "/standin/faults").statusCode, 200);
  EXPECT_EQ(call("GET", "/version.json").delayBeforeHead, 0);

  fault({{"path", "/api/v1/text/stream"}, {"drop", "mid-body"}});
  ServiceReply cut = call("POST", "/api/v1/text/stream", textTask("quick_ask", "几点了"), token);
  EXPECT_EQ(cut.dropAfterBodyBytes, cut.bodyText().size() / 2);
  fault({{"path", "/api/v1/account/terms"}, {"drop", "before-response"}});
  EXPECT_TRUE(call("POST", "/api/v1/account/terms", term("Kept", 1), token).dropBeforeHead);
  EXPECT_EQ(bodyOf(call("GET", "/api/v1/account/terms", nullptr, token))["terms"].size(), 1u)
      << "the record arrived; only the answer was lost";

  EXPECT_EQ(call("POST", "/standin/faults", {{"path", "/x"}, {"drop", "sometimes"}}).statusCode, 400);
}

TEST_F(StandinServiceTest, BrowserSignInRedirectsToTheAppWithATestAccount) {
  ServiceReply reply = call("GET", "/api/auth/google/start?desktop=1");
  ASSERT_EQ(reply.statusCode, 302);
  platform::URL callback = platform::URL::parse(reply.headers.value("Location").value()).value();
  EXPECT_EQ(callback.scheme(), "tavik");
  EXPECT_EQ(callback.host(), "auth");
  std::map<std::string, std::string> items;
  for (const auto& item : callback.queryItems()) items[item.name] = item.value.value_or("");
  EXPECT_EQ(items["email"], standin::kBrowserTestEmail);
  EXPECT_EQ(items["provider"], "google");
  EXPECT_FALSE(items["id"].empty());
  EXPECT_EQ(call("GET", "/api/v1/account/terms", nullptr, items["token"]).statusCode, 200);
  EXPECT_EQ(items.count("state"), 0u);
  EXPECT_EQ(call("GET", "/api/auth/google/start").statusCode, 400);

  // The application's one-time state value comes back unchanged.
  reply = call("GET", "/api/auth/google/start?desktop=1&state=0a1b2c");
  callback = platform::URL::parse(reply.headers.value("Location").value()).value();
  items.clear();
  for (const auto& item : callback.queryItems()) items[item.name] = item.value.value_or("");
  EXPECT_EQ(items["state"], "0a1b2c");
}

TEST_F(StandinServiceTest, VersionManifestAndItsDiskImage) {
  json::Json manifest = bodyOf(call("GET", "/version.json?t=1767225600"));
  EXPECT_EQ(manifest["latestVersion"], "0.0.0");
  service_->setLatestVersion("1.10", std::nullopt, "DMG");
  manifest = bodyOf(call("GET", "/version.json?t=1767225601"));
  EXPECT_EQ(manifest["latestVersion"], "1.10");
  EXPECT_EQ(manifest["downloadUrl"], kBase + "/downloads/Tavik-1.10.dmg");
  EXPECT_TRUE(manifest["notes"].is_array());
  EXPECT_EQ(call("GET", "/downloads/Tavik-1.10.dmg").bodyText(), "DMG");
  EXPECT_EQ(call("GET", "/downloads/Tavik-1.9.dmg").statusCode, 404);

  // The download URL comes from the configuration, never from the host the request names.
  ServiceRequest spoofed = request("GET", "/version.json");
  spoofed.url = platform::URL::parse("https://evil.example/version.json").value();
  spoofed.headers.set("Host", "evil.example");
  EXPECT_EQ(bodyOf(service_->handle(spoofed))["downloadUrl"], kBase + "/downloads/Tavik-1.10.dmg");
}

TEST_F(StandinServiceTest, StateFileKeepsAccountsAndRecordsAndAnUnreadableOneIsRefused) {
  auto folder = platform::files::makeTemporaryDirectory("standin").value();
  platform::Path file = folder / "state.json";
  service_ = makeService(file);
  std::string token = signUp("a@b.cn");
  call("POST", "/api/v1/account/terms", term("Tavik", 1), token);

  service_.reset();  // a restart: one stand-in at a time keeps a state
  service_ = makeService(file);
  EXPECT_EQ(bodyOf(call("GET", "/api/v1/account/terms", nullptr, token))["terms"].size(), 1u);
  EXPECT_EQ(call("POST", "/api/auth/email/login", {{"email", "a@b.cn"}, {"password", "secret1"}}).statusCode,
            200);
  std::string saved = platform::files::readAll(file.string() + ".journal").value() +
                      platform::files::readAll(file).valueOr("");
  EXPECT_EQ(saved.find("secret1"), std::string::npos) << "no password in clear";
  EXPECT_NE(saved.find("\"passwordHash\":\"pbkdf2-sha256$1000$"), std::string::npos);
  EXPECT_EQ(platform::files::permissions(file.string() + ".journal").value(), 0600u);

  service_.reset();
  EXPECT_EQ(platform::files::permissions(file).value(), 0600u);
  ASSERT_TRUE(platform::files::atomicReplace(file, "{\"accounts\": 5}"));
  Service::Options options;
  options.stateFile = file;
  EXPECT_FALSE(Service::create(options));
  EXPECT_EQ(platform::files::readAll(file).value(), "{\"accounts\": 5}") << "never overwritten";
  ASSERT_TRUE(platform::files::remove(folder));
}

TEST_F(StandinServiceTest, ControlRoutes) {
  json::Json account =
      bodyOf(call("POST", "/standin/accounts", {{"email", "t@t.cn"}, {"password", "secret1"}}));
  EXPECT_EQ(call("GET", "/api/v1/account/terms", nullptr, account["token"]).statusCode, 200);
  EXPECT_EQ(call("POST", "/standin/transcripts", json::Json::array({"一", {{"text", "二"}}})).statusCode,
            200);
  EXPECT_EQ(call("POST", "/standin/transcripts", json::Json::array({5})).statusCode, 400);
  json::Json state = bodyOf(call("GET", "/standin/state"));
  EXPECT_EQ(state["transcriptsQueued"], 2);
  EXPECT_EQ(state["accounts"].size(), 1u);
  call("POST", "/api/auth/email/code", {{"email", "x@y.cn"}});
  EXPECT_EQ(bodyOf(call("GET", "/standin/code?email=X@y.cn"))["code"], *service_->lastCode("x@y.cn"));
  EXPECT_EQ(call("POST", "/standin/version", {{"latestVersion", "2.0"}}).statusCode, 200);
  EXPECT_EQ(bodyOf(call("GET", "/version.json"))["latestVersion"], "2.0");
  EXPECT_EQ(call("POST", "/standin/reset").statusCode, 200);
  EXPECT_EQ(bodyOf(call("GET", "/standin/state"))["accounts"].size(), 0u);
  EXPECT_EQ(call("GET", "/api/v1/account/terms", nullptr, account["token"]).statusCode, 401);
  EXPECT_EQ(call("GET", "/standin/nothing").statusCode, 404);

  // Without the token (or with another) nothing is revealed or changed; without a configured token the
  // routes do not exist.
  for (const std::string& given : {std::string(), std::string("control-token-for-tesTs"), std::string("x")}) {
    ServiceRequest guessed =
        request("POST", "/standin/accounts", {{"email", "e@v.il"}, {"password", "secret1"}});
    guessed.headers.set(standin::kControlTokenHeader, given);
    EXPECT_EQ(service_->handle(guessed).statusCode, 403) << given;
  }
  EXPECT_EQ(bodyOf(call("GET", "/standin/state"))["accounts"].size(), 0u);
  service_ = Service::create({}).value();
  EXPECT_EQ(call("GET", "/standin/state").statusCode, 404);
  EXPECT_EQ(call("POST", "/standin/accounts", {{"email", "e@v.il"}, {"password", "secret1"}}).statusCode,
            404);
}

// Nesting far beyond any record, bodies not declared JSON, records too large or too many: each is answered
// with a clear JSON error and changes nothing.
TEST_F(StandinServiceTest, HostileBodiesAreRefusedAndChangeNothing) {
  std::string token = signUp("a@b.cn");
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto raw = [&](const std::string& method, const std::string& target, std::string body,
                 const std::string& type = "application/json") {
    ServiceRequest req = request(method, target, nullptr, token);
    req.body = std::move(body);
    req.headers.set("Content-Type", type);
    return service_->handle(req);
  };
  json::Json before = service_->snapshot();

  struct Case {
    std::string method, target, body, type;
    int status;
  };
  json::Json deepTerm = term("deep", 1);
  deepTerm["reason"] = json::parse(nested(60)).value();  // allowed nesting, wrong type
  std::string tooDeep =
      R"({"term":"x","source":"manual","count":1,"createdAtMs":1,"updatedAtMs":2,"r":)" + nested(10000) + "}";
  for (const Case& c : {
           Case{"POST", "/standin/transcripts", nested(150000), "application/json", 400},
           Case{"POST", "/standin/faults", nested(65), "application/json", 400},
           Case{"POST", "/api/v1/account/terms", tooDeep, "application/json", 400},
           Case{"POST", "/api/v1/account/terms", json::encode(deepTerm), "application/json", 400},
           Case{"POST", "/api/v1/account/history/items", "{\"id\":", "application/json", 400},
           Case{"POST", "/api/v1/text/process", nested(70), "application/json", 400},
           Case{"POST", "/api/auth/email/login", nested(100), "application/json", 400},
           Case{"POST", "/api/v1/account/terms", json::encode(term("plain", 1)), "text/plain", 415},
           Case{"POST", "/standin/accounts", R"({"email":"c@d.cn","password":"secret1"})", "text/plain", 415},
           Case{"POST", "/api/auth/email/code", R"({"email":"c@d.cn"})", "", 415},
       }) {
    ServiceReply reply = raw(c.method, c.target, c.body, c.type);
    EXPECT_EQ(reply.statusCode, c.status) << c.target << " " << c.body.substr(0, 40);
    EXPECT_EQ(reply.headers.value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(json::getString(bodyOf(reply), "error")) << reply.bodyText();
  }
  EXPECT_EQ(
      raw("POST", "/api/v1/account/terms", json::encode(term("ok", 1)), "Application/JSON; charset=UTF-8")
          .statusCode,
      200)
      << "media type parameters and case do not matter";

  // A record over its size limit, and records beyond an account's count.
  json::Json huge = history("big", 1);
  huge["finalText"] = std::string(300 * 1024, 'x');
  ServiceReply tooLarge = call("POST", "/api/v1/account/history/items", huge, token);
  EXPECT_EQ(tooLarge.statusCode, 413);
  EXPECT_EQ(bodyOf(tooLarge)["error"], "记录过大：不能超过 262144 字节。");
  json::Json after = service_->snapshot();
  EXPECT_EQ(after["history"], before["history"]);
  EXPECT_EQ(after["terms"][after["accounts"][0]["id"].get<std::string>()].size(), 1u) << "only the good one";
  EXPECT_EQ(after["codes"], before["codes"]);

  json::Json backCase = history("h1", 10);
  backCase.update({{"historyID", "h1"},
                   {"submittedAtMs", 11},
                   {"note", ""},
                   {"includeAudio", false},
                   {"audioBytes", 0},
                   {"diagnosticsJSON", "{}"}});
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(call("POST", "/api/v1/account/back-cases", backCase, token).statusCode, 200);
  EXPECT_EQ(call("POST", "/api/v1/account/back-cases", backCase, token).statusCode, 409);
}

TEST_F(StandinServiceTest, SignUpCodesExpireAfterAFewWrongGuesses) {
  ASSERT_EQ(call("POST", "/api/auth/email/code", {{"email", "g@x.cn"}}).statusCode, 200);
  std::string code = service_->lastCode("g@x.cn").value();
  std::string wrong = code == "000000" ? "111111" : "000000";
  json::Json guess = {{"email", "g@x.cn"}, {"password", "secret1"}, {"code", wrong}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(call("POST", "/api/auth/email/register", guess).statusCode, 400);
  ServiceReply fifth = call("POST", "/api/auth/email/register", guess);
  EXPECT_EQ(fifth.statusCode, 429);
  EXPECT_EQ(bodyOf(fifth)["error"], "验证码错误次数过多，请重新获取验证码。");
  guess["code"] = code;
  EXPECT_EQ(call("POST", "/api/auth/email/register", guess).statusCode, 400) << "the code is gone";
  EXPECT_FALSE(service_->lastCode("g@x.cn"));
}

TEST_F(StandinServiceTest, PasswordsAreSaltedSlowHashesAndAccountsKeepTheirNewestTokens) {
  std::string hash = standin::hashPassword("secret1", 1000);
  EXPECT_EQ(hash.rfind("pbkdf2-sha256$1000$", 0), 0u);
  EXPECT_NE(hash, standin::hashPassword("secret1", 1000)) << "salted";
  EXPECT_TRUE(standin::verifyPassword(hash, "secret1"));
  EXPECT_FALSE(standin::verifyPassword(hash, "secret2"));
  for (const char* broken : {"", "pbkdf2-sha256$0$aa$bb", "pbkdf2-sha256$x$aa$bb", "pbkdf2-sha256$1000$aa"})
    EXPECT_FALSE(standin::verifyPassword(broken, "secret1")) << broken;
  // The unsalted hash an older state file holds still signs in.
  char legacy[17];
  std::snprintf(legacy, sizeof legacy, "%016llx",
                static_cast<unsigned long long>(fnv1a64("tavik-standin/secret1")));
  EXPECT_TRUE(standin::verifyPassword(legacy, "secret1"));
  EXPECT_FALSE(standin::verifyPassword(legacy, "secret2"));

  Service::Options options;
  options.maxTokensPerAccount = 2;
  options.passwordHashIterations = 1000;
  service_ = Service::create(options).value();
  std::string first = service_->createAccount("t@t.cn", "secret1")["token"];
  auto signIn = [&] {
    ServiceReply reply =
        call("POST", "/api/auth/email/login", {{"email", "t@t.cn"}, {"password", "secret1"}});
    EXPECT_EQ(reply.statusCode, 200);
    return json::getString(bodyOf(reply), "token").value_or("");
  };
  std::string second = signIn();
  std::string third = signIn();
  EXPECT_EQ(call("GET", "/api/v1/account/terms", nullptr, first).statusCode, 401) << "the oldest went";
  EXPECT_EQ(call("GET", "/api/v1/account/terms", nullptr, second).statusCode, 200);
  EXPECT_EQ(call("GET", "/api/v1/account/terms", nullptr, third).statusCode, 200);
  EXPECT_EQ(call("POST", "/api/auth/email/login", {{"email", "t@t.cn"}, {"password", "secret2"}}).statusCode,
            401)
      << "a remembered sign-in does not open the account to another password";
}

}  // namespace
}  // namespace tavik
