#include "platform/net/url_session.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/machine.h"
#include "platform/net/net_internal.h"
#include "platform/net/service_limits.h"

namespace tavik::platform {

namespace net_detail {

namespace {

std::atomic<uint64_t> gNextTaskIdentifier{1};
std::atomic<uint64_t> gNextSessionNumber{1};
std::atomic<double> gDownloadWriteDelay{0};
std::atomic<uint64_t> gDownloadUnwrittenPeak{0};

}  // namespace

// Where the tasks' overall deadlines run: their cancel takes the task's lock only.
DispatchQueue& deadlineQueue() {
  static DispatchQueue queue("com.dorvanthel.app.url-session.deadlines", QoS::utility);
  return queue;
}

uint64_t nextSessionNumber() {
  return gNextSessionNumber++;
}

std::optional<Error> checkLoadable(TaskKind kind, const URLRequest& request) {
  const URL& url = request.url;
  const std::string& scheme = url.scheme();
  bool webSocket = kind == TaskKind::webSocket;
  bool secure = scheme == "https" || (webSocket && scheme == "wss");
  bool plain = scheme == "http" || (webSocket && scheme == "ws");
  if (url.isEmpty() || (!secure && !plain)) return urlError(URLError::unsupportedURL);
  if (url.host().empty()) return urlError(URLError::badURL);
  // Plain text only to this machine: the stand-in on loopback. Everything else must be TLS.
  if (plain && !url.isLoopback()) return urlError(URLError::appTransportSecurityRequiresSecureConnection);
  return checkRequestHead(request, kind == TaskKind::webSocket);
}

// The temporary file of a download task; removed when the last reference goes (after the completion).
struct TaskCore::DownloadFile {
  std::filesystem::path path;  // empty until a file of ours was made
  std::FILE* file = nullptr;
  bool failed = false;

  // Made in the shared temporary folder, where anyone may have put something at any name we could guess (a
  // link to a file of the user's that our bytes would overwrite, a file of theirs whose content they could
  // change after our checks): a new, unguessable name, created exclusively (never through a link, never an
  // existing file) and readable by the user only.
  void create(uint64_t task) {
    std::error_code code;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(code);
    std::string name =
        (code ? std::filesystem::path("/tmp") : folder) /
        ("tavik-download-" + std::to_string(::getpid()) + "-" + std::to_string(task) + "-XXXXXX.tmp");
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) return;
    path = name;
    file = ::fdopen(fd, "wb");
    if (file == nullptr) ::close(fd);
  }

  ~DownloadFile() {
    if (file) std::fclose(file);
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
  }
};

TaskCore::TaskCore(TaskKind kind, URLRequest request, std::shared_ptr<SessionCore> session)
    : identifier(gNextTaskIdentifier++),
      kind(kind),
      request(std::move(request)),
      session(std::move(session)) {}

URLSessionTask::State TaskCore::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void TaskCore::post(std::function<void(TaskCore&)> block) {
  session->queue->async([self = shared_from_this(), block = std::move(block)] { block(*self); });
}

void TaskCore::resume() {
  std::unique_lock lock(mutex_);
  if (state_ != URLSessionTask::State::suspended) return;
  state_ = URLSessionTask::State::running;
  std::optional<Error> refusal = checkLoadable(kind, request);
  if (!refusal && session->isInvalidated()) refusal = urlError(URLError::cancelled);
  if (refusal) {
    finishLocked(std::move(refusal));
    return;
  }
  lock.unlock();

  // The machine's network when there is one (it may hand the task on to real sockets), real sockets
  // otherwise.
  std::shared_ptr<Backend> backend = machineBackend(&Machine::network);
  if (!backend) backend = realBackend();
  std::shared_ptr<Connection> connection = backend->start(shared_from_this());

  // The bound on the whole task: the request's own deadline (a WebSocket's connection may idle, so it has
  // none), or the session's resource time-out when that comes sooner.
  double resourceTimeout = session->configuration.timeoutIntervalForResource;
  Error timedOut = urlError(URLError::timedOut);
  if (kind != TaskKind::webSocket && answerDeadline(request) < resourceTimeout) {
    resourceTimeout = answerDeadline(request);
    timedOut = answerDeadlineError(request);
  }
  if (resourceTimeout < 7 * 24 * 3600.0) {
    std::weak_ptr<TaskCore> weak = shared_from_this();
    auto timer = WorkItem::make([weak, timedOut] {
      if (auto core = weak.lock()) core->deadlinePassed(timedOut);
    });
    // Cancelled when the task completes first, so that a finished task leaves nothing pending behind. Not on
    // the delegate queue, where a download's writes behind a slow disk would hold it back.
    std::lock_guard timerLock(mutex_);
    if (!completed_) {
      resourceTimer_ = timer;
      deadlineQueue().asyncAfter(resourceTimeout, timer);
    }
  }

  lock.lock();
  if (completed_) {
    lock.unlock();
    connection->cancel(endError_.value_or(urlError(URLError::cancelled)));
    return;
  }
  connection_ = connection;
  if (readingPaused_) connection->pauseReading();
  // Handed over under the lock so that a send made meanwhile cannot overtake them.
  for (auto& [message, id] : sendsBeforeStart_) connection->send(message, id);
  sendsBeforeStart_.clear();
}

void TaskCore::cancelWith(const Error& error) {
  std::unique_lock lock(mutex_);
  if (completed_) return;
  cancelLocked(error);
}

void TaskCore::cancelLocked(const Error& error) {
  std::shared_ptr<Connection> connection = connection_;
  finishLocked(error);
  if (connection) connection->cancel(error);
}

void TaskCore::deadlinePassed(const Error& error) {
  std::unique_lock lock(mutex_);
  if (!completed_) return cancelLocked(error);
  // A download the network has finished is not done until its file is written: a disk that never catches up
  // with what is queued ends it here too, and what is still queued is not written.
  if (kind == TaskKind::download && !abandoned_ && !delivered_) {
    abandoned_ = true;
    lateError_ = error;
  }
}

bool TaskCore::refusesAnswerLocked(uint64_t bytes) {
  std::optional<Error> refusal = checkAnswerBytes(request, bytes);
  if (!refusal) return false;
  cancelLocked(*refusal);
  return true;
}

void TaskCore::finishLocked(std::optional<Error> error) {
  if (completed_) return;
  completed_ = true;
  abandoned_ = error.has_value();
  state_ = URLSessionTask::State::completed;
  connection_.reset();
  // A download's deadline runs on while its file is written (`deadlinePassed`).
  if (resourceTimer_ && !(kind == TaskKind::download && !error)) resourceTimer_->cancel();
  if (kind == TaskKind::webSocket) {
    failWebSocketLocked(error.value_or(urlError(URLError::networkConnectionLost)));
    return;
  }
  post([error = std::move(error)](TaskCore& core) { core.deliverCompletion(error); });
}

void TaskCore::deliverCompletion(const std::optional<Error>& error) {
  switch (kind) {
    case TaskKind::data: {
      auto completion = std::move(dataCompletion);
      if (!completion) break;
      if (error) {
        completion(*error);
      } else {
        completion(DataTaskResult{response_.value_or(URLResponse{request.url, 0, {}}), std::move(body_)});
      }
      break;
    }
    case TaskKind::stream: {
      auto streamDelegate = std::move(delegate);
      URLSessionDataTask handle(shared_from_this());
      if (streamDelegate) streamDelegate->didComplete(handle, error);
      break;
    }
    case TaskKind::download: {
      auto completion = std::move(downloadCompletion);
      std::shared_ptr<DownloadFile> file = std::move(download_);
      std::optional<Error> failure = error;
      {
        std::lock_guard lock(mutex_);
        delivered_ = true;
        if (resourceTimer_) resourceTimer_->cancel();
        if (!failure && lateError_) failure = lateError_;
      }
      if (!completion) break;
      if (!failure && file && file->failed) failure = urlError(URLError::cannotWriteToFile);
      // Closed whatever the outcome: a failed download's file is removed below, and a removed file still
      // open keeps its blocks taken (the update's whole image, each time it fails) until the process ends.
      if (file && file->file) {
        const bool closed = std::fclose(file->file) == 0;
        file->file = nullptr;
        if (!closed && !failure) failure = urlError(URLError::cannotWriteToFile);
      }
      if (failure) {
        completion(*failure);
      } else if (!file) {
        // An empty body: still a file, as the platform hands over.
        completion(urlError(URLError::cannotCreateFile));
      } else {
        completion(DownloadTaskResult{response_.value_or(URLResponse{request.url, 0, {}}), file->path});
      }
      break;  // `file` goes here: the temporary file is removed after the completion has returned
    }
    case TaskKind::webSocket:
      break;
  }
}

void TaskCore::didReceiveResponse(URLResponse response) {
  std::lock_guard lock(mutex_);
  if (completed_) return;
  // A body announced larger than the request takes is refused on its head, before any of it is read.
  if (auto length = response.headers.value("Content-Length"); length && kind != TaskKind::webSocket) {
    uint64_t announced = 0;
    const auto [end, failure] = std::from_chars(length->data(), length->data() + length->size(), announced);
    if (failure == std::errc() && end == length->data() + length->size() && refusesAnswerLocked(announced))
      return;
  }
  responseStatus_ = response.statusCode;
  post([response = std::move(response)](TaskCore& core) mutable {
    core.response_ = response;
    if (core.kind == TaskKind::download) {
      auto file = std::make_shared<DownloadFile>();
      file->create(core.identifier);
      file->failed = file->file == nullptr;
      core.download_ = std::move(file);
    }
    if (core.kind == TaskKind::stream && core.delegate) {
      URLSessionDataTask handle(core.shared_from_this());
      core.delegate->didReceiveResponse(handle, response);
    }
  });
}

void TaskCore::didReceiveData(std::string data) {
  std::lock_guard lock(mutex_);
  if (completed_) return;
  // Counted as it arrives, before it is queued: past the bound the piece is dropped with the connection, so
  // an answer without end holds no more memory (or disk) than the request takes.
  answerBytes_ += data.size();
  if (refusesAnswerLocked(answerBytes_)) return;
  if (kind == TaskKind::download) {
    // Held here until the writer has it in the file: past the bound the connection stops reading, so a disk
    // slower than the network holds the answer back at the sender rather than in memory.
    unwrittenBytes_ += data.size();
    uint64_t peak = gDownloadUnwrittenPeak.load();
    while (unwrittenBytes_ > peak && !gDownloadUnwrittenPeak.compare_exchange_weak(peak, unwrittenBytes_)) {
    }
    if (!readingPaused_ && unwrittenBytes_ > AnswerLimits::downloadUnwrittenBytes) {
      readingPaused_ = true;
      if (connection_) connection_->pauseReading();  // else told when it is handed over (`resume`)
    }
  }
  post([data = std::move(data)](TaskCore& core) {
    switch (core.kind) {
      case TaskKind::data:
        core.body_ += data;
        break;
      case TaskKind::stream:
        if (core.delegate) {
          URLSessionDataTask handle(core.shared_from_this());
          core.delegate->didReceiveData(handle, data);
        }
        break;
      case TaskKind::download: {
        bool abandoned = false;
        {
          std::lock_guard lock(core.mutex_);
          abandoned = core.abandoned_;
        }
        // A download that failed (its deadline, a refusal, a cancel) writes nothing more of what is queued.
        if (!abandoned && core.download_ && core.download_->file && !core.download_->failed) {
          if (const double delay = gDownloadWriteDelay.load(); delay > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
          if (std::fwrite(data.data(), 1, data.size(), core.download_->file) != data.size()) {
            core.download_->failed = true;
            // A full disk ends the download now rather than after the whole body has been read.
            core.cancelWith(urlError(URLError::cannotWriteToFile));
          }
        }
        core.didWriteDownloadBytes(data.size());
        break;
      }
      case TaskKind::webSocket:
        break;
    }
  });
}

void TaskCore::didWriteDownloadBytes(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  unwrittenBytes_ -= bytes;
  if (!readingPaused_ || unwrittenBytes_ > AnswerLimits::downloadUnwrittenBytes / 2) return;
  readingPaused_ = false;
  if (connection_) connection_->resumeReading();
}

void TaskCore::didFinish(std::optional<Error> error) {
  std::unique_lock lock(mutex_);
  if (completed_) return;
  if (kind == TaskKind::webSocket && !error) error = urlError(URLError::networkConnectionLost);
  finishLocked(std::move(error));
}

// --- WebSocket ---

void TaskCore::failWebSocketLocked(const Error& error) {
  endError_ = error;
  auto receivers = std::move(receivers_);
  receivers_.clear();
  auto sends = std::move(sendCompletions_);
  sendCompletions_.clear();
  sendsBeforeStart_.clear();
  post([receivers = std::move(receivers), sends = std::move(sends), error](TaskCore&) {
    for (const auto& [id, send] : sends) {
      if (send.completion) send.completion(error);
    }
    for (const auto& receiver : receivers) {
      if (receiver) receiver(error);
    }
  });
}

void TaskCore::didReceiveMessage(WebSocketMessage message) {
  std::lock_guard lock(mutex_);
  if (completed_) return;
  // The messages no receiver has taken yet wait here, whatever their number: together they are held to the
  // bound, so that a socket sending without end while its owner is busy (or idle) holds no more than it.
  if (refusesAnswerLocked(inboxBytes_ + message.content.size())) return;
  if (receivers_.empty()) {
    inboxBytes_ += message.content.size();
    inbox_.push_back(std::move(message));
    return;
  }
  auto receiver = std::move(receivers_.front());
  receivers_.pop_front();
  post([receiver = std::move(receiver), message = std::move(message)](TaskCore&) {
    if (receiver) receiver(message);
  });
}

void TaskCore::didSend(uint64_t sendID, std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  auto it = sendCompletions_.find(sendID);
  if (it == sendCompletions_.end()) return;
  auto completion = std::move(it->second.completion);
  const bool report = error || it->second.reportSuccess;
  sendCompletions_.erase(it);
  // A sender that only hears of failures costs the delegate queue nothing for a message that went out.
  if (!report) return;
  post([completion = std::move(completion), error = std::move(error)](TaskCore&) {
    if (completion) completion(error);
  });
}

void TaskCore::send(WebSocketMessage message, std::function<void(std::optional<Error>)> completion,
                    bool reportSuccess) {
  std::unique_lock lock(mutex_);
  if (completed_) {
    Error error = endError_.value_or(urlError(URLError::cancelled));
    post([completion = std::move(completion), error](TaskCore&) {
      if (completion) completion(error);
    });
    return;
  }
  uint64_t id = nextSendID_++;
  sendCompletions_[id] = SendCompletion{std::move(completion), reportSuccess};
  if (!connection_) {
    sendsBeforeStart_.emplace_back(std::move(message), id);
    return;
  }
  std::shared_ptr<Connection> connection = connection_;
  lock.unlock();
  connection->send(message, id);
}

void TaskCore::receive(std::function<void(Expected<WebSocketMessage>)> completion) {
  std::lock_guard lock(mutex_);
  if (!inbox_.empty()) {
    WebSocketMessage message = std::move(inbox_.front());
    inbox_.pop_front();
    inboxBytes_ -= message.content.size();
    post([completion = std::move(completion), message = std::move(message)](TaskCore&) {
      if (completion) completion(message);
    });
    return;
  }
  if (completed_) {
    Error error = endError_.value_or(urlError(URLError::cancelled));
    post([completion = std::move(completion), error](TaskCore&) {
      if (completion) completion(error);
    });
    return;
  }
  receivers_.push_back(std::move(completion));
}

void TaskCore::closeWebSocket(int code, std::string reason) {
  std::unique_lock lock(mutex_);
  if (completed_) return;
  std::shared_ptr<Connection> connection = connection_;
  Error cancelled = urlError(URLError::cancelled);
  // Messages already handed to the connection still go out before the close frame and report through
  // `didSend`; messages of a task that never started fail here.
  std::vector<std::function<void(std::optional<Error>)>> unsent;
  for (auto& [message, id] : sendsBeforeStart_) {
    auto it = sendCompletions_.find(id);
    if (it == sendCompletions_.end()) continue;
    unsent.push_back(std::move(it->second.completion));
    sendCompletions_.erase(it);
  }
  sendsBeforeStart_.clear();
  completed_ = true;
  state_ = URLSessionTask::State::completed;
  connection_.reset();
  if (resourceTimer_) resourceTimer_->cancel();
  endError_ = cancelled;
  auto receivers = std::move(receivers_);
  receivers_.clear();
  post([receivers = std::move(receivers), unsent = std::move(unsent), cancelled](TaskCore&) {
    for (const auto& completion : unsent) {
      if (completion) completion(cancelled);
    }
    for (const auto& receiver : receivers) {
      if (receiver) receiver(cancelled);
    }
  });
  lock.unlock();
  if (connection) connection->close(code, reason);
}

// --- Sessions ---

SessionCore::SessionCore(URLSession::Configuration configuration, std::shared_ptr<DispatchQueue> queue)
    : configuration(configuration), queue(std::move(queue)) {}

void SessionCore::track(const std::shared_ptr<TaskCore>& task) {
  std::lock_guard lock(mutex_);
  std::erase_if(tasks_, [](const std::weak_ptr<TaskCore>& weak) { return weak.expired(); });
  tasks_.push_back(task);
}

void SessionCore::invalidateAndCancel() {
  std::vector<std::weak_ptr<TaskCore>> tasks;
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    tasks.swap(tasks_);
  }
  for (const auto& weak : tasks) {
    if (auto task = weak.lock()) task->cancelWith(urlError(URLError::cancelled));
  }
}

bool SessionCore::isInvalidated() const {
  std::lock_guard lock(mutex_);
  return invalidated_;
}

}  // namespace net_detail

void setDownloadWriteDelayForTesting(double seconds) {
  net_detail::gDownloadWriteDelay = seconds;
}

uint64_t downloadUnwrittenPeakForTesting() {
  return net_detail::gDownloadUnwrittenPeak;
}

void resetDownloadUnwrittenPeakForTesting() {
  net_detail::gDownloadUnwrittenPeak = 0;
}

using net_detail::TaskCore;
using net_detail::TaskKind;

// --- Tasks ---

URLSessionTask::URLSessionTask(std::shared_ptr<TaskCore> core) : core_(std::move(core)) {}
URLSessionTask::~URLSessionTask() = default;

void URLSessionTask::resume() {
  core_->resume();
}
void URLSessionTask::cancel() {
  core_->cancelWith(urlError(URLError::cancelled));
}
URLSessionTask::State URLSessionTask::state() const {
  return core_->state();
}
std::optional<int> TaskCore::responseStatusCode() const {
  std::lock_guard lock(mutex_);
  return responseStatus_;
}

std::optional<int> URLSessionTask::responseStatusCode() const {
  return core_->responseStatusCode();
}

uint64_t URLSessionTask::taskIdentifier() const {
  return core_->identifier;
}
const URLRequest& URLSessionTask::originalRequest() const {
  return core_->request;
}

URLSessionDataTask::URLSessionDataTask(std::shared_ptr<TaskCore> core) : URLSessionTask(std::move(core)) {}
URLSessionDownloadTask::URLSessionDownloadTask(std::shared_ptr<TaskCore> core)
    : URLSessionTask(std::move(core)) {}
URLSessionWebSocketTask::URLSessionWebSocketTask(std::shared_ptr<TaskCore> core)
    : URLSessionTask(std::move(core)) {}

void URLSessionWebSocketTask::send(WebSocketMessage message,
                                   std::function<void(std::optional<Error>)> completion) {
  core_->send(std::move(message), std::move(completion));
}

void URLSessionWebSocketTask::sendReportingFailure(WebSocketMessage message,
                                                   std::function<void(const Error&)> onFailure) {
  core_->send(
      std::move(message),
      [onFailure = std::move(onFailure)](const std::optional<Error>& error) {
        if (error && onFailure) onFailure(*error);
      },
      false);
}

void URLSessionWebSocketTask::receive(std::function<void(Expected<WebSocketMessage>)> completion) {
  core_->receive(std::move(completion));
}

void URLSessionWebSocketTask::cancel(int closeCode, std::string reason) {
  core_->closeWebSocket(closeCode, std::move(reason));
}

// --- Sessions ---

URLSession::URLSession(std::shared_ptr<net_detail::SessionCore> core) : core_(std::move(core)) {}
URLSession::~URLSession() = default;

std::shared_ptr<URLSession> URLSession::shared() {
  static const std::shared_ptr<URLSession> instance =
      std::make_shared<URLSession>(std::make_shared<net_detail::SessionCore>(
          Configuration{}, std::make_shared<DispatchQueue>("com.dorvanthel.app.url-session", QoS::utility)));
  return instance;
}

std::shared_ptr<URLSession> URLSession::make(Configuration configuration,
                                             std::shared_ptr<DispatchQueue> delegateQueue) {
  if (!delegateQueue) {
    delegateQueue = std::make_shared<DispatchQueue>(
        "com.dorvanthel.app.url-session." + std::to_string(net_detail::nextSessionNumber()), QoS::utility);
  }
  return std::make_shared<URLSession>(
      std::make_shared<net_detail::SessionCore>(configuration, std::move(delegateQueue)));
}

const URLSession::Configuration& URLSession::configuration() const {
  return core_->configuration;
}
DispatchQueue& URLSession::delegateQueue() const {
  return *core_->queue;
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(
    URLRequest request, std::function<void(Expected<DataTaskResult>)> completion) {
  auto core = std::make_shared<TaskCore>(TaskKind::data, std::move(request), core_);
  core->dataCompletion = std::move(completion);
  core_->track(core);
  return std::make_shared<URLSessionDataTask>(core);
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request,
                                                         std::shared_ptr<URLSessionDataDelegate> delegate) {
  auto core = std::make_shared<TaskCore>(TaskKind::stream, std::move(request), core_);
  core->delegate = std::move(delegate);
  core_->track(core);
  return std::make_shared<URLSessionDataTask>(core);
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(
    URLRequest request, std::function<void(Expected<DownloadTaskResult>)> completion) {
  auto core = std::make_shared<TaskCore>(TaskKind::download, std::move(request), core_);
  core->downloadCompletion = std::move(completion);
  core_->track(core);
  return std::make_shared<URLSessionDownloadTask>(core);
}

std::shared_ptr<URLSessionWebSocketTask> URLSession::webSocketTask(URLRequest request) {
  auto core = std::make_shared<TaskCore>(TaskKind::webSocket, std::move(request), core_);
  core_->track(core);
  return std::make_shared<URLSessionWebSocketTask>(core);
}

void URLSession::invalidateAndCancel() {
  core_->invalidateAndCancel();
}

}  // namespace tavik::platform
