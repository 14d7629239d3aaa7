// E-mail sign-in with codes, the browser sign-in page and the account's records (terms, history, learning
// items, bad cases).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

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
// A mailed code is good for ten minutes and five wrong guesses; a new code replaces it.
constexpr int64_t kCodeLifetimeMs = 10 * 60 * 1000;
constexpr int kCodeAttempts = 5;
// Codes waiting at once, all addresses together (expired ones are dropped first).
constexpr size_t kPendingCodesMax = 10000;
constexpr const char* kHashScheme = "pbkdf2-sha256";
// A verified sign-in is remembered this long; at most this many at once.
constexpr double kRememberedSignInSeconds = 600;
constexpr size_t kRememberedSignInsMax = 20000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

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

std::string toHex(const unsigned char* bytes, size_t count) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::optional<std::string> pbkdf2(const std::string& password, const std::string& salt, int iterations) {
  unsigned char derived[kHashBytes];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), sizeof derived, derived) != 1) {
    return std::nullopt;
  }
  return toHex(derived, sizeof derived);
}

// The key under which a verified sign-in is remembered: HMAC-SHA256 under a random key of this process, so
// that the memory holds nothing a password could be checked against offline faster than the slow hash.
std::string signInKey(const std::string& storedHash, const std::string& password) {
  static const std::string processKey = [] {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }();
  if (processKey.empty()) return "";
  std::string message = storedHash + '\n' + password;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), processKey.data(), static_cast<int>(processKey.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length)) {
    return "";
  }
  return toHex(digest, length);
}

bool rememberedSignIn(const Service::State& state, const std::string& key) {
  auto found = key.empty() ? state.rememberedSignIns.end() : state.rememberedSignIns.find(key);
  return found != state.rememberedSignIns.end() && found->second > platform::Clock::monotonic();
}

void rememberSignIn(Service::State& state, const std::string& key) {
  if (key.empty()) return;
  double now = platform::Clock::monotonic();
  if (state.rememberedSignIns.size() >= kRememberedSignInsMax) {
    std::erase_if(state.rememberedSignIns, [now](const auto& entry) { return entry.second <= now; });
    if (state.rememberedSignIns.size() >= kRememberedSignInsMax) state.rememberedSignIns.clear();
  }
  state.rememberedSignIns[key] = now + kRememberedSignInSeconds;
}

// The code mailed to the address, when one is waiting and has not expired.
PendingCode* pendingCode(Service::State& state, const std::string& key) {
  auto code = state.codes.find(key);
  if (code == state.codes.end()) return nullptr;
  if (code->second.expiresAtMs <= platform::Clock::nowMs()) {
    state.codes.erase(code);
    return nullptr;
  }
  return &code->second;
}

}  // namespace

std::string hashPassword(const std::string& password, int iterations) {
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1) return "";
  std::string saltHex = toHex(salt, sizeof salt);
  std::optional<std::string> derived = pbkdf2(password, saltHex, iterations);
  if (!derived) return "";
  return std::string(kHashScheme) + "$" + std::to_string(iterations) + "$" + saltHex + "$" + *derived;
}

bool verifyPassword(const std::string& stored, const std::string& password) {
  if (stored.empty()) return false;
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() < 4) {
    size_t end = stored.find('$', start);
    parts.push_back(stored.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.size() != 4 || parts[0] != kHashScheme) {
    // A state file of an older stand-in kept an unsalted 64-bit hash; it is still accepted for sign-in.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(fnv1a64("tavik-standin/" + password)));
    return stored.size() == 16 && CRYPTO_memcmp(stored.data(), hex, 16) == 0;
  }
  char* end = nullptr;
  long iterations = std::strtol(parts[1].c_str(), &end, 10);
  if (*end != '\0' || iterations < 1 || iterations > 10'000'000) return false;
  std::optional<std::string> derived = pbkdf2(password, parts[2], static_cast<int>(iterations));
  return derived && derived->size() == parts[3].size() &&
         CRYPTO_memcmp(derived->data(), parts[3].data(), derived->size()) == 0;
}

ServiceReply handleEmailCode(Service::State& state, const ServiceRequest& request) {
  std::optional<json::Json> body = bodyObject(request);
  std::optional<std::string> email = body ? json::getString(*body, "email") : std::nullopt;
  if (!email || !validEmail(*email)) return errorReply(400, "请输入有效的邮箱地址。");
  int64_t now = platform::Clock::nowMs();
  if (state.codes.size() >= kPendingCodesMax) {
    std::erase_if(state.codes, [now](const auto& entry) { return entry.second.expiresAtMs <= now; });
    if (state.codes.size() >= kPendingCodesMax) return errorReply(429, "请求过于频繁，请稍后再试。");
  }
  std::string code = std::to_string(100000 + state.random() % 900000);
  state.codes[text::lowercase(*email)] = PendingCode{code, now + kCodeLifetimeMs, kCodeAttempts};
  state.log("verification code for " + *email + ": " + code);
  return jsonReply(200, {{"ok", true}});
}

ServiceReply handleEmailAuth(Service::State& state, const ServiceRequest& request, bool registering,
                             std::unique_lock<std::mutex>& lock) {
  std::optional<json::Json> body = bodyObject(request);
  if (!body) return errorReply(400, "请求格式错误。");
  std::optional<std::string> email = json::getString(*body, "email");
  std::optional<std::string> password = json::getString(*body, "password");
  if (!email || !validEmail(*email)) return errorReply(400, "请输入有效的邮箱地址。");
  if (!password || password->empty()) return errorReply(400, "请输入密码。");
  int iterations = state.options.passwordHashIterations;

  if (!registering) {
    const Account* account = state.accountByEmail(*email);
    if (!account) return errorReply(401, "邮箱或密码错误。");
    std::string id = account->id;
    std::string stored = account->passwordHash;
    // The hashes run without the lock: other requests go on meanwhile.
    lock.unlock();
    std::string key = signInKey(stored, *password);
    lock.lock();
    bool remembered = rememberedSignIn(state, key);
    lock.unlock();
    bool matches = remembered || verifyPassword(stored, *password);
    lock.lock();
    account = state.accountByID(id);
    if (!matches || !account || account->passwordHash != stored) return errorReply(401, "邮箱或密码错误。");
    if (!remembered) rememberSignIn(state, key);
    return jsonReply(200, authAnswer(*account, state.issueToken(*account)));
  }

  if (password->size() < kMinimumPasswordLength) return errorReply(400, "密码至少需要 6 位。");
  std::string key = text::lowercase(*email);
  std::optional<std::string> given = json::getString(*body, "code");
  PendingCode* code = pendingCode(state, key);
  if (!code) return errorReply(400, "验证码错误或已过期。");
  if (!given || *given != code->code) {
    // Guessing is limited: after a few wrong codes the code is gone and a new one must be mailed.
    if (--code->attemptsLeft <= 0) {
      state.codes.erase(key);
      return errorReply(429, "验证码错误次数过多，请重新获取验证码。");
    }
    return errorReply(400, "验证码错误或已过期。");
  }
  if (state.accountByEmail(*email)) return errorReply(409, "该邮箱已注册，请直接登录。");
  lock.unlock();
  std::string hash = hashPassword(*password, iterations);
  lock.lock();
  // The lock was released: the code may have been used or replaced, the address taken, meanwhile.
  code = pendingCode(state, key);
  if (!code || code->code != *given) return errorReply(400, "验证码错误或已过期。");
  if (state.accountByEmail(*email)) return errorReply(409, "该邮箱已注册，请直接登录。");
  if (hash.empty()) return errorReply(500, "替身服务无法保存密码。");
  state.codes.erase(key);
  const Account& account = state.addAccount(*email, "email", hash);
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

namespace {

// The account record routes: where each kind is stored, what it must carry, which stored record a new one
// replaces, and the limits that keep the state bounded (a record's encoded size; records per account).
struct RecordRoute {
  const char* path;
  const char* store;
  RecordStore Service::State::*records;
  const RecordSpec* spec;
  bool (*same)(const json::Json&, const json::Json&);  // null: every record is new
  bool fetchable;
  size_t maxRecordBytes;
  size_t maxRecords;
};

const RecordRoute kRecordRoutes[] = {
    {"/api/v1/account/terms", "terms", &Service::State::terms, &kTermSpec, sameTerm, true, 16 * 1024, 10000},
    {"/api/v1/account/history/items", "history", &Service::State::history, &kHistorySpec, sameID, true,
     256 * 1024, 20000},
    {"/api/v1/account/learning/items", "learning", &Service::State::learning, &kFeedbackSpec, sameID, false,
     256 * 1024, 10000},
    // A bad case may carry the recording (base64) with it.
    {"/api/v1/account/back-cases", "backCases", &Service::State::backCases, &kBackCaseSpec, nullptr, false,
     24 * 1024 * 1024, 200},
};

}  // namespace

bool applyRecord(Service::State& state, const std::string& store, const std::string& account,
                 const json::Json& record) {
  for (const RecordRoute& route : kRecordRoutes) {
    if (store != route.store) continue;
    std::vector<json::Json>& records = (state.*(route.records))[account];
    if (route.same) {
      upsert(records, record, route.same);
    } else {
      records.push_back(record);
    }
    return true;
  }
  return false;
}

std::optional<ServiceReply> handleAccountData(Service::State& state, const ServiceRequest& request,
                                              std::unique_lock<std::mutex>& lock) {
  std::string path = request.url.path();
  const RecordRoute* route = nullptr;
  for (const RecordRoute& candidate : kRecordRoutes) {
    if (path == candidate.path) route = &candidate;
  }
  if (!route) return std::nullopt;
  if (request.method != "POST" && !(request.method == "GET" && route->fetchable)) {
    return errorReply(405, "不支持的请求方法。");
  }
  const Account* account = state.authenticated(request);
  if (!account) return unauthorizedReply();
  std::string accountID = account->id;
  auto recordsOf = [&]() -> const std::vector<json::Json>& {
    static const std::vector<json::Json> none;
    auto stored = (state.*(route->records)).find(accountID);
    return stored != (state.*(route->records)).end() ? stored->second : none;
  };

  if (request.method == "GET") {
    int64_t limit = kHistoryLimitDefault;
    for (const auto& item : request.url.queryItems()) {
      if (item.name != "limit") continue;
      std::optional<json::Json> number = json::parse(item.value.value_or(""));
      std::optional<int64_t> parsed = number ? json::asInt(*number) : std::nullopt;
      if (!parsed || *parsed < 1) return errorReply(400, "limit 必须是正整数。");
      limit = std::min(*parsed, kHistoryLimitMax);
    }
    const std::vector<json::Json>& records = recordsOf();
    if (route->records == &Service::State::terms) {
      json::Json answer = {{"terms", records}};
      lock.unlock();
      return jsonReply(200, answer);
    }
    // The newest `limit` without sorting (or copying) the whole history; encoded without the lock.
    std::vector<const json::Json*> newest;
    for (const json::Json& record : records) newest.push_back(&record);
    auto createdAt = [](const json::Json* record) {
      return json::getInt(*record, "createdAtMs").value_or(0);
    };
    size_t count = std::min(newest.size(), static_cast<size_t>(limit));
    std::partial_sort(newest.begin(), newest.begin() + static_cast<std::ptrdiff_t>(count), newest.end(),
                      [&](const json::Json* a, const json::Json* b) {
                        if (createdAt(a) != createdAt(b)) return createdAt(a) > createdAt(b);
                        return a < b;  // stored order among equal times
                      });
    json::Json entries = json::Json::array();
    for (size_t i = 0; i < count; ++i) entries.push_back(*newest[i]);
    lock.unlock();
    return jsonReply(200, {{"entries", std::move(entries)}});
  }

  // The body is read and checked without the lock.
  lock.unlock();
  std::optional<json::Json> record = bodyObject(request);
  if (!record) return errorReply(400, "请求格式错误。");
  if (std::optional<std::string> member = invalidMember(*record, *route->spec)) {
    return errorReply(400, "记录格式错误：" + *member);
  }
  if (json::encode(*record).size() > route->maxRecordBytes) {
    return errorReply(413, "记录过大：不能超过 " + std::to_string(route->maxRecordBytes) + " 字节。");
  }
  lock.lock();
  if (!state.accountByID(accountID)) return unauthorizedReply();  // reset meanwhile
  const std::vector<json::Json>& records = recordsOf();
  bool replaces = route->same && std::any_of(records.begin(), records.end(), [&](const json::Json& kept) {
                    return route->same(kept, *record);
                  });
  if (!replaces && records.size() >= route->maxRecords) return errorReply(409, "记录数量已达上限。");
  if (!route->same) {
    json::Json kept = *record;
    std::string id = "bc_" + std::to_string(state.nextBackCase);
    kept["serverID"] = id;
    state.storeRecord(route->store, accountID, kept);
    return jsonReply(200, {{"ok", true}, {"id", id}});
  }
  state.storeRecord(route->store, accountID, *record);
  return jsonReply(200, {{"ok", true}});
}

}  // namespace tavik::standin
