// An HTTP and WebSocket server on 127.0.0.1 that carries a `ServiceHandler` over real sockets.
//
// Serves the service stand-in to the app (scripts/run) and to the tests that want real sockets. Optionally
// serves https and wss with a certificate chain and key given as PEM files. It executes the reply
// descriptions of service_handler.h for real: delays are real seconds, parts go out as they are due (chunked
// when the reply is streamed), drops close the socket. Any request whose "Upgrade" header asks for
// "websocket" goes to `ServiceHandler::openSocket`. Each connection answers one request ("Connection:
// close").
//
// Thread: its own network thread; the handler is called there. `start` and the destructor may be called from
// any thread but not from the handler. Failure: `start` reports a bind or certificate failure as an Error of
// domain "TavikLoopbackServer".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/net/service_handler.h"
#include "platform/net/url.h"

namespace tavik::platform {

class LoopbackServer {
 public:
  struct Options {
    uint16_t port = 0;  // 0: a free port chosen by the system
    // Both set: https and wss instead of http and ws.
    std::optional<Path> certificateChainFile;
    std::optional<Path> privateKeyFile;
  };

  static Expected<std::unique_ptr<LoopbackServer>> start(std::shared_ptr<ServiceHandler> handler,
                                                         Options options);
  // Stops listening, cuts every open connection and joins the network thread.
  ~LoopbackServer();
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
