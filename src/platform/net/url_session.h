// URL loading: data tasks, streamed data tasks, download tasks and WebSocket tasks over HTTP(S) and WS(S).
//
// The shape the system's cloud code relies on, and no more:
//   - a data task: one request, one completion with the response and the whole body, or a transport error;
//   - a streamed data task: a delegate receives the response, then the body in pieces in arrival order, then
//     one completion;
//   - a download task: the body goes to a temporary file, handed to the completion and removed after it
//   returns
//     (move it away inside the completion to keep it); the status is not judged;
//   - a WebSocket task: an opening request (URL with query, header fields, time-out), text and binary
//   messages
//     sent in order, one receive answered per incoming message, close with a code.
//
// Every task is created suspended; `resume()` starts it. Exactly one completion runs per task (the data and
// download completion, the delegate's `didComplete`), whatever happens: answer, transport error, time-out,
// `cancel()` (the error `URLError::cancelled`), even a cancel before resume. Everything of one session runs
// on its delegate queue, a serial queue: a streamed task's response, data and completion arrive there in
// order, and the completion after everything else. A running task keeps itself alive; dropping the returned
// pointer does not stop it (as on the platform, where the session holds its tasks).
//
// Policy: https and wss verify the certificate chain against the system's trust store and the host name (SNI
// is sent); http and ws are accepted only for loopback hosts ("localhost", 127.0.0.0/8, "::1") and fail with
// `URLError::appTransportSecurityRequiresSecureConnection` otherwise. Redirects are not followed: a 3xx
// answer is handed over as it is. No cache, no cookies, no connection reuse.
//
// Time-outs: the request's `timeoutInterval` measures inactivity (nothing sent or received for that long);
// the request's `deadlineInterval` (`answerDeadline`) and the session's `timeoutIntervalForResource` bound
// the whole task, the sooner of the two ending it. A WebSocket task applies the request time-out to its
// opening handshake only and has no deadline of its request; an open connection may idle (a warm relay waits
// between turns).
//
// Size: a task takes at most the request's `maxAnswerBytes` of answer (for a WebSocket task: each message, and
// the messages no receiver has taken yet together); an answer whose head announces more, or that brings more,
// ends the task with `URLError::dataLengthExceedsMaximum` and its connection, whatever carries it.
//
// Where the tasks go: to the installed machine's network when there is one (platform/machine.h; the simulated
// Mac's hands them in-process to its service in virtual time, or on to real sockets), otherwise to real
// sockets (Boost.Beast and OpenSSL on one network thread, src/platform/net/). The choice is made when a task
// is resumed.
//
// Thread: every method may be called from any thread. Failure: transport errors as `Error`s of the URL domain
// (url_request.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/net/url_request.h"

namespace tavik::platform {

namespace net_detail {
struct TaskCore;
class SessionCore;
}  // namespace net_detail

class URLSessionTask {
 public:
  enum class State { suspended, running, completed };

  virtual ~URLSessionTask();
  URLSessionTask(const URLSessionTask&) = delete;
  URLSessionTask& operator=(const URLSessionTask&) = delete;

  // Starts the task. Calls after the first do nothing.
  void resume();
  // Ends the task with `URLError::cancelled` unless it has completed already. A WebSocket task is dropped
  // without a close frame (see `URLSessionWebSocketTask::cancel(int, std::string)` for a closing handshake).
  void cancel();

  State state() const;
  // The HTTP status of the answer's head once it has arrived (also of a WebSocket opening the server refused,
  // say 401), nullopt before and for answers that never came.
  std::optional<int> responseStatusCode() const;
  // Unique within the process, increasing.
  uint64_t taskIdentifier() const;
  const URLRequest& originalRequest() const;

 protected:
  explicit URLSessionTask(std::shared_ptr<net_detail::TaskCore> core);
  std::shared_ptr<net_detail::TaskCore> core_;
};

class URLSessionDataTask : public URLSessionTask {
 public:
  explicit URLSessionDataTask(std::shared_ptr<net_detail::TaskCore> core);
};

class URLSessionDownloadTask : public URLSessionTask {
 public:
  explicit URLSessionDownloadTask(std::shared_ptr<net_detail::TaskCore> core);
};

// One WebSocket message: text (UTF-8) or binary.
struct WebSocketMessage {
  enum class Type { string, data };
  Type type = Type::string;
  std::string content;

  static WebSocketMessage text(std::string text) { return {Type::string, std::move(text)}; }
  static WebSocketMessage binary(std::string bytes) { return {Type::data, std::move(bytes)}; }
  bool operator==(const WebSocketMessage&) const = default;
};

// Close codes of the WebSocket protocol that the system uses.
namespace WebSocketCloseCode {
inline constexpr int normalClosure = 1000;
inline constexpr int goingAway = 1001;
}  // namespace WebSocketCloseCode

class URLSessionWebSocketTask : public URLSessionTask {
 public:
  explicit URLSessionWebSocketTask(std::shared_ptr<net_detail::TaskCore> core);

  // Queues a message. Messages leave in the order of the calls, also those queued before the connection is
  // open. The completion (on the delegate queue) receives nullopt once the message is written, or the error
  // that stopped it (the connection failed, closed or was cancelled first).
  void send(WebSocketMessage message, std::function<void(std::optional<Error>)> completion);
  // The same for a sender that only wants to hear of failures: `onFailure` runs on the delegate queue when
  // the message could not be written, and nothing runs there for a message that went out.
  void sendReportingFailure(WebSocketMessage message, std::function<void(const Error&)> onFailure);
  // Asks for the next incoming message. Receives are answered in call order, one message each; after the
  // connection ends every pending and later receive fails (the peer's close:
  // `URLError::networkConnectionLost`).
  void receive(std::function<void(Expected<WebSocketMessage>)> completion);
  // Closes with a closing handshake: messages already queued are written first, then a close frame with the
  // code and reason. Pending receives fail with `URLError::cancelled`.
  void cancel(int closeCode, std::string reason = "");
  using URLSessionTask::cancel;
};

// The delegate of a streamed data task. Its methods run on the session's delegate queue, in this order:
// `didReceiveResponse` once when the head of the answer has arrived (not at all when the task fails before),
// `didReceiveData` for each piece of the body as it arrives (also for error statuses), then `didComplete`
// once, with nullopt when the body ended normally or with the error that ended the task.
class URLSessionDataDelegate {
 public:
  virtual ~URLSessionDataDelegate() = default;
  virtual void didReceiveResponse(URLSessionDataTask& task, const URLResponse& response) = 0;
  virtual void didReceiveData(URLSessionDataTask& task, std::string_view data) = 0;
  virtual void didComplete(URLSessionDataTask& task, const std::optional<Error>& error) = 0;
};

struct DataTaskResult {
  URLResponse response;
  std::string body;
};

struct DownloadTaskResult {
  URLResponse response;
  // A temporary file holding the whole body; removed after the completion returns.
  Path location;
};

class URLSession {
 public:
  struct Configuration {
    // Bound on the whole task, from resume to completion; the platform's default is 7 days.
    double timeoutIntervalForResource = 7 * 24 * 3600.0;
  };

  // The process-wide session with the default configuration; its delegate queue is
  // "com.dorvanthel.app.url-session".
  static std::shared_ptr<URLSession> shared();
  // A session of its own. Without a delegate queue it makes its own serial queue.
  static std::shared_ptr<URLSession> make(Configuration configuration,
                                          std::shared_ptr<DispatchQueue> delegateQueue = nullptr);
  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  const Configuration& configuration() const;
  DispatchQueue& delegateQueue() const;

  std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request,
                                               std::function<void(Expected<DataTaskResult>)> completion);
  // A streamed data task. The task holds the delegate until it has completed.
  std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request,
                                               std::shared_ptr<URLSessionDataDelegate> delegate);
  std::shared_ptr<URLSessionDownloadTask> downloadTask(
      URLRequest request, std::function<void(Expected<DownloadTaskResult>)> completion);
  std::shared_ptr<URLSessionWebSocketTask> webSocketTask(URLRequest request);

  // Cancels every task of the session that has not completed; tasks made afterwards complete with
  // `URLError::cancelled` as soon as they are resumed.
  void invalidateAndCancel();

  // Made by `shared()` and `make()`.
  explicit URLSession(std::shared_ptr<net_detail::SessionCore> core);

 private:
  std::shared_ptr<net_detail::SessionCore> core_;
};

// Test hook: PEM certificates trusted in addition to the system's store (nullopt: the system's store only),
// so that tests can serve https from a loopback server with a certificate of their own.
void setAdditionalTrustedCertificatesForTesting(std::optional<std::string> pem);

// Test hooks of downloads: every piece a download's writer writes takes this much longer, as on a slow disk
// (0: none); and the most bytes any download has held read but unwritten since the last reset.
void setDownloadWriteDelayForTesting(double seconds);
uint64_t downloadUnwrittenPeakForTesting();
void resetDownloadUnwrittenPeakForTesting();

}  // namespace tavik::platform
