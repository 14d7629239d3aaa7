#include "core/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "platform/dispatch.h"
#include "platform/log_sink.h"

namespace tavik {
namespace {

// The state below is never destroyed: a thread may log while the process exits (a network completion), and
// the exit handlers must not free what it writes through.
std::mutex pathMutex;
platform::Path& pathOverride() {
  static platform::Path* const path = new platform::Path();  // NOLINT: never destroyed, see above
  return *path;
}
// Counts the changes of the override, so a line asks for the path (a copy under the lock) only after one.
std::atomic<uint64_t> pathGeneration{0};

// Opens the plain log for appending. The log lives in the world-writable temporary directory, so the open
// must not follow a symbolic link planted at the path (it would redirect our lines into any file we may
// write), must not block on a FIFO planted there, must not write into a file another user owns (they could
// read every line) nor through a second hard link to some other file. The file is for our user only (0600,
// set on every open): the lines carry what the user dictated. Readable too: a line reads the last byte.
int openPlainLog(const platform::Path& path) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      // The mode given to open is masked by the umask; set it exactly.
      (void)::fchmod(fd, 0600);
      return fd;
    }
    if (errno == EEXIST) fd = ::open(path.c_str(), kFlags);  // another writer created it meanwhile
  }
  if (fd < 0) return -1;
  struct stat info {};
  // A second hard link means the path is another name of some file (one we may write, planted by another
  // user in the shared folder): writing through it would put our lines there.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink > 1) {
    ::close(fd);
    return -1;
  }
  // A log left by an older version (or created under a looser umask) becomes ours only.
  if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The message as it may stand in the log: well-formed UTF-8, each ill-formed sequence as U+FFFD. Raw bytes
// (a cut multi-byte character, another encoding's text) would make the whole file undecodable to readers that
// expect UTF-8.
void appendPlainLogText(std::string& line, std::string_view message) {
  if (text::isValidUTF8(message)) {
    line += message;
  } else {
    line += text::sanitizeUTF8(message);
  }
}

// The plain log's descriptor, kept open between lines: about 140 places write a line for each decision, and
// opening, checking and closing the file for every one of them was most of a line's cost. One look at the
// path (not following a link) under the file's lock before each line tells whether it still names the file
// we hold, alone, and how long it is: when it was removed, renamed, replaced, turned into a link or given a
// second name since, the descriptor is given up and the path opened (and checked) afresh.
struct KeptPlainLog {
  platform::Path path;
  uint64_t generation = 0;  // of the path override `path` was read at
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;

  // The descriptor for the current path, opened when none is held (or the path was overridden since).
  int descriptor() {
    const uint64_t current = pathGeneration.load(std::memory_order_acquire);
    if (fd >= 0 && current != generation) close();
    if (fd < 0) {
      generation = current;
      path = plainLogPath();
      fd = openPlainLog(path);
      struct stat info {};
      if (fd >= 0 && ::fstat(fd, &info) != 0) close();
      device = info.st_dev;
      inode = info.st_ino;
    }
    return fd;
  }

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The length of the file held when the path still names it alone; nullopt when not.
  std::optional<uint64_t> namedSize() const {
    // What tells the file apart and its size only: asking for its times too would make the next write stamp
    // it with a fine-grained time, and so write its inode, on every line.
    constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_NLINK | STATX_SIZE;
    if (struct statx info{}; ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kWanted, &info) == 0 &&
                             (info.stx_mask & kWanted) == kWanted) {
      if (S_ISREG(info.stx_mode) && makedev(info.stx_dev_major, info.stx_dev_minor) == device &&
          info.stx_ino == inode && info.stx_nlink == 1)
        return info.stx_size;
      return std::nullopt;
    }
    struct stat info {};  // a system without statx
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == device &&
        info.st_ino == inode && info.st_nlink == 1)
      return static_cast<uint64_t>(info.st_size);
    return std::nullopt;
  }
};

std::mutex keptLogMutex;
KeptPlainLog& keptPlainLog() {
  static KeptPlainLog* const log = new KeptPlainLog();  // NOLINT: never destroyed, see `pathOverride`
  return *log;
}

// The platform layer's lines go to this log too, in every program that links it.
[[maybe_unused]] const bool platformLinesLogged = (platform::setLogSink(&debugLog), true);

}  // namespace

platform::Path plainLogPath() {
  std::lock_guard lock(pathMutex);
  return pathOverride().empty() ? platform::Path(kPlainLogPath) : pathOverride();
}

void setPlainLogPathForTesting(const platform::Path& path) {
  std::lock_guard lock(pathMutex);
  pathOverride() = path;
  pathGeneration.fetch_add(1, std::memory_order_release);
}

std::string plainLogDateText(double secondsSince1970) {
  return utcSecondText(secondsSince1970, "%04d-%02d-%02d %02d:%02d:%02d +0000", "1970-01-01 00:00:00 +0000");
}

std::string utcSecondText(double secondsSince1970, const char* format, const char* fallback) {
  const double whole = std::isfinite(secondsSince1970) ? std::floor(secondsSince1970) : 0.0;
  const std::time_t seconds = static_cast<std::time_t>(whole);
  struct Kept {
    const char* format = nullptr;
    std::time_t seconds = 0;
    std::string text;
  };
  thread_local std::array<Kept, 2> kept;  // the plain log's and the journals' forms
  thread_local size_t nextSlot = 0;
  for (const Kept& entry : kept) {
    if (entry.format == format && entry.seconds == seconds) return entry.text;
  }
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return fallback;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  auto slot =
      std::find_if(kept.begin(), kept.end(), [&](const Kept& entry) { return entry.format == format; });
  if (slot == kept.end()) {
    slot = kept.begin() + static_cast<std::ptrdiff_t>(nextSlot);
    nextSlot = (nextSlot + 1) % kept.size();
  }
  *slot = Kept{format, seconds, buffer};
  return slot->text;
}

void debugLog(std::string_view message) {
  std::string line = plainLogDateText(platform::Clock::now());
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  appendPlainLogText(line, message);
  line += '\n';

  std::lock_guard lock(keptLogMutex);
  KeptPlainLog& log = keptPlainLog();
  // Under the file's lock, so writers of other processes take turns: when the log does not end with a line
  // feed (a writer killed in the middle of its line, a full disk, a truncation), one goes before the line, so
  // it starts on a line of its own instead of running on from the cut one. One write of the whole line on an
  // O_APPEND descriptor; a short write is not resumed (it failed for a reason: the disk is full). A second
  // attempt only follows a path that no longer named the file held.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = log.descriptor();
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const std::optional<uint64_t> size = log.namedSize();
    if (!size) {
      (void)::flock(fd, LOCK_UN);
      log.close();
      continue;
    }
    if (platform::files::needsLineFeedBefore(fd, *size)) line.insert(0, 1, '\n');
    ssize_t written;
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    (void)::flock(fd, LOCK_UN);
    return;
  }
}

void rotateLogFileIfNeeded(const platform::Path& file, uint64_t maxBytes) {
  if (maxBytes == 0) return;
  auto size = platform::files::size(file);
  if (!size) return;
  if (*size <= maxBytes) return;

  platform::Path backup = file.parent_path() / (file.filename().string() + ".1");
  (void)platform::files::remove(backup);
  if (auto moved = platform::files::move(file, backup, /*replace=*/true); !moved) {
    debugLog("log rotation failed " + file.string() + " " + moved.error().message);
    return;
  }
  debugLog("rotated log " + file.string() + " bytes=" + std::to_string(*size) + " backup=" + backup.string());
}

}  // namespace tavik
