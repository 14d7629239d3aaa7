#include "standin/service.h"

#include <algorithm>

#include "base/text.h"
#include "standin/service_internal.h"

namespace tavik::standin {

using platform::ServiceReply;
using platform::ServiceRequest;

namespace {

constexpr const char* kErrorDomain = "TavikStandin";
constexpr const char* kRelayPath = "/api/v1/voice/live";
// How long the relay takes to say "ready" after the handshake.
constexpr double kRelayReadyDelay = 0.05;

bool isControlPath(const std::string& path) {
  return path.rfind("/standin/", 0) == 0;
}

// The first fault that applies to `path`, used up by one request.
std::optional<Fault> takeFault(Service::State& state, const std::string& path) {
  if (isControlPath(path)) return std::nullopt;
  for (auto it = state.faults.begin(); it != state.faults.end(); ++it) {
    if (it->path != path && it->path != "*") continue;
    Fault fault = *it;
    if (it->times > 0 && --it->times == 0) state.faults.erase(it);
    return fault;
  }
  return std::nullopt;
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
  std::string drop = json::getString(value, "drop").value_or("none");
  if (drop == "before-response") {
    fault.drop = Drop::beforeResponse;
  } else if (drop == "mid-body") {
    fault.drop = Drop::midBody;
  } else if (drop != "none") {
    return std::nullopt;
  }
  fault.times = static_cast<int>(json::getInt(value, "times").value_or(1));
  return fault;
}

std::optional<StreamScript> StreamScript::fromJSON(const json::Json& value) {
  if (!value.is_object()) return std::nullopt;
  StreamScript script;
  script.errorMessage = json::getString(value, "error");
  script.errorAfterDeltas = static_cast<int>(json::getInt(value, "afterDeltas").value_or(0));
  script.sendFinal = json::getBool(value, "final").value_or(true);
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

void Service::State::clearData() {
  accounts.clear();
  tokens.clear();
  terms.clear();
  history.clear();
  learning.clear();
  backCases.clear();
  nextAccount = 1;
  nextBackCase = 1;
  codes.clear();
  transcripts.clear();
  chunkRecordings.clear();
  faults.clear();
  streamScripts.clear();
  relaySessions.clear();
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
  if (token == tokens.end()) return nullptr;
  for (const Account& account : accounts) {
    if (account.id == token->second) return &account;
  }
  return nullptr;
}

Account& Service::State::addAccount(const std::string& email, const std::string& provider,
                                    const std::string& password) {
  accounts.push_back(Account{"user-" + std::to_string(nextAccount++), email, provider,
                             password.empty() ? "" : hashPassword(password)});
  dirty = true;
  return accounts.back();
}

const Account* Service::State::accountByEmail(const std::string& email) const {
  for (const Account& account : accounts) {
    if (text::equalsCaseInsensitive(account.email, email)) return &account;
  }
  return nullptr;
}

std::string Service::State::issueToken(const Account& account) {
  std::string token = "tk_" + randomHex(32);
  tokens[token] = account.id;
  dirty = true;
  return token;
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
  saved["tokens"] = tokens;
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
    accounts.push_back(Account{*id, *email, json::getString(entry, "provider").value_or("email"),
                               json::getString(entry, "passwordHash").value_or("")});
  }
  auto readMap = [&](const char* key, auto& target) {
    auto object = json::getObject(saved, key);
    if (!object) return false;
    for (const auto& [name, value] : object->items()) {
      if constexpr (std::is_same_v<std::decay_t<decltype(target)>, std::map<std::string, std::string>>) {
        if (!value.is_string()) return false;
        target[name] = value.template get<std::string>();
      } else {
        if (!value.is_array()) return false;
        target[name] = value.template get<std::vector<json::Json>>();
      }
    }
    return true;
  };
  if (!readMap("tokens", tokens) || !readMap("terms", terms) || !readMap("history", history) ||
      !readMap("learning", learning) || !readMap("backCases", backCases)) {
    return false;
  }
  nextAccount = json::getInt(saved, "nextAccount").value_or(static_cast<int64_t>(accounts.size()) + 1);
  nextBackCase = json::getInt(saved, "nextBackCase").value_or(1);
  return true;
}

// --- Service ---

Service::Service(Passkey, Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  for (Transcript& transcript : state_->options.transcripts)
    state_->transcripts.push_back(std::move(transcript));
  state_->options.transcripts.clear();
}

Service::~Service() = default;

platform::Expected<std::shared_ptr<Service>> Service::create(Options options) {
  auto service = std::make_shared<Service>(Passkey{}, std::move(options));
  const auto& file = service->state_->options.stateFile;
  if (file && platform::files::exists(*file)) {
    platform::Expected<std::string> content = platform::files::readAll(*file);
    if (!content) return content.error();
    std::optional<json::Json> saved = json::parseObject(*content);
    if (!saved || !service->state_->restore(*saved)) {
      return platform::Error{kErrorDomain, 1, "state file " + file->string() + " is not a stand-in state"};
    }
  }
  return service;
}

namespace {

void saveIfDirty(Service::State& state) {
  if (!state.dirty || !state.options.stateFile) return;
  state.dirty = false;
  auto saved =
      platform::files::atomicReplace(*state.options.stateFile, json::encodePretty(state.persistent()));
  if (!saved) state.log("state file not saved: " + saved.error().message);
}

ServiceReply handleControl(Service& service, Service::State& state, const ServiceRequest& request,
                           std::unique_lock<std::mutex>& lock) {
  std::string path = request.url.path();
  std::optional<json::Json> body = json::parse(request.body);
  if (path == "/standin/transcripts" && request.method == "POST" && body) {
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
  if (path == "/standin/faults" && request.method == "POST" && body) {
    std::optional<Fault> fault = Fault::fromJSON(*body);
    if (!fault)
      return errorReply(400, "a fault needs \"path\"; \"drop\" is none, before-response or mid-body");
    state.faults.push_back(*fault);
    return jsonReply(200, {{"ok", true}});
  }
  if (path == "/standin/stream" && request.method == "POST" && body) {
    std::optional<StreamScript> script = StreamScript::fromJSON(*body);
    if (!script) return errorReply(400, "a stream script is an object");
    state.streamScripts.push_back(*script);
    return jsonReply(200, {{"ok", true}});
  }
  if (path == "/standin/version" && request.method == "POST" && body) {
    std::optional<std::string> version = json::getString(*body, "latestVersion");
    if (!version) return errorReply(400, "\"latestVersion\" is required");
    state.latestVersion = *version;
    state.downloadURL = json::getString(*body, "downloadUrl");
    return jsonReply(200, {{"ok", true}});
  }
  if (path == "/standin/code" && request.method == "GET") {
    auto code = state.codes.find(text::lowercase(queryValue(request, "email").value_or("")));
    if (code == state.codes.end()) return errorReply(404, "no code was sent to that address");
    return jsonReply(200, {{"code", code->second}});
  }
  if (path == "/standin/accounts" && request.method == "POST" && body) {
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

ServiceReply versionManifest(const Service::State& state, const ServiceRequest& request) {
  std::string origin = request.url.scheme() + "://" + request.url.host();
  if (request.url.port()) origin += ":" + std::to_string(*request.url.port());
  std::string download =
      state.downloadURL.value_or(origin + "/downloads/Tavik-" + state.latestVersion + ".dmg");
  return jsonReply(200, {{"latestVersion", state.latestVersion},
                         {"downloadUrl", download},
                         {"title", "Tavik " + state.latestVersion},
                         {"notes", json::Json::array({"替身服务提供的版本信息。"})}});
}

}  // namespace

ServiceReply Service::handle(const ServiceRequest& request) {
  std::unique_lock lock(state_->mutex);
  State& state = *state_;
  std::string path = request.url.path();
  if (isControlPath(path)) return handleControl(*this, state, request, lock);

  std::optional<Fault> fault = takeFault(state, path);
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
    reply = handleEmailAuth(state, request, path == "/api/auth/email/register");
  } else if (method == "GET" && path == "/api/auth/google/start") {
    reply = handleBrowserSignIn(state, request);
  } else if (method == "POST" && path == "/api/v1/text/process") {
    reply = handleTextProcess(state, request);
  } else if (method == "POST" && path == "/api/v1/text/stream") {
    reply = handleTextStream(state, request);
  } else if (method == "POST" && path == "/api/v1/voice/chunk") {
    reply = handleChunk(state, request);
  } else if (method == "GET" && path == "/version.json") {
    reply = versionManifest(state, request);
  } else if (method == "GET" && path == "/downloads/Tavik-" + state.latestVersion + ".dmg") {
    reply = ServiceReply::make(200, "application/x-apple-diskimage", state.diskImage);
  } else if (std::optional<ServiceReply> data = handleAccountData(state, request)) {
    reply = std::move(*data);
  } else {
    reply = errorReply(404, "替身服务没有这个接口：" + method + " " + path);
  }
  saveIfDirty(state);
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
  return code->second;
}

json::Json Service::createAccount(const std::string& email, const std::string& password) {
  std::lock_guard lock(state_->mutex);
  const Account* existing = state_->accountByEmail(email);
  const Account& account = existing ? *existing : state_->addAccount(email, "email", password);
  json::Json result = {{"id", account.id}, {"email", account.email}, {"token", state_->issueToken(account)}};
  saveIfDirty(*state_);
  return result;
}

json::Json Service::snapshot() const {
  std::lock_guard lock(state_->mutex);
  json::Json snapshot = state_->persistent();
  snapshot["codes"] = state_->codes;
  snapshot["transcriptsQueued"] = state_->transcripts.size();
  snapshot["faults"] = state_->faults.size();
  snapshot["relaySessions"] = state_->relaySessions;
  snapshot["latestVersion"] = state_->latestVersion;
  return snapshot;
}

void Service::reset() {
  std::lock_guard lock(state_->mutex);
  state_->clearData();
  state_->dirty = true;
  saveIfDirty(*state_);
}

}  // namespace tavik::standin
