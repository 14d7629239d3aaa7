#include "platform/net/loopback_server.h"

#include <deque>
#include <exception>
#include <thread>

#include "base/json.h"
#include "platform/net/net_beast.h"

namespace tavik::platform {

using namespace net_detail;  // NOLINT: the Beast aliases

namespace {

constexpr const char* kServerErrorDomain = "TavikLoopbackServer";
// A client that connects and sends nothing is cut after this long.
constexpr double kRequestReadTimeout = 30;
// Requests carry at most a few megabytes (a recognition chunk is about 200 KB of base64).
constexpr uint64_t kRequestBodyLimit = 64ull * 1024 * 1024;

ServiceRequest makeServiceRequest(const http::request<http::string_body>& request, bool tls, bool upgrade,
                                  uint16_t port) {
  ServiceRequest result;
  result.method = std::string(request.method_string());
  for (const auto& field : request)
    result.headers.add(std::string(field.name_string()), std::string(field.value()));
  result.body = request.body();
  std::string scheme = upgrade ? (tls ? "wss" : "ws") : (tls ? "https" : "http");
  std::string host = result.headers.value("Host").value_or("127.0.0.1:" + std::to_string(port));
  std::optional<URL> url = URL::parse(scheme + "://" + host + std::string(request.target()));
  if (!url) {
    std::optional<URL> base = URL::make(scheme, "127.0.0.1", port);
    url = base ? base->resolving(std::string(request.target())) : std::nullopt;
  }
  if (url) result.url = *url;
  return result;
}

std::string headText(const ServiceReply& reply, size_t bodyLength) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.statusCode) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(reply.statusCode))) + "\r\n";
  for (const auto& [name, value] : reply.headers.fields()) head += name + ": " + value + "\r\n";
  if (reply.streamed) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    head += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  return head;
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
  ServerConnection(Stream stream, std::shared_ptr<ServiceHandler> handler, bool tls, uint16_t port)
      : stream_(std::move(stream)),
        handler_(std::move(handler)),
        tls_(tls),
        port_(port),
        timer_(stream_.get_executor()) {}

  void start() {
    beast::get_lowest_layer(stream_).expires_after(toDuration(kRequestReadTimeout));
    if constexpr (std::is_same_v<Stream, TLSStream>) {
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](const ErrorCode& ec) {
                                if (ec) return self->closeSocket();
                                self->readRequest();
                              });
    } else {
      readRequest();
    }
  }

 private:
  void readRequest() {
    parser_.body_limit(kRequestBodyLimit);
    http::async_read(stream_, buffer_, parser_,
                     [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
                       if (ec) return self->closeSocket();
                       beast::get_lowest_layer(self->stream_).expires_never();
                       self->dispatch();
                     });
  }

  void dispatch() {
    http::request<http::string_body> request = parser_.release();
    bool upgrade = websocket::is_upgrade(request);
    ServiceRequest serviceRequest = makeServiceRequest(request, tls_, upgrade, port_);
    if (upgrade) {
      ServiceHandler::SocketOpening opening = handler_->openSocket(serviceRequest);
      if (opening.socket) return acceptSocket(std::move(request), std::move(opening.socket));
      reply_ = std::move(opening.refusal);
    } else {
      reply_ = guardedHandle(*handler_, serviceRequest);
    }
    after(reply_.delayBeforeHead, [self = this->shared_from_this()] { self->writeHead(); });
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
      if (reply_.streamed)
        return write("0\r\n\r\n", [self = this->shared_from_this()] { self->closeSocket(); });
      return closeSocket();
    }
    after(reply_.body[index].delay, [self = this->shared_from_this(), index] {
      std::string bytes = self->reply_.body[index].bytes;
      bool cut = bytes.size() >= self->budget_;
      if (cut) bytes.resize(self->budget_);
      self->budget_ -= bytes.size();
      auto next = [self, index, cut] { cut ? self->closeSocket() : self->writePart(index + 1); };
      if (bytes.empty()) return next();
      if (self->reply_.streamed) {
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        bytes = size + bytes + "\r\n";
      }
      self->write(std::move(bytes), next);
    });
  }

  void write(std::string bytes, std::function<void()> then) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    asio::async_write(
        stream_, asio::buffer(*data),
        [self = this->shared_from_this(), data, then = std::move(then)](const ErrorCode& ec, size_t) {
          if (ec) return self->closeSocket();
          then();
        });
  }

  void closeSocket() {
    ErrorCode ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  void acceptSocket(http::request<http::string_body> request, std::shared_ptr<ServiceSocket> socket);

  Stream stream_;
  std::shared_ptr<ServiceHandler> handler_;
  bool tls_;
  uint16_t port_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  ServiceReply reply_;
  size_t budget_ = SIZE_MAX;
};

// One accepted WebSocket connection: runs the socket's actions in order, reads until the connection ends.
template <class Stream>
class ServerWebSocket : public std::enable_shared_from_this<ServerWebSocket<Stream>> {
 public:
  ServerWebSocket(Stream stream, std::shared_ptr<ServiceSocket> socket)
      : ws_(std::move(stream)), socket_(std::move(socket)), timer_(ws_.get_executor()) {}

  void accept(http::request<http::string_body> request) {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = toDuration(kRequestReadTimeout);
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    ws_.async_accept(request, [self = this->shared_from_this()](const ErrorCode& ec) {
      if (ec) return self->end();
      self->enqueue(self->socket_->opened());
      self->read();
    });
  }

 private:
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
    if (ended_ || actions_.empty()) {
      busy_ = false;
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
        ws_.async_write(asio::buffer(*data), [self, data](const ErrorCode& ec, size_t) {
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
    ErrorCode ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    socket_->closed();
  }

  websocket::stream<Stream> ws_;
  std::shared_ptr<ServiceSocket> socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::deque<SocketAction> actions_;
  bool busy_ = false;
  bool ended_ = false;
};

template <class Stream>
void ServerConnection<Stream>::acceptSocket(http::request<http::string_body> request,
                                            std::shared_ptr<ServiceSocket> socket) {
  auto session = std::make_shared<ServerWebSocket<Stream>>(std::move(stream_), std::move(socket));
  session->accept(std::move(request));
}

}  // namespace

struct LoopbackServer::Impl {
  std::shared_ptr<ServiceHandler> handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  uint16_t port = 0;
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](const ErrorCode& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        if (tls) {
          std::make_shared<ServerConnection<TLSStream>>(TLSStream(std::move(socket), *tls), handler, true,
                                                        port)
              ->start();
        } else {
          std::make_shared<ServerConnection<PlainStream>>(PlainStream(std::move(socket)), handler, false,
                                                          port)
              ->start();
        }
      }
      accept();
    });
  }
};

Expected<std::unique_ptr<LoopbackServer>> LoopbackServer::start(std::shared_ptr<ServiceHandler> handler,
                                                                Options options) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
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
  impl->port = impl->acceptor.local_endpoint().port();
  impl->accept();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->io.run(); });
  return std::make_unique<LoopbackServer>(std::move(impl));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() {
  asio::post(impl_->io, [impl = impl_.get()] {
    ErrorCode ignored;
    impl->acceptor.close(ignored);
  });
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t LoopbackServer::port() const {
  return impl_->port;
}

URL LoopbackServer::baseURL() const {
  return URL::make(impl_->tls ? "https" : "http", "127.0.0.1", impl_->port).value_or(URL());
}

}  // namespace tavik::platform
