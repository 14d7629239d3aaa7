// An HTTP and WebSocket server on 127.0.0.1 that carries a `ServiceHandler` over real sockets.
//
// Serves the service stand-in to the app (scripts/run) and to the tests that want real sockets. Optionally
// serves https and wss with a certificate chain and key given as PEM files. It executes the reply
// descriptions of service_handler.h for real: delays are real seconds, parts go out as they are due (chunked
// when the reply is streamed), drops close the socket. Any request whose "Upgrade" header asks for
// "websocket" goes to `ServiceHandler::openSocket`. Each connection answers one request ("Connection:
// close").
//
// It is held to a server's limits (Options): connections beyond the maximum, or beyond what the descriptor
// limit leaves, are answered 503 and closed; a request must arrive whole within a time-out, a WebSocket that
// receives nothing for a while is closed, a write the client does not take in time cuts the connection (a
// client that never reads); a head over `ServiceLimits::maxHeadBytes` (the whole head: request line, every
// field and the empty line, as `requestHeadBytes` measures it) is answered 431, and a request that is not well-formed
// HTTP (a Content-Length that is not one number, two that disagree, a bad chunk) 400; each route's body
// limit comes from `ServiceHandler::maxBodyBytes`, checked on the head (413 beyond it, before the body is
// read), and the bodies in memory at once stay within a budget (503 beyond it). A request refused so is taken
// in and thrown away until the client has sent it, so that the client reads the answer. When descriptors run
// out all the same, accepting pauses briefly instead of spinning.
//
// Thread: the network threads run the sockets (each connection on its own strand); the handler's `handle` and
// `openSocket` run on a pool of handler threads, so a handler may block (a slow hash, a durable write)
// without holding up other connections. A `ServiceSocket` is called on its connection's strand. `start` and
// the destructor may be called from any thread but not from the handler. Failure: `start` reports a bind or
// certificate failure as an Error of domain "TavikLoopbackServer".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/net/service_handler.h"
#include "platform/net/service_limits.h"
#include "platform/net/url.h"

namespace tavik::platform {

class LoopbackServer {
 public:
  struct Options {
    uint16_t port = 0;  // 0: a free port chosen by the system
    // Both set: https and wss instead of http and ws.
    std::optional<Path> certificateChainFile;
    std::optional<Path> privateKeyFile;
    // Connections open at once (WebSockets included); one more is answered 503 and closed. Never more than
    // the process's descriptor limit (RLIMIT_NOFILE, read at start) leaves after `descriptorReserve`.
    size_t maxConnections = ServiceLimits::maxConnections;
    size_t descriptorReserve = 64;
    // Reading one request, head and body (and the TLS handshake before it), from the connection's start.
    double requestTimeout = 30;
    // A WebSocket that receives nothing for this long is closed.
    double socketIdleTimeout = 60;
    // One write (a part of an answer, a WebSocket message) not taken by the client in this time cuts the
    // connection.
    double writeTimeout = 30;
    // Request bodies in memory at once, all connections together (a chunked body counts at its route's
    // limit).
    uint64_t bodyBudget = ServiceLimits::bodyBudget;
    // Threads that run the handler, and threads that run the sockets.
    size_t handlerThreads = 16;
    size_t networkThreads = 2;
  };

  static Expected<std::unique_ptr<LoopbackServer>> start(std::shared_ptr<ServiceHandler> handler,
                                                         Options options);
  // Stops listening, cuts every open connection and joins the network thread.
  ~LoopbackServer();

  // A server told to end, as a server ends: it takes no connection from now on (a client connecting is
  // refused) and lets each open one finish what it was asked. An HTTP connection gives its answer (a delayed
  // one when it is due, a stream to its end), or is closed once its client has gone; a WebSocket whose socket
  // owes its client an answer (`ServiceSocket::owesAnswer`) gives it, and every WebSocket is then closed
  // "going away" (1001), an idle one at once. Returns how many connections were open. Once; any thread.
  size_t drain();
  // Until no connection is open, `seconds` at most: true when none is. What is left when the caller gives up
  // waiting is cut by the destructor.
  bool waitUntilIdle(double seconds);
  // The connections open now.
  size_t openConnections() const;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>" (or https).
  URL baseURL() const;

  struct Impl;
  // Made by `start`.
  explicit LoopbackServer(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik::platform
