// The system's one client of the service's HTTPS JSON API.
//
// Every endpoint builds its request by one frame (base URL, JSON headers, the User-Agent, the bearer token,
// a sorted-key body, a time-out measuring inactivity, no cache), runs it as a data task of the shared URL
// session and posts exactly one result to `callbackQueue()`, the main queue. The exceptions: a text task,
// Quick Ask stream or bad-case report made without a session completes at once, on the calling thread and
// before the call returns, with the 401 error; an e-mail call whose URL cannot be formed completes at once
// with -1. The Quick Ask stream (quick_ask_stream.h) runs on a URL session of its own; the chunk upload adds
// a hard deadline over the whole exchange.
//
// The service host is configuration: the user default "tavik.service.host" holds a host ("api.tavik.invalid",
// "127.0.0.1:8787") or a base URL with its scheme ("http://127.0.0.1:8787"). Plain http is honoured only for
// a loopback host (the stand-in); anything else falls back to the default host. The shared client reads the
// setting once, on first use. The service's web host (pages and the version manifest) is the service host
// with "www." in front, or the user default "tavik.service.webHost" in the same forms; a loopback service
// (the stand-in) serves its pages itself.
//
// Errors: domain "TavikCloudClient" for the client's own (code = the HTTP status of a failed answer with the
// server's "error" text or "账号服务返回异常：HTTP <status>。"; 401 "请先登录 Tavik。"; -1, -2, -3; -4 a
// sign-in answer whose token is empty or blank);
// transport errors of the URL domain and decoding errors (wire_record.h) are handed on unchanged.
//
// Thread: the client holds no mutable state; every method may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/account_types.h"
#include "cloud/chunk_upload.h"
#include "cloud/quick_ask_stream.h"
#include "cloud/text_task.h"
#include "core/account_session.h"
#include "core/account_sync_client.h"
#include "core/back_case_request.h"
#include "core/dictionary_term.h"
#include "core/feedback_entry.h"
#include "core/history_entry.h"
#include "platform/dispatch.h"
#include "platform/error.h"
#include "platform/net/url.h"
#include "platform/net/url_request.h"
#include "platform/net/url_session.h"

namespace tavik {

inline constexpr const char* kCloudClientErrorDomain = "TavikCloudClient";
inline constexpr const char* kServiceHostDefaultsKey = "tavik.service.host";
inline constexpr const char* kDefaultServiceHost = "api.tavik.invalid";
inline constexpr const char* kServiceWebHostDefaultsKey = "tavik.service.webHost";
inline constexpr const char* kLoginRequiredMessage = "请先登录 Tavik。";

// Whether `error` is a request refused for its session: the service's 401 (the session revoked or expired),
// or this client's own for a call that needs a session made without one.
bool isSessionRefusal(const platform::Error& error);

namespace cloud_path {
inline constexpr const char* emailLogin = "/api/auth/email/login";
inline constexpr const char* emailRegister = "/api/auth/email/register";
inline constexpr const char* emailCode = "/api/auth/email/code";
inline constexpr const char* terms = "/api/v1/account/terms";
inline constexpr const char* historyItems = "/api/v1/account/history/items";
inline constexpr const char* learningItems = "/api/v1/account/learning/items";
inline constexpr const char* backCases = "/api/v1/account/back-cases";
inline constexpr const char* textProcess = "/api/v1/text/process";
inline constexpr const char* textStream = "/api/v1/text/stream";
inline constexpr const char* voiceChunk = "/api/v1/voice/chunk";
}  // namespace cloud_path

// Request time-outs (inactivity) of the frame.
inline constexpr double kAccountRequestTimeout = 20;
inline constexpr double kChunkRequestTimeout = 5;

// The largest answer each endpoint takes (`URLRequest::maxAnswerBytes`; past it the request fails with
// `URLError::dataLengthExceedsMaximum`): a JSON answer of the frame, `platform::AnswerLimits::jsonBytes` (4 MB:
// a sign-in, a record stored, a bad case's receipt, a text task's answer, a recognised chunk); the account's
// lists, which grow with what the user keeps (up to 500 history entries, the whole dictionary); the Quick Ask
// stream, all its events together (an answer of a few thousand characters, its sources and their snippets).
// Every request's overall deadline is the frame's default (`platform::answerDeadline`: twice its time-out).
inline constexpr uint64_t kAccountListAnswerBytes = 32 * 1024 * 1024;
inline constexpr uint64_t kQuickAskStreamAnswerBytes = 1024 * 1024;

// The base URL from the user defaults (see above), logging when a setting is ignored.
platform::URL serviceBaseURL();
// The web host's base URL from the user defaults (see above).
platform::URL serviceWebBaseURL();

// The data store's view of it (core/account_sync_client.h) is the account part below.
class TavikCloudClient : public TavikAccountSyncClient,
                         public std::enable_shared_from_this<TavikCloudClient> {
 public:
  using AuthUser = CloudAuthUser;
  using AuthResponse = CloudAuthResponse;
  using DictionaryResponse = tavik::DictionaryResponse;
  using HistoryResponse = tavik::HistoryResponse;
  using BackCaseResponse = tavik::BackCaseResponse;
  using TextTaskRequest = tavik::TextTaskRequest;
  using TextTaskResponse = tavik::TextTaskResponse;
  using TextTaskTiming = tavik::TextTaskTiming;
  using QuickAskResponse = tavik::QuickAskResponse;
  using QuickAskSearchDecision = tavik::QuickAskSearchDecision;
  using QuickAskWebSearchResponse = tavik::QuickAskWebSearchResponse;
  using QuickAskSearchResult = tavik::QuickAskSearchResult;
  using QuickAskStreamEvent = tavik::QuickAskStreamEvent;
  using QuickAskStreamTextEvent = tavik::QuickAskStreamTextEvent;
  using QuickAskStreamQuestionEvent = tavik::QuickAskStreamQuestionEvent;
  using QuickAskStreamDelegate = tavik::QuickAskStreamDelegate;
  using ChunkedASRRequest = tavik::ChunkedASRRequest;
  using ChunkedASRResponse = tavik::ChunkedASRResponse;

  using TavikAccountSyncClient::Completion;
  using TavikAccountSyncClient::RecordUpload;

  // The process-wide client: the one the composition root installed, else one on `serviceBaseURL()` created
  // on first use.
  static TavikCloudClient& shared();
  static std::shared_ptr<TavikCloudClient> sharedPointer();
  static void installShared(std::shared_ptr<TavikCloudClient> client);
  // A client of its own (tests, the composition root). `session` defaults to the shared URL session.
  static std::shared_ptr<TavikCloudClient> make(platform::URL baseURL,
                                                std::shared_ptr<platform::URLSession> session = nullptr);

  const platform::URL& baseURL() const { return baseURL_; }
  platform::DispatchQueue& callbackQueue() const { return platform::DispatchQueue::main(); }
  // `path` resolved against the base URL.
  std::optional<platform::URL> endpointURL(std::string_view path) const;

  // --- E-mail sign-in and verification code ---
  // `path` is "/api/auth/email/login" or "/api/auth/email/register"; `code` is sent only when not empty.
  void authenticateWithEmail(const std::string& path, const std::string& email, const std::string& password,
                             const std::optional<std::string>& code,
                             Completion<TavikAccountSession> completion);
  // Success for a 2xx answer, unless its body holds the service's "error" text (that text is the error, code
  // the status): a code that was not sent is never reported as sent.
  void requestEmailCode(const std::string& email, Completion<void> completion);
  static TavikAccountSession accountSession(const AuthResponse& response);

  // --- Account data ---
  void fetchDictionaryTerms(const TavikAccountSession& session,
                            Completion<std::vector<TavikDictionaryTerm>> completion) override;
  void fetchHistory(const TavikAccountSession& session, int64_t limit,
                    Completion<std::vector<TavikHistoryEntry>> completion) override;
  // Without a session these do nothing. A failure only writes "cloud sync failed <path> <message>".
  void uploadDictionaryTerm(const TavikDictionaryTerm& term,
                            const std::optional<TavikAccountSession>& session) override;
  // `finished` (optional) as `postJSON`'s; false at once when nothing could be sent (no session, no URL).
  void uploadHistoryEntry(const TavikHistoryEntry& entry, const std::optional<TavikAccountSession>& session,
                          std::function<void(bool acknowledged)> finished = nullptr);
  void uploadLearningItem(const TavikFeedbackEntry& entry, const std::optional<TavikAccountSession>& session);
  // One record POSTed to `url`; "Authorization" only with a token. `finished` (optional) runs on the callback
  // queue once the upload has ended either way (after its failure line), with whether the service took it: the
  // full synchronisation paces its uploads with it, the owed uploads keep what was not taken.
  void postJSON(const platform::URL& url, const std::optional<std::string>& token,
                const TavikDictionaryTerm& term, std::function<void(bool acknowledged)> finished = nullptr);
  void postJSON(const platform::URL& url, const std::optional<std::string>& token,
                const TavikHistoryEntry& entry, std::function<void(bool acknowledged)> finished = nullptr);
  void postJSON(const platform::URL& url, const std::optional<std::string>& token,
                const TavikFeedbackEntry& entry, std::function<void(bool acknowledged)> finished = nullptr);
  // The full synchronisation's uploads: `postJSON` to "/api/v1/account/terms" and ".../learning/items", and
  // the owed send's to ".../history/items", each holding the client.
  std::vector<RecordUpload> recordUploads(const std::string& token,
                                          const std::vector<TavikDictionaryTerm>& terms) override;
  std::vector<RecordUpload> recordUploads(const std::string& token,
                                          const std::vector<TavikFeedbackEntry>& feedback) override;
  HistoryUploadMaker historyUploads(const std::string& token) override;
  void submitBackCase(const TavikBackCaseRequest& report, const std::optional<TavikAccountSession>& session,
                      Completion<BackCaseResponse> completion);

  // --- Text task, Quick Ask stream, recognition chunk ---
  void processText(const TextTaskRequest& request, const std::optional<TavikAccountSession>& session,
                   double timeout, Completion<TextTaskResponse> completion);
  // Events and the one result arrive on the callback queue; the stream cannot be cancelled.
  void streamText(const TextTaskRequest& request, const std::optional<TavikAccountSession>& session,
                  std::function<void(QuickAskStreamEvent)> onEvent, Completion<TextTaskResponse> completion,
                  double timeout);
  // The completion runs exactly once: the answer, or the first of the transport error and the hard deadline
  // 5 s after the request was prepared.
  void recognizeChunk(const platform::URL& url, const std::string& token, const ChunkedASRRequest& request,
                      Completion<ChunkedASRResponse> completion);

  // --- The frame, shared by the endpoints and their tests ---
  static platform::Error clientError(int code, std::string message);
  static platform::Error loginRequiredError() { return clientError(401, kLoginRequiredMessage); }
  // The server's "error" text of a body, exactly as sent; nothing for any other body.
  static std::optional<std::string> extractServerErrorMessage(std::string_view body);
  // The error of a failed answer: code = status, the server's text or the fixed message.
  static platform::Error httpError(int status, std::string_view body);
  // The same for an answer to a request with `requestHeaders`: a 401 to a request that carried the signed-in
  // session's token also ends that session (TavikAccountSessionStore::rejectToken), whichever endpoint
  // answered it.
  static platform::Error httpError(int status, std::string_view body,
                                   const platform::HTTPHeaders& requestHeaders);
  // "cloud sync failed <path> <message>" on failure; nothing on success.
  static void logCloudSyncFailure(const platform::Expected<void>& result, const platform::URL& url);
  // "Tavik-macOS/<short version>", "dev" without one.
  static std::string userAgent();
  // The request of the frame (headers in order: Content-Type, Accept, User-Agent, Authorization).
  static platform::URLRequest makeRequest(const platform::URL& url, const char* method, double timeout,
                                          const std::optional<std::string>& token,
                                          const char* accept = "application/json");
  // The sorted-key body of a JSON object; nothing when it holds a number that is not finite.
  static std::optional<std::string> encodeBody(const platform::Expected<json::Json>& object);

  // The body to decode for a text-task answer: the timing headers folded into "timing" when the request
  // went to "/api/v1/text/process" and the body has no "timing"; every other body unchanged.
  static std::string injectHeaderTiming(const std::string& body, const platform::URLResponse& response,
                                        const platform::URL& requestURL);
  static std::optional<std::string> headerValue(std::string_view name, const platform::URLResponse& response);
  static std::optional<int64_t> integerHeaderValue(std::string_view name,
                                                   const platform::URLResponse& response);

  TavikCloudClient(platform::URL baseURL, std::shared_ptr<platform::URLSession> session);

 private:
  // Posts `result` to the callback queue.
  template <typename T>
  void post(const Completion<T>& completion, platform::Expected<T> result) const;
  // Runs `request` on the shared URL session. `step` receives the 2xx body (with the response) or the
  // transport / HTTP error, on the URL session's queue.
  void run(platform::URLRequest request,
           std::function<void(platform::Expected<platform::DataTaskResult>)> step) const;
  template <typename Response, typename Value>
  void fetchJSON(platform::URLRequest request, std::function<Value(Response&&)> pick,
                 Completion<Value> completion);
  void postRecord(const platform::URL& url, const std::optional<std::string>& token,
                  const platform::Expected<json::Json>& record,
                  std::function<void(bool acknowledged)> finished);

  platform::URL baseURL_;
  std::shared_ptr<platform::URLSession> session_;
};

}  // namespace tavik
