// The real client's network thread, TLS context, connection opening and error mapping.
#include "platform/net/net_beast.h"

#include <cstdlib>

#include <openssl/x509v3.h>

#ifdef __linux__
#include <pthread.h>
#endif

namespace tavik::platform {

void setAdditionalTrustedCertificatesForTesting(std::optional<std::string> pem) {
  net_detail::NetworkThread::instance().setAdditionalAnchors(std::move(pem));
}

namespace net_detail {

namespace {

class RealBackend : public Backend {
 public:
  std::shared_ptr<Connection> start(const std::shared_ptr<TaskCore>& core) override {
    return core->kind == TaskKind::webSocket ? startWebSocketExchange(core) : startHTTPExchange(core);
  }
};

bool isIPAddress(const std::string& host) {
  ErrorCode ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

bool isHTTPParseError(const ErrorCode& ec) {
  return ec.category() == ErrorCode(http::error::bad_version).category();
}

std::shared_ptr<Backend> realBackend() {
  static const std::shared_ptr<Backend> backend = std::make_shared<RealBackend>();
  return backend;
}

NetworkThread& NetworkThread::instance() {
  // Never destroyed: the threads of queues still running while the process exits (a relay's keep-warm on the
  // speech queue) may start a request on it while static objects are destroyed. Its thread is stopped at exit
  // (see the constructor).
  static NetworkThread* thread = new NetworkThread;
  return *thread;
}

NetworkThread::NetworkThread() : work_(asio::make_work_guard(io_)) {
  // OpenSSL registers its exit-time cleanup when first initialised. Initialising it here, before this static
  // object is complete, makes that cleanup run after our destructor, so the network thread ends (and frees
  // its OpenSSL thread state) while OpenSSL is still there. Only the base is initialised: the TLS library,
  // its configuration and error strings load with the first TLS context, which a loopback service never
  // needs (they hold about 2 MB of memory).
  OPENSSL_init_crypto(0, nullptr);
  thread_ = std::thread([this] {
#ifdef __linux__
    // Named like the queues' threads, so a per-thread profile tells the network's wake-ups from the main
    // thread's (an unnamed thread carries the program's name).
    pthread_setname_np(pthread_self(), "app.network");
#endif
    io_.run();
    OPENSSL_thread_stop();
  });
  // Registered after OpenSSL's own exit-time cleanup, so it runs before it: the thread ends (and frees its
  // OpenSSL thread state) while OpenSSL is still there.
  std::atexit([] { instance().stop(); });
}

NetworkThread::~NetworkThread() {
  stop();
}

void NetworkThread::stop() {
  work_.reset();
  io_.stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::shared_ptr<ssl::context> NetworkThread::tlsContext() {
  std::lock_guard lock(mutex_);
  if (!tls_) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_default_verify_paths();
    context->set_verify_mode(ssl::verify_peer);
    if (anchors_) {
      ErrorCode ec;
      context->add_certificate_authority(asio::buffer(*anchors_), ec);
    }
    tls_ = context;
  }
  return tls_;
}

void NetworkThread::setAdditionalAnchors(std::optional<std::string> pem) {
  std::lock_guard lock(mutex_);
  anchors_ = std::move(pem);
  tls_.reset();
}

std::chrono::steady_clock::duration toDuration(double seconds) {
  // A time-out beyond a year is as good as none, and keeps the duration far from overflow.
  double clamped = std::clamp(seconds, 0.0, 365 * 24 * 3600.0);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(clamped));
}

Error connectError(const ErrorCode& ec) {
  if (ec == beast::error::timeout) return urlError(URLError::timedOut);
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
      ec == asio::error::no_data || ec == asio::error::no_recovery) {
    return urlError(URLError::cannotFindHost);
  }
  if (ec == asio::error::network_unreachable || ec == asio::error::network_down) {
    return urlError(URLError::notConnectedToInternet);
  }
  return urlError(URLError::cannotConnectToHost);
}

Error transferError(const ErrorCode& ec) {
  if (ec == beast::error::timeout) return urlError(URLError::timedOut);
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
      ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
      ec == asio::error::connection_aborted || ec == ssl::error::stream_truncated ||
      ec == websocket::error::closed) {
    return urlError(URLError::networkConnectionLost);
  }
  if (isHTTPParseError(ec) || ec.category() == asio::error::get_ssl_category()) {
    return urlError(URLError::badServerResponse);
  }
  return urlError(URLError::networkConnectionLost);
}

Error tlsError(SSL* ssl, const ErrorCode& ec) {
  if (ec == beast::error::timeout) return urlError(URLError::timedOut);
  long result = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  switch (result) {
    case X509_V_OK:
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return urlError(URLError::serverCertificateHasBadDate);
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return urlError(URLError::serverCertificateHasUnknownRoot);
    default:
      return urlError(URLError::serverCertificateUntrusted);  // host name mismatch among them
  }
  return urlError(URLError::secureConnectionFailed);
}

void resolveAndConnect(beast::tcp_stream& stream, const URL& url, double timeout,
                       std::shared_ptr<void> keepAlive, std::function<void(std::optional<Error>)> done) {
  auto resolver = std::make_shared<tcp::resolver>(stream.get_executor());
  auto timer = std::make_shared<asio::steady_timer>(stream.get_executor());
  auto timedOut = std::make_shared<bool>(false);
  // Name resolution has no time-out of its own; the inactivity limit covers it too.
  timer->expires_after(toDuration(timeout));
  timer->async_wait([resolver, timedOut](const ErrorCode& ec) {
    if (ec) return;
    *timedOut = true;
    resolver->cancel();
  });
  std::string port = std::to_string(url.effectivePort().value_or(0));
  resolver->async_resolve(url.host(), port,
                          [&stream, resolver, timer, timedOut, timeout, keepAlive, done](
                              const ErrorCode& ec, tcp::resolver::results_type results) {
                            timer->cancel();
                            if (*timedOut) return done(urlError(URLError::timedOut));
                            if (ec) return done(connectError(ec));
                            stream.expires_after(toDuration(timeout));
                            stream.async_connect(
                                results, [keepAlive, done](const ErrorCode& connectEC, const tcp::endpoint&) {
                                  if (connectEC) return done(connectError(connectEC));
                                  done(std::nullopt);
                                });
                          });
}

bool prepareTLS(TLSStream& stream, const URL& url) {
  SSL* ssl = stream.native_handle();
  const std::string& host = url.host();
  if (isIPAddress(host)) {
    // An address is checked against the certificate's IP entries, and is never sent as SNI.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return false;
  return SSL_set1_host(ssl, host.c_str()) == 1;
}

}  // namespace net_detail
}  // namespace tavik::platform
