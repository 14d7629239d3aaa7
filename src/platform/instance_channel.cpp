#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch.h"
#include "platform/path_watch.h"

namespace tavik::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kDomain = "TavikInstance";
constexpr const char* kIdentify = "identify";
constexpr size_t kMaxLine = 64 * 1024;
// How long the listener gives one connection for its request and answer, all told.
constexpr double kConnectionSeconds = 2;
// Connections served at once; more wait in the backlog until one ends.
constexpr size_t kMaxConnections = 32;
// How often the listener looks whether its socket is still there when its path cannot be watched.
constexpr double kSocketCheckSeconds = 0.5;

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
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The home as every spelling of it names it ("H", "H/", "x/../H", a link to H): where its instance listens
// follows from this alone, so two starts that name one home alike in no way still meet.
Path canonicalHome() {
  const Path home = homeDirectory();
  std::error_code code;
  Path canonical = std::filesystem::weakly_canonical(home, code);
  if (code) canonical = home.lexically_normal();
  if (canonical.has_relative_path() && !canonical.has_filename()) canonical = canonical.parent_path();
  return canonical;
}

// Of `home` as `canonicalHome` gives it.
Path instanceFolder(const Path& home) {
  return home / "Library" / "Caches" / "com.dorvanthel.app";
}

// Makes `folder` (when missing) and checks that no other user can create, enter or replace anything in it.
Expected<void> ensurePrivateFolder(const Path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) {
    (void)::chmod(folder.c_str(), 0700);  // whatever the umask
  } else if (errno != EEXIST) {
    return instanceError(errno, "mkdir " + folder.string());
  }
  if (auto checked = files::checkPrivateDirectory(folder); !checked)
    return Error{kDomain, EACCES,
                 checked.error().message + " (the instance socket of a home with a long path goes there)"};
  return {};
}

// A folder for the sockets of homes whose own path is too long.
Expected<Path> privateRuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    if (files::checkPrivateDirectory(runtime)) return Path(runtime);
  std::error_code code;
  Path base = std::filesystem::temp_directory_path(code);
  if (code) base = "/tmp";
  const Path folder = base / ("tavik-" + std::to_string(::geteuid()));
  if (auto made = ensurePrivateFolder(folder); !made) return made.error();
  return folder;
}

// FNV-1a: the same name in every build.
uint64_t hashOf(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

Expected<sockaddr_un> socketAddress(const Path& file) {
  const std::string path = file.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return instanceError(ENAMETOOLONG, path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The other end of a connected socket is a process of this user.
Expected<void> checkPeerIsThisUser(int fd, const Path& path) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return instanceError(errno, "SO_PEERCRED " + path.string());
  if (peer.uid != ::geteuid())
    return Error{kDomain, EPERM,
                 "the other end of " + path.string() + " is another user's (uid " + std::to_string(peer.uid) +
                     "): nothing is said to it"};
  return {};
}

double secondsUntil(SteadyClock::time_point deadline) {
  return std::chrono::duration<double>(deadline - SteadyClock::now()).count();
}

SteadyClock::time_point deadlineIn(double seconds) {
  return SteadyClock::now() +
         std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

// Waits for `events` on `fd` until the deadline; false on time-out or error.
bool waitFor(int fd, short events, SteadyClock::time_point deadline) {
  pollfd entry{fd, events, 0};
  int result;
  do {
    const double left = std::max(0.0, secondsUntil(deadline));
    result = ::poll(&entry, 1, static_cast<int>(std::ceil(left * 1000)));
  } while (result < 0 && errno == EINTR);
  return result > 0;
}

// Sends all of `data` on a non-blocking socket before the deadline.
bool writeAll(int fd, const std::string& data, SteadyClock::time_point deadline) {
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::send(fd, data.data() + written, data.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, deadline)) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// One line without its line feed; nullopt when the peer closes first, runs out of time or sends too much.
std::optional<std::string> readLine(int fd, SteadyClock::time_point deadline) {
  std::string line;
  char buffer[4096];
  while (line.size() <= kMaxLine) {
    if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<size_t>(n));
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

// Sends one request line to the listening instance and answers its reply line, all within `timeoutSeconds`.
Expected<std::string> request(const std::string& line, double timeoutSeconds) {
  const auto deadline = deadlineIn(timeoutSeconds);
  auto path = instanceSocketPath();
  if (!path) return path.error();
  auto address = socketAddress(*path);
  if (!address) return address.error();
  // Non-blocking: the queue of a listener that accepts nothing (stopped, say) fills with the connections of
  // the starts waiting for it, and a blocking connect would then wait as long as it stays stopped.
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return instanceError(errno, "socket");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    // A missing socket and a socket nobody listens on mean the same: no instance runs. A full queue
    // (EAGAIN) is a listener that does not accept: as silent as one that does not answer.
    const int code = errno == ENOENT ? ECONNREFUSED : errno == EAGAIN ? ETIMEDOUT : errno;
    return instanceError(code, "connect " + path->string());
  }
  if (auto peer = checkPeerIsThisUser(fd.get(), *path); !peer) return peer.error();
  if (!writeAll(fd.get(), line + "\n", deadline)) return instanceError(ETIMEDOUT, "send");
  auto reply = readLine(fd.get(), deadline);
  if (!reply) return instanceError(ETIMEDOUT, "no answer from the running instance");
  return *reply;
}

// A socket listening at `path`. The caller holds the home's lock: a socket already at the path is one an
// instance that died left behind, and any other file there (not a folder) has taken the instance's name.
struct BoundSocket {
  int fd = -1;
  dev_t device = 0;  // the socket file made, told from one that takes its path later
  ino_t inode = 0;
};

Expected<BoundSocket> bindListeningSocket(const Path& path, bool privateFolder) {
  auto address = socketAddress(path);
  if (!address) return address.error();
  if (privateFolder) {
    if (auto made = ensurePrivateFolder(path.parent_path()); !made) return made.error();
  } else {
    (void)files::createDirectories(path.parent_path());
  }
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return instanceError(errno, "socket");
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return instanceError(errno, "bind " + path.string());
  // The socket is made as the umask allows (all of 0777 under umask 000): a file of the home is its user's
  // alone. Its folder is the user's alone and a peer of another user is refused, so the moment before this
  // lets no one in.
  (void)::chmod(path.c_str(), files::kKeptFileMode);
  if (::stat(path.c_str(), &info) != 0) return instanceError(errno, "stat " + path.string());
  if (::listen(fd.get(), 16) != 0) return instanceError(errno, "listen");
  return BoundSocket{fd.release(), info.st_dev, info.st_ino};
}

}  // namespace

Expected<Path> instanceSocketPath() {
  const Path home = canonicalHome();
  Path path = instanceFolder(home) / "instance.sock";
  if (path.string().size() < sizeof(sockaddr_un{}.sun_path)) return path;
  auto folder = privateRuntimeFolder();
  if (!folder) return folder.error();
  char name[64];
  std::snprintf(name, sizeof name, "tavik-instance-%016llx.sock",
                static_cast<unsigned long long>(hashOf(home.string())));
  return *folder / name;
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
  // The listener drops a longer line unanswered: it is refused here, at once, instead.
  if (message.size() > kMaxLine)
    return Error{kDomain, EINVAL,
                 "a message of " + std::to_string(message.size()) + " bytes is longer than the " +
                     std::to_string(kMaxLine) + " an instance takes"};
  auto reply = request(message, timeoutSeconds);
  if (!reply) return reply.error();
  if (*reply != "ok") return Error{kDomain, EPROTO, "the running instance answered \"" + *reply + "\""};
  return {};
}

Expected<std::unique_ptr<InstanceLock>> InstanceLock::acquire() {
  // The home folder itself, not a file in it: a clean-up that removes files and folders inside the home
  // cannot take the lock away from the running instance.
  const Path home = homeDirectory();
  Descriptor fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return instanceError(errno, "open " + home.string());
  int locked;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK)
      return instanceError(EADDRINUSE, "another instance holds the home " + home.string());
    return instanceError(errno, "flock " + home.string());
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd.release()));
}

Expected<InstanceElection> electInstance(const std::optional<std::string>& message, double waitSeconds,
                                         const std::function<void(const Error&)>& onWaiting) {
  const auto deadline = deadlineIn(waitSeconds);
  bool waiting = false;
  for (;;) {
    // The last round comes after the wait: a holder gone by then still leaves the home to this start.
    const bool last = secondsUntil(deadline) <= 0;
    auto lock = InstanceLock::acquire();
    if (!lock && lock.error().code != EADDRINUSE) return lock.error();
    // Whoever answers on the home's socket is its instance, also when this start got the lock: the lock is
    // on the folder now at the home's path, and an instance whose home folder was removed and made again
    // (it puts its socket back), or one of an older build, which locked a file in the caches, holds none
    // on it. Each question gets what is left of the wait, at most the 2 s the listener gives a connection.
    const double ask = std::clamp(secondsUntil(deadline), 0.1, kConnectionSeconds);
    Error silence;
    if (message) {
      auto sent = sendToRunningInstance(*message, ask);
      if (sent) return InstanceElection{};
      silence = sent.error();
    } else {
      auto identity = identifyRunningInstance(ask);
      if (identity) return InstanceElection{nullptr, *identity};
      silence = identity.error();
    }
    if (lock) return InstanceElection{std::move(*lock), std::nullopt};
    if (silence.code == EPERM || silence.code == EACCES || silence.code == EINVAL) return silence;
    if (last)
      return Error{
          kDomain, ETIMEDOUT,
          "the instance holding " + homeDirectory().string() + " does not answer: " + silence.message};
    if (!waiting && onWaiting) onWaiting(silence);
    waiting = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

InstanceLock::~InstanceLock() {
  ::close(fd_);
}

struct InstanceListener::Impl {
  // One client's request and the answer to it.
  struct Connection {
    int fd = -1;
    std::string input;
    std::string output;
    size_t sent = 0;
    SteadyClock::time_point deadline;
  };

  InstanceIdentity self;
  std::function<void(std::string)> onMessage;
  Path path;
  bool privateFolder = false;  // the socket lives in the private runtime folder, not in the home
  BoundSocket socket;
  // What the socket's path names: the socket is looked at when that changes, not at intervals.
  PathWatch watch;
  int wake[2] = {-1, -1};
  std::thread thread;

  ~Impl() {
    for (int descriptor : {socket.fd, wake[0], wake[1]})
      if (descriptor >= 0) ::close(descriptor);
  }

  std::string answer(const std::string& line) {
    if (line == kIdentify) {
      char reply[64];
      std::snprintf(reply, sizeof reply, "%d %.6f\n", self.pid, self.launchDate);
      return reply;
    }
    DispatchQueue::main().async([handler = onMessage, message = line] {
      if (handler) handler(message);
    });
    return "ok\n";
  }

  // Reads or writes what `revents` allows; false once the connection is done with.
  bool advance(Connection& connection, short revents) {
    if (connection.output.empty()) {
      if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
      char buffer[4096];
      const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) return errno == EINTR || errno == EAGAIN;
      if (n == 0) return false;
      connection.input.append(buffer, static_cast<size_t>(n));
      const size_t end = connection.input.find('\n');
      if (end == std::string::npos) return connection.input.size() <= kMaxLine;
      connection.output = answer(connection.input.substr(0, end));
      return true;
    }
    if ((revents & (POLLHUP | POLLERR)) != 0) return false;
    if ((revents & POLLOUT) == 0) return true;
    const ssize_t n = ::send(connection.fd, connection.output.data() + connection.sent,
                             connection.output.size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    connection.sent += static_cast<size_t>(n);
    return connection.sent < connection.output.size();
  }

  void accept(std::vector<Connection>& connections) {
    Descriptor client(::accept4(socket.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (client.get() < 0 || !checkPeerIsThisUser(client.get(), path)) return;
    connections.push_back({client.release(), {}, {}, 0, deadlineIn(kConnectionSeconds)});
  }

  // A clean-up that removed the socket (or its folder), or a file put in its place, would leave this
  // instance unreachable: every later start would wait for it in vain. The socket is made again; another
  // socket at its path (someone listening there) is left alone. Called when the watch on the path saw it
  // change (or, without a watch, every `kSocketCheckSeconds`).
  void keepSocketInPlace() {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
      if (S_ISSOCK(info.st_mode) || S_ISDIR(info.st_mode)) return;
    } else if (errno != ENOENT) {
      return;
    }
    auto bound = bindListeningSocket(path, privateFolder);
    if (!bound) return;
    ::close(socket.fd);
    socket = *bound;
  }

  static int millisecondsUntil(SteadyClock::time_point deadline) {
    return static_cast<int>(std::ceil(std::max(0.0, secondsUntil(deadline)) * 1000));
  }

  // Looks at the socket's path, then watches it: what happens after the watch began wakes the listener. The
  // look first makes the folders again (a watch needs them); what happened between the two is seen by a
  // look after the watch. False when the path cannot be watched or holds no socket (the folders could not
  // be made): it is looked at again every `kSocketCheckSeconds`.
  bool watchSocketInPlace() {
    keepSocketInPlace();
    if (!watch.watch(path)) return false;
    keepSocketInPlace();
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
  }

  void serve() {
    constexpr size_t kFirstConnection = 3;
    std::vector<Connection> connections;
    std::vector<pollfd> entries;
    bool watching = watchSocketInPlace();
    auto nextCheck = deadlineIn(kSocketCheckSeconds);
    for (;;) {
      entries.assign({{wake[0], POLLIN, 0}, {socket.fd, 0, 0}, {watch.descriptor(), POLLIN, 0}});
      if (connections.size() < kMaxConnections) entries[1].events = POLLIN;
      // Idle, a listener with a watch sleeps until a start connects or the path changes.
      int timeout = watching ? -1 : millisecondsUntil(nextCheck);
      for (const Connection& connection : connections) {
        entries.push_back(
            {connection.fd, static_cast<short>(connection.output.empty() ? POLLIN : POLLOUT), 0});
        const int left = millisecondsUntil(connection.deadline);
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }
      if (::poll(entries.data(), entries.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (entries[0].revents != 0) break;
      const size_t polled = connections.size();
      for (size_t i = 0; i < polled; ++i) {
        Connection& connection = connections[i];
        if (!advance(connection, entries[i + kFirstConnection].revents) ||
            SteadyClock::now() >= connection.deadline) {
          ::close(connection.fd);
          connection.fd = -1;
        }
      }
      std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
      if ((entries[1].revents & POLLIN) != 0) accept(connections);
      if (entries[2].revents != 0 && watch.concerned()) {
        watching = watchSocketInPlace();
        nextCheck = deadlineIn(kSocketCheckSeconds);
      } else if (!watching && SteadyClock::now() >= nextCheck) {
        watching = watchSocketInPlace();
        nextCheck = deadlineIn(kSocketCheckSeconds);
      }
    }
    for (const Connection& connection : connections) ::close(connection.fd);
  }
};

Expected<std::unique_ptr<InstanceListener>> InstanceListener::listen(
    const InstanceLock&, InstanceIdentity self, std::function<void(std::string)> onMessage) {
  auto path = instanceSocketPath();
  if (!path) return path.error();
  auto impl = std::make_unique<Impl>();
  impl->self = self;
  impl->onMessage = std::move(onMessage);
  impl->path = *path;
  impl->privateFolder = path->parent_path() != instanceFolder(canonicalHome());
  auto bound = bindListeningSocket(impl->path, impl->privateFolder);
  if (!bound) return bound.error();
  impl->socket = *bound;
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) return instanceError(errno, "pipe");
  std::unique_ptr<InstanceListener> listener(new InstanceListener(std::move(impl)));
  Impl* running = listener->impl_.get();
  running->thread = std::thread([running] {
    // Named, so a figure per thread (bench/app_idle_bench.cpp, top) tells it from the main thread.
    (void)::pthread_setname_np(::pthread_self(), "tavik-instance");
    running->serve();
  });
  return listener;
}

InstanceListener::InstanceListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceListener::~InstanceListener() {
  if (impl_->thread.joinable()) {
    char byte = 0;
    (void)!::write(impl_->wake[1], &byte, 1);
    impl_->thread.join();
  }
  struct stat info {};
  if (::lstat(impl_->path.c_str(), &info) == 0 && info.st_dev == impl_->socket.device &&
      info.st_ino == impl_->socket.inode)
    ::unlink(impl_->path.c_str());
}

}  // namespace tavik::platform
