#include "platform/standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavik::platform {
namespace {

// Room for a burst (a page of warnings at once) while the relay waits on a slow terminal: 1 MiB is the most
// an unprivileged process may give a pipe (/proc/sys/fs/pipe-max-size); a smaller one is kept if refused.
constexpr int kRelayPipeBytes = 1 << 20;
// How long the end waits for an output that takes nothing: a reader silent for that long has stopped
// reading, and the process does not stay for it.
constexpr auto kDrainWait = std::chrono::seconds(2);

// One output behind fds 1 and/or 2, and the thread that hands the relay's pipe on to it.
struct Relay {
  int original = -1;  // the output as the process got it (close-on-exec, above 2)
  int readEnd = -1;
  std::vector<int> fds;  // 1, 2 or both

  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;   // a chunk is out of the pipe but not yet handed on
  bool ended = false;  // every write end is closed and everything was handed on
  unsigned long long handedOn = 0;

  void run() {
    std::vector<char> chunk(64 * 1024);
    bool gone = false;  // the output failed (its reader went): what comes is read and dropped
    for (;;) {
      pollfd ready{readEnd, POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0 && errno == EINTR) continue;
      // Marked before the read, so that `drained` never sees an empty pipe while a chunk is in our hands.
      {
        std::lock_guard lock(mutex);
        busy = true;
      }
      ssize_t got;
      do got = ::read(readEnd, chunk.data(), chunk.size());
      while (got < 0 && errno == EINTR);
      for (ssize_t at = 0; !gone && at < got;) {
        const ssize_t put = ::write(original, chunk.data() + at, static_cast<size_t>(got - at));
        if (put > 0)
          at += put;
        else if (put < 0 && errno != EINTR)
          gone = true;
      }
      std::lock_guard lock(mutex);
      busy = false;
      if (got > 0) handedOn += static_cast<unsigned long long>(got);
      if (got <= 0) ended = true;
      changed.notify_all();
      if (ended) return;
    }
  }

  // Nothing waits in the pipe or in our hands. Under `mutex`.
  bool drained() const {
    int waiting = 0;
    return ended || (!busy && ::ioctl(readEnd, FIONREAD, &waiting) == 0 && waiting == 0);
  }
};

std::mutex installMutex;
// Made before `finishStandardOutput` is registered with atexit, so it outlives that call; the threads hold
// their relays themselves (they run until the process ends).
std::vector<std::shared_ptr<Relay>>& relays() {
  static std::vector<std::shared_ptr<Relay>> installed;
  return installed;
}

// Writes to `fd` can wait on a reader: a pipe, a socket or a terminal.
bool canBlock(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || (S_ISCHR(status.st_mode) && ::isatty(fd));
}

bool sameOutput(int a, int b) {
  struct stat first {
  }, second{};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::shared_ptr<Relay> relayFor(std::vector<int> fds) {
  auto relay = std::make_shared<Relay>();
  relay->fds = std::move(fds);
  int ends[2];
  relay->original = ::fcntl(relay->fds.front(), F_DUPFD_CLOEXEC, 3);
  if (relay->original < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
    if (relay->original >= 0) ::close(relay->original);
    return nullptr;
  }
  relay->readEnd = ends[0];
  (void)::fcntl(ends[1], F_SETPIPE_SZ, kRelayPipeBytes);
  ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  for (int fd : relay->fds) ::dup2(ends[1], fd);
  ::close(ends[1]);
  // The thread takes no signal: a process that waits for its stop signals with sigwait (the stand-in) blocks
  // them only after this, and one delivered here would take their default action.
  sigset_t all, was;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &was);
  std::thread([relay] { relay->run(); }).detach();
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return relay;
}

}  // namespace

void openStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open, so the lowest free number is `fd` itself.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Without /dev/null (a bare chroot) the root folder, opened for reading, is a descriptor no data comes
    // from and none can be written to.
    if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void relayStandardOutput() {
  std::lock_guard lock(installMutex);
  static bool installed = false;
  if (std::exchange(installed, true)) return;
  auto& running = relays();
  // A terminal gets stdout line by line, as stdio gives it a terminal: behind the relay it sees a pipe.
  if (::isatty(1)) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool out = canBlock(1), err = canBlock(2);
  std::vector<std::vector<int>> groups;
  if (out && err && sameOutput(1, 2)) {
    groups.push_back({1, 2});
  } else {
    if (out) groups.push_back({1});
    if (err) groups.push_back({2});
  }
  for (auto& fds : groups)
    if (auto relay = relayFor(std::move(fds))) running.push_back(std::move(relay));
  std::atexit(finishStandardOutput);
}

void finishStandardOutput() {
  finishStandardOutputWithin(std::numeric_limits<double>::infinity());
}

void finishStandardOutputWithin(double seconds) {
  std::fflush(stdout);
  std::fflush(stderr);
  const bool bounded = std::isfinite(seconds);
  std::unique_lock installLock(installMutex, std::defer_lock);
  // A bounded end (the quit's watchdog) never waits behind another thread's drain, which may be held by a
  // slow reader for as long as it keeps taking bytes: that thread hands the output on, this one ends.
  if (!bounded) {
    installLock.lock();
  } else if (!installLock.try_lock()) {
    return;
  }
  const auto deadline = bounded ? std::chrono::steady_clock::now() +
                                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(seconds))
                                : std::chrono::steady_clock::time_point::max();
  for (const auto& relay : relays()) {
    // Our write ends go, so the relay reads to the end once no child holds one.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int fd : relay->fds)
      if (null >= 0) ::dup2(null, fd);
    if (null >= 0) ::close(null);
    std::unique_lock lock(relay->mutex);
    for (;;) {
      const unsigned long long before = relay->handedOn;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      const auto wait = std::min<std::chrono::steady_clock::duration>(kDrainWait, deadline - now);
      if (relay->changed.wait_for(lock, wait, [&] { return relay->drained(); })) break;
      if (relay->handedOn == before) break;  // the output took nothing meanwhile
    }
  }
  relays().clear();
}

}  // namespace tavik::platform
