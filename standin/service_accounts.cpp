// E-mail sign-in with codes, the browser sign-in page and the account's records (terms, history, learning
// items, bad cases).
#include <algorithm>

#include "base/hash.h"
#include "base/text.h"
#include "standin/service_internal.h"

namespace tavik::standin {

using platform::ServiceReply;
using platform::ServiceRequest;

namespace {

constexpr size_t kMinimumPasswordLength = 6;
// The history fetch asks for 500; a service keeps its answers bounded.
constexpr int64_t kHistoryLimitMax = 1000;
constexpr int64_t kHistoryLimitDefault = 100;

// Members a record must carry: "s:" text, "i:" integer, "d:" number, "b:" Boolean; a leading "?" marks an
// optional text (absent or null is fine).
using RecordSpec = std::vector<const char*>;

const RecordSpec kTermSpec = {"s:term", "s:source", "i:count", "i:createdAtMs", "i:updatedAtMs", "?s:reason"};
const RecordSpec kHistorySpec = {
    "s:id",          "i:createdAtMs",      "s:rawText",        "s:finalText",
    "s:appName",     "s:bundleIdentifier", "s:scene",          "s:inputBoxIdentifier",
    "s:mode",        "s:asrProvider",      "s:refineProvider", "s:status",
    "i:recordingMs", "i:stopToPasteMs",    "i:refineMs",       "i:totalMs",
    "i:finalChars",  "?s:audioPath"};
const RecordSpec kFeedbackSpec = {
    "s:id",         "i:createdAtMs", "s:rawText",     "s:finalText",          "s:editedText",
    "s:appName",    "s:scene",       "s:learnedTerm", "s:strategySuggestion", "d:confidence",
    "s:status",     "?s:turnID",     "?s:audioPath",  "?s:screenshotPath",    "?s:oldSegment",
    "?s:newSegment"};
const RecordSpec kBackCaseSpec = {"s:id",
                                  "s:historyID",
                                  "i:createdAtMs",
                                  "i:submittedAtMs",
                                  "s:note",
                                  "s:rawText",
                                  "s:finalText",
                                  "s:appName",
                                  "s:bundleIdentifier",
                                  "s:scene",
                                  "s:inputBoxIdentifier",
                                  "s:mode",
                                  "s:status",
                                  "i:recordingMs",
                                  "i:stopToPasteMs",
                                  "i:refineMs",
                                  "i:totalMs",
                                  "i:finalChars",
                                  "b:includeAudio",
                                  "i:audioBytes",
                                  "s:diagnosticsJSON",
                                  "?s:audioFilename",
                                  "?s:audioMime",
                                  "?s:audioBase64"};

// The first member that is missing or of the wrong type, or nullopt when the record is whole.
std::optional<std::string> invalidMember(const json::Json& record, const RecordSpec& spec) {
  for (std::string_view entry : spec) {
    bool optional = entry.front() == '?';
    if (optional) entry.remove_prefix(1);
    char type = entry.front();
    std::string key(entry.substr(2));
    if (optional) {
      if (record.contains(key) && !record[key].is_null() && !record[key].is_string()) return key;
      continue;
    }
    bool present = false;
    switch (type) {
      case 's':
        present = json::getString(record, key).has_value();
        break;
      case 'i':
        present = json::getInt(record, key).has_value();
        break;
      case 'd':
        present = json::getDouble(record, key).has_value();
        break;
      case 'b':
        present = json::getBool(record, key).has_value();
        break;
    }
    if (!present) return key;
  }
  return std::nullopt;
}

bool validEmail(const std::string& email) {
  size_t at = email.find('@');
  return at != std::string::npos && at > 0 && at + 1 < email.size() && email.find(' ') == std::string::npos;
}

json::Json authAnswer(const Account& account, const std::string& token) {
  return {{"user", {{"id", account.id}, {"email", account.email}, {"provider", account.provider}}},
          {"token", token}};
}

// Replaces the stored record that `same` matches, or appends.
void upsert(std::vector<json::Json>& records, json::Json record,
            const std::function<bool(const json::Json&, const json::Json&)>& same) {
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const json::Json& stored) { return same(stored, record); });
  if (it == records.end()) {
    records.push_back(std::move(record));
  } else {
    *it = std::move(record);
  }
}

bool sameID(const json::Json& a, const json::Json& b) {
  return json::getString(a, "id") == json::getString(b, "id");
}

bool sameTerm(const json::Json& a, const json::Json& b) {
  return text::equalsCaseInsensitive(json::getString(a, "term").value_or(""),
                                     json::getString(b, "term").value_or(""));
}

}  // namespace

std::string hashPassword(const std::string& password) {
  // Not a password store, only a stand-in: enough that the state file does not hold passwords in clear.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(fnv1a64("tavik-standin/" + password)));
  return hex;
}

ServiceReply handleEmailCode(Service::State& state, const ServiceRequest& request) {
  std::optional<json::Json> body = bodyObject(request);
  std::optional<std::string> email = body ? json::getString(*body, "email") : std::nullopt;
  if (!email || !validEmail(*email)) return errorReply(400, "请输入有效的邮箱地址。");
  std::string code = std::to_string(100000 + state.random() % 900000);
  state.codes[text::lowercase(*email)] = code;
  state.log("verification code for " + *email + ": " + code);
  return jsonReply(200, {{"ok", true}});
}

ServiceReply handleEmailAuth(Service::State& state, const ServiceRequest& request, bool registering) {
  std::optional<json::Json> body = bodyObject(request);
  if (!body) return errorReply(400, "请求格式错误。");
  std::optional<std::string> email = json::getString(*body, "email");
  std::optional<std::string> password = json::getString(*body, "password");
  if (!email || !validEmail(*email)) return errorReply(400, "请输入有效的邮箱地址。");
  if (!password || password->empty()) return errorReply(400, "请输入密码。");

  if (!registering) {
    const Account* account = state.accountByEmail(*email);
    if (!account || account->passwordHash.empty() || account->passwordHash != hashPassword(*password)) {
      return errorReply(401, "邮箱或密码错误。");
    }
    return jsonReply(200, authAnswer(*account, state.issueToken(*account)));
  }

  if (password->size() < kMinimumPasswordLength) return errorReply(400, "密码至少需要 6 位。");
  std::string key = text::lowercase(*email);
  auto code = state.codes.find(key);
  std::optional<std::string> given = json::getString(*body, "code");
  if (code == state.codes.end() || !given || *given != code->second)
    return errorReply(400, "验证码错误或已过期。");
  if (state.accountByEmail(*email)) return errorReply(409, "该邮箱已注册，请直接登录。");
  state.codes.erase(code);
  Account& account = state.addAccount(*email, "email", *password);
  state.log("account registered " + account.id + " " + account.email);
  return jsonReply(200, authAnswer(account, state.issueToken(account)));
}

ServiceReply handleBrowserSignIn(Service::State& state, const ServiceRequest& request) {
  bool desktop = false;
  std::optional<std::string> signInState;
  for (const auto& item : request.url.queryItems()) {
    desktop = desktop || (item.name == "desktop" && item.value == "1");
    // The application's one-time state value goes back unchanged in the callback.
    if (item.name == "state" && !signInState) signInState = item.value.value_or("");
  }
  if (!desktop) return errorReply(400, "请从 Tavik 桌面应用发起登录。");
  const Account* existing = state.accountByEmail(kBrowserTestEmail);
  const Account& account = existing ? *existing : state.addAccount(kBrowserTestEmail, "google", "");
  std::vector<platform::URLQueryItem> items{{"token", state.issueToken(account)},
                                            {"id", account.id},
                                            {"email", account.email},
                                            {"provider", "google"}};
  if (signInState) items.push_back({"state", *signInState});
  platform::URL callback = platform::URL::parse("tavik://auth")->withQueryItems(items);
  ServiceReply reply =
      ServiceReply::make(302, "text/html; charset=utf-8",
                         "<html><body><a href=\"" + callback.string() + "\">打开 Tavik</a></body></html>");
  reply.headers.set("Location", callback.string());
  state.log("browser sign-in for " + account.email);
  return reply;
}

std::optional<ServiceReply> handleAccountData(Service::State& state, const ServiceRequest& request) {
  struct Route {
    const char* path;
    std::map<std::string, std::vector<json::Json>> Service::State::*store;
    const RecordSpec* spec;
    bool (*same)(const json::Json&, const json::Json&);
  };
  static const Route routes[] = {
      {"/api/v1/account/terms", &Service::State::terms, &kTermSpec, sameTerm},
      {"/api/v1/account/history/items", &Service::State::history, &kHistorySpec, sameID},
      {"/api/v1/account/learning/items", &Service::State::learning, &kFeedbackSpec, sameID},
      {"/api/v1/account/back-cases", &Service::State::backCases, &kBackCaseSpec, nullptr},
  };
  std::string path = request.url.path();
  const Route* route = nullptr;
  for (const Route& candidate : routes) {
    if (path == candidate.path) route = &candidate;
  }
  if (!route) return std::nullopt;
  bool fetchable = route->store == &Service::State::terms || route->store == &Service::State::history;
  if (request.method != "POST" && !(request.method == "GET" && fetchable)) {
    return errorReply(405, "不支持的请求方法。");
  }
  const Account* account = state.authenticated(request);
  if (!account) return unauthorizedReply();
  std::vector<json::Json>& records = (state.*(route->store))[account->id];

  if (request.method == "GET") {
    if (route->store == &Service::State::terms) return jsonReply(200, {{"terms", records}});
    int64_t limit = kHistoryLimitDefault;
    for (const auto& item : request.url.queryItems()) {
      if (item.name != "limit") continue;
      std::optional<json::Json> number = json::parse(item.value.value_or(""));
      std::optional<int64_t> parsed = number ? json::asInt(*number) : std::nullopt;
      if (!parsed || *parsed < 1) return errorReply(400, "limit 必须是正整数。");
      limit = std::min(*parsed, kHistoryLimitMax);
    }
    std::vector<json::Json> newest = records;
    std::stable_sort(newest.begin(), newest.end(), [](const json::Json& a, const json::Json& b) {
      return json::getInt(a, "createdAtMs").value_or(0) > json::getInt(b, "createdAtMs").value_or(0);
    });
    if (static_cast<int64_t>(newest.size()) > limit) newest.resize(static_cast<size_t>(limit));
    return jsonReply(200, {{"entries", newest}});
  }

  std::optional<json::Json> record = bodyObject(request);
  if (!record) return errorReply(400, "请求格式错误。");
  if (std::optional<std::string> member = invalidMember(*record, *route->spec)) {
    return errorReply(400, "记录格式错误：" + *member);
  }
  state.dirty = true;
  if (!route->same) {
    json::Json stored = *record;
    stored["serverID"] = "bc_" + std::to_string(state.nextBackCase++);
    std::string id = stored["serverID"];
    records.push_back(std::move(stored));
    return jsonReply(200, {{"ok", true}, {"id", id}});
  }
  upsert(records, std::move(*record), route->same);
  return jsonReply(200, {{"ok", true}});
}

}  // namespace tavik::standin
