// Test support: a small service handler for the transport tests, served in-process (sim) or on loopback.
//
// HTTP routes (any method):
//   /echo                 200, JSON {"method", "path", "query", "headers": {lower-case name: value}, "body"}
//   /status/<code>        that status, body "status <code>"
//   /parts?n=N&delay=S    streamed: N parts "part<i>\n", each S seconds after the previous
//   /slow?delay=S         "slow" after S seconds
//   /drop-head            the connection closes before any answer
//   /drop-body            200 announcing 10 bytes, 5 sent, then the connection closes
//   /bytes?n=N            N bytes of a repeating pattern
//   /endless?piece=N&delay=S&announce=L
//                         200 without end: N bytes of the pattern (16384 by default) again and again, each S
//                         seconds after the previous; with `announce` the head says L bytes, else it is chunked
// WebSocket /ws: says "hello" when opened, echoes every message with its type, answers the text
// "close:<code>" by closing with that code, "drop" by cutting the connection and "big:<n>" with a text of n
// bytes. Any other WebSocket path is
// refused with 403.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/net/service_handler.h"

namespace tavik::testing {

class EchoService : public platform::ServiceHandler {
 public:
  platform::ServiceReply handle(const platform::ServiceRequest& request) override;
  SocketOpening openSocket(const platform::ServiceRequest& request) override;

  // What the sockets saw, for assertions.
  std::vector<platform::WebSocketMessage> socketMessages() const;
  int socketsClosed() const;

 private:
  friend class EchoSocket;
  mutable std::mutex mutex_;
  std::vector<platform::WebSocketMessage> messages_;
  int closed_ = 0;
};

// The pattern of /bytes: byte i is 'a' + i % 26.
std::string patternBytes(size_t count);

}  // namespace tavik::testing
