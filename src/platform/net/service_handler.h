// The server side of an HTTP and WebSocket exchange, independent of how it is carried.
//
// A `ServiceHandler` answers requests with `ServiceReply` descriptions and accepts WebSocket connections as
// `ServiceSocket`s whose answers are lists of `SocketAction`s. Nothing in here touches a socket or a clock:
// the carrier executes the description. Two carriers exist: `LoopbackServer` (real sockets on 127.0.0.1,
// loopback_server.h) and the simulated Mac's network (sim/network.h, in-process and in virtual time). The
// service stand-in (standin/) is the one handler; the system's own code never uses this header.
//
// A reply can describe the failures a client must survive: a slow answer (`delayBeforeHead`), a body that
// trickles in parts, a connection dropped before the answer or in the middle of the body, a body without end.
//
// Thread: a carrier may call a handler from any thread, also concurrently; handlers lock their own state.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/url_request.h"
#include "platform/net/url_session.h"

namespace tavik::platform {

struct ServiceRequest {
  std::string method;
  // Scheme, host and port as the client addressed them; the path and query of the request line.
  URL url;
  HTTPHeaders headers;
  std::string body;
};

struct ServiceReply {
  struct Part {
    double delay = 0;  // seconds after the previous part (after the head for the first)
    std::string bytes;
  };

  // 0 stands for an answer that is not HTTP: the simulated network hands the client a response with status 0;
  // over sockets the client fails with `URLError::badServerResponse`.
  int statusCode = 200;
  HTTPHeaders headers;
  std::vector<Part> body;
  // Nothing at all is sent for this long (a slow route). With `dropBeforeHead` the connection closes after
  // it.
  double delayBeforeHead = 0;
  // The body's length is not announced (chunked on the wire): set for event streams.
  bool streamed = false;
  // The connection closes without any answer.
  bool dropBeforeHead = false;
  // The head goes out (with the whole body's length unless streamed), then this many body bytes, then the
  // connection closes: the client sees an answer cut in the middle.
  std::optional<size_t> dropAfterBodyBytes;
  // An answer without end: after the parts, the last part goes again and again, each after its delay, until
  // the client goes (streamed, unless `announcedLength` is set).
  bool repeatLastPart = false;
  // The length the head announces in place of the parts' total: a body larger than it could be to hold
  // (with `repeatLastPart`), or a head that promises more than is sent.
  std::optional<uint64_t> announcedLength;

  // A complete answer with "Content-Type" as given and the body in one part.
  static ServiceReply make(int status, std::string contentType, std::string body);
  static ServiceReply json(int status, std::string body) {
    return make(status, "application/json; charset=utf-8", std::move(body));
  }
  std::string bodyText() const;  // the parts joined
};

// What a socket does next. Delays count from the previous action of the same list; lists run one after
// another in the order they were returned, so the frames of a connection always leave in order.
struct SocketAction {
  enum class Kind { text, binary, close, drop };
  Kind kind = Kind::text;
  std::string data;
  int closeCode = WebSocketCloseCode::normalClosure;
  double delay = 0;

  static SocketAction sendText(std::string text, double delay = 0) {
    return {Kind::text, std::move(text), 0, delay};
  }
  static SocketAction sendBinary(std::string bytes, double delay = 0) {
    return {Kind::binary, std::move(bytes), 0, delay};
  }
  // A closing handshake with the code.
  static SocketAction close(int code, double delay = 0) { return {Kind::close, "", code, delay}; }
  // The connection is cut without a close frame.
  static SocketAction drop(double delay = 0) { return {Kind::drop, "", 0, delay}; }
};

// One accepted WebSocket connection, server side. The carrier calls it one call at a time.
class ServiceSocket {
 public:
  virtual ~ServiceSocket() = default;
  // The handshake is done.
  virtual std::vector<SocketAction> opened() = 0;
  virtual std::vector<SocketAction> received(const WebSocketMessage& message) = 0;
  // The connection has ended (either side closed, or it was cut). Called once; nothing is sent afterwards.
  virtual void closed() = 0;
  // Whether the client waits for an answer this socket has still to give (a recording it sends has its final
  // to come): a server that stops keeps such a connection until the answer has gone out, and closes the
  // others at once. Asked between the calls above, as they are.
  virtual bool owesAnswer() const { return false; }
};

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  virtual ServiceReply handle(const ServiceRequest& request) = 0;

  // A WebSocket opening request: either a socket, or (socket null) the reply that refuses the upgrade.
  struct SocketOpening {
    std::shared_ptr<ServiceSocket> socket;
    ServiceReply refusal;
  };
  virtual SocketOpening openSocket(const ServiceRequest& request) = 0;

  // The largest request body the route takes (for a WebSocket route: the largest message). Asked with the
  // request's head, before any of its body is read; a larger body is answered 413.
  virtual uint64_t maxBodyBytes(const std::string& method, const URL& url) const {
    (void)method;
    (void)url;
    return kDefaultMaxBodyBytes;
  }
  static constexpr uint64_t kDefaultMaxBodyBytes = 64ull * 1024 * 1024;
};

}  // namespace tavik::platform
