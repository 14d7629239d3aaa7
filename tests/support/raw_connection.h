// Test support: a plain TCP connection to a server on 127.0.0.1, for tests that speak HTTP by hand (a head
// that announces more than it sends, a client that never reads, an idle WebSocket). Every wait is bounded by
// `kRawGenerousMs`, so that a broken build fails instead of hanging.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tavik::testing {

inline constexpr int kRawGenerousMs = 20000;

class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  bool readable(int timeoutMs) {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1;
  }
  // Everything until the server closes (or the bound passes).
  std::string readToEnd() {
    std::string all;
    char buffer[4096];
    while (readable(kRawGenerousMs)) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      all.append(buffer, static_cast<size_t>(got));
    }
    return all;
  }
  // An answer's head: everything up to the blank line after it (what came by then when the server closes
  // first, or the bound passes).
  std::string readHead() {
    std::string head;
    char byte;
    while (head.find("\r\n\r\n") == std::string::npos && readable(kRawGenerousMs)) {
      if (::recv(fd_, &byte, 1, 0) != 1) break;
      head.push_back(byte);
    }
    return head;
  }
  void shrinkReceiveBuffer() {
    int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace tavik::testing
