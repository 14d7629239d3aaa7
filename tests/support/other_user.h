// Test support: another local user on a Unix-domain socket, for tests of what a process of one user may say
// to or hear from another's. The test process (root here) forks a child that becomes uid/gid 65534 and
// either listens on a socket path first, answering as an instance would ("identify" with "1 1", anything
// else with "ok"), or connects to one and sends a request. What the child receives comes back to the test.
//
// The child makes only system calls (the test process has threads). A test without root skips: check
// `available()` first. The child ends at the latest when the object is destroyed (or after `lifetime`).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "support/local_socket.h"

namespace tavik::testing {

class OtherUser {
 public:
  static constexpr uid_t kUid = 65534;
  static bool available() { return ::geteuid() == 0; }

  // Listens on `path` (bound by the other user before anyone else); true once it listens.
  bool listen(const std::string& path, int lifetimeSeconds = 20) {
    return start([&](int report) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = localAddress(path);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(fd, 16) != 0)
        ::_exit(1);
      (void)!::write(ready_[1], "L", 1);
      for (time_t end = ::time(nullptr) + lifetimeSeconds; ::time(nullptr) < end;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) continue;
        char buffer[4096];
        ssize_t n;
        while ((n = waitRead(client, buffer, sizeof buffer, 2000)) > 0) {
          (void)!::write(report, buffer, static_cast<size_t>(n));
          if (std::memchr(buffer, '\n', static_cast<size_t>(n)) == nullptr) continue;
          const char* answer = std::strncmp(buffer, "identify", 8) == 0 ? "1 1\n" : "ok\n";
          (void)!::send(client, answer, std::strlen(answer), MSG_NOSIGNAL);
          break;
        }
        ::close(client);
      }
      ::_exit(0);
    });
  }

  // Connects to `path`, sends `line` and reports the answer (nothing when the listener closes without one).
  bool ask(const std::string& path, const std::string& line) {
    return start([&](int report) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = localAddress(path);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        (void)!::write(report, "connect failed", 14);
        ::_exit(1);
      }
      (void)!::write(ready_[1], "C", 1);
      (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      char buffer[4096];
      for (ssize_t n; (n = waitRead(fd, buffer, sizeof buffer, 3000)) > 0;)
        (void)!::write(report, buffer, static_cast<size_t>(n));
      ::_exit(0);
    });
  }

  // Everything the child received so far (for `ask`, after it ended: the whole answer).
  std::string received(bool waitForEnd = false) {
    if (waitForEnd) reap(false);
    std::string all;
    char buffer[4096];
    for (ssize_t n; report_[0] >= 0 && (n = ::read(report_[0], buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<size_t>(n));
    return all;
  }

  ~OtherUser() {
    reap(true);
    for (int fd : {report_[0], report_[1], ready_[0], ready_[1]})
      if (fd >= 0) ::close(fd);
  }

 private:
  template <typename Body>
  bool start(Body body) {
    if (::pipe2(report_, O_CLOEXEC) != 0 || ::pipe2(ready_, O_CLOEXEC) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUid) != 0 || ::setuid(kUid) != 0) ::_exit(1);
      body(report_[1]);
      ::_exit(0);
    }
    ::close(report_[1]);
    ::close(ready_[1]);
    report_[1] = ready_[1] = -1;
    ::fcntl(report_[0], F_SETFL, O_NONBLOCK);
    char byte = 0;
    return waitRead(ready_[0], &byte, 1, 5000) == 1;
  }

  void reap(bool kill) {
    if (pid_ <= 0) return;
    if (kill) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  static ssize_t waitRead(int fd, char* buffer, size_t size, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, milliseconds) <= 0) return -1;
    return ::read(fd, buffer, size);
  }

  pid_t pid_ = -1;
  int report_[2] = {-1, -1};
  int ready_[2] = {-1, -1};
};

}  // namespace tavik::testing
