// Shared internals of the URL loading layer: the task core that turns a backend's events into the public
// callbacks, and the backend interface that real sockets (net_http_client.cpp, net_websocket_client.cpp) and
// a machine's network (platform/machine.h; the simulated Mac's sim/network.cpp) implement. Nothing outside
// src/platform includes this.
//
// A backend reports events from any thread; `TaskCore` posts each one to the session's delegate queue in the
// order it was reported, and drops everything that arrives after the task has completed. Completion happens
// once, under the core's lock, whoever gets there first: the backend, `cancel()`, the overall deadline, or the
// answer's size bound (both checked here, so no backend can skip them).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/url_session.h"

namespace tavik::platform::net_detail {

enum class TaskKind { data, stream, download, webSocket };

// One running exchange inside a backend. Called from any thread, sometimes with the task core's lock held:
// implementations only queue work and never call back into the core from these methods.
class Connection {
 public:
  virtual ~Connection() = default;
  // Stops the exchange without reporting anything more; `reason` is how the task ended for the client.
  virtual void cancel(const Error& reason) = 0;
  // WebSocket: write a message (queued until the connection is open), then report `TaskCore::didSend(id)`.
  virtual void send(const WebSocketMessage& /*message*/, uint64_t /*sendID*/) {}
  // WebSocket: write the queued messages, then a close frame.
  virtual void close(int /*code*/, const std::string& /*reason*/) {}
  // HTTP: stop reading the answer (its idle time-out stopped with it: the wait is ours, not the server's)
  // until `resumeReading`; a read already under way still reports. The task's overall deadline runs on.
  virtual void pauseReading() {}
  virtual void resumeReading() {}
};

struct TaskCore;

class Backend {
 public:
  virtual ~Backend() = default;
  // Starts the exchange of `core` (resumed, URL checked). The backend reports through the core.
  virtual std::shared_ptr<Connection> start(const std::shared_ptr<TaskCore>& core) = 0;
};

std::shared_ptr<Backend> realBackend();
uint64_t nextSessionNumber();

class SessionCore;

struct TaskCore : std::enable_shared_from_this<TaskCore> {
  TaskCore(TaskKind kind, URLRequest request, std::shared_ptr<SessionCore> session);

  const uint64_t identifier;
  const TaskKind kind;
  const URLRequest request;
  const std::shared_ptr<SessionCore> session;

  // Consumers (exactly one is set, by kind). Touched on the delegate queue only, after construction.
  std::function<void(Expected<DataTaskResult>)> dataCompletion;
  std::shared_ptr<URLSessionDataDelegate> delegate;
  std::function<void(Expected<DownloadTaskResult>)> downloadCompletion;

  URLSessionTask::State state() const;
  std::optional<int> responseStatusCode() const;
  // The backend's connection holds the core while the exchange runs, so a task lives on when its caller drops
  // the handle; delegate calls get a fresh handle on the same core.
  void resume();
  // Completes the task with `error` unless it has completed; stops the backend's exchange.
  void cancelWith(const Error& error);
  // The overall deadline: as `cancelWith`, and for a download whose exchange has ended, while its file is
  // still being written, the end of the writing and the download's failure.
  void deadlinePassed(const Error& error);

  // --- Backend events (any thread) ---
  void didReceiveResponse(URLResponse response);
  void didReceiveData(std::string data);
  // The end of the exchange: nullopt for a normal end. For a WebSocket task: the connection is gone.
  void didFinish(std::optional<Error> error);
  void didReceiveMessage(WebSocketMessage message);
  void didSend(uint64_t sendID, std::optional<Error> error);

  // --- WebSocket operations (any thread) ---
  // `reportSuccess` false: the completion runs only for a message that could not be written.
  void send(WebSocketMessage message, std::function<void(std::optional<Error>)> completion,
            bool reportSuccess = true);
  void receive(std::function<void(Expected<WebSocketMessage>)> completion);
  void closeWebSocket(int code, std::string reason);

 private:
  void post(std::function<void(TaskCore&)> block);  // call with mutex_ held
  void finishLocked(std::optional<Error> error);    // call with mutex_ held
  void cancelLocked(const Error& error);            // call with mutex_ held
  // The one check of the answer's size (`checkAnswerBytes`): past the request's bound the task ends with
  // the refusal and the backend's exchange stops; true then. Call with mutex_ held.
  bool refusesAnswerLocked(uint64_t bytes);
  void deliverCompletion(const std::optional<Error>& error);  // on the delegate queue
  void failWebSocketLocked(const Error& error);

  mutable std::mutex mutex_;
  URLSessionTask::State state_ = URLSessionTask::State::suspended;
  bool completed_ = false;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<WorkItem> resourceTimer_;

  // Accumulated on the delegate queue.
  std::optional<URLResponse> response_;
  std::optional<int> responseStatus_;  // under mutex_
  std::string body_;
  uint64_t answerBytes_ = 0;  // under mutex_: the body's bytes the backend has reported
  // Download: bytes reported and not yet written (`AnswerLimits::downloadUnwrittenBytes`), whether the
  // connection was told to pause for them, and whether the task failed (what is still queued is not written).
  uint64_t unwrittenBytes_ = 0;     // under mutex_
  bool readingPaused_ = false;      // under mutex_
  bool abandoned_ = false;          // under mutex_
  bool delivered_ = false;          // under mutex_: the completion has run
  std::optional<Error> lateError_;  // under mutex_: the deadline passed while the file was still written
  // The download's writer has written `bytes`: reading resumes once it has caught up to half the bound.
  void didWriteDownloadBytes(uint64_t bytes);
  struct DownloadFile;
  std::shared_ptr<DownloadFile> download_;

  // WebSocket state, under mutex_.
  uint64_t nextSendID_ = 1;
  struct SendCompletion {
    std::function<void(std::optional<Error>)> completion;
    bool reportSuccess = true;
  };
  std::map<uint64_t, SendCompletion> sendCompletions_;
  std::vector<std::pair<WebSocketMessage, uint64_t>> sendsBeforeStart_;
  std::deque<std::function<void(Expected<WebSocketMessage>)>> receivers_;
  std::deque<WebSocketMessage> inbox_;
  uint64_t inboxBytes_ = 0;  // under mutex_: the bytes of the messages in `inbox_`
  std::optional<Error> endError_;
};

class SessionCore : public std::enable_shared_from_this<SessionCore> {
 public:
  SessionCore(URLSession::Configuration configuration, std::shared_ptr<DispatchQueue> queue);

  const URLSession::Configuration configuration;
  const std::shared_ptr<DispatchQueue> queue;

  void track(const std::shared_ptr<TaskCore>& task);
  void invalidateAndCancel();
  bool isInvalidated() const;

 private:
  mutable std::mutex mutex_;
  bool invalidated_ = false;
  std::vector<std::weak_ptr<TaskCore>> tasks_;
};

// The checks every task passes before it reaches a backend: a URL of a scheme the task kind supports, a host,
// TLS unless the host is a loopback host, and a head the service takes (`checkRequestHead`,
// service_limits.h). nullopt when the request may be sent.
std::optional<Error> checkLoadable(TaskKind kind, const URLRequest& request);

}  // namespace tavik::platform::net_detail
