// Boost.Beast and OpenSSL plumbing shared by the real client (net_http_client.cpp, net_websocket_client.cpp).
// Only the .cpp files of src/platform/net include this: Beast compiles slowly, and no other header may pull
// Boost in.
//
// All client connections run on one network thread with its own io_context; every piece of connection state
// is touched on that thread only (work from other threads is posted to it).
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/net/net_internal.h"
#include "platform/net/service_limits.h"

namespace tavik::platform::net_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = beast::error_code;

using PlainStream = beast::tcp_stream;
using TLSStream = beast::ssl_stream<beast::tcp_stream>;

// The client's network thread.
class NetworkThread {
 public:
  static NetworkThread& instance();
  asio::io_context& io() { return io_; }
  // The TLS context for new connections: the system's trust store, verification required, plus the test
  // anchors when set. Rebuilt when the anchors change; connections keep the context they started with.
  std::shared_ptr<ssl::context> tlsContext();
  void setAdditionalAnchors(std::optional<std::string> pem);

  ~NetworkThread();

 private:
  NetworkThread();
  // Ends the thread; the io_context stays (a queue's thread may still start a request on it at exit).
  void stop();
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::mutex mutex_;
  std::shared_ptr<ssl::context> tls_;
  std::optional<std::string> anchors_;
  std::thread thread_;
};

// Seconds as a steady-clock duration (time-outs are doubles in the API).
std::chrono::steady_clock::duration toDuration(double seconds);

// The URL error for a failure while resolving or connecting.
Error connectError(const ErrorCode& ec);
// The URL error for a failure after the connection was up (reading or writing).
Error transferError(const ErrorCode& ec);
// The error belongs to Beast's HTTP parser (the answer is not HTTP).
bool isHTTPParseError(const ErrorCode& ec);
// The URL error for a failed TLS handshake, judged by the certificate verification result.
Error tlsError(SSL* ssl, const ErrorCode& ec);

// The "Host" field for a URL: the host (an IPv6 literal in brackets) and the port unless it is the default.
// Resolves the URL's host, connects and, for TLS, hands the host to SNI and the verifier and runs the
// handshake. `stream` is a PlainStream or a TLSStream; it must outlive the operation (the caller's object
// holds it, and `keepAlive` holds the caller). `done` runs on the network thread with nullopt or the failure.
template <class Stream>
void openTransport(Stream& stream, const URL& url, double timeout, std::shared_ptr<void> keepAlive,
                   std::function<void(std::optional<Error>)> done);

// --- Implementation of the template ---

void resolveAndConnect(beast::tcp_stream& stream, const URL& url, double timeout,
                       std::shared_ptr<void> keepAlive, std::function<void(std::optional<Error>)> done);
// Prepares SNI and host verification on the TLS stream; false when the host cannot be set.
bool prepareTLS(TLSStream& stream, const URL& url);

template <class Stream>
void openTransport(Stream& stream, const URL& url, double timeout, std::shared_ptr<void> keepAlive,
                   std::function<void(std::optional<Error>)> done) {
  if constexpr (std::is_same_v<Stream, PlainStream>) {
    resolveAndConnect(stream, url, timeout, std::move(keepAlive), std::move(done));
  } else {
    resolveAndConnect(beast::get_lowest_layer(stream), url, timeout, keepAlive,
                      [&stream, url, timeout, keepAlive, done](std::optional<Error> error) {
                        if (error) return done(error);
                        if (!prepareTLS(stream, url)) return done(urlError(URLError::secureConnectionFailed));
                        beast::get_lowest_layer(stream).expires_after(toDuration(timeout));
                        stream.async_handshake(ssl::stream_base::client,
                                               [&stream, keepAlive, done](const ErrorCode& ec) {
                                                 if (ec) return done(tlsError(stream.native_handle(), ec));
                                                 done(std::nullopt);
                                               });
                      });
  }
}

// Backends of the real client (one per protocol family).
std::shared_ptr<Connection> startHTTPExchange(const std::shared_ptr<TaskCore>& core);
std::shared_ptr<Connection> startWebSocketExchange(const std::shared_ptr<TaskCore>& core);

}  // namespace tavik::platform::net_detail
