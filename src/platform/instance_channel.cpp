#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/dispatch.h"

namespace tavik::platform {

namespace {

constexpr const char* kDomain = "TavikInstance";
constexpr const char* kIdentify = "identify";
constexpr size_t kMaxLine = 64 * 1024;

Error instanceError(int code, const std::string& what) {
  return Error{kDomain, code, what + ": " + std::strerror(code)};
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Expected<sockaddr_un> socketAddress() {
  const std::string path = instanceSocketPath().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return instanceError(ENAMETOOLONG, path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Waits for `events` on `fd` until the deadline; false on time-out or error.
bool waitFor(int fd, short events, double timeoutSeconds) {
  pollfd entry{fd, events, 0};
  int result;
  do {
    result = ::poll(&entry, 1, static_cast<int>(timeoutSeconds * 1000));
  } while (result < 0 && errno == EINTR);
  return result > 0;
}

bool writeAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::send(fd, data.data() + written, data.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// One line without its line feed; nullopt when the peer closes first, runs out of time or sends too much.
std::optional<std::string> readLine(int fd, double timeoutSeconds) {
  std::string line;
  char buffer[4096];
  while (line.size() <= kMaxLine) {
    if (!waitFor(fd, POLLIN, timeoutSeconds)) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<size_t>(n));
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

// Sends one request line to the listening instance and answers its reply line.
Expected<std::string> request(const std::string& line, double timeoutSeconds) {
  auto address = socketAddress();
  if (!address) return address.error();
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return instanceError(errno, "socket");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    // A missing socket and a socket nobody listens on mean the same: no instance runs.
    const int code = errno == ENOENT ? ECONNREFUSED : errno;
    return instanceError(code, "connect " + instanceSocketPath().string());
  }
  if (!writeAll(fd.get(), line + "\n")) return instanceError(EPIPE, "send");
  auto reply = readLine(fd.get(), timeoutSeconds);
  if (!reply) return instanceError(ETIMEDOUT, "no answer from the running instance");
  return *reply;
}

}  // namespace

Path instanceSocketPath() {
  const Path home = homeDirectory();
  Path path = home / "Library" / "Caches" / "com.dorvanthel.app" / "instance.sock";
  if (path.string().size() < sizeof(sockaddr_un{}.sun_path)) return path;
  char name[64];
  std::snprintf(name, sizeof name, "tavik-instance-%016zx.sock", std::hash<std::string>{}(home.string()));
  return std::filesystem::temp_directory_path() / name;
}

Expected<InstanceIdentity> identifyRunningInstance(double timeoutSeconds) {
  auto reply = request(kIdentify, timeoutSeconds);
  if (!reply) return reply.error();
  InstanceIdentity identity;
  if (std::sscanf(reply->c_str(), "%d %lf", &identity.pid, &identity.launchDate) != 2)
    return Error{kDomain, EPROTO, "the running instance answered \"" + *reply + "\""};
  return identity;
}

Expected<void> sendToRunningInstance(const std::string& message, double timeoutSeconds) {
  if (message.find('\n') != std::string::npos || message == kIdentify)
    return Error{kDomain, EINVAL, "not a message: " + message};
  auto reply = request(message, timeoutSeconds);
  if (!reply) return reply.error();
  if (*reply != "ok") return Error{kDomain, EPROTO, "the running instance answered \"" + *reply + "\""};
  return {};
}

struct InstanceListener::Impl {
  InstanceIdentity self;
  std::function<void(std::string)> onMessage;
  Path path;
  int fd = -1;
  int wake[2] = {-1, -1};
  std::thread thread;

  ~Impl() {
    for (int descriptor : {fd, wake[0], wake[1]})
      if (descriptor >= 0) ::close(descriptor);
  }

  void serve() {
    for (;;) {
      pollfd entries[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents != 0) return;
      Descriptor client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) continue;
      auto line = readLine(client.get(), 2);
      if (!line) continue;
      if (*line == kIdentify) {
        char reply[64];
        std::snprintf(reply, sizeof reply, "%d %.6f\n", self.pid, self.launchDate);
        writeAll(client.get(), reply);
        continue;
      }
      DispatchQueue::main().async([handler = onMessage, message = *line] {
        if (handler) handler(message);
      });
      writeAll(client.get(), "ok\n");
    }
  }
};

Expected<std::unique_ptr<InstanceListener>> InstanceListener::listen(
    InstanceIdentity self, std::function<void(std::string)> onMessage) {
  auto address = socketAddress();
  if (!address) return address.error();
  auto impl = std::make_unique<Impl>();
  impl->self = self;
  impl->onMessage = std::move(onMessage);
  impl->path = instanceSocketPath();
  (void)files::createDirectories(impl->path.parent_path());
  impl->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->fd < 0) return instanceError(errno, "socket");
  auto bindSocket = [&] {
    return ::bind(impl->fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  };
  if (!bindSocket()) {
    if (errno != EADDRINUSE) return instanceError(errno, "bind " + impl->path.string());
    // Someone answers there: another instance. Nobody: a socket a dead instance left behind.
    if (identifyRunningInstance(1)) return instanceError(EADDRINUSE, impl->path.string());
    ::unlink(impl->path.c_str());
    if (!bindSocket()) return instanceError(errno, "bind " + impl->path.string());
  }
  if (::listen(impl->fd, 8) != 0) return instanceError(errno, "listen");
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) return instanceError(errno, "pipe");
  std::unique_ptr<InstanceListener> listener(new InstanceListener(std::move(impl)));
  Impl* running = listener->impl_.get();
  running->thread = std::thread([running] { running->serve(); });
  return listener;
}

InstanceListener::InstanceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceListener::~InstanceListener() {
  if (impl_->thread.joinable()) {
    char byte = 0;
    (void)!::write(impl_->wake[1], &byte, 1);
    impl_->thread.join();
  }
  ::unlink(impl_->path.c_str());
}

}  // namespace tavik::platform
