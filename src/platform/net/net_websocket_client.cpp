// The real client's WebSocket exchange over ws and wss.
#include <deque>

#include "platform/net/net_beast.h"

namespace tavik::platform::net_detail {

namespace {

template <class Stream>
class WebSocketExchange : public Connection, public std::enable_shared_from_this<WebSocketExchange<Stream>> {
 public:
  WebSocketExchange(std::shared_ptr<TaskCore> core, std::shared_ptr<ssl::context> tls)
      : core_(std::move(core)), tls_(std::move(tls)), ws_(makeStream()) {}

  void start() {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->open(); });
  }

  void cancel(const Error& /*reason*/) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->abort(); });
  }

  void send(const WebSocketMessage& message, uint64_t sendID) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), message, sendID] {
      if (self->done_) {
        if (self->core_) self->core_->didSend(sendID, urlError(URLError::networkConnectionLost));
        return;
      }
      self->outbox_.emplace_back(message, sendID);
      self->flush();
    });
  }

  void close(int code, const std::string& reason) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), code, reason] {
      self->closeRequest_ = std::make_pair(code, reason);
      self->flush();
    });
  }

 private:
  websocket::stream<Stream> makeStream() {
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      return websocket::stream<Stream>(NetworkThread::instance().io());
    } else {
      return websocket::stream<Stream>(NetworkThread::instance().io(), *tls_);
    }
  }

  void abort() {
    done_ = true;
    failOutbox(urlError(URLError::cancelled));
    core_.reset();
    ErrorCode ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void fail(const Error& error) {
    if (done_) return;
    done_ = true;
    failOutbox(error);
    if (core_) core_->didFinish(error);
    core_.reset();
    ErrorCode ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void failOutbox(const Error& error) {
    for (const auto& [message, id] : outbox_) {
      if (core_) core_->didSend(id, error);
    }
    outbox_.clear();
  }

  void open() {
    if (done_) return;
    const URLRequest& request = core_->request;
    openTransport(ws_.next_layer(), request.url, request.timeoutInterval, this->shared_from_this(),
                  [self = this->shared_from_this()](std::optional<Error> error) {
                    if (self->done_) return;
                    if (error) return self->fail(*error);
                    self->handshake();
                  });
  }

  void handshake() {
    const URLRequest& request = core_->request;
    // The stream's own timer runs the handshake; afterwards the connection may idle as long as it likes.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = toDuration(request.timeoutInterval);
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    // Beast keeps a message whole before handing it over: it holds at most one byte more than the request
    // takes, enough for the URL session's check to see a message over the bound.
    ws_.read_message_max(request.maxAnswerBytes + 1);
    HTTPHeaders headers = request.headers;
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& upgrade) {
      for (const auto& [name, value] : headers.fields()) upgrade.set(name, value);
    }));
    ws_.async_handshake(
        response_, hostField(request.url), request.url.requestTarget(),
        [self = this->shared_from_this()](const ErrorCode& ec) {
          if (self->done_) return;
          if (ec == websocket::error::upgrade_declined || isHTTPParseError(ec)) {
            if (ec == websocket::error::upgrade_declined && self->core_) {
              self->core_->didReceiveResponse(
                  URLResponse{self->core_->request.url, static_cast<int>(self->response_.result_int()), {}});
            }
            return self->fail(urlError(URLError::badServerResponse));
          }
          if (ec) return self->fail(transferError(ec));
          self->open_ = true;
          self->read();
          self->flush();
        });
  }

  void read() {
    ws_.async_read(readBuffer_, [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
      if (self->done_) return;
      if (ec) {
        // Our own closing handshake ends the read too; the task has completed by then.
        if (self->closing_) {
          self->done_ = true;
          self->core_.reset();
          return;
        }
        if (ec == websocket::error::message_too_big)
          return self->fail(*checkAnswerBytes(self->core_->request, self->core_->request.maxAnswerBytes + 1));
        return self->fail(transferError(ec));
      }
      std::string content = beast::buffers_to_string(self->readBuffer_.data());
      self->readBuffer_.consume(self->readBuffer_.size());
      self->core_->didReceiveMessage(self->ws_.got_text() ? WebSocketMessage::text(std::move(content))
                                                          : WebSocketMessage::binary(std::move(content)));
      self->read();
    });
  }

  void flush() {
    if (done_ || !open_ || writing_ || closing_) return;
    if (outbox_.empty()) {
      if (closeRequest_) closeNow();
      return;
    }
    writing_ = true;
    const auto& [message, id] = outbox_.front();
    ws_.text(message.type == WebSocketMessage::Type::string);
    ws_.async_write(asio::buffer(message.content),
                    [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
                      self->writing_ = false;
                      if (self->done_ || self->outbox_.empty()) return;
                      uint64_t id = self->outbox_.front().second;
                      self->outbox_.pop_front();
                      if (ec) {
                        Error error = transferError(ec);
                        if (self->core_) self->core_->didSend(id, error);
                        return self->fail(error);
                      }
                      if (self->core_) self->core_->didSend(id, std::nullopt);
                      self->flush();
                    });
  }

  void closeNow() {
    closing_ = true;
    auto [code, reason] = *closeRequest_;
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                    [self = this->shared_from_this()](const ErrorCode&) {
                      self->done_ = true;
                      self->core_.reset();
                      ErrorCode ignored;
                      beast::get_lowest_layer(self->ws_).socket().close(ignored);
                    });
  }

  std::shared_ptr<TaskCore> core_;
  std::shared_ptr<ssl::context> tls_;
  websocket::stream<Stream> ws_;
  websocket::response_type response_;
  beast::flat_buffer readBuffer_;
  std::deque<std::pair<WebSocketMessage, uint64_t>> outbox_;
  std::optional<std::pair<int, std::string>> closeRequest_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool done_ = false;
};

}  // namespace

std::shared_ptr<Connection> startWebSocketExchange(const std::shared_ptr<TaskCore>& core) {
  const std::string& scheme = core->request.url.scheme();
  if (scheme == "wss" || scheme == "https") {
    auto exchange =
        std::make_shared<WebSocketExchange<TLSStream>>(core, NetworkThread::instance().tlsContext());
    exchange->start();
    return exchange;
  }
  auto exchange = std::make_shared<WebSocketExchange<PlainStream>>(core, nullptr);
  exchange->start();
  return exchange;
}

}  // namespace tavik::platform::net_detail
