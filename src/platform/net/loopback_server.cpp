#include "platform/net/loopback_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "platform/net/net_beast.h"

namespace tavik::platform {

using namespace net_detail;  // NOLINT: the Beast aliases

namespace {

constexpr const char* kServerErrorDomain = "TavikLoopbackServer";
// When accepting fails for want of descriptors or memory, the next attempt waits this long: the pending
// connection stays in the backlog, and retrying at once would spin.
constexpr double kAcceptPause = 0.1;
// Beyond the head limit, what the parser may read before it gives up on a head (it counts fewer bytes than
// the head has): the exact check is made on the head it read.
constexpr size_t kHeadLimitSlack = 64;
// What a refusal reads and throws away at a time while the client finishes sending its body.
constexpr size_t kDrainChunkBytes = 64 * 1024;

class ConnectionSlot;

// What every connection of one server shares: the handler, the limits and the counters behind them.
struct ServerShared {
  std::shared_ptr<ServiceHandler> handler;
  LoopbackServer::Options limits;
  asio::thread_pool* handlers = nullptr;  // outlives every connection (joined before the sockets go)
  bool tls = false;
  uint16_t port = 0;
  std::atomic<size_t> connections{0};
  std::atomic<uint64_t> bodyBytes{0};
  // The drain: each open connection's slot with what its connection does once the server stops taking
  // connections (set by the connection; it only posts onto the connection's strand), and whether it has.
  std::mutex slotsMutex;
  std::condition_variable slotFreed;
  std::unordered_map<const ConnectionSlot*, std::function<void()>> slots;
  bool draining = false;
};

// One open connection counted against the maximum, for as long as it lives (moved from the HTTP connection to
// its WebSocket on an upgrade).
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<ServerShared> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->slotsMutex);
    ++shared_->connections;
    shared_->slots.emplace(this, nullptr);
  }
  ~ConnectionSlot() {
    std::lock_guard lock(shared_->slotsMutex);
    shared_->slots.erase(this);
    --shared_->connections;
    shared_->slotFreed.notify_all();
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // What the connection holding the slot does when the server drains (in place of what an earlier holder
  // set); run at once when it already has.
  void onDrain(std::function<void()> drain) {
    std::unique_lock lock(shared_->slotsMutex);
    if (!shared_->draining) {
      shared_->slots[this] = std::move(drain);
      return;
    }
    lock.unlock();
    drain();
  }

 private:
  std::shared_ptr<ServerShared> shared_;
};

// Bytes of the body budget held by one request until its handler is done with the body.
class BodyReservation {
 public:
  bool take(ServerShared& shared, uint64_t bytes) {
    uint64_t current = shared.bodyBytes.load();
    do {
      if (current + bytes > shared.limits.bodyBudget && bytes > 0) return false;
    } while (!shared.bodyBytes.compare_exchange_weak(current, current + bytes));
    shared_ = &shared;
    bytes_ = bytes;
    return true;
  }
  void release() {
    if (shared_) shared_->bodyBytes -= bytes_;
    shared_ = nullptr;
    bytes_ = 0;
  }
  ~BodyReservation() { release(); }

 private:
  ServerShared* shared_ = nullptr;
  uint64_t bytes_ = 0;
};

template <class Fields>
URL requestURL(const http::request_header<Fields>& head, bool tls, bool upgrade, uint16_t port) {
  std::string scheme = upgrade ? (tls ? "wss" : "ws") : (tls ? "https" : "http");
  auto host = head.find(http::field::host);
  std::string authority =
      host != head.end() ? std::string(host->value()) : "127.0.0.1:" + std::to_string(port);
  std::optional<URL> url = URL::parse(scheme + "://" + authority + std::string(head.target()));
  if (!url) {
    std::optional<URL> base = URL::make(scheme, "127.0.0.1", port);
    url = base ? base->resolving(std::string(head.target())) : std::nullopt;
  }
  return url.value_or(URL());
}

ServiceRequest makeServiceRequest(http::request<http::string_body>& request, bool tls, bool upgrade,
                                  uint16_t port) {
  ServiceRequest result;
  result.method = std::string(request.method_string());
  for (const auto& field : request)
    result.headers.add(std::string(field.name_string()), std::string(field.value()));
  result.body = std::move(request.body());
  result.url = requestURL(request, tls, upgrade, port);
  return result;
}

std::string headText(const ServiceReply& reply, size_t bodyLength) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.statusCode) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(reply.statusCode))) + "\r\n";
  for (const auto& [name, value] : reply.headers.fields()) head += name + ": " + value + "\r\n";
  if (reply.announcedLength) {
    head += "Content-Length: " + std::to_string(*reply.announcedLength) + "\r\n";
  } else if (reply.streamed || reply.repeatLastPart) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    head += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  return head;
}

// The answer to a request that cannot be read as HTTP, or nothing when the connection failed instead (closed,
// timed out, reset): a client that is gone or stalled is owed no answer. A head over its limit is 431; a head
// or chunked body that is not well-formed (a Content-Length that is not one number, two that disagree, a bad
// start line, field or chunk) is 400. Closing without a status would leave the client guessing why.
std::optional<ServiceReply> unreadableRequestReply(const ErrorCode& ec) {
  if (ec == http::error::header_limit) {
    return headTooLargeRefusal();
  }
  static const http::error kMalformed[] = {
      http::error::bad_line_ending,
      http::error::bad_method,
      http::error::bad_target,
      http::error::bad_version,
      http::error::bad_field,
      http::error::bad_value,
      http::error::bad_content_length,
      http::error::multiple_content_length,
      http::error::bad_transfer_encoding,
      http::error::bad_chunk,
      http::error::bad_chunk_extension,
      http::error::bad_obs_fold,
  };
  for (http::error malformed : kMalformed) {
    if (ec == malformed) return limitRefusal(400, "malformed request: " + ec.message());
  }
  return std::nullopt;
}

// The answer to a head whose Transfer-Encoding frames its body in a way this server cannot read, or nothing.
// HTTP/1.1 knows where a body ends only from a Content-Length or from a final "chunked" coding: a list that
// ends in anything else (gzip, identity, "chunked, gzip") leaves the end unknown (400), as does the field in
// an HTTP/1.0 request, whose framing it cannot be; one that ends in chunked but also names another coding
// asks for a decoding this server does not have (501). The parser reads either as a request without a body
// and would hand it to the route with its body still on the wire.
std::optional<ServiceReply> transferEncodingReply(const http::request_header<>& head) {
  std::vector<std::string> codings;
  bool present = false;
  const auto [first, last] = head.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    present = true;
    const std::string_view value = field->value();
    size_t start = 0;
    while (start <= value.size()) {
      size_t end = std::min(value.find(',', start), value.size());
      std::string_view element = value.substr(start, end - start);
      element = element.substr(0, element.find(';'));  // a coding's parameters
      while (!element.empty() && (element.front() == ' ' || element.front() == '\t'))
        element.remove_prefix(1);
      while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) element.remove_suffix(1);
      if (!element.empty()) {
        std::string coding(element);
        std::transform(coding.begin(), coding.end(), coding.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        codings.push_back(std::move(coding));
      }
      start = end + 1;
    }
  }
  if (!present) return std::nullopt;
  if (head.version() < 11)
    return limitRefusal(400, "malformed request: Transfer-Encoding in an HTTP/1.0 request");
  if (codings.empty() || codings.back() != "chunked" ||
      std::count(codings.begin(), codings.end(), "chunked") > 1) {
    return limitRefusal(400, "malformed request: a Transfer-Encoding must end in one chunked coding");
  }
  if (codings.size() > 1)
    return limitRefusal(501, "transfer coding " + codings.front() + " is not implemented");
  return std::nullopt;
}

// A handler that throws answers 500 instead of taking the server down; the message goes to the client.
ServiceReply guardedHandle(ServiceHandler& handler, const ServiceRequest& request) {
  try {
    return handler.handle(request);
  } catch (const std::exception& error) {
    json::Json body = {{"error", std::string("stand-in failure: ") + error.what()}};
    return ServiceReply::json(500, json::encode(body));
  }
}

template <class Stream>
class ServerConnection : public std::enable_shared_from_this<ServerConnection<Stream>> {
 public:
  ServerConnection(Stream stream, std::shared_ptr<ServerShared> shared)
      : stream_(std::move(stream)),
        shared_(std::move(shared)),
        slot_(std::make_unique<ConnectionSlot>(shared_)),
        timer_(stream_.get_executor()) {}

  void start() {
    // The strand, taken now: an upgrade moves the stream into its WebSocket (which then sets its own hook).
    slot_->onDrain([weak = this->weak_from_this(), strand = stream_.get_executor()] {
      if (auto self = weak.lock()) asio::post(strand, [self] { self->drain(); });
    });
    beast::get_lowest_layer(stream_).expires_after(toDuration(shared_->limits.requestTimeout));
    if constexpr (std::is_same_v<Stream, TLSStream>) {
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](const ErrorCode& ec) {
                                if (ec) return self->closeSocket();
                                self->readHead();
                              });
    } else {
      readHead();
    }
  }

  // Answers at once without reading the request: the connection limit is reached.
  void refuse(ServiceReply reply) {
    reply_ = std::move(reply);
    writeHead();
  }

 private:
  void readHead() {
    head_.emplace();
    // The head alone says nothing of the body yet: the route's own limit is applied once the head is in
    // (readBody). Beast's default limit (1 MiB) would otherwise fail the read of every head that announces
    // more, on routes that take 8 or 32 MB, and leave the client without an answer.
    head_->body_limit(boost::none);
    // The limit is on the whole head, request line to the empty line, as the client measures it
    // (`requestHeadBytes`). The parser's own limit leaves out some of the line ends, so it only stops a head
    // that goes on and on; the bytes the parser took for the head are checked against the limit exactly.
    head_->header_limit(static_cast<std::uint32_t>(ServiceLimits::maxHeadBytes + kHeadLimitSlack));
    http::async_read_header(stream_, buffer_, *head_,
                            [self = this->shared_from_this()](const ErrorCode& ec, size_t headBytes) {
                              if (ec) return self->unreadable(ec);
                              if (headBytes > ServiceLimits::maxHeadBytes)
                                return self->refuseBody(headTooLargeRefusal());
                              self->readBody();
                            });
  }

  // A request that cannot be read is answered when it is malformed (then what the client still sends is
  // thrown away, as for a refused body); a failed connection is closed.
  void unreadable(const ErrorCode& ec) {
    reservation_.release();
    if (auto reply = unreadableRequestReply(ec)) return refuseBody(std::move(*reply));
    closeSocket();
  }

  // The route's limit and the budget are checked on the head, before any of the body is in memory.
  void readBody() {
    const auto& head = head_->get();
    if (auto refusal = transferEncodingReply(head)) return refuseBody(std::move(*refusal));
    URL url = requestURL(head, shared_->tls, websocket::is_upgrade(head), shared_->port);
    uint64_t limit = shared_->handler->maxBodyBytes(std::string(head.method_string()), url);
    boost::optional<uint64_t> length = head_->content_length();
    if (length && *length > limit) return tooLarge(limit);
    uint64_t reserved = length ? *length : (head_->chunked() ? limit : 0);
    if (!reservation_.take(*shared_, reserved))
      return refuseBody(limitRefusal(503, "the server is receiving too much at once; try again shortly"));
    parser_.emplace(std::move(*head_));
    head_.reset();
    parser_->body_limit(limit);
    if (parser_->is_done()) return dispatch();
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this(), limit](const ErrorCode& ec, size_t) {
                       if (ec == http::error::body_limit) return self->tooLarge(limit);
                       if (ec) return self->unreadable(ec);
                       self->dispatch();
                     });
  }

  void tooLarge(uint64_t limit) {
    reservation_.release();
    refuseBody(bodyTooLargeRefusal(limit));
  }

  // Answers a request whose body is not read, then takes in and throws away what the client still sends
  // until it closes (within the request time-out). Closing at once would make the client, still writing its
  // body, meet a reset and never read the answer.
  void refuseBody(ServiceReply reply) {
    drainBeforeClose_ = true;
    refuse(std::move(reply));
  }

  void drainThenClose() {
    auto& socket = beast::get_lowest_layer(stream_);
    ErrorCode ignored;
    socket.socket().shutdown(tcp::socket::shutdown_send, ignored);
    socket.expires_after(toDuration(shared_->limits.requestTimeout));
    drain_.resize(kDrainChunkBytes);
    drainSome();
  }

  void drainSome() {
    beast::get_lowest_layer(stream_).async_read_some(
        asio::buffer(drain_), [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
          if (ec) return self->closeSocket();
          self->drainSome();
        });
  }

  // The server drains: a request still arriving is read and answered as ever (within the request time-out);
  // one being answered is answered, unless its client goes meanwhile. A connection on which nothing of a
  // request has come asked nothing: it is closed at once, as a listener that has closed would refuse it,
  // rather than held until its request time-out (plain connections: a TLS handshake under way is read on).
  // The parser has taken a complete request line out of the buffer, so what came is asked of the parser, the
  // buffer and the socket. A request whose first bytes meet the drain on their way in is lost as one that
  // meets the closed listener would be.
  void drain() {
    draining_ = true;
    if (answering_) watchTheClient();
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      if (!head_ || head_->got_some() || buffer_.size() > 0) return;
      ErrorCode error;
      const size_t arrived = beast::get_lowest_layer(stream_).socket().available(error);
      if (!error && arrived == 0) closeSocket();
    }
  }

  // While the server drains and the answer is still to come (a handler at work, a delay, a stream's next
  // part), a client that has gone is owed nothing: its connection is closed at once rather than held until
  // the answer was due. Plain connections only (a byte read under TLS would be lost to its record layer); an
  // upgrade's socket is the WebSocket's to watch.
  void watchTheClient() {
    if (!draining_ || !answering_ || watching_) return;
    if constexpr (std::is_same_v<Stream, TLSStream>) return;
    watching_ = true;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](const ErrorCode& ec) {
      self->watching_ = false;
      if (ec || !self->answering_) return;
      auto& socket = beast::get_lowest_layer(self->stream_).socket();
      ErrorCode error;
      const size_t available = socket.available(error);
      // Readable with nothing to read: the client closed (or the connection failed).
      if (error || available == 0) return self->closeSocket();
      // Anything it still sends after its request is not read as another request (one per connection).
      std::vector<char> ignored(available);
      socket.read_some(asio::buffer(ignored), error);
      if (error) return self->closeSocket();
      self->watchTheClient();
    });
  }

  // The handler runs on the handler pool; its answer comes back to this connection's strand.
  void dispatch() {
    beast::get_lowest_layer(stream_).expires_never();
    auto request = std::make_shared<http::request<http::string_body>>(parser_->release());
    parser_.reset();
    buffer_.consume(buffer_.size());
    if (!websocket::is_upgrade(*request)) {
      answering_ = true;
      watchTheClient();
    }
    asio::post(*shared_->handlers, [self = this->shared_from_this(), request] {
      bool upgrade = websocket::is_upgrade(*request);
      ServiceRequest serviceRequest =
          makeServiceRequest(*request, self->shared_->tls, upgrade, self->shared_->port);
      ServiceHandler::SocketOpening opening;
      if (upgrade) {
        opening = self->shared_->handler->openSocket(serviceRequest);
      } else {
        opening.refusal = guardedHandle(*self->shared_->handler, serviceRequest);
      }
      serviceRequest = {};
      self->reservation_.release();
      asio::post(self->stream_.get_executor(), [self, request, opening = std::move(opening)]() mutable {
        if (opening.socket) return self->acceptSocket(std::move(*request), std::move(opening.socket));
        self->reply_ = std::move(opening.refusal);
        self->after(self->reply_.delayBeforeHead, [self] { self->writeHead(); });
      });
    });
  }

  void after(double seconds, std::function<void()> then) {
    if (seconds <= 0) return then();
    timer_.expires_after(toDuration(seconds));
    timer_.async_wait([then = std::move(then)](const ErrorCode& ec) {
      if (!ec) then();
    });
  }

  void writeHead() {
    if (reply_.dropBeforeHead) return closeSocket();
    size_t length = 0;
    for (const auto& part : reply_.body) length += part.bytes.size();
    budget_ = reply_.dropAfterBodyBytes.value_or(SIZE_MAX);
    write(headText(reply_, length), [self = this->shared_from_this()] { self->writePart(0); });
  }

  void writePart(size_t index) {
    if (index >= reply_.body.size()) {
      if (reply_.dropAfterBodyBytes) return closeSocket();
      if (chunked()) return write("0\r\n\r\n", [self = this->shared_from_this()] { self->closeSocket(); });
      return drainBeforeClose_ ? drainThenClose() : closeSocket();
    }
    after(reply_.body[index].delay, [self = this->shared_from_this(), index] {
      // The last part of an answer without end goes again after itself.
      const bool again = self->reply_.repeatLastPart && index + 1 == self->reply_.body.size();
      std::string bytes = again ? self->reply_.body[index].bytes : std::move(self->reply_.body[index].bytes);
      bool cut = bytes.size() >= self->budget_;
      if (cut) bytes.resize(self->budget_);
      self->budget_ -= bytes.size();
      auto next = [self, index, cut, again] {
        cut ? self->closeSocket() : self->writePart(again ? index : index + 1);
      };
      if (bytes.empty()) return next();
      if (self->chunked()) {
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        bytes = size + bytes + "\r\n";
      }
      self->write(std::move(bytes), next);
    });
  }

  // A client that does not take the bytes within the write time-out loses the connection.
  void write(std::string bytes, std::function<void()> then) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    beast::get_lowest_layer(stream_).expires_after(toDuration(shared_->limits.writeTimeout));
    asio::async_write(
        stream_, asio::buffer(*data),
        [self = this->shared_from_this(), data, then = std::move(then)](const ErrorCode& ec, size_t) {
          if (ec) return self->closeSocket();
          beast::get_lowest_layer(self->stream_).expires_never();
          then();
        });
  }

  // The body goes in chunks (as `headText` announced).
  bool chunked() const { return !reply_.announcedLength && (reply_.streamed || reply_.repeatLastPart); }

  void closeSocket() {
    ErrorCode ignored;
    answering_ = false;
    timer_.cancel();
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  void acceptSocket(http::request<http::string_body> request, std::shared_ptr<ServiceSocket> socket);

  Stream stream_;
  std::shared_ptr<ServerShared> shared_;
  std::unique_ptr<ConnectionSlot> slot_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> parser_;
  BodyReservation reservation_;
  ServiceReply reply_;
  size_t budget_ = SIZE_MAX;
  bool drainBeforeClose_ = false;
  std::vector<char> drain_;
  // The server drains; the request is read and its answer is being made or sent; its client is watched.
  bool draining_ = false;
  bool answering_ = false;
  bool watching_ = false;
};

// One accepted WebSocket connection: runs the socket's actions in order, reads until the connection ends.
template <class Stream>
class ServerWebSocket : public std::enable_shared_from_this<ServerWebSocket<Stream>> {
 public:
  ServerWebSocket(Stream stream, std::shared_ptr<ServiceSocket> socket, std::shared_ptr<ServerShared> shared,
                  std::unique_ptr<ConnectionSlot> slot)
      : ws_(std::move(stream)),
        socket_(std::move(socket)),
        shared_(std::move(shared)),
        slot_(std::move(slot)),
        timer_(ws_.get_executor()),
        writeTimer_(ws_.get_executor()) {}

  void accept(http::request<http::string_body> request) {
    slot_->onDrain([weak = this->weak_from_this(), strand = ws_.get_executor()] {
      if (auto self = weak.lock()) asio::post(strand, [self] { self->drain(); });
    });
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = toDuration(shared_->limits.requestTimeout);
    // Without keep-alive pings, the idle time-out counts from the last frame received: a relay the client
    // has opened and left silent is closed, however willing it is to answer pings.
    limits.idle_timeout = toDuration(shared_->limits.socketIdleTimeout);
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    URL url = requestURL(request, shared_->tls, true, shared_->port);
    ws_.read_message_max(shared_->handler->maxBodyBytes(std::string(request.method_string()), url));
    ws_.async_accept(request, [self = this->shared_from_this()](const ErrorCode& ec) {
      if (ec) return self->end();
      self->accepted_ = true;
      self->enqueue(self->socket_->opened());
      self->read();
    });
  }

 private:
  // The server drains: the socket gives what it owes, then the connection closes.
  void drain() {
    draining_ = true;
    if (!busy_) closeOnceAnswered();
  }

  // Closes the connection "going away" once the server drains and nothing is left to give: no action
  // queued or under way, no answer owed.
  void closeOnceAnswered() {
    if (!draining_ || !accepted_ || ended_ || closing_ || busy_ || !actions_.empty() || socket_->owesAnswer())
      return;
    closing_ = true;
    ws_.async_close(websocket::close_reason(websocket::close_code::going_away),
                    [self = this->shared_from_this()](const ErrorCode&) { self->end(); });
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
      if (ec) return self->end();
      std::string content = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      WebSocketMessage message = self->ws_.got_text() ? WebSocketMessage::text(std::move(content))
                                                      : WebSocketMessage::binary(std::move(content));
      if (!self->ended_) self->enqueue(self->socket_->received(message));
      self->read();
    });
  }

  void enqueue(std::vector<SocketAction> actions) {
    for (auto& action : actions) actions_.push_back(std::move(action));
    if (!busy_) next();
  }

  void next() {
    if (ended_ || closing_ || actions_.empty()) {
      busy_ = false;
      closeOnceAnswered();
      return;
    }
    busy_ = true;
    double delay = actions_.front().delay;
    if (delay <= 0) return perform();
    timer_.expires_after(toDuration(delay));
    timer_.async_wait([self = this->shared_from_this()](const ErrorCode& ec) {
      if (!ec) self->perform();
    });
  }

  void perform() {
    if (ended_) return;
    SocketAction action = std::move(actions_.front());
    actions_.pop_front();
    auto self = this->shared_from_this();
    switch (action.kind) {
      case SocketAction::Kind::text:
      case SocketAction::Kind::binary: {
        auto data = std::make_shared<std::string>(std::move(action.data));
        ws_.text(action.kind == SocketAction::Kind::text);
        // A client that stops reading would hold the write (and the connection) for ever.
        writeTimer_.expires_after(toDuration(shared_->limits.writeTimeout));
        writeTimer_.async_wait([self](const ErrorCode& ec) {
          if (!ec) self->end();
        });
        ws_.async_write(asio::buffer(*data), [self, data](const ErrorCode& ec, size_t) {
          self->writeTimer_.cancel();
          if (ec) return self->end();
          self->next();
        });
        return;
      }
      case SocketAction::Kind::close:
        ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(action.closeCode)),
                        [self](const ErrorCode&) { self->end(); });
        return;
      case SocketAction::Kind::drop:
        end();
        return;
    }
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    actions_.clear();
    timer_.cancel();
    writeTimer_.cancel();
    ErrorCode ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    socket_->closed();
  }

  websocket::stream<Stream> ws_;
  std::shared_ptr<ServiceSocket> socket_;
  std::shared_ptr<ServerShared> shared_;
  std::unique_ptr<ConnectionSlot> slot_;
  asio::steady_timer timer_;
  asio::steady_timer writeTimer_;
  beast::flat_buffer buffer_;
  std::deque<SocketAction> actions_;
  bool busy_ = false;
  bool ended_ = false;
  bool accepted_ = false;
  bool draining_ = false;
  bool closing_ = false;
};

template <class Stream>
void ServerConnection<Stream>::acceptSocket(http::request<http::string_body> request,
                                            std::shared_ptr<ServiceSocket> socket) {
  auto session = std::make_shared<ServerWebSocket<Stream>>(std::move(stream_), std::move(socket), shared_,
                                                           std::move(slot_));
  session->accept(std::move(request));
}

// The connections the process's descriptor limit leaves room for once `reserve` descriptors are kept for
// everything else (the listening socket, the event loop, files the handler opens, the refusals themselves).
// Beyond it accepting would fail for want of descriptors, and the next client would wait in the backlog
// until some connection ends (an idle WebSocket only after its idle time) instead of being refused at once.
size_t descriptorConnectionCap(size_t reserve) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const uint64_t descriptors = limit.rlim_cur;
  return descriptors > reserve + 1 ? static_cast<size_t>(descriptors - reserve) : 1;
}

bool outOfResources(const ErrorCode& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

}  // namespace

struct LoopbackServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptPause{io};
  std::optional<ssl::context> tls;
  std::shared_ptr<ServerShared> shared = std::make_shared<ServerShared>();
  // Declared after the io_context: handlers still queued hold connections, whose sockets need it.
  std::unique_ptr<asio::thread_pool> handlers;
  std::vector<std::thread> threads;

  void accept() {
    acceptor.async_accept(asio::make_strand(io), [this](const ErrorCode& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (outOfResources(ec)) {
        acceptPause.expires_after(toDuration(kAcceptPause));
        acceptPause.async_wait([this](const ErrorCode& waited) {
          if (!waited) accept();
        });
        return;
      }
      if (!ec) serve(std::move(socket));
      accept();
    });
  }

  void serve(tcp::socket socket) {
    bool full = shared->connections.load() >= shared->limits.maxConnections;
    auto answer = [&](auto connection) {
      if (full) {
        connection->refuse(limitRefusal(503, "too many connections; try again shortly"));
      } else {
        connection->start();
      }
    };
    // A refused connection over TLS is closed without an answer: the handshake would cost more than it saves.
    if (tls && full) {
      ErrorCode ignored;
      socket.close(ignored);
    } else if (tls) {
      answer(std::make_shared<ServerConnection<TLSStream>>(TLSStream(std::move(socket), *tls), shared));
    } else {
      answer(std::make_shared<ServerConnection<PlainStream>>(PlainStream(std::move(socket)), shared));
    }
  }
};

Expected<std::unique_ptr<LoopbackServer>> LoopbackServer::start(std::shared_ptr<ServiceHandler> handler,
                                                                Options options) {
  auto impl = std::make_unique<Impl>();
  impl->shared->handler = std::move(handler);
  auto failure = [](const std::string& what, const ErrorCode& ec) {
    return Error{kServerErrorDomain, ec.value(), what + ": " + ec.message()};
  };
  ErrorCode ec;
  if (options.certificateChainFile && options.privateKeyFile) {
    impl->tls.emplace(ssl::context::tls_server);
    impl->tls->use_certificate_chain_file(options.certificateChainFile->string(), ec);
    if (ec) return failure("certificate chain " + options.certificateChainFile->string(), ec);
    impl->tls->use_private_key_file(options.privateKeyFile->string(), ssl::context::pem, ec);
    if (ec) return failure("private key " + options.privateKeyFile->string(), ec);
  }
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failure("listen on 127.0.0.1:" + std::to_string(options.port), ec);
  ServerShared& shared = *impl->shared;
  shared.port = impl->acceptor.local_endpoint().port();
  shared.tls = impl->tls.has_value();
  shared.limits = options;
  shared.limits.maxConnections =
      std::min(options.maxConnections, descriptorConnectionCap(options.descriptorReserve));
  impl->handlers = std::make_unique<asio::thread_pool>(std::max<size_t>(1, options.handlerThreads));
  shared.handlers = impl->handlers.get();
  impl->accept();
  Impl* raw = impl.get();
  for (size_t i = 0; i < std::max<size_t>(1, options.networkThreads); ++i) {
    impl->threads.emplace_back([raw] {
      raw->io.run();
      OPENSSL_thread_stop();
    });
  }
  return std::make_unique<LoopbackServer>(std::move(impl));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() {
  asio::post(impl_->io, [impl = impl_.get()] {
    ErrorCode ignored;
    impl->acceptor.close(ignored);
    impl->acceptPause.cancel();
  });
  impl_->io.stop();
  for (std::thread& thread : impl_->threads) {
    if (thread.joinable()) thread.join();
  }
  impl_->handlers->stop();
  impl_->handlers->join();
}

size_t LoopbackServer::drain() {
  ServerShared& shared = *impl_->shared;
  asio::post(impl_->io, [impl = impl_.get()] {
    ErrorCode ignored;
    impl->acceptor.close(ignored);
    impl->acceptPause.cancel();
  });
  std::vector<std::function<void()>> drains;
  size_t open = 0;
  {
    std::lock_guard lock(shared.slotsMutex);
    if (shared.draining) return shared.connections.load();
    shared.draining = true;
    open = shared.connections.load();
    for (auto& [slot, drain] : shared.slots) {
      if (drain) drains.push_back(std::move(drain));
    }
  }
  for (const auto& drain : drains) drain();
  return open;
}

bool LoopbackServer::waitUntilIdle(double seconds) {
  ServerShared& shared = *impl_->shared;
  std::unique_lock lock(shared.slotsMutex);
  return shared.slotFreed.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                                   [&] { return shared.connections.load() == 0; });
}

size_t LoopbackServer::openConnections() const {
  return impl_->shared->connections.load();
}

uint16_t LoopbackServer::port() const {
  return impl_->shared->port;
}

URL LoopbackServer::baseURL() const {
  return URL::make(impl_->tls ? "https" : "http", "127.0.0.1", impl_->shared->port).value_or(URL());
}

}  // namespace tavik::platform
