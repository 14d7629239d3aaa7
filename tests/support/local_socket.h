// Test support: Unix-domain sockets by hand, for tests of the instances of a home: a client connected to a
// path (a slow one, say), the socket file a killed listener leaves behind (bound, nobody listening), and one
// of a stopped listener (connections queue, nothing answers) with its queue filled.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tavik::testing {

inline sockaddr_un localAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A connected descriptor, or -1.
inline int connectLocal(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = localAddress(path);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Binds `path` and closes the socket: the file stays, and a connection to it is refused.
inline bool leaveStaleSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = localAddress(path);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}

// Listens on `path` without ever accepting: the descriptor (close it to stop), or -1.
inline int listenSilently(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = localAddress(path);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(fd, 16) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Connects to `path` until its listener's queue takes no more (a listener that accepts nothing): the
// descriptors, to be closed by the caller; empty when the queue never filled.
inline std::vector<int> fillQueue(const std::string& path) {
  std::vector<int> queued;
  const sockaddr_un address = localAddress(path);
  for (int i = 0; i < 4096; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const bool full = errno == EAGAIN;
      ::close(fd);
      if (full) return queued;
      break;
    }
    queued.push_back(fd);
  }
  for (int fd : queued) ::close(fd);
  return {};
}

}  // namespace tavik::testing
