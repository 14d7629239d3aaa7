// The real client's HTTP exchange: data, streamed and download tasks over http and https.
#include <array>

#include "platform/net/net_beast.h"

namespace tavik::platform::net_detail {

namespace {

template <class Stream>
class HTTPExchange : public Connection, public std::enable_shared_from_this<HTTPExchange<Stream>> {
 public:
  HTTPExchange(std::shared_ptr<TaskCore> core, std::shared_ptr<ssl::context> tls)
      : core_(std::move(core)), tls_(std::move(tls)), stream_(makeStream()) {}

  void start() {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->open(); });
  }

  void cancel(const Error& /*reason*/) override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->done_ = true;
      self->core_.reset();
      ErrorCode ignored;
      beast::get_lowest_layer(self->stream_).socket().close(ignored);
    });
  }

  void pauseReading() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->paused_ = true; });
  }

  void resumeReading() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->paused_ = false;
      if (!self->waiting_ || self->done_) return;
      self->waiting_ = false;
      self->readBody();
    });
  }

 private:
  Stream makeStream() {
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      return Stream(NetworkThread::instance().io());
    } else {
      return Stream(NetworkThread::instance().io(), *tls_);
    }
  }

  double timeout() const { return core_->request.timeoutInterval; }

  void fail(const Error& error) {
    if (done_) return;
    done_ = true;
    if (core_) core_->didFinish(error);
    core_.reset();
    ErrorCode ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  void open() {
    if (done_) return;
    openTransport(stream_, core_->request.url, timeout(), this->shared_from_this(),
                  [self = this->shared_from_this()](std::optional<Error> error) {
                    if (self->done_) return;
                    if (error) return self->fail(*error);
                    self->writeRequest();
                  });
  }

  void writeRequest() {
    const URLRequest& source = core_->request;
    request_.method_string(source.httpMethod);
    request_.target(source.url.requestTarget());
    request_.version(11);
    if (!source.headers.contains("Host")) request_.set(http::field::host, hostField(source.url));
    for (const auto& [name, value] : source.headers.fields()) request_.insert(name, value);
    if (!source.headers.contains("Connection")) request_.set(http::field::connection, "close");
    if (source.httpBody) {
      request_.body() = *source.httpBody;
      request_.content_length(source.httpBody->size());
    }
    beast::get_lowest_layer(stream_).expires_after(toDuration(timeout()));
    http::async_write(stream_, request_, [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
      if (self->done_) return;
      if (ec) return self->fail(transferError(ec));
      self->readHead();
    });
  }

  void readHead() {
    // Room for a whole read: Beast reads no more than the buffer's free capacity (512 bytes for a buffer that
    // only ever held a head), which would hand a body on in as many pieces, each a post, a lock and a write.
    buffer_.reserve(kUnparsedBytes);
    parser_.emplace();
    // The parser holds none of the body (it is read in pieces into `chunk_` and handed on); the request's
    // bound on the answer is the URL session's to count, in the one place every carrier passes (TaskCore),
    // which stops this exchange past it.
    parser_->body_limit(boost::none);
    if (core_->request.httpMethod == "HEAD") parser_->skip(true);
    beast::get_lowest_layer(stream_).expires_after(toDuration(timeout()));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](const ErrorCode& ec, size_t) {
                              if (self->done_) return;
                              if (ec) return self->fail(transferError(ec));
                              self->reportResponse();
                              self->readBody();
                            });
  }

  void reportResponse() {
    const auto& head = parser_->get();
    URLResponse response;
    response.url = core_->request.url;
    response.statusCode = static_cast<int>(head.result_int());
    for (const auto& field : head)
      response.headers.add(std::string(field.name_string()), std::string(field.value()));
    core_->didReceiveResponse(std::move(response));
  }

  void readBody() {
    if (parser_->is_done()) return finish();
    if (paused_) {
      // The task's writer is behind: nothing is read (the server's sending stops when the socket's buffers
      // fill) and the idle time-out waits with us until `resumeReading`.
      waiting_ = true;
      beast::get_lowest_layer(stream_).expires_never();
      return;
    }
    parser_->get().body().data = chunk_.data();
    parser_->get().body().size = chunk_.size();
    beast::get_lowest_layer(stream_).expires_after(toDuration(timeout()));
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](ErrorCode ec, size_t) {
                            if (self->done_) return;
                            if (ec == http::error::need_buffer) ec = {};
                            size_t received = self->chunk_.size() - self->parser_->get().body().size;
                            if (received > 0)
                              self->core_->didReceiveData(std::string(self->chunk_.data(), received));
                            if (ec) return self->fail(transferError(ec));
                            self->readBody();
                          });
  }

  void finish() {
    if (done_) return;
    done_ = true;
    if (core_) core_->didFinish(std::nullopt);
    core_.reset();
    ErrorCode ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  std::shared_ptr<TaskCore> core_;
  std::shared_ptr<ssl::context> tls_;
  Stream stream_;
  http::request<http::string_body> request_;
  // The bytes the parser holds before it can act on them: at most a head (Beast's limit on an answer's, 8 KB)
  // and one read. The lines that frame the body (a chunk's size and extensions, the trailer) never reach the
  // body's count in TaskCore, so they are held to this instead: one without end is no HTTP answer and ends
  // the exchange (`http::error::buffer_overflow`, a bad answer) instead of growing the buffer.
  static constexpr size_t kUnparsedBytes = 8 * 1024 + 64 * 1024;
  beast::flat_buffer buffer_{kUnparsedBytes};
  std::optional<http::response_parser<http::buffer_body>> parser_;
  std::array<char, 16384> chunk_{};
  bool done_ = false;
  bool paused_ = false;   // the task asked us to stop reading
  bool waiting_ = false;  // a read of the body is held back for it
};

}  // namespace

std::shared_ptr<Connection> startHTTPExchange(const std::shared_ptr<TaskCore>& core) {
  if (core->request.url.scheme() == "https") {
    auto exchange = std::make_shared<HTTPExchange<TLSStream>>(core, NetworkThread::instance().tlsContext());
    exchange->start();
    return exchange;
  }
  auto exchange = std::make_shared<HTTPExchange<PlainStream>>(core, nullptr);
  exchange->start();
  return exchange;
}

}  // namespace tavik::platform::net_detail
