// The append side of the journals: one append-mode descriptor per journal, kept open between events.
//
// An event used to open the journal, look up its size by path, read its last byte and close it again, some
// thirteen system calls on the calling thread (often the main one) for every line. Now an append is: take
// the file lock, look up what the path names (and so the size of the file held), read the last byte, write
// the line, release the lock. The descriptor is given up and the path opened again when
// - the home (and with it the journal's path) changed,
// - the path no longer names the file held: it was removed, replaced (a test rewrote the journal whole),
//   renamed (a person moved it aside while the app ran) or rotated by another process (ours is the backup
//   now). Asked under the file lock before every line, so a line never goes to a file that is no longer the
//   journal, and a rotation (done under the same lock) never falls between the question and the write;
// - the file has grown past the rotation limit: this process rotates it.
// Every line is written with one write while the file lock is held, so lines of threads and of other
// processes never interleave. Every line starts on a line of its own: when the file does not end with a line
// feed (a writer killed in the middle of its line, a full disk), one is written before it, so the cut line
// stays on its own (the readers skip it) and never swallows the next. A short write is cut back, so an
// append is whole or not at all.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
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
// exactly kJournalMode (open's mode is masked by the umask). Readable too: an append reads the last byte.
platform::Expected<int> openJournal(const platform::Path& directory, const platform::Path& journal) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC;
  bool folderCreated = false;
  // At most: the folder is missing, then another writer creates the file first, then it opens.
  for (int attempt = 0; attempt < 3; ++attempt) {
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
    if (errno != ENOENT || folderCreated) return journalError(errno);
    // The log folder is missing (the first event, or removed since): create it and try again. Asking only
    // then spares every event a look-up of the folder.
    if (auto created = platform::files::createDirectories(directory); !created) return created.error();
    folderCreated = true;
  }
  return journalError(ENOENT);
}

struct OpenJournal {
  std::string home;  // the home the path was made for: the path is made again only when it changes
  platform::Path directory;
  platform::Path path;
  int fd = -1;
  dev_t device = 0;  // of the file `fd` holds, which the path has to name for a line to go to it
  ino_t inode = 0;

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The journals open in this process, with the lock that serialises their appends (the file lock keeps other
// processes apart; it is one per open file, so it cannot keep two threads of one process apart). Never
// destroyed: a thread may record an event while the process exits (a network completion), and the exit
// handlers must not free what it writes through.
struct OpenJournals {
  std::mutex mutex;
  std::map<std::string, OpenJournal, std::less<>> byName;
};
OpenJournals& openJournals() {
  static OpenJournals* const journals = new OpenJournals();  // NOLINT: never destroyed, see above
  return *journals;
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

// The length of the file (device, inode) when `path` names it; nullopt when it names another file or none.
// What tells files apart and the size only: asking for the times too would make the write after it stamp the
// file with a fine-grained time, and so write its inode, on every line.
std::optional<uint64_t> sizeWhenNamed(const platform::Path& path, dev_t device, ino_t inode) {
  constexpr unsigned kWanted = STATX_INO | STATX_SIZE;
  if (struct statx info{};
      ::statx(AT_FDCWD, path.c_str(), 0, kWanted, &info) == 0 && (info.stx_mask & kWanted) == kWanted) {
    if (makedev(info.stx_dev_major, info.stx_dev_minor) == device && info.stx_ino == inode)
      return info.stx_size;
    return std::nullopt;
  }
  struct stat atPath {};  // a system without statx
  if (::stat(path.c_str(), &atPath) == 0 && atPath.st_dev == device && atPath.st_ino == inode)
    return static_cast<uint64_t>(atPath.st_size);
  return std::nullopt;
}

// What one attempt on the held descriptor found.
enum class Attempt { written, reopen };

platform::Expected<Attempt> appendUnderLock(OpenJournal& open, uint64_t rotationLimit, bool& rotationTried,
                                            std::string_view line) {
  FileLock lock(open.fd);
  // Removed, replaced, renamed, or rotated by another process (which rotates under this lock): the path names
  // the journal now, not the file held. When it does name it, its size is the held file's.
  const std::optional<uint64_t> size = sizeWhenNamed(open.path, open.device, open.inode);
  if (!size) return Attempt::reopen;
  if (rotationLimit > 0 && *size > rotationLimit && !rotationTried) {
    // Ours to rotate (a failed move leaves it at the path, and the line goes to it all the same).
    rotationTried = true;
    rotateLogFileIfNeeded(open.path, rotationLimit);
    return Attempt::reopen;
  }
  std::string joined;
  if (platform::files::needsLineFeedBefore(open.fd, *size)) {
    joined.reserve(line.size() + 1);
    joined += '\n';
    joined += line;
    line = joined;
  }
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(open.fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int code = written < 0 ? errno : EIO;
      // Cut back to where the line began, so nothing of it is left for the next line to run on from.
      (void)::ftruncate(open.fd, static_cast<off_t>(*size));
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

  OpenJournals& journals = openJournals();
  std::lock_guard guard(journals.mutex);
  auto found = journals.byName.find(std::string_view(journalName));
  if (found == journals.byName.end()) found = journals.byName.emplace(journalName, OpenJournal{}).first;
  OpenJournal& open = found->second;
  if (open.path.empty() || open.home != home.native()) {  // the text, not component by component
    open.close();
    open.home = home.native();
    open.directory = logsDirectoryIn(home);
    open.path = open.directory / journalName;
  }
  bool rotationTried = false;
  // A reopen happens at most after a rotation and after a move racing with it; the bound only guards
  // against a path that keeps being replaced under us.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (open.fd < 0) {
      auto opened = openJournal(open.directory, open.path);
      if (!opened) return opened.error();
      struct stat held {};
      if (::fstat(*opened, &held) != 0) {
        const int code = errno;
        ::close(*opened);
        return journalError(code);
      }
      open.fd = *opened;
      open.device = held.st_dev;
      open.inode = held.st_ino;
    }
    auto appended = appendUnderLock(open, rotationLimit, rotationTried, line);
    if (!appended) return appended.error();
    if (*appended == Attempt::written) return open.path;
    open.close();
  }
  return journalError(ESTALE);
}

}  // namespace tavik
