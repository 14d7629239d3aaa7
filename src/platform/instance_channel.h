// The application's instances on one home, as another process reaches them: what a Mac's launch services
// and Apple events do between a running application and a second launch, a Dock click or a URL opened in
// the browser. The first instance on a home listens on a Unix-domain socket inside it
// ("Library/Caches/com.dorvanthel.app/instance.sock", or one under the temporary folder named after the
// home's hash when that path is too long for a socket); a later process asks it who it is, or hands it one
// message (a line of text, say "open-url tavik://auth?..." or "reopen").
//
// Each connection carries one request line and one answer line: "identify" is answered with the pid and
// launch date, anything else with "ok" once it has been queued for the main queue. A socket left behind by
// an instance that died is taken over by the next listener.
//
// Errors: domain "TavikInstance"; code ECONNREFUSED when no instance listens, EADDRINUSE when another one
// already does. Thread: any; the listener's handler runs on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/files.h"

namespace tavik::platform {

struct InstanceIdentity {
  int32_t pid = 0;
  double launchDate = 0;  // seconds since 1970
};

// Where the instances of the current home meet.
Path instanceSocketPath();

// The instance listening on the current home, asked within `timeoutSeconds`.
Expected<InstanceIdentity> identifyRunningInstance(double timeoutSeconds = 2);
// Hands one line (no line feed in it) to the instance listening on the current home.
Expected<void> sendToRunningInstance(const std::string& message, double timeoutSeconds = 2);

class InstanceListener {
 public:
  // Listens for the current home as `self`; `onMessage` gets each message on the main queue.
  static Expected<std::unique_ptr<InstanceListener>> listen(InstanceIdentity self,
                                                            std::function<void(std::string)> onMessage);
  // Stops listening and removes the socket.
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  struct Impl;

 private:
  explicit InstanceListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik::platform
