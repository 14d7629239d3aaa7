// The append side of the journals: one append-mode descriptor per journal, kept open between events.
//
// An event used to open the journal, look up its size by path, read its last byte and close it again, some
// thirteen system calls on the calling thread (often the main one) for every line. Now an append is: take
// the file lock, read the descriptor's own attributes, write the line, release the lock. The descriptor is
// given up and the path opened again when
// - the home (and with it the journal's path) changed,
// - the file it names was removed or replaced (no link left: the user deleted the log folder, a test rewrote
//   the journal whole),
// - the file has grown past the rotation limit: either this process rotates it (the path still names it) or
//   another process already did (the path names a newer file, ours is the backup now). A rotated file keeps
//   its size, so its size is all a writer needs to notice the rotation.
// Every line is written with one write while the file lock is held, so lines of threads and of other
// processes never interleave, and a rotation (done under the same lock) never falls between a writer's size
// test and its write. A short write is cut back, so an append is whole or not at all and every line begins
// on a line of its own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "base/json.h"
#include "core/journal.h"
#include "core/log.h"

namespace tavik {
namespace {

// The journals hold what the user dictated (whole, for the primary account): readable by the user only.
constexpr unsigned kJournalMode = 0600;

platform::Error journalError(int code) {
  return platform::posixError(platform::kFilesErrorDomain, code);
}

// Opens `journal` for appending, creating it (and its folder) when missing. A file this call creates gets
// exactly kJournalMode (open's mode is masked by the umask).
platform::Expected<int> openJournal(const platform::Path& directory, const platform::Path& journal) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(journal.c_str(), kFlags);
    if (fd >= 0) return fd;
    if (errno != ENOENT) return journalError(errno);
    fd = ::open(journal.c_str(), kFlags | O_CREAT | O_EXCL, kJournalMode);
    if (fd >= 0) {
      if (::fchmod(fd, kJournalMode) != 0) {
        const int code = errno;
        ::close(fd);
        (void)::unlink(journal.c_str());
        return journalError(code);
      }
      return fd;
    }
    if (errno == EEXIST) continue;  // another writer created it meanwhile
    if (errno != ENOENT || attempt > 0) return journalError(errno);
    // The log folder is missing (the first event, or removed since): create it and try again. Asking only
    // then spares every event a look-up of the folder.
    if (auto created = platform::files::createDirectories(directory); !created) return created.error();
  }
  return journalError(ENOENT);
}

struct OpenJournal {
  std::string home;  // the home the path was made for: the path is made again only when it changes
  platform::Path directory;
  platform::Path path;
  int fd = -1;

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Appends of this process are serialised by this lock (the file lock keeps other processes apart; it is one
// per open file, so it cannot keep two threads of one process apart).
std::mutex appendMutex;
std::map<std::string, OpenJournal, std::less<>>& openJournals() {
  static std::map<std::string, OpenJournal, std::less<>> journals;
  return journals;
}

class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { (void)::flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

bool namesSameFile(const platform::Path& path, const struct stat& held) {
  struct stat atPath {};
  return ::stat(path.c_str(), &atPath) == 0 && atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino;
}

// What one attempt on the held descriptor found.
enum class Attempt { written, reopen };

platform::Expected<Attempt> appendUnderLock(OpenJournal& open, uint64_t rotationLimit, bool& rotationTried,
                                            std::string_view line) {
  FileLock lock(open.fd);
  // The size and the link count only: asking for the times too would make the write after it stamp the file
  // with a fine-grained time, and so write its inode, on every line.
  uint64_t size = 0;
  uint64_t links = 0;
  if (struct statx info{}; ::statx(open.fd, "", AT_EMPTY_PATH, STATX_SIZE | STATX_NLINK, &info) == 0 &&
                           (info.stx_mask & (STATX_SIZE | STATX_NLINK)) == (STATX_SIZE | STATX_NLINK)) {
    size = info.stx_size;
    links = info.stx_nlink;
  } else if (struct stat held{}; ::fstat(open.fd, &held) == 0) {  // a system without statx
    size = static_cast<uint64_t>(held.st_size);
    links = held.st_nlink;
  } else {
    return journalError(errno);
  }
  if (links == 0) return Attempt::reopen;  // removed or replaced since it was opened
  if (rotationLimit > 0 && size > rotationLimit && !rotationTried) {
    rotationTried = true;
    // Still at the path: ours to rotate (a failed move leaves it there, and the line goes to it all the
    // same). Elsewhere: another process rotated it, and the path names the new journal.
    struct stat held {};
    if (::fstat(open.fd, &held) == 0 && namesSameFile(open.path, held))
      rotateLogFileIfNeeded(open.path, rotationLimit);
    return Attempt::reopen;
  }
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(open.fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int code = written < 0 ? errno : EIO;
      // Cut back to where the line began, so the next line starts on a line of its own.
      (void)::ftruncate(open.fd, static_cast<off_t>(size));
      return journalError(code);
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return Attempt::written;
}

}  // namespace

platform::Expected<platform::Path> appendJournalRecord(const char* journalName, uint64_t rotationLimit,
                                                       const AnyValue::Map& record) {
  return appendJournalText(journalName, rotationLimit, anyValueMapToJSONText(record));
}

platform::Expected<platform::Path> appendJournalText(const char* journalName, uint64_t rotationLimit,
                                                     std::string line) {
  line += '\n';
  const platform::Path home = platform::homeDirectory();

  std::lock_guard guard(appendMutex);
  auto& journals = openJournals();
  auto found = journals.find(std::string_view(journalName));
  if (found == journals.end()) found = journals.emplace(journalName, OpenJournal{}).first;
  OpenJournal& open = found->second;
  if (open.path.empty() || open.home != home.native()) {  // the text, not component by component
    open.close();
    open.home = home.native();
    open.directory = logsDirectoryIn(home);
    open.path = open.directory / journalName;
  }
  bool rotationTried = false;
  // A reopen happens at most after a rotation and after a removal racing with it; the bound only guards
  // against a path that keeps being replaced under us.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (open.fd < 0) {
      auto opened = openJournal(open.directory, open.path);
      if (!opened) return opened.error();
      open.fd = *opened;
    }
    auto appended = appendUnderLock(open, rotationLimit, rotationTried, line);
    if (!appended) return appended.error();
    if (*appended == Attempt::written) return open.path;
    open.close();
  }
  return journalError(ESTALE);
}

}  // namespace tavik
