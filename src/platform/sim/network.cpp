#include "platform/sim/network.h"

#include <deque>
#include <mutex>

#include "platform/dispatch.h"
#include "platform/net/net_internal.h"
#include "platform/net/service_limits.h"

namespace tavik::sim {

namespace {

using platform::DispatchQueue;
using platform::Error;
using platform::ServiceHandler;
using platform::ServiceReply;
using platform::ServiceRequest;
using platform::SocketAction;
namespace URLError = platform::URLError;
using platform::urlError;
using platform::WebSocketMessage;
using platform::WorkItem;
using platform::net_detail::Connection;
using platform::net_detail::TaskCore;
using platform::net_detail::TaskKind;

class SimExchange;

}  // namespace

struct Network::State {
  explicit State(std::shared_ptr<const VirtualTime> clock) : clock(std::move(clock)) {}

  const std::shared_ptr<const VirtualTime> clock;
  std::mutex mutex;
  // Exchanges that have not ended, so that a reset can let go of them.
  std::vector<std::weak_ptr<SimExchange>> live;
  std::shared_ptr<ServiceHandler> service;
  double latency = 0;
  bool offline = false;
  // The service was told to end (`endService`): it takes no connection.
  bool serviceEnded = false;
  std::vector<NetworkExchange> log;
  // Raised when the network goes: exchanges of an older generation stop where they are and record nothing
  // more.
  uint64_t generation = 0;
  // Raised when the record is cleared: running exchanges go on but no longer write into it.
  uint64_t logEpoch = 0;
  // Exchanges the service is serving (a connection open on the server's side), held to
  // `ServiceLimits::maxConnections`.
  size_t connections = 0;
};

namespace {

using NetworkState = Network::State;

// Every exchange runs on this queue, so their state needs no lock of its own.
DispatchQueue& networkQueue() {
  static DispatchQueue queue("sim.network");
  return queue;
}

NetworkExchange::Kind exchangeKind(TaskKind kind) {
  switch (kind) {
    case TaskKind::data:
      return NetworkExchange::Kind::data;
    case TaskKind::stream:
      return NetworkExchange::Kind::stream;
    case TaskKind::download:
      return NetworkExchange::Kind::download;
    case TaskKind::webSocket:
      return NetworkExchange::Kind::webSocket;
  }
  return NetworkExchange::Kind::data;
}

// What both kinds of exchange share: the log entry, scheduling on the network queue, the inactivity timer.
class SimExchange : public Connection, public std::enable_shared_from_this<SimExchange> {
 public:
  SimExchange(std::shared_ptr<TaskCore> core, std::shared_ptr<NetworkState> network)
      : core_(std::move(core)), network_(std::move(network)) {}

  void start() {
    {
      NetworkState& s = *network_;
      std::lock_guard lock(s.mutex);
      std::erase_if(s.live, [](const std::weak_ptr<SimExchange>& weak) { return weak.expired(); });
      s.live.push_back(shared_from_this());
    }
    networkQueue().async([self = shared_from_this()] { self->begin(); });
  }

  // A reset: stop without telling anyone and let go of the task (which lets go of this exchange in turn).
  virtual void abandon() {
    stop();
    core_.reset();
  }

  void cancel(const Error& reason) override {
    networkQueue().async([self = shared_from_this(), reason] {
      self->record([&](NetworkExchange& entry) { self->markEnded(entry, reason); });
      self->stop();
      self->serverSideEnded();
    });
  }

  // `Network::endService` (on the network queue): cut now, or left to finish (an HTTP answer goes on).
  virtual void serviceEnds(Network::Ending how) {
    if (how == Network::Ending::cut && core_ && current()) finish(urlError(URLError::networkConnectionLost));
  }

 protected:
  virtual void serve(const std::shared_ptr<ServiceHandler>& service) = 0;
  // The connection has gone for the server (WebSocket: tell the socket).
  virtual void serverSideEnded() {}

  void begin() {
    if (stopped_ || !core_) return;  // abandoned by a reset before it began
    {
      NetworkState& s = *network_;
      std::lock_guard lock(s.mutex);
      generation_ = s.generation;
      logEpoch_ = s.logEpoch;
      latency_ = s.latency;
      NetworkExchange entry;
      entry.taskIdentifier = core_->identifier;
      entry.kind = exchangeKind(core_->kind);
      entry.request = serviceRequest();
      entry.startTime = network_->clock->elapsed();
      logIndex_ = s.log.size();
      s.log.push_back(std::move(entry));
      if (s.offline) {
        offline_ = true;
      }
    }
    if (offline_) return finish(urlError(URLError::notConnectedToInternet));
    armInactivity();
    after(latency_, [this] {
      std::shared_ptr<ServiceHandler> service;
      {
        NetworkState& s = *network_;
        std::lock_guard lock(s.mutex);
        if (!s.serviceEnded) service = s.service;
      }
      if (!service) return finish(urlError(URLError::cannotConnectToHost));
      if (std::optional<ServiceReply> refusal = limitRefusal(*service)) return refuse(std::move(*refusal));
      serve(service);
    });
  }

  // The service's limits, as the loopback server holds a request to them before any route sees it: the
  // connections open at once (503), the head as the client's transport writes it (431), the body against its
  // route's limit (413).
  std::optional<ServiceReply> limitRefusal(const ServiceHandler& service) {
    const platform::URLRequest& request = core_->request;
    const bool webSocket = core_->kind == TaskKind::webSocket;
    {
      NetworkState& s = *network_;
      std::lock_guard lock(s.mutex);
      if (s.connections >= platform::ServiceLimits::maxConnections) {
        return platform::limitRefusal(503, "too many connections; try again shortly");
      }
      ++s.connections;
      holdsConnection_ = true;
    }
    if (platform::requestHeadBytes(request, webSocket) > platform::ServiceLimits::maxHeadBytes) {
      return platform::headTooLargeRefusal();
    }
    const uint64_t bodyLimit = service.maxBodyBytes(webSocket ? "GET" : request.httpMethod, request.url);
    if (!webSocket && request.httpBody && request.httpBody->size() > bodyLimit) {
      return platform::bodyTooLargeRefusal(bodyLimit);
    }
    return std::nullopt;
  }

  // The service answers with `reply` instead of serving the request.
  virtual void refuse(ServiceReply reply) = 0;

  ServiceRequest serviceRequest() const {
    const platform::URLRequest& request = core_->request;
    ServiceRequest result;
    result.method = core_->kind == TaskKind::webSocket ? "GET" : request.httpMethod;
    result.url = request.url;
    result.headers = request.headers;
    result.body = request.httpBody.value_or("");
    return result;
  }

  // Runs `block` on the network queue `seconds` from now, unless the exchange has stopped by then.
  void after(double seconds, std::function<void()> block) {
    auto item = WorkItem::make([self = shared_from_this(), block = std::move(block)] {
      if (!self->stopped_ && self->current()) block();
    });
    pending_.push_back(item);
    networkQueue().asyncAfter(std::max(0.0, seconds), item);
  }

  bool current() const {
    NetworkState& s = *network_;
    std::lock_guard lock(s.mutex);
    return s.generation == generation_;
  }

  void record(const std::function<void(NetworkExchange&)>& change) {
    NetworkState& s = *network_;
    std::lock_guard lock(s.mutex);
    if (s.generation == generation_ && s.logEpoch == logEpoch_ && logIndex_ < s.log.size()) {
      change(s.log[logIndex_]);
    }
  }

  void markEnded(NetworkExchange& entry, const std::optional<Error>& error) const {
    if (entry.endTime >= 0) return;
    entry.endTime = network_->clock->elapsed();
    entry.error = error;
  }

  // Activity on the connection: the inactivity limit counts again from now.
  void armInactivity() {
    if (inactivity_) inactivity_->cancel();
    inactivity_ = WorkItem::make([self = shared_from_this()] {
      if (!self->stopped_ && self->current()) self->finish(urlError(URLError::timedOut));
    });
    networkQueue().asyncAfter(core_->request.timeoutInterval, inactivity_);
  }

  void disarmInactivity() {
    if (inactivity_) inactivity_->cancel();
    inactivity_.reset();
  }

  // The service's side of the connection is gone: its place among the connections is free again. Every way
  // an exchange ends passes here, the client's closing handshake (which ends the server's side without
  // stopping the exchange) included.
  void releaseConnection() {
    if (!holdsConnection_) return;
    holdsConnection_ = false;
    std::lock_guard lock(network_->mutex);
    --network_->connections;
  }

  void stop() {
    stopped_ = true;
    releaseConnection();
    for (const auto& item : pending_) item->cancel();
    pending_.clear();
    disarmInactivity();
  }

  // The client's side of the exchange ends with `error` (nullopt: normally).
  void finish(std::optional<Error> error) {
    if (stopped_) return;
    record([&](NetworkExchange& entry) { markEnded(entry, error); });
    stop();
    serverSideEnded();
    core_->didFinish(std::move(error));
  }

  std::shared_ptr<TaskCore> core_;
  const std::shared_ptr<NetworkState> network_;
  uint64_t generation_ = 0;
  uint64_t logEpoch_ = 0;
  size_t logIndex_ = 0;
  double latency_ = 0;
  bool offline_ = false;
  bool stopped_ = false;
  bool holdsConnection_ = false;
  std::vector<std::shared_ptr<WorkItem>> pending_;
  std::shared_ptr<WorkItem> inactivity_;
};

class SimHTTPExchange : public SimExchange {
 public:
  using SimExchange::SimExchange;

  // As the real client: the next part waits while the task's writer is behind, and the inactivity limit
  // with it.
  void pauseReading() override {
    networkQueue().async(
        [self = std::static_pointer_cast<SimHTTPExchange>(shared_from_this())] { self->paused_ = true; });
  }

  void resumeReading() override {
    networkQueue().async([self = std::static_pointer_cast<SimHTTPExchange>(shared_from_this())] {
      self->paused_ = false;
      if (!self->waitingPart_ || self->stopped_ || !self->core_) return;
      const size_t index = *self->waitingPart_;
      self->waitingPart_.reset();
      self->armInactivity();
      self->part(index);
    });
  }

 private:
  void serve(const std::shared_ptr<ServiceHandler>& service) override {
    refuse(service->handle(serviceRequest()));
  }

  void refuse(ServiceReply reply) override {
    reply_ = std::move(reply);
    record([&](NetworkExchange& entry) { entry.statusCode = reply_.statusCode; });
    after(reply_.delayBeforeHead + latency_, [this] { head(); });
  }

  void head() {
    if (reply_.dropBeforeHead) return finish(urlError(URLError::networkConnectionLost));
    budget_ = reply_.dropAfterBodyBytes.value_or(SIZE_MAX);
    armInactivity();
    // The framing fields the loopback server writes (`headText`), so that a client reads the same head here.
    platform::HTTPHeaders headers = reply_.headers;
    if (reply_.announcedLength) {
      headers.set("Content-Length", std::to_string(*reply_.announcedLength));
    } else if (reply_.streamed || reply_.repeatLastPart) {
      headers.set("Transfer-Encoding", "chunked");
    } else {
      headers.set("Content-Length", std::to_string(reply_.bodyText().size()));
    }
    core_->didReceiveResponse(
        platform::URLResponse{core_->request.url, reply_.statusCode, std::move(headers)});
    part(0);
  }

  void part(size_t index) {
    if (paused_ && index < reply_.body.size()) {
      waitingPart_ = index;
      disarmInactivity();
      return;
    }
    if (index >= reply_.body.size()) {
      return finish(reply_.dropAfterBodyBytes ? std::optional(urlError(URLError::networkConnectionLost))
                                              : std::nullopt);
    }
    after(reply_.body[index].delay, [this, index] {
      std::string bytes = reply_.body[index].bytes;
      bool cut = bytes.size() >= budget_;
      if (cut) bytes.resize(budget_);
      budget_ -= bytes.size();
      if (!bytes.empty()) {
        armInactivity();
        core_->didReceiveData(std::move(bytes));
      }
      if (cut) return finish(urlError(URLError::networkConnectionLost));
      // The last part of an answer without end goes again after itself, until the client goes.
      part(reply_.repeatLastPart && index + 1 == reply_.body.size() ? index : index + 1);
    });
  }

  ServiceReply reply_;
  size_t budget_ = SIZE_MAX;
  bool paused_ = false;
  std::optional<size_t> waitingPart_;  // the part held back while paused
};

class SimWebSocketExchange : public SimExchange {
 public:
  using SimExchange::SimExchange;

  void send(const WebSocketMessage& message, uint64_t sendID) override {
    networkQueue().async([self = std::static_pointer_cast<SimWebSocketExchange>(shared_from_this()), message,
                          sendID] { self->clientSend(message, sendID); });
  }

  void close(int code, const std::string& /*reason*/) override {
    networkQueue().async([self = std::static_pointer_cast<SimWebSocketExchange>(shared_from_this()), code] {
      if (!self->core_) return;
      self->record([&](NetworkExchange& entry) {
        entry.clientCloseCode = code;
        self->markEnded(entry, std::nullopt);
      });
      self->closedByClient_ = true;
      // Messages still waiting for the handshake never leave.
      for (auto& [message, id] : self->early_) self->core_->didSend(id, urlError(URLError::cancelled));
      self->early_.clear();
      // The close frame follows the messages already on their way.
      self->after(self->latency_, [self] { self->serverSideEnded(); });
    });
  }

 private:
  void serve(const std::shared_ptr<ServiceHandler>& service) override {
    if (closedByClient_) return;  // closed before the opening request arrived
    ServiceHandler::SocketOpening opening = service->openSocket(serviceRequest());
    if (!opening.socket) return refuse(std::move(opening.refusal));
    messageLimit_ = service->maxBodyBytes("GET", core_->request.url);
    socket_ = std::move(opening.socket);
    record([&](NetworkExchange& entry) { entry.statusCode = 101; });
    serverOpen_ = true;
    enqueue(socket_->opened());
    after(latency_, [this] {
      // The handshake is done: the connection may idle from now on.
      disarmInactivity();
      clientOpen_ = true;
      auto early = std::move(early_);
      early_.clear();
      for (auto& [message, id] : early) clientSend(message, id);
    });
  }

  void refuse(ServiceReply refusal) override {
    record([&](NetworkExchange& entry) { entry.statusCode = refusal.statusCode; });
    bool dropped = refusal.dropBeforeHead;
    const int status = refusal.statusCode;
    after(refusal.delayBeforeHead + latency_, [this, dropped, status] {
      if (!dropped && !stopped_)
        core_->didReceiveResponse(platform::URLResponse{core_->request.url, status, {}});
      finish(urlError(dropped ? URLError::networkConnectionLost : URLError::badServerResponse));
    });
  }

  void clientSend(const WebSocketMessage& message, uint64_t sendID) {
    if (!core_) return;
    if (stopped_ || closedByClient_) return core_->didSend(sendID, urlError(URLError::cancelled));
    if (!clientOpen_) {
      early_.emplace_back(message, sendID);
      return;
    }
    record([&](NetworkExchange& entry) {
      entry.frames.push_back({true, message, network_->clock->elapsed()});
    });
    core_->didSend(sendID, std::nullopt);
    after(latency_, [this, message] {
      if (!socket_ || serverEnded_) return;
      // A message over the route's limit ends the connection, as the loopback server's reader does.
      if (message.content.size() > messageLimit_) {
        serverSideEnded();
        return after(latency_, [this] {
          if (!closedByClient_) finish(urlError(URLError::networkConnectionLost));
        });
      }
      enqueue(socket_->received(message));
    });
  }

  void enqueue(std::vector<SocketAction> actions) {
    for (auto& action : actions) actions_.push_back(std::move(action));
    if (!busy_) next();
  }

  void next() {
    if (actions_.empty() || serverEnded_) {
      busy_ = false;
      closeOnceAnswered();
      return;
    }
    busy_ = true;
    after(actions_.front().delay, [this] { perform(); });
  }

  void serviceEnds(Network::Ending how) override {
    if (how == Network::Ending::cut) {
      if (core_ && current() && !stopped_) serverSideEnded();
      return SimExchange::serviceEnds(how);
    }
    draining_ = true;
    if (!busy_) closeOnceAnswered();
  }

  // As the loopback server drains: once nothing is queued or owed, the service closes the connection.
  void closeOnceAnswered() {
    if (!draining_ || !serverOpen_ || serverEnded_ || busy_ || !actions_.empty() || stopped_ || !core_)
      return;
    if (socket_ && socket_->owesAnswer()) return;
    serverSideEnded();
    after(latency_, [this] {
      if (!closedByClient_) finish(urlError(URLError::networkConnectionLost));
    });
  }

  void perform() {
    if (serverEnded_ || actions_.empty()) return;
    SocketAction action = std::move(actions_.front());
    actions_.pop_front();
    switch (action.kind) {
      case SocketAction::Kind::text:
      case SocketAction::Kind::binary: {
        WebSocketMessage message = action.kind == SocketAction::Kind::text
                                       ? WebSocketMessage::text(action.data)
                                       : WebSocketMessage::binary(action.data);
        after(latency_, [this, message] {
          if (closedByClient_) return;
          record([&](NetworkExchange& entry) {
            entry.frames.push_back({false, message, network_->clock->elapsed()});
          });
          core_->didReceiveMessage(message);
        });
        return next();
      }
      case SocketAction::Kind::close:
      case SocketAction::Kind::drop:
        serverSideEnded();
        after(latency_, [this] {
          if (!closedByClient_) finish(urlError(URLError::networkConnectionLost));
        });
        return;
    }
  }

  void abandon() override {
    SimExchange::abandon();
    serverEnded_ = true;
    actions_.clear();
    socket_.reset();
  }

  void serverSideEnded() override {
    releaseConnection();
    if (serverEnded_) return;
    serverEnded_ = true;
    actions_.clear();
    if (socket_ && serverOpen_) socket_->closed();
  }

  std::shared_ptr<platform::ServiceSocket> socket_;
  uint64_t messageLimit_ = platform::ServiceLimits::maxRelayMessageBytes;
  std::vector<std::pair<WebSocketMessage, uint64_t>> early_;
  std::deque<SocketAction> actions_;
  bool busy_ = false;
  bool serverOpen_ = false;
  bool clientOpen_ = false;
  bool serverEnded_ = false;
  bool closedByClient_ = false;
  bool draining_ = false;
};

// Starts each task on the service while one is installed (or while offline), and on real sockets otherwise.
class SimBackend : public platform::net_detail::Backend {
 public:
  explicit SimBackend(std::shared_ptr<NetworkState> network) : network_(std::move(network)) {}

  std::shared_ptr<Connection> start(const std::shared_ptr<TaskCore>& core) override {
    {
      std::lock_guard lock(network_->mutex);
      // An offline machine reaches nothing, real sockets included: the exchange fails and is recorded.
      if (!network_->service && !network_->offline) return platform::net_detail::realBackend()->start(core);
    }
    std::shared_ptr<SimExchange> exchange;
    if (core->kind == TaskKind::webSocket) {
      exchange = std::make_shared<SimWebSocketExchange>(core, network_);
    } else {
      exchange = std::make_shared<SimHTTPExchange>(core, network_);
    }
    exchange->start();
    return exchange;
  }

 private:
  const std::shared_ptr<NetworkState> network_;
};

}  // namespace

Network::Network(std::shared_ptr<const VirtualTime> clock)
    : state_(std::make_shared<State>(std::move(clock))), transport_(std::make_shared<SimBackend>(state_)) {}

Network::~Network() {
  std::vector<std::weak_ptr<SimExchange>> live;
  {
    std::lock_guard lock(state_->mutex);
    state_->service.reset();
    ++state_->generation;
    live.swap(state_->live);
  }
  for (const auto& weak : live) {
    if (auto exchange = weak.lock()) exchange->abandon();
  }
}

void Network::install(std::shared_ptr<ServiceHandler> service) {
  std::lock_guard lock(state_->mutex);
  state_->service = std::move(service);
  state_->serviceEnded = false;
}

void Network::endService(Ending how) {
  std::vector<std::weak_ptr<SimExchange>> live;
  {
    std::lock_guard lock(state_->mutex);
    state_->serviceEnded = true;
    live = state_->live;
  }
  for (const auto& weak : live) {
    if (auto exchange = weak.lock()) networkQueue().async([exchange, how] { exchange->serviceEnds(how); });
  }
}

void Network::uninstall() {
  std::lock_guard lock(state_->mutex);
  state_->service.reset();
}

bool Network::isInstalled() const {
  std::lock_guard lock(state_->mutex);
  return state_->service != nullptr;
}

void Network::setLatency(double seconds) {
  std::lock_guard lock(state_->mutex);
  state_->latency = std::max(0.0, seconds);
}

void Network::setOffline(bool offline) {
  std::lock_guard lock(state_->mutex);
  state_->offline = offline;
}

std::vector<NetworkExchange> Network::exchanges() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

void Network::clearExchanges() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
  ++state_->logEpoch;
}

std::vector<NetworkExchange> Network::exchanges(const std::string& path) const {
  std::vector<NetworkExchange> matching;
  for (NetworkExchange& exchange : exchanges()) {
    if (exchange.request.url.path() == path) matching.push_back(std::move(exchange));
  }
  return matching;
}

}  // namespace tavik::sim
