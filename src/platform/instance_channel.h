// The application's instances on one home, as another process reaches them: what a Mac's launch services
// and Apple events do between a running application and a second launch, a Dock click or a URL opened in
// the browser.
//
// The instance of a home is the process that holds the home's lock: an flock on the home folder itself,
// which the system releases with the process, however it ends. Of two starts at the same moment exactly one
// gets it, and no file inside the home takes part: a clean-up that removes caches (the instance's folder in
// "Library/Caches", or all of that) elects no second instance; one that wins the lock still ends when an
// instance answers on the home's socket. The holder listens on a Unix-domain socket
// ("Library/Caches/com.dorvanthel.app/instance.sock" of the home's canonical path, so that every spelling of
// the home meets there, or, when that path is too long for a socket, one named after the hash of that path
// in a folder only this user can enter: $XDG_RUNTIME_DIR, else "<temporary folder>/tavik-<uid>", checked to
// be a folder of this user with mode 0700, refused otherwise) and puts the socket back within a second when
// something removes it or its folder or puts a file in its place; a later process asks it who it is, or
// hands it one message (a line of text, say "open-url tavik://auth?..." or "reopen"). Both sides check that
// the other end is a process of this user before they say anything: a line (a sign-in token, say) never
// reaches another user.
//
// Each connection carries one request line and one answer line: "identify" is answered with the pid and
// launch date, anything else with "ok" once it has been queued for the main queue. Connections are served
// side by side, each given 2 s in all, so a slow or stuck one holds up no other.
//
// Errors: domain "TavikInstance"; code ECONNREFUSED when no instance listens, EADDRINUSE when another
// process holds the home, ETIMEDOUT when it does not answer in time, EPERM when the socket's listener is
// another user's, EACCES when the socket's folder is not private. Thread: any; the listener's handler runs
// on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/files.h"

namespace tavik::platform {

struct InstanceIdentity {
  int32_t pid = 0;
  double launchDate = 0;  // seconds since 1970
};

// Where the instances of the current home meet.
Expected<Path> instanceSocketPath();

// The instance listening on the current home, asked within `timeoutSeconds`.
Expected<InstanceIdentity> identifyRunningInstance(double timeoutSeconds = 2);
// Hands one line (no line feed in it, at most 64 KiB; EINVAL otherwise) to the instance listening on the
// current home.
Expected<void> sendToRunningInstance(const std::string& message, double timeoutSeconds = 2);

// Makes this process the instance of the current home for as long as it lives. The descriptor is not
// inherited by child processes (update scripts, encoders), so the lock goes with this process alone.
class InstanceLock {
 public:
  // EADDRINUSE while another process (or another lock of this one) holds the current home.
  static Expected<std::unique_ptr<InstanceLock>> acquire();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// How a start on the current home came out of the election.
struct InstanceElection {
  // Set: this process won, it is the home's instance. Empty: another process is, and answered.
  std::unique_ptr<InstanceLock> lock;
  std::optional<InstanceIdentity> running;  // who answered, when no message was handed over
};

// Makes this process the instance of the current home, or finds the one that is: the instance listening on
// the home's socket is asked who it is, or handed `message` (a message it took is this start's errand done),
// also when this process gets the lock (a home folder made again under its running instance, or an older
// build's instance, leaves the lock free); only a start that gets the lock and finds none answering wins.
// A holder that does not answer (not listening yet, stopped, ending) is asked again, and the lock tried
// again in between, so a start whose holder dies while it waits becomes the instance itself. `onWaiting` is
// told once, at the first silence. After `waitSeconds` of silence (each question, its connection included,
// bounded by what is left of the wait): ETIMEDOUT; a listener of another user (EPERM), a socket folder that
// is not private (EACCES) or a message no instance takes (EINVAL: a line feed in it, or longer than 64 KiB)
// ends the election at once.
Expected<InstanceElection> electInstance(const std::optional<std::string>& message, double waitSeconds,
                                         const std::function<void(const Error&)>& onWaiting = nullptr);

class InstanceListener {
 public:
  // Listens for the current home as `self`; `onMessage` gets each message on the main queue. Holding the
  // home's lock, it replaces whatever socket an instance that died left behind, and makes its socket again
  // when it is removed. Outlived by `lock`.
  static Expected<std::unique_ptr<InstanceListener>> listen(const InstanceLock& lock, InstanceIdentity self,
                                                            std::function<void(std::string)> onMessage);
  // Stops listening and removes the socket, unless another file has taken its path meanwhile.
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  struct Impl;

 private:
  explicit InstanceListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik::platform
