#include "standin/service.h"

#include <algorithm>

#include "base/text.h"
#include "platform/net/service_limits.h"
#include "standin/service_internal.h"

namespace tavik::standin {

using platform::ServiceReply;
using platform::ServiceRequest;

namespace {

constexpr const char* kErrorDomain = "TavikStandin";
constexpr const char* kRelayPath = "/api/v1/voice/live";
// How long the relay takes to say "ready" after the handshake.
constexpr double kRelayReadyDelay = 0.05;
// Body limits by route: a recognition chunk is about 200 KB of base64, a bad case may carry minutes of audio,
// a relay message is a frame of audio or a small JSON message; everything else is a small JSON object.
constexpr uint64_t kDefaultBodyLimit = platform::ServiceLimits::maxBodyBytes;
constexpr uint64_t kChunkBodyLimit = platform::ServiceLimits::maxChunkBodyBytes;
constexpr uint64_t kBackCaseBodyLimit = platform::ServiceLimits::maxBackCaseBodyBytes;
constexpr uint64_t kRelayMessageLimit = platform::ServiceLimits::maxRelayMessageBytes;
// Finished relay sessions kept for the state view; older ones are released.
constexpr size_t kFinishedRelaySessionsKept = 50;

bool isControlPath(const std::string& path) {
  return path.rfind("/standin/", 0) == 0;
}

// The first fault that applies to `path`, used up by one request.
std::optional<Fault> takeFault(Service::State& state, const std::string& path) {
  if (isControlPath(path)) return std::nullopt;
  for (auto it = state.faults.begin(); it != state.faults.end(); ++it) {
    if (it->path != path && it->path != "*") continue;
    if (it->after > 0) {
      --it->after;
      continue;
    }
    Fault fault = *it;
    if (it->times > 0 && --it->times == 0) state.faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

// The answer of an `Unbounded` fault: blanks without end.
ServiceReply unboundedReply(const Fault& fault) {
  ServiceReply reply;
  reply.headers.set("Content-Type", "application/json; charset=utf-8");
  reply.repeatLastPart = true;
  reply.streamed = true;
  if (fault.unbounded == Fault::Unbounded::trickle) {
    reply.body.push_back({fault.trickleSeconds, " "});
  } else {
    // 10 ms apart: 6.4 MB a second, and in virtual time a client that never stops reading still lets the
    // clock run (pieces at one instant would hold it there for good).
    reply.body.push_back({0.01, std::string(64 * 1024, ' ')});
  }
  if (fault.unbounded == Fault::Unbounded::oversize) reply.announcedLength = uint64_t{1} << 30;
  return reply;
}

ServiceReply applyFault(const Fault& fault, ServiceReply reply) {
  reply.delayBeforeHead += fault.delaySeconds;
  if (fault.drop == Fault::Drop::beforeResponse) reply.dropBeforeHead = true;
  if (fault.drop == Fault::Drop::midBody) reply.dropAfterBodyBytes = reply.bodyText().size() / 2;
  return reply;
}

std::optional<std::string> queryValue(const ServiceRequest& request, const std::string& name) {
  for (const auto& item : request.url.queryItems()) {
    if (item.name == name) return item.value.value_or("");
  }
  return std::nullopt;
}

}  // namespace

// --- Shared helpers ---

ServiceReply jsonReply(int status, const json::Json& body) {
  return ServiceReply::json(status, json::encode(body));
}

ServiceReply errorReply(int status, const std::string& message) {
  return jsonReply(status, {{"error", message}});
}

ServiceReply unauthorizedReply() {
  return errorReply(401, "请先登录 Tavik。");
}

std::optional<json::Json> bodyObject(const ServiceRequest& request) {
  return json::parseObject(request.body);
}

bool declaresJSON(const ServiceRequest& request) {
  std::string type = request.headers.value("Content-Type").value_or("");
  type = text::lowercase(text::trim(type.substr(0, type.find(';'))));
  return type == "application/json";
}

uint64_t& requestJournalSequence() {
  thread_local uint64_t sequence = 0;
  return sequence;
}

bool isStringList(const json::Json& value) {
  return value.is_array() &&
         std::all_of(value.begin(), value.end(), [](const json::Json& v) { return v.is_string(); });
}

std::optional<Transcript> Transcript::fromJSON(const json::Json& value) {
  Transcript transcript;
  if (auto text = json::asString(value)) {
    transcript.text = *text;
    return transcript;
  }
  if (!value.is_object()) return std::nullopt;
  std::optional<std::string> text = json::getString(value, "text");
  if (!text) return std::nullopt;
  transcript.text = *text;
  if (auto rate = json::getDouble(value, "charactersPerSecond"); rate && *rate > 0) {
    transcript.charactersPerSecond = *rate;
  }
  if (auto error = json::getObject(value, "relayError")) {
    transcript.relayError =
        Transcript::RelayError{json::getString(*error, "stage").value_or("recognize"),
                               json::getString(*error, "reason").value_or("stand-in error"),
                               json::getString(*error, "at").value_or("finish")};
  }
  if (auto delay = json::getDouble(value, "finalDelayMs"); delay && *delay > 0) {
    transcript.finalDelaySeconds = *delay / 1000;
  }
  transcript.dropAt = json::getString(value, "dropAt");
  transcript.cloudTextFailure = json::getString(value, "cloudTextFailure");
  transcript.oversizeAt = json::getString(value, "oversizeAt");
  transcript.doneWithoutRawText = json::getBool(value, "doneWithoutRawText").value_or(false);
  transcript.doneAlone = json::getBool(value, "doneAlone").value_or(false);
  transcript.doneWithoutFinal = json::getBool(value, "doneWithoutFinal").value_or(false);
  transcript.finalText = json::getString(value, "finalText");
  transcript.cloudText = json::getString(value, "cloudText");
  return transcript;
}

std::optional<Fault> Fault::fromJSON(const json::Json& value) {
  std::optional<std::string> path = json::getString(value, "path");
  if (!path || path->empty()) return std::nullopt;
  Fault fault;
  fault.path = *path;
  if (auto delayMs = json::getDouble(value, "delayMs")) fault.delaySeconds = std::max(0.0, *delayMs / 1000);
  if (auto status = json::getInt(value, "status")) fault.status = static_cast<int>(*status);
  fault.message = json::getString(value, "message");
  if (value.is_object() && value.contains("body")) fault.body = value.at("body");
  std::string drop = json::getString(value, "drop").value_or("none");
  if (drop == "before-response") {
    fault.drop = Drop::beforeResponse;
  } else if (drop == "mid-body") {
    fault.drop = Drop::midBody;
  } else if (drop != "none") {
    return std::nullopt;
  }
  fault.times = static_cast<int>(json::getInt(value, "times").value_or(1));
  fault.after = static_cast<int>(std::max<int64_t>(0, json::getInt(value, "after").value_or(0)));
  const std::string unbounded = json::getString(value, "unbounded").value_or("none");
  if (unbounded == "endless") {
    fault.unbounded = Unbounded::endless;
  } else if (unbounded == "trickle") {
    fault.unbounded = Unbounded::trickle;
  } else if (unbounded == "oversize") {
    fault.unbounded = Unbounded::oversize;
  } else if (unbounded != "none") {
    return std::nullopt;
  }
  if (auto seconds = json::getDouble(value, "trickleMs"))
    fault.trickleSeconds = std::max(0.001, *seconds / 1000);
  return fault;
}

std::optional<StreamScript> StreamScript::fromJSON(const json::Json& value) {
  if (!value.is_object()) return std::nullopt;
  StreamScript script;
  script.errorMessage = json::getString(value, "error");
  script.errorAfterDeltas = static_cast<int>(json::getInt(value, "afterDeltas").value_or(0));
  script.sendFinal = json::getBool(value, "final").value_or(true);
  script.answer = json::getString(value, "answer");
  if (auto delayMs = json::getDouble(value, "pieceDelayMs"))
    script.pieceDelaySeconds = std::max(0.0, *delayMs / 1000);
  return script;
}

// --- State ---

std::string Service::State::randomHex(size_t digits) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < digits; ++i) out.push_back(hex[random() % 16]);
  return out;
}

void Service::State::clearKept() {
  accounts.clear();
  accountIndex.clear();
  tokens.clear();
  accountTokens.clear();
  terms.clear();
  history.clear();
  learning.clear();
  backCases.clear();
  nextAccount = 1;
  nextBackCase = 1;
}

void Service::State::clearData() {
  clearKept();
  codes.clear();
  rememberedSignIns.clear();
  transcripts.clear();
  chunkRecordings.clear();
  faults.clear();
  streamScripts.clear();
  relaySessions.clear();
  finishedRelaySessions.clear();
  latestVersion = "0.0.0";
  downloadURL.reset();
  diskImage = "stand-in disk image\n";
}

Transcript Service::State::takeTranscript() {
  if (transcripts.empty()) return Transcript{};
  Transcript next = std::move(transcripts.front());
  transcripts.pop_front();
  return next;
}

const Account* Service::State::authenticated(const ServiceRequest& request) const {
  std::string header = request.headers.value("Authorization").value_or("");
  if (header.rfind("Bearer ", 0) != 0) return nullptr;
  auto token = tokens.find(header.substr(7));
  if (token == tokens.end() || token->second.expiresAtMs <= platform::Clock::nowMs()) return nullptr;
  return accountByID(token->second.account);
}

const Account* Service::State::accountByID(const std::string& id) const {
  auto found = accountIndex.find("id:" + id);
  return found == accountIndex.end() ? nullptr : &accounts[found->second];
}

const Account* Service::State::accountByEmail(const std::string& email) const {
  auto found = accountIndex.find("email:" + text::lowercase(email));
  return found == accountIndex.end() ? nullptr : &accounts[found->second];
}

void Service::State::keepAccount(Account account) {
  accountIndex["id:" + account.id] = accounts.size();
  accountIndex["email:" + text::lowercase(account.email)] = accounts.size();
  accounts.push_back(std::move(account));
}

void Service::State::finishRelaySession(int64_t id) {
  auto open = relaySessions.find(id);
  if (open == relaySessions.end()) return;
  finishedRelaySessions.push_back(std::move(open->second));
  relaySessions.erase(open);
  while (finishedRelaySessions.size() > kFinishedRelaySessionsKept) finishedRelaySessions.pop_front();
}

void Service::State::change(const json::Json& entry) {
  apply(entry);
  if (!store) return;
  uint64_t& sequence = requestJournalSequence();
  sequence = std::max(sequence, store->append(entry));
}

const Account& Service::State::addAccount(const std::string& email, const std::string& provider,
                                          const std::string& passwordHash) {
  std::string id = "user-" + std::to_string(nextAccount);
  change({{"op", "account"},
          {"account", {{"id", id}, {"email", email}, {"provider", provider}, {"passwordHash", passwordHash}}},
          {"nextAccount", nextAccount + 1}});
  return *accountByID(id);
}

std::string Service::State::issueToken(const Account& account) {
  std::string token = "tk_" + randomHex(32);
  int64_t lifetimeMs = static_cast<int64_t>(options.tokenLifetimeSeconds * 1000);
  change({{"op", "token"},
          {"token", token},
          {"account", account.id},
          {"expiresAtMs", platform::Clock::nowMs() + lifetimeMs}});
  return token;
}

void Service::State::storeRecord(const std::string& storeName, const std::string& account,
                                 const json::Json& record) {
  json::Json entry = {{"op", "record"}, {"store", storeName}, {"account", account}, {"record", record}};
  if (storeName == "backCases") entry["nextBackCase"] = nextBackCase;
  change(entry);
}

void Service::State::resetKept() {
  change({{"op", "reset"}});
}

bool Service::State::apply(const json::Json& entry) {
  std::string op = json::getString(entry, "op").value_or("");
  if (op == "account") {
    std::optional<json::Json> account = json::getObject(entry, "account");
    auto id = account ? json::getString(*account, "id") : std::nullopt;
    auto email = account ? json::getString(*account, "email") : std::nullopt;
    if (!id || !email) return false;
    keepAccount(Account{*id, *email, json::getString(*account, "provider").value_or("email"),
                        json::getString(*account, "passwordHash").value_or("")});
    nextAccount = std::max(nextAccount, json::getInt(entry, "nextAccount").value_or(nextAccount));
    return true;
  }
  if (op == "token") {
    auto token = json::getString(entry, "token");
    auto account = json::getString(entry, "account");
    auto expires = json::getInt(entry, "expiresAtMs");
    if (!token || !account || !expires) return false;
    tokens[*token] = Token{*account, *expires};
    std::deque<std::string>& owned = accountTokens[*account];
    owned.push_back(*token);
    // An account signing in again and again keeps only its newest tokens: the state stays bounded.
    while (owned.size() > std::max<size_t>(1, options.maxTokensPerAccount)) {
      tokens.erase(owned.front());
      owned.pop_front();
    }
    return true;
  }
  if (op == "record") {
    auto storeName = json::getString(entry, "store");
    auto account = json::getString(entry, "account");
    auto record = json::getObject(entry, "record");
    if (!storeName || !account || !record) return false;
    if (auto next = json::getInt(entry, "nextBackCase")) nextBackCase = std::max(nextBackCase, *next + 1);
    return applyRecord(*this, *storeName, *account, *record);
  }
  if (op == "reset") {
    clearKept();
    return true;
  }
  return false;
}

json::Json Service::State::persistent() const {
  json::Json saved = json::Json::object();
  json::Json accountList = json::Json::array();
  for (const Account& account : accounts) {
    accountList.push_back({{"id", account.id},
                           {"email", account.email},
                           {"provider", account.provider},
                           {"passwordHash", account.passwordHash}});
  }
  saved["accounts"] = accountList;
  // Tokens in the order they were issued (per account), so that the oldest still go first after a restart;
  // expired ones are left out.
  json::Json tokenList = json::Json::array();
  int64_t now = platform::Clock::nowMs();
  for (const auto& [account, owned] : accountTokens) {
    for (const std::string& token : owned) {
      auto found = tokens.find(token);
      if (found == tokens.end() || found->second.expiresAtMs <= now) continue;
      tokenList.push_back(
          {{"token", token}, {"account", account}, {"expiresAtMs", found->second.expiresAtMs}});
    }
  }
  saved["tokens"] = tokenList;
  saved["terms"] = terms;
  saved["history"] = history;
  saved["learning"] = learning;
  saved["backCases"] = backCases;
  saved["nextAccount"] = nextAccount;
  saved["nextBackCase"] = nextBackCase;
  return saved;
}

bool Service::State::restore(const json::Json& saved) {
  auto list = json::getArray(saved, "accounts");
  if (!list) return false;
  for (const json::Json& entry : *list) {
    auto id = json::getString(entry, "id");
    auto email = json::getString(entry, "email");
    if (!id || !email) return false;
    keepAccount(Account{*id, *email, json::getString(entry, "provider").value_or("email"),
                        json::getString(entry, "passwordHash").value_or("")});
  }
  int64_t now = platform::Clock::nowMs();
  if (auto tokenList = json::getArray(saved, "tokens")) {
    for (const json::Json& token : *tokenList) {
      json::Json entry = token;
      entry["op"] = "token";
      if (json::getInt(token, "expiresAtMs").value_or(0) <= now) continue;
      if (!apply(entry)) return false;
    }
  } else if (auto tokenMap = json::getObject(saved, "tokens")) {
    // An older state file: token -> account id, without expiry. Such tokens get a fresh lifetime.
    int64_t expires = now + static_cast<int64_t>(options.tokenLifetimeSeconds * 1000);
    for (const auto& [token, account] : tokenMap->items()) {
      if (!account.is_string()) return false;
      apply({{"op", "token"}, {"token", token}, {"account", account}, {"expiresAtMs", expires}});
    }
  } else {
    return false;
  }
  auto readStore = [&](const char* key, RecordStore& target) {
    auto object = json::getObject(saved, key);
    if (!object) return false;
    for (const auto& [name, value] : object->items()) {
      if (!value.is_array()) return false;
      target[name] = value.get<std::vector<json::Json>>();
    }
    return true;
  };
  if (!readStore("terms", terms) || !readStore("history", history) || !readStore("learning", learning) ||
      !readStore("backCases", backCases)) {
    return false;
  }
  nextAccount = json::getInt(saved, "nextAccount").value_or(static_cast<int64_t>(accounts.size()) + 1);
  nextBackCase = json::getInt(saved, "nextBackCase").value_or(1);
  return true;
}

// --- Service ---

Service::Service(Passkey, Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->publicBaseURL = state_->options.publicBaseURL;
  for (Transcript& transcript : state_->options.transcripts)
    state_->transcripts.push_back(std::move(transcript));
  state_->options.transcripts.clear();
}

Service::~Service() = default;

platform::Expected<std::shared_ptr<Service>> Service::create(Options options) {
  auto service = std::make_shared<Service>(Passkey{}, std::move(options));
  State& state = *service->state_;
  if (!state.options.stateFile) return service;
  const platform::Path& file = *state.options.stateFile;
  StateStore::Contents contents;
  auto store = StateStore::open(file, contents);
  if (!store && store.error().code == StateStore::kKeptElsewhere) {
    // Another stand-in serves this state (scripts/run started again on a home whose instance runs): this
    // one serves a state of its own that it keeps nowhere, and leaves the files to the other.
    state.log(store.error().message + "; this one keeps nothing");
    return service;
  }
  if (!store) return store.error();
  auto refused = [&](const std::string& what) {
    return platform::Error{kErrorDomain, 1, what + " is not a stand-in state"};
  };
  if (contents.snapshot && !state.restore(*contents.snapshot)) return refused("state file " + file.string());
  for (const json::Json& entry : contents.entries) {
    if (!state.apply(entry)) return refused("state journal " + (*store)->journalPath().string());
  }
  state.store = std::move(*store);
  State* raw = &state;
  state.store->start([raw] {
    std::lock_guard lock(raw->mutex);
    return std::make_pair(raw->persistent(), raw->store->lastSequence());
  });
  return service;
}

namespace {

// The "/standin/" routes. Bodies, where a route takes one, are JSON (checked before this is called).
ServiceReply handleControl(Service& service, Service::State& state, const ServiceRequest& request,
                           std::unique_lock<std::mutex>& lock) {
  std::string path = request.url.path();
  std::optional<json::Json> body = json::parse(request.body.empty() ? "null" : request.body);
  if (!body) return errorReply(400, "the body is not JSON (or nests deeper than 64 levels)");
  if (path == "/standin/transcripts" && request.method == "POST") {
    json::Json list = body->is_object() && body->contains("transcripts") ? (*body)["transcripts"] : *body;
    if (!list.is_array()) list = json::Json::array({list});
    std::vector<Transcript> parsed;
    for (const json::Json& entry : list) {
      std::optional<Transcript> transcript = Transcript::fromJSON(entry);
      if (!transcript) return errorReply(400, "transcript entries are strings or objects with \"text\"");
      parsed.push_back(std::move(*transcript));
    }
    for (Transcript& transcript : parsed) state.transcripts.push_back(std::move(transcript));
    return jsonReply(200, {{"queued", state.transcripts.size()}});
  }
  if (path == "/standin/faults" && request.method == "DELETE") {
    state.faults.clear();
    return jsonReply(200, {{"ok", true}});
  }
  if (path == "/standin/faults" && request.method == "POST") {
    std::optional<Fault> fault = Fault::fromJSON(*body);
    if (!fault)
      return errorReply(
          400,
          "a fault needs \"path\"; \"drop\" is none, before-response or mid-body; \"unbounded\" "
          "is none, endless, trickle or oversize");
    state.faults.push_back(*fault);
    return jsonReply(200, {{"ok", true}});
  }
  if (path == "/standin/stream" && request.method == "POST") {
    std::optional<StreamScript> script = StreamScript::fromJSON(*body);
    if (!script) return errorReply(400, "a stream script is an object");
    state.streamScripts.push_back(*script);
    return jsonReply(200, {{"ok", true}});
  }
  if (path == "/standin/version" && request.method == "POST") {
    std::optional<std::string> version = json::getString(*body, "latestVersion");
    if (!version) return errorReply(400, "\"latestVersion\" is required");
    state.latestVersion = *version;
    state.downloadURL = json::getString(*body, "downloadUrl");
    return jsonReply(200, {{"ok", true}});
  }
  if (path == "/standin/code" && request.method == "GET") {
    auto code = state.codes.find(text::lowercase(queryValue(request, "email").value_or("")));
    if (code == state.codes.end()) return errorReply(404, "no code was sent to that address");
    return jsonReply(200, {{"code", code->second.code}});
  }
  if (path == "/standin/accounts" && request.method == "POST") {
    auto email = json::getString(*body, "email");
    auto password = json::getString(*body, "password");
    if (!email || !password) return errorReply(400, "\"email\" and \"password\" are required");
    lock.unlock();
    json::Json account = service.createAccount(*email, *password);
    lock.lock();
    return jsonReply(200, account);
  }
  if (path == "/standin/state" && request.method == "GET") {
    lock.unlock();
    json::Json snapshot = service.snapshot();
    lock.lock();
    return jsonReply(200, snapshot);
  }
  if (path == "/standin/reset" && request.method == "POST") {
    lock.unlock();
    service.reset();
    lock.lock();
    return jsonReply(200, {{"ok", true}});
  }
  return errorReply(404, "no stand-in control " + request.method + " " + path);
}

// The control token, compared in constant time.
bool carriesControlToken(const Service::State& state, const ServiceRequest& request) {
  std::string given = request.headers.value(kControlTokenHeader).value_or("");
  const std::string& expected = *state.options.controlToken;
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

ServiceReply versionManifest(const Service::State& state) {
  std::string path = "/downloads/Tavik-" + state.latestVersion + ".dmg";
  std::string download = state.downloadURL.value_or(
      state.publicBaseURL ? state.publicBaseURL->resolving(path).value_or(*state.publicBaseURL).string()
                          : path);
  return jsonReply(200, {{"latestVersion", state.latestVersion},
                         {"downloadUrl", download},
                         {"title", "Tavik " + state.latestVersion},
                         {"notes", json::Json::array({"替身服务提供的版本信息。"})}});
}

// Waits until the changes this thread made are on disk; call without the state's lock. False when the
// journal could not be written.
bool awaitDurable(Service::State& state) {
  uint64_t sequence = requestJournalSequence();
  requestJournalSequence() = 0;
  if (sequence == 0 || !state.store || state.store->waitDurable(sequence)) return true;
  state.log("state journal not written");
  return false;
}

ServiceReply notFound(const ServiceRequest& request) {
  return errorReply(404, "替身服务没有这个接口：" + request.method + " " + request.url.path());
}

}  // namespace

ServiceReply Service::handle(const ServiceRequest& request) {
  std::unique_lock lock(state_->mutex);
  State& state = *state_;
  requestJournalSequence() = 0;
  std::string path = request.url.path();
  bool control = isControlPath(path);
  if (control && !state.options.controlToken) return notFound(request);
  if (control && !carriesControlToken(state, request))
    return errorReply(403, std::string("control routes need the control token in ") + kControlTokenHeader);
  // A body is JSON declared as such: a page in a browser cannot send that to another origin unasked.
  if (!request.body.empty() && !declaresJSON(request))
    return errorReply(415, "请求内容必须是 JSON（Content-Type: application/json）。");
  if (control) return handleControl(*this, state, request, lock);

  std::optional<Fault> fault = takeFault(state, path);
  if (fault && fault->unbounded != Fault::Unbounded::none) return applyFault(*fault, unboundedReply(*fault));
  if (fault && fault->body)
    return applyFault(*fault, ServiceReply::json(fault->status.value_or(200), json::encode(*fault->body)));
  if (fault && fault->status) {
    ServiceReply failed = fault->message
                              ? errorReply(*fault->status, *fault->message)
                              : ServiceReply::make(*fault->status, "text/plain; charset=utf-8", "");
    return applyFault(*fault, std::move(failed));
  }

  ServiceReply reply;
  const std::string& method = request.method;
  if (method == "POST" && path == "/api/auth/email/code") {
    reply = handleEmailCode(state, request);
  } else if (method == "POST" && (path == "/api/auth/email/login" || path == "/api/auth/email/register")) {
    reply = handleEmailAuth(state, request, path == "/api/auth/email/register", lock);
  } else if (method == "GET" && path == "/api/auth/google/start") {
    reply = handleBrowserSignIn(state, request);
  } else if (method == "POST" && path == "/api/v1/text/process") {
    reply = handleTextProcess(state, request, lock);
  } else if (method == "POST" && path == "/api/v1/text/stream") {
    reply = handleTextStream(state, request, lock);
  } else if (method == "POST" && path == "/api/v1/voice/chunk") {
    reply = handleChunk(state, request, lock);
  } else if (method == "GET" && path == "/version.json") {
    reply = versionManifest(state);
  } else if (method == "GET" && path == "/downloads/Tavik-" + state.latestVersion + ".dmg") {
    reply = ServiceReply::make(200, "application/x-apple-diskimage", state.diskImage);
  } else if (std::optional<ServiceReply> data = handleAccountData(state, request, lock)) {
    reply = std::move(*data);
  } else {
    reply = notFound(request);
  }
  // The answer leaves only once what it acknowledges is on disk.
  if (lock.owns_lock()) lock.unlock();
  if (!awaitDurable(state)) return errorReply(500, "替身服务无法保存数据。");
  return fault ? applyFault(*fault, std::move(reply)) : reply;
}

platform::ServiceHandler::SocketOpening Service::openSocket(const ServiceRequest& request) {
  std::unique_lock lock(state_->mutex);
  State& state = *state_;
  std::string path = request.url.path();
  if (path != kRelayPath) return {nullptr, errorReply(404, "替身服务没有这个接口：" + path)};
  std::optional<Fault> fault = takeFault(state, path);
  if (fault && fault->status) {
    return {nullptr,
            applyFault(*fault, fault->message ? errorReply(*fault->status, *fault->message)
                                              : ServiceReply::make(*fault->status, "text/plain", ""))};
  }
  if (fault && fault->drop == Fault::Drop::beforeResponse) {
    return {nullptr, applyFault(*fault, ServiceReply{})};
  }
  const Account* account = state.authenticated(request);
  if (!account) return {nullptr, unauthorizedReply()};
  double readyDelay = kRelayReadyDelay + (fault ? fault->delaySeconds : 0);
  bool dropAfterReady = fault && fault->drop == Fault::Drop::midBody;
  return {makeRelaySocket(shared_from_this(), state, *account, request, readyDelay, dropAfterReady), {}};
}

void Service::setRelayReadyFields(json::Json fields) {
  std::lock_guard lock(state_->mutex);
  state_->relayReadyFields = fields.is_object() ? std::move(fields) : json::Json::object();
}

uint64_t Service::maxBodyBytes(const std::string&, const platform::URL& url) const {
  std::string path = url.path();
  if (path == "/api/v1/voice/chunk") return kChunkBodyLimit;
  if (path == "/api/v1/account/back-cases") return kBackCaseBodyLimit;
  if (path == kRelayPath) return kRelayMessageLimit;
  return kDefaultBodyLimit;
}

void Service::setPublicBaseURL(platform::URL url) {
  std::lock_guard lock(state_->mutex);
  state_->publicBaseURL = std::move(url);
}

void Service::queueTranscript(Transcript transcript) {
  std::lock_guard lock(state_->mutex);
  state_->transcripts.push_back(std::move(transcript));
}

void Service::addFault(Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(std::move(fault));
}

void Service::clearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

void Service::scriptNextStream(StreamScript script) {
  std::lock_guard lock(state_->mutex);
  state_->streamScripts.push_back(std::move(script));
}

void Service::setLatestVersion(std::string version, std::optional<std::string> downloadURL,
                               std::string diskImage) {
  std::lock_guard lock(state_->mutex);
  state_->latestVersion = std::move(version);
  state_->downloadURL = std::move(downloadURL);
  state_->diskImage = std::move(diskImage);
}

std::optional<std::string> Service::lastCode(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  auto code = state_->codes.find(text::lowercase(email));
  if (code == state_->codes.end()) return std::nullopt;
  return code->second.code;
}

json::Json Service::createAccount(const std::string& email, const std::string& password) {
  std::string hash = hashPassword(password, state_->options.passwordHashIterations);
  std::unique_lock lock(state_->mutex);
  requestJournalSequence() = 0;
  const Account* existing = state_->accountByEmail(email);
  const Account& account = existing ? *existing : state_->addAccount(email, "email", hash);
  json::Json result = {{"id", account.id}, {"email", account.email}, {"token", state_->issueToken(account)}};
  lock.unlock();
  awaitDurable(*state_);
  return result;
}

json::Json Service::snapshot() const {
  std::lock_guard lock(state_->mutex);
  json::Json snapshot = state_->persistent();
  for (json::Json& account : snapshot["accounts"]) account.erase("passwordHash");
  json::Json codes = json::Json::object();
  for (const auto& [email, code] : state_->codes) codes[email] = code.code;
  snapshot["codes"] = codes;
  snapshot["transcriptsQueued"] = state_->transcripts.size();
  snapshot["faults"] = state_->faults.size();
  json::Json sessions = json::Json::array();
  for (const json::Json& session : state_->finishedRelaySessions) sessions.push_back(session);
  for (const auto& [id, session] : state_->relaySessions) sessions.push_back(session);
  std::sort(sessions.begin(), sessions.end(), [](const json::Json& a, const json::Json& b) {
    return json::getInt(a, "id").value_or(0) < json::getInt(b, "id").value_or(0);
  });
  snapshot["relaySessions"] = sessions;
  snapshot["latestVersion"] = state_->latestVersion;
  return snapshot;
}

void Service::reset() {
  std::unique_lock lock(state_->mutex);
  requestJournalSequence() = 0;
  state_->clearData();
  state_->resetKept();
  lock.unlock();
  awaitDurable(*state_);
}

}  // namespace tavik::standin
