// Test support for the files the app keeps: every descriptor of the process in use for one scope, a path
// made into something other than a regular file, and a body run in a child process that must not wait on it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tavik::testing {

// Uses up every descriptor the process may open, as a process that leaks them or serves many connections
// does: the soft limit is lowered to 512 (as the reports saw it) and what is left of it is opened. `release`
// (or the end of the scope) closes them and restores the limit. Only for tests whose threads are all the
// test's own (virtual time): a real thread would fail its opens meanwhile.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    struct rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
    lowered_ = true;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorsUsedUp() { release(); }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

  // Whether the next open fails: the state the test means to be in.
  bool active() const {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == EMFILE;
  }

  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    if (lowered_) (void)::setrlimit(RLIMIT_NOFILE, &saved_);
    lowered_ = false;
  }

 private:
  struct rlimit saved_ {};
  bool lowered_ = false;
  std::vector<int> held_;
};

// What a kept file's path can hold instead of a regular file of ours: another user's file is a regular file
// holding the content, owned by kAnotherUser (made only where the tests run as root, which may give files
// away).
enum class OtherKind { fifo, folder, linkElsewhere, anotherUsersFile };
inline constexpr uid_t kAnotherUser = 4242;

inline void PrintTo(OtherKind kind, std::ostream* out) {
  *out << (kind == OtherKind::fifo            ? "fifo"
           : kind == OtherKind::folder        ? "folder"
           : kind == OtherKind::linkElsewhere ? "linkElsewhere"
                                              : "anotherUsersFile");
}

inline std::vector<OtherKind> allOtherKinds() {
  std::vector<OtherKind> kinds = {OtherKind::fifo, OtherKind::folder, OtherKind::linkElsewhere};
  if (::geteuid() == 0) kinds.push_back(OtherKind::anotherUsersFile);
  return kinds;
}

// Makes `path` (its folder made) hold `kind`; a link points at `elsewhere`, a regular file holding `content`.
inline bool makeOtherKind(const platform::Path& path, OtherKind kind, const platform::Path& elsewhere,
                          const std::string& content = "{}") {
  if (!platform::files::createDirectories(path.parent_path())) return false;
  (void)platform::files::remove(path);
  switch (kind) {
    case OtherKind::fifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case OtherKind::folder:
      return platform::files::createDirectories(path).hasValue();
    case OtherKind::linkElsewhere:
      return platform::files::atomicReplace(elsewhere, content, 0600) &&
             ::symlink(elsewhere.c_str(), path.c_str()) == 0;
    case OtherKind::anotherUsersFile:
      return platform::files::atomicReplace(path, content, 0644) &&
             ::chown(path.c_str(), kAnotherUser, kAnotherUser) == 0;
  }
  return false;
}

// Whether `path` still holds `kind` (and a link still points at `elsewhere`).
inline bool stillOtherKind(const platform::Path& path, OtherKind kind, const platform::Path& elsewhere) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  switch (kind) {
    case OtherKind::fifo:
      return S_ISFIFO(info.st_mode);
    case OtherKind::folder:
      return S_ISDIR(info.st_mode);
    case OtherKind::linkElsewhere:
      return S_ISLNK(info.st_mode) && platform::Path(std::filesystem::read_symlink(path)) == elsewhere;
    case OtherKind::anotherUsersFile:
      return S_ISREG(info.st_mode) && info.st_uid == kAnotherUser;
  }
  return false;
}

// Every write that would make a file longer fails while it lives, as on a disk with no room left: the
// process's file-size limit is lowered to 0 (a write then fails with EFBIG; SIGXFSZ, which would end the
// process, is ignored meanwhile). Process-wide, like `DescriptorsUsedUp`: only for a scope in which every
// thread that writes is the test's own.
class DiskFull {
 public:
  DiskFull() {
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    struct rlimit lowered = saved_;
    lowered.rlim_cur = 0;
    lowered_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~DiskFull() {
    if (lowered_) (void)::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previousHandler_);
  }
  DiskFull(const DiskFull&) = delete;
  DiskFull& operator=(const DiskFull&) = delete;

  bool active() const { return lowered_; }

 private:
  struct rlimit saved_ {};
  bool lowered_ = false;
  sighandler_t previousHandler_ = SIG_DFL;
};

// Runs `body` in a child process and says whether it finished (exit status 0). A body that waits on a FIFO
// would never finish: the child is ended after `seconds` (a bound, not a measurement), so the test fails
// instead of hanging.
inline bool finishesInAChild(const std::function<void()>& body, unsigned seconds = 60) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(seconds);
    body();
    ::_exit(0);
  }
  if (pid < 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tavik::testing
