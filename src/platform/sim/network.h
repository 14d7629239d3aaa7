// The simulated Mac's network: URL loading served in-process by a service handler, in virtual time.
//
// While a service is installed, every task of platform::URLSession that is resumed goes to it instead of to a
// socket, whatever host it names (without one, tasks go to real sockets, as a test that wants loopback asks):
// the request is handed to `ServiceHandler::handle` (or `openSocket` for a WebSocket task) after the network
// latency, and the reply is played back as a server would send it, with its delays, parts and drops, against
// the Mac's clock (sim::VirtualTime). The client-side rules hold as on real sockets: the plain-http rule, the
// inactivity and resource time-outs, cancel, one completion per task. So do the service's limits, as the
// loopback server applies them (`ServiceLimits`, platform/net/service_limits.h): a head over its limit is
// answered 431, a body over its route's limit 413, a connection beyond the maximum 503, and a WebSocket
// message over the route's limit ends the connection.
//
// Faults of the network itself: a latency per direction, and an offline machine (every new task fails with
// `URLError::notConnectedToInternet`). Faults of the service (a slow route, an error status, an answer cut in
// the middle) are the service's to describe in its replies.
//
// Everything that crossed the network is recorded in order with virtual timestamps, so a test can assert that
// a call never touched the network or what exactly it sent.
//
// Thread: any (one lock); the exchanges run on the sim's own serial queue "sim.network". Part of the
// simulated Mac (sim::Mac::network()); the system's code never includes this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/service_handler.h"
#include "platform/sim/virtual_time.h"

namespace tavik::platform::net_detail {
class Backend;
}

namespace tavik::sim {

struct NetworkExchange {
  enum class Kind { data, stream, download, webSocket };
  uint64_t taskIdentifier = 0;
  Kind kind = Kind::data;
  platform::ServiceRequest request;  // as the service received it
  std::optional<int> statusCode;     // of the reply (101 for an accepted WebSocket); nullopt when none came
  std::optional<platform::Error> error;  // how the task ended on the client's side, when it failed
  double startTime = 0;                  // virtual seconds when the task was resumed
  double endTime = -1;                   // when the client's task completed; -1 while it runs
  // WebSocket messages in order, each marked with its direction.
  struct Frame {
    bool fromClient = true;
    platform::WebSocketMessage message;
    double time = 0;
  };
  std::vector<Frame> frames;
  std::optional<int> clientCloseCode;  // the code of the client's closing handshake
};

class Network {
 public:
  explicit Network(std::shared_ptr<const VirtualTime> clock);
  // Running exchanges are dropped without completing.
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Routes every task to `service` from now on (replacing an earlier one).
  void install(std::shared_ptr<platform::ServiceHandler> service);
  // Tasks resumed from now on go to real sockets.
  void uninstall();
  bool isInstalled() const;

  // One-way latency in seconds: the request reaches the service this long after the task is resumed, and
  // every reply head, part and frame reaches the client this long after the service sent it. Default 0.
  void setLatency(double seconds);
  // Tasks resumed while offline fail with `URLError::notConnectedToInternet`, with or without a service (no
  // real socket is opened either); tasks already running go on.
  void setOffline(bool offline);

  // The service's process is told to end, or ends (the stand-in with the session that ran it): every task
  // resumed from now on fails to connect (`URLError::cannotConnectToHost`), as a listener that has closed
  // refuses it, until a service is installed again. `Ending::finishing`: what it runs goes on as the stand-in
  // finishes it when told to end (`LoopbackServer::drain`): an answer to its end, a WebSocket until it owes
  // nothing (`ServiceSocket::owesAnswer`), then closed. `Ending::cut`: every exchange is cut now, as the
  // connections of a process that was killed, or whose time to finish ran out, are
  // (`URLError::networkConnectionLost`).
  enum class Ending { finishing, cut };
  void endService(Ending how);

  std::vector<NetworkExchange> exchanges() const;
  // Forgets what was recorded so far (a test that runs several cases on one machine); running exchanges
  // record nothing more.
  void clearExchanges();
  // The exchanges whose request path equals `path`.
  std::vector<NetworkExchange> exchanges(const std::string& path) const;

  // The platform's side: the transport URL loading starts every task on.
  std::shared_ptr<platform::net_detail::Backend> transport() const { return transport_; }

  struct State;

 private:
  const std::shared_ptr<State> state_;
  const std::shared_ptr<platform::net_detail::Backend> transport_;
};

}  // namespace tavik::sim
