#include "cloud/cloud_client.h"

#include <cstdlib>
#include <utility>

#include "base/process_wide.h"
#include "base/service_text.h"
#include "base/text.h"
#include "cloud/wire_record.h"
#include "core/account_session_store.h"
#include "core/log.h"
#include "core/record_json.h"
#include "core/recording_file.h"
#include "platform/bundle.h"
#include "platform/defaults.h"

namespace tavik {

using platform::DataTaskResult;
using platform::Error;
using platform::Expected;
using platform::URL;
using platform::URLRequest;

namespace {

std::optional<URL> baseURLFromSetting(const std::string& value) {
  bool hasScheme = value.find("://") != std::string::npos;
  auto parsed = URL::parse(hasScheme ? value : "https://" + value);
  if (!parsed || parsed->host().empty()) return std::nullopt;
  if (!(parsed->path().empty() || parsed->path() == "/") || parsed->percentEncodedQuery() ||
      parsed->fragment()) {
    return std::nullopt;
  }
  // Plain http only reaches the stand-in on this machine; the transport refuses it for any other host too.
  bool secure = parsed->scheme() == "https";
  if (!secure && !(parsed->scheme() == "http" && parsed->isLoopback())) return std::nullopt;
  return URL::make(parsed->scheme(), parsed->host(), parsed->port());
}

// The base URL a host setting names, when it is set and valid.
std::optional<URL> baseURLFromDefaults(const char* key, std::string_view label) {
  auto setting = platform::UserDefaults::standard().string(key);
  if (!setting || setting->empty()) return std::nullopt;
  if (auto url = baseURLFromSetting(*setting)) return url;
  debugLog(std::string(label) + " setting ignored value=" + *setting);
  return std::nullopt;
}

}  // namespace

URL serviceBaseURL() {
  if (auto url = baseURLFromDefaults(kServiceHostDefaultsKey, "cloud service host")) return *url;
  auto url = URL::make("https", kDefaultServiceHost);
  // The default host is a constant: failing to form it is a programming error, not a run-time condition.
  if (!url) std::abort();
  return *url;
}

URL serviceWebBaseURL() {
  if (auto url = baseURLFromDefaults(kServiceWebHostDefaultsKey, "cloud web host")) return *url;
  URL service = serviceBaseURL();
  // "www.127.0.0.1" names no host: the stand-in on loopback serves the web host's paths itself.
  if (service.isLoopback() || service.host().starts_with("www.")) return service;
  auto url = URL::make(service.scheme(), "www." + service.host(), service.port());
  return url ? *url : service;
}

// --- Construction ---

TavikCloudClient::TavikCloudClient(URL baseURL, std::shared_ptr<platform::URLSession> session)
    : baseURL_(std::move(baseURL)), session_(session ? std::move(session) : platform::URLSession::shared()) {}

std::shared_ptr<TavikCloudClient> TavikCloudClient::make(URL baseURL,
                                                         std::shared_ptr<platform::URLSession> session) {
  return std::make_shared<TavikCloudClient>(std::move(baseURL), std::move(session));
}

namespace {

ProcessWide<TavikCloudClient>& sharedSlot() {
  static ProcessWide<TavikCloudClient> slot;
  return slot;
}

}  // namespace

std::shared_ptr<TavikCloudClient> TavikCloudClient::sharedPointer() {
  return sharedSlot().get([] { return make(serviceBaseURL()); });
}

void TavikCloudClient::installShared(std::shared_ptr<TavikCloudClient> client) {
  sharedSlot().install(std::move(client));
}

TavikCloudClient& TavikCloudClient::shared() {
  return *sharedPointer();
}

bool isSessionRefusal(const platform::Error& error) {
  return error.domain == kCloudClientErrorDomain && error.code == 401;
}

std::optional<URL> TavikCloudClient::endpointURL(std::string_view path) const {
  return baseURL_.resolving(path);
}

// --- The frame ---

Error TavikCloudClient::clientError(int code, std::string message) {
  return Error{kCloudClientErrorDomain, code, std::move(message)};
}

std::optional<std::string> TavikCloudClient::extractServerErrorMessage(std::string_view body) {
  auto object = json::parseObjectFromService(body);
  if (!object) return std::nullopt;
  auto it = object->find("error");
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Error TavikCloudClient::httpError(int status, std::string_view body) {
  if (auto message = extractServerErrorMessage(body)) return clientError(status, *message);
  return clientError(status, "账号服务返回异常：HTTP " + std::to_string(status) + "。");
}

Error TavikCloudClient::httpError(int status, std::string_view body,
                                  const platform::HTTPHeaders& requestHeaders) {
  Error error = httpError(status, body);
  constexpr std::string_view kBearer = "Bearer ";
  auto authorization = requestHeaders.value("Authorization");
  if (status == 401 && authorization && authorization->starts_with(kBearer)) {
    TavikAccountSessionStore::shared().rejectToken(authorization->substr(kBearer.size()), error.message);
  }
  return error;
}

void TavikCloudClient::logCloudSyncFailure(const Expected<void>& result, const URL& url) {
  if (result) return;
  debugLog("cloud sync failed " + url.path() + " " + result.error().message);
}

std::string TavikCloudClient::userAgent() {
  return "Tavik-macOS/" + platform::bundleVersion();
}

URLRequest TavikCloudClient::makeRequest(const URL& url, const char* method, double timeout,
                                         const std::optional<std::string>& token, const char* accept) {
  URLRequest request(url, timeout);
  request.httpMethod = method;
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", accept);
  request.headers.set("User-Agent", userAgent());
  if (token) request.headers.set("Authorization", "Bearer " + *token);
  return request;
}

std::optional<std::string> TavikCloudClient::encodeBody(const Expected<json::Json>& object) {
  if (!object) return std::nullopt;
  auto text = encodeRecordJSON(*object);
  if (!text) return std::nullopt;
  return std::move(*text);
}

template <typename T>
void TavikCloudClient::post(const Completion<T>& completion, Expected<T> result) const {
  callbackQueue().async(
      [completion, result = std::move(result)]() mutable { completion(std::move(result)); });
}

void TavikCloudClient::run(URLRequest request, std::function<void(Expected<DataTaskResult>)> step) const {
  auto task = session_->dataTask(
      request, [step = std::move(step), headers = request.headers](Expected<DataTaskResult> result) {
        if (!result) return step(result.error());
        int status = result->response.statusCode;
        if (status < 200 || status > 299) return step(httpError(status, result->body, headers));
        step(std::move(result));
      });
  task->resume();
}

template <typename Response, typename Value>
void TavikCloudClient::fetchJSON(URLRequest request, std::function<Value(Response&&)> pick,
                                 Completion<Value> completion) {
  auto self = shared_from_this();
  URL url = request.url;
  run(std::move(request), [self, url, pick = std::move(pick), completion](Expected<DataTaskResult> result) {
    if (!result) return self->post<Value>(completion, result.error());
    auto decoded = decodeWireBody<Response>(injectHeaderTiming(result->body, result->response, url));
    if (!decoded) return self->post<Value>(completion, decoded.error());
    self->post<Value>(completion, pick(std::move(*decoded)));
  });
}

// --- E-mail sign-in and verification code ---

TavikAccountSession TavikCloudClient::accountSession(const AuthResponse& response) {
  TavikAccountSession session;
  session.userID = response.user.id;
  session.email = response.user.email;
  session.provider = response.user.provider.value_or("email");
  session.token = response.token;
  session.createdAtMs = platform::Clock::nowMs();
  return session;
}

void TavikCloudClient::authenticateWithEmail(const std::string& path, const std::string& email,
                                             const std::string& password,
                                             const std::optional<std::string>& code,
                                             Completion<TavikAccountSession> completion) {
  auto url = endpointURL(path);
  if (!url) return completion(clientError(-1, "账号接口地址无效。"));
  json::Json body = {{"email", email}, {"password", password}};
  if (code && !code->empty()) body["code"] = *code;
  URLRequest request = makeRequest(*url, "POST", kAccountRequestTimeout, std::nullopt);
  request.httpBody = encodeBody(body);
  auto self = shared_from_this();
  run(std::move(request), [self, completion](Expected<DataTaskResult> result) {
    if (!result) return self->post<TavikAccountSession>(completion, result.error());
    auto decoded = decodeWireBody<AuthResponse>(result->body);
    if (!decoded) return self->post<TavikAccountSession>(completion, decoded.error());
    // A session without a token (a blank one is none) would count as signed in while every request it makes
    // is refused.
    if (!isUsableSessionToken(decoded->token)) {
      return self->post<TavikAccountSession>(completion, clientError(-4, kEmptySessionTokenMessage));
    }
    // The session is made on the callback queue, so its creation time is the moment the answer was handled.
    self->callbackQueue().async(
        [completion, response = std::move(*decoded)] { completion(accountSession(response)); });
  });
}

void TavikCloudClient::requestEmailCode(const std::string& email, Completion<void> completion) {
  auto url = endpointURL(cloud_path::emailCode);
  if (!url) return completion(clientError(-1, "验证码接口地址无效。"));
  URLRequest request = makeRequest(*url, "POST", kAccountRequestTimeout, std::nullopt);
  request.httpBody = encodeBody(json::Json{{"email", email}});
  auto self = shared_from_this();
  run(std::move(request), [self, completion](Expected<DataTaskResult> result) {
    if (!result) return self->post<void>(completion, result.error());
    // Any 2xx body is a sent code, except one that holds the service's error: no code was sent then, and the
    // user is told why rather than "验证码已发送".
    if (auto message = extractServerErrorMessage(result->body); message && !text::trim(*message).empty())
      return self->post<void>(completion, clientError(result->response.statusCode, *message));
    self->post<void>(completion, Expected<void>());
  });
}

// --- Account data ---

void TavikCloudClient::fetchDictionaryTerms(const TavikAccountSession& session,
                                            Completion<std::vector<TavikDictionaryTerm>> completion) {
  auto url = endpointURL(cloud_path::terms);
  if (!url) return;  // the path is a constant: with a well-formed base URL this cannot fail
  URLRequest request = makeRequest(*url, "GET", kAccountRequestTimeout, session.token);
  request.maxAnswerBytes = kAccountListAnswerBytes;
  fetchJSON<DictionaryResponse, std::vector<TavikDictionaryTerm>>(
      std::move(request), [](DictionaryResponse&& response) { return std::move(response.terms); },
      std::move(completion));
}

void TavikCloudClient::fetchHistory(const TavikAccountSession& session, int64_t limit,
                                    Completion<std::vector<TavikHistoryEntry>> completion) {
  URL url =
      baseURL_.appendingPath(cloud_path::historyItems).withQueryItems({{"limit", std::to_string(limit)}});
  URLRequest request = makeRequest(url, "GET", kAccountRequestTimeout, session.token);
  request.maxAnswerBytes = kAccountListAnswerBytes;
  fetchJSON<HistoryResponse, std::vector<TavikHistoryEntry>>(
      std::move(request),
      [](HistoryResponse&& response) {
        // A recording's path names a file of this machine: one that is not spelt as the entry's own
        // recording in this home's folder (another machine's, another user's, another turn's, any other
        // file) is dropped here, before the merge keeps it in the history that the 反馈 sheet uploads from.
        const platform::Path folder = recordingsFolder();
        for (TavikHistoryEntry& entry : response.entries)
          if (entry.audioPath && !isRecordingPath(folder, entry.id, *entry.audioPath))
            entry.audioPath.reset();
        return std::move(response.entries);
      },
      std::move(completion));
}

void TavikCloudClient::postRecord(const URL& url, const std::optional<std::string>& token,
                                  const Expected<json::Json>& record,
                                  std::function<void(bool acknowledged)> finished) {
  URLRequest request = makeRequest(url, "POST", kAccountRequestTimeout, token);
  request.httpBody = encodeBody(record);
  auto self = shared_from_this();
  run(std::move(request), [self, url, finished = std::move(finished)](Expected<DataTaskResult> result) {
    Expected<void> outcome = result ? Expected<void>() : Expected<void>(result.error());
    self->callbackQueue().async([outcome, url, finished] {
      logCloudSyncFailure(outcome, url);
      if (finished) finished(outcome.hasValue());
    });
  });
}

void TavikCloudClient::postJSON(const URL& url, const std::optional<std::string>& token,
                                const TavikDictionaryTerm& term,
                                std::function<void(bool acknowledged)> finished) {
  postRecord(url, token, term.toJSON(), std::move(finished));
}

void TavikCloudClient::postJSON(const URL& url, const std::optional<std::string>& token,
                                const TavikHistoryEntry& entry,
                                std::function<void(bool acknowledged)> finished) {
  postRecord(url, token, entry.toJSON(), std::move(finished));
}

void TavikCloudClient::postJSON(const URL& url, const std::optional<std::string>& token,
                                const TavikFeedbackEntry& entry,
                                std::function<void(bool acknowledged)> finished) {
  postRecord(url, token, entry.toJSON(), std::move(finished));
}

void TavikCloudClient::uploadDictionaryTerm(const TavikDictionaryTerm& term,
                                            const std::optional<TavikAccountSession>& session) {
  if (!session) return;
  if (auto url = endpointURL(cloud_path::terms)) postJSON(*url, session->token, term);
}

void TavikCloudClient::uploadHistoryEntry(const TavikHistoryEntry& entry,
                                          const std::optional<TavikAccountSession>& session,
                                          std::function<void(bool acknowledged)> finished) {
  auto url = session ? endpointURL(cloud_path::historyItems) : std::nullopt;
  if (!url) {
    if (finished) finished(false);
    return;
  }
  postJSON(*url, session->token, entry, std::move(finished));
}

void TavikCloudClient::uploadLearningItem(const TavikFeedbackEntry& entry,
                                          const std::optional<TavikAccountSession>& session) {
  if (!session) return;
  if (auto url = endpointURL(cloud_path::learningItems)) postJSON(*url, session->token, entry);
}

namespace {

template <typename Record>
std::vector<TavikCloudClient::RecordUpload> uploadsTo(const std::shared_ptr<TavikCloudClient>& client,
                                                      const char* path, const std::string& token,
                                                      const std::vector<Record>& records) {
  std::vector<TavikCloudClient::RecordUpload> uploads;
  auto url = client->endpointURL(path);
  if (!url) return uploads;
  uploads.reserve(records.size());
  for (const Record& record : records) {
    uploads.push_back([client, url = *url, token, record](std::function<void(bool acknowledged)> finished) {
      client->postJSON(url, token, record, std::move(finished));
    });
  }
  return uploads;
}

}  // namespace

std::vector<TavikCloudClient::RecordUpload> TavikCloudClient::recordUploads(
    const std::string& token, const std::vector<TavikDictionaryTerm>& terms) {
  return uploadsTo(shared_from_this(), cloud_path::terms, token, terms);
}

TavikCloudClient::HistoryUploadMaker TavikCloudClient::historyUploads(const std::string& token) {
  auto url = endpointURL(cloud_path::historyItems);
  if (!url) return nullptr;
  // The address and the token once for every upload made.
  struct Target {
    std::shared_ptr<TavikCloudClient> client;
    URL url;
    std::string token;
  };
  auto target = std::make_shared<const Target>(Target{shared_from_this(), *url, token});
  return [target](std::shared_ptr<const TavikHistoryEntry> record) -> RecordUpload {
    return [target, record = std::move(record)](std::function<void(bool acknowledged)> finished) {
      target->client->postJSON(target->url, target->token, *record, std::move(finished));
    };
  };
}

std::vector<TavikCloudClient::RecordUpload> TavikCloudClient::recordUploads(
    const std::string& token, const std::vector<TavikFeedbackEntry>& feedback) {
  return uploadsTo(shared_from_this(), cloud_path::learningItems, token, feedback);
}

void TavikCloudClient::submitBackCase(const TavikBackCaseRequest& report,
                                      const std::optional<TavikAccountSession>& session,
                                      Completion<BackCaseResponse> completion) {
  if (!session) return completion(loginRequiredError());
  auto url = endpointURL(cloud_path::backCases);
  if (!url) return;
  URLRequest request = makeRequest(*url, "POST", kAccountRequestTimeout, session->token);
  request.httpBody = encodeBody(report.toJSON());
  fetchJSON<BackCaseResponse, BackCaseResponse>(
      std::move(request), [](BackCaseResponse&& response) { return std::move(response); },
      std::move(completion));
}

// --- Text task ---

void TavikCloudClient::processText(const TextTaskRequest& request,
                                   const std::optional<TavikAccountSession>& session, double timeout,
                                   Completion<TextTaskResponse> completion) {
  if (!session) return completion(loginRequiredError());
  auto url = endpointURL(cloud_path::textProcess);
  if (!url) return;
  URLRequest urlRequest = makeRequest(*url, "POST", timeout, session->token);
  if (auto body = request.encode()) urlRequest.httpBody = std::move(*body);
  fetchJSON<TextTaskResponse, TextTaskResponse>(
      std::move(urlRequest), [](TextTaskResponse&& response) { return std::move(response); },
      std::move(completion));
}

}  // namespace tavik
