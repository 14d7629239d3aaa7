#include "platform/line_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files_internal.h"
#include "platform/path_watch.h"

namespace tavik::platform::files {

using detail::filesError;
using detail::openKept;
using detail::writeAll;

namespace {

// Whether the byte before `offset` of the file behind `fd` is not a line feed: a line written at `offset`
// would run on from a cut one. One read of one byte.
bool cutLineBefore(int fd, uint64_t offset) {
  if (offset == 0) return false;
  char last = '\n';
  ssize_t read;
  do {
    read = ::pread(fd, &last, 1, static_cast<off_t>(offset - 1));
  } while (read < 0 && errno == EINTR);
  return read == 1 && last != '\n';
}

// `line`, with a line feed before it (in `joined`) when, written at `offset`, it would run on from a cut line.
std::string_view onALineOfItsOwn(int fd, uint64_t offset, std::string_view line, std::string& joined) {
  if (!cutLineBefore(fd, offset)) return line;
  joined.reserve(line.size() + 1);
  joined = '\n';
  joined += line;
  return joined;
}

void lockFile(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

}  // namespace

void LineFile::close() {
  if (fd_ >= 0) ::close(fd_);
  if (watch_ >= 0) ::close(watch_);
  fd_ = -1;
  watch_ = -1;
  watched_.clear();
  verified_ = false;
  created_ = false;
  end_.reset();
}

Expected<void> LineFile::open(const Path& path) {
  path_ = path;
  // Readable too: a line may read the byte before it.
  constexpr int kAccess = O_RDWR | O_APPEND;
  struct stat info {};
  bool created = false;
  bool folderMade = false;
  Expected<int> opened = filesError(ENOENT);
  // At most: the folder is missing, then another writer creates the file first, then it opens.
  for (int attempt = 0; attempt < 3; ++attempt) {
    opened = openKept(path, kAccess, rules_.soleName, info);
    if (opened || !isFileNotFound(opened.error())) break;
    // Created exclusively, so we know whether to set `mode` (open's mode is masked by the umask) and
    // whether a failed first write has to remove the file again.
    const int fd = ::open(path.c_str(), kAccess | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, rules_.mode);
    if (fd >= 0) {
      if (::fchmod(fd, rules_.mode & 07777) != 0 || ::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        (void)::unlink(path.c_str());
        return filesError(code);
      }
      opened = fd;
      created = true;
      break;
    }
    if (errno == EEXIST) continue;  // another writer created it meanwhile
    if (errno != ENOENT || folderMade) return filesError(errno);
    // The folder is missing (the first line, or removed since): made only then, which spares every line a
    // look-up of the folder.
    if (auto made = createDirectories(path.parent_path()); !made) return made.error();
    folderMade = true;
  }
  if (!opened) return opened.error();
  // A file left by an older version (or created under a looser umask) gets the line files' mode.
  if (!created && narrowMode_ && (info.st_mode & 07777) != (rules_.mode & 07777) &&
      ::fchmod(*opened, rules_.mode & 07777) != 0) {
    const int code = errno;
    ::close(*opened);
    return filesError(code);
  }
  fd_ = *opened;
  created_ = created;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  end_.reset();
  if (!oneShot_) watch();
  return {};
}

void LineFile::watch() {
  watched_.clear();
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0) return;  // the user's instances used up: the path is looked up for every line
  // Every folder on the path, each for its own moves and removal and for the entries of the name the path goes
  // on with: the path stops naming the file when any of them changes, the folder right above the file or one
  // further up (a person moving ~/Library/Logs aside), and a name replaced by a link is an entry too.
  constexpr uint32_t kFolderEvents =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
  bool watching = true;
  Path child = path_.filename();
  for (Path folder = path_.parent_path();; folder = folder.parent_path()) {
    const int watched = ::inotify_add_watch(watch_, folder.empty() ? "." : folder.c_str(), kFolderEvents);
    if (watched < 0) {
      watching = false;
      break;
    }
    watched_.emplace_back(watched, child.native());
    if (folder.empty() || folder == folder.parent_path()) break;
    child = folder.filename();
  }
  // The file by its descriptor, so it is the file held that is watched whatever its name is now.
  const std::string held = "/proc/self/fd/" + std::to_string(fd_);
  constexpr uint32_t kFileEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
  if (!watching || ::inotify_add_watch(watch_, held.c_str(), kFileEvents) < 0) {
    // Not every folder could be watched (the user's watches used up): the path is looked up for every line.
    ::close(watch_);
    watch_ = -1;
    watched_.clear();
  }
  // Whatever happened between the open and the watch is seen by the first line's look-up.
  verified_ = false;
}

bool LineFile::unchanged() {
  if (watch_ < 0) return false;
  int pending = 0;
  if (verified_ && ::ioctl(watch_, FIONREAD, &pending) == 0 && pending == 0) return true;
  // The events are read before the look-up, so one that comes after it is seen by the next line. Only those
  // that concern the path call for one: the folder of the plain log is the machine's temporary folder, where
  // other programs make and remove files all the time.
  bool concerned = !verified_ || pending <= 0;
  concerned |= readEventsConcerningPath(watch_, watched_);
  verified_ = true;
  return !concerned;
}

std::optional<uint64_t> LineFile::namedSize() {
  // What tells the file apart and its size only: asking for the times too would make the write after it stamp
  // the file with a fine-grained time, and so write its inode, on every line.
  constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_SIZE;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;
  uint64_t size = 0;
  mode_t mode = 0;
  if (struct statx info{}; ::statx(AT_FDCWD, path_.c_str(), AT_SYMLINK_NOFOLLOW, kWanted, &info) == 0 &&
                           (info.stx_mask & kWanted) == kWanted) {
    device = makedev(info.stx_dev_major, info.stx_dev_minor);
    inode = info.stx_ino;
    links = info.stx_nlink;
    size = info.stx_size;
    mode = info.stx_mode;
  } else if (struct stat held{}; ::lstat(path_.c_str(), &held) == 0) {  // a system without statx
    device = held.st_dev;
    inode = held.st_ino;
    links = held.st_nlink;
    size = static_cast<uint64_t>(held.st_size);
    mode = held.st_mode;
  } else {
    return std::nullopt;
  }
  if (!S_ISREG(mode) || device != device_ || inode != inode_ || (rules_.soleName && links != 1))
    return std::nullopt;
  // Opened up since (by hand, by another program): ours again before the line goes in.
  if (narrowMode_ && (mode & 07777) != (rules_.mode & 07777)) (void)::fchmod(fd_, rules_.mode & 07777);
  return size;
}

Expected<void> LineFile::append(const Path& path, std::string_view line, uint64_t rotationLimit) {
  if (fd_ >= 0 && path.native() != path_.native()) close();
  bool rotated = false;
  // A reopen happens at most after a rotation and after a move racing with it; the bound only guards against
  // a path that keeps being replaced under us.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (fd_ < 0) {
      if (auto opened = open(path); !opened) return opened;
    }
    if (rules_.fileLock) lockFile(fd_);
    std::optional<uint64_t> size;
    if (!unchanged()) {
      size = namedSize();
    } else if (rules_.fileLock) {
      // The path names the file held; its length under the lock is its end.
      if (const off_t end = ::lseek(fd_, 0, SEEK_END); end >= 0) size = static_cast<uint64_t>(end);
    } else {
      size = 0;  // not asked for without the lock: the line is checked where it lands
    }
    const bool rotate =
        size && rules_.rotate != nullptr && rotationLimit > 0 && *size > rotationLimit && !rotated;
    if (rotate) {
      // Ours to rotate (a failed move leaves it at the path, and the line goes to it all the same).
      rotated = true;
      rules_.rotate(path_, rotationLimit);
    }
    if (!size || rotate) {
      if (rules_.fileLock) (void)::flock(fd_, LOCK_UN);
      close();
      continue;
    }
    auto written = rules_.fileLock ? writeUnderLock(*size, line) : writeThenCheck(line);
    if (rules_.fileLock && fd_ >= 0) (void)::flock(fd_, LOCK_UN);
    return written;
  }
  return filesError(ESTALE);
}

Expected<void> LineFile::writeUnderLock(uint64_t size, std::string_view line) {
  // Every appender holds the lock from this question to its write, so none decides on a stale end. When the
  // file ends where our last line did, that line's line feed is its last byte: nothing to read.
  std::string joined;
  const std::string_view bytes =
      lineRule_ && !line.empty() && end_ != size ? onALineOfItsOwn(fd_, size, line, joined) : line;
  if (auto written = writeAll(fd_, bytes, faultable_); !written) {
    // Cut back to where the line began, so nothing of it is left for the next line to run on from; a file
    // that this line was to begin goes again.
    if (created_) {
      (void)::unlink(path_.c_str());
      close();
    } else {
      (void)::ftruncate(fd_, static_cast<off_t>(size));
      end_.reset();
    }
    return written;
  }
  created_ = false;
  end_ = size + bytes.size();
  return {};
}

Expected<void> LineFile::writeThenCheck(std::string_view line) {
  // One write of the whole line on the O_APPEND descriptor: the kernel positions and writes it as a unit.
  // A short write is not resumed (it failed for a reason: the disk is full).
  auto write = [&](std::string_view bytes) -> Expected<uint64_t> {
    ssize_t written;
    do {
      written = ::write(fd_, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) return filesError(errno);
    if (static_cast<size_t>(written) != bytes.size()) return filesError(EIO);
    // Where it ended: the offset an O_APPEND write leaves (the descriptor is this object's alone).
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0) return filesError(errno);
    return static_cast<uint64_t>(end);
  };
  // First the file's end: when it is not where our last line ended, another writer came between, and the
  // byte before the end tells whether its line was cut there (killed in the middle of it, a full disk): ours
  // then starts with a line feed. One lseek when nothing came between.
  std::string joined;
  std::string_view bytes = line;
  std::optional<uint64_t> looked;
  if (lineRule_ && !line.empty()) {
    if (const off_t at = ::lseek(fd_, 0, SEEK_END); at >= 0) looked = static_cast<uint64_t>(at);
    if (looked && end_ != looked) bytes = onALineOfItsOwn(fd_, *looked, line, joined);
  }
  auto end = write(bytes);
  if (!end) {
    end_.reset();
    return end.error();
  }
  created_ = false;
  const uint64_t start = *end - bytes.size();
  // Without the lock another writer may still have come between the look and the write: where the line did
  // not land at the end looked at, the byte before it tells whether that writer's line was cut there, which
  // ours now runs on from (unless a line feed went first anyway). Written again on a line of its own, which
  // reads (the first copy stays with the cut line, which readers skip). Only a writer killed in that moment
  // makes a second copy.
  if (lineRule_ && bytes.size() == line.size() && start != looked && end_ != start) {
    std::string again;
    if (const std::string_view alone = onALineOfItsOwn(fd_, start, line, again);
        alone.size() != line.size()) {
      end = write(alone);
      if (!end) {
        end_.reset();
        return end.error();
      }
    }
  }
  end_ = *end;
  return {};
}

Expected<void> append(const Path& path, std::string_view data, unsigned createMode) {
  LineFile file({.mode = createMode});
  file.oneShot_ = true;
  file.lineRule_ = false;
  file.narrowMode_ = false;
  file.faultable_ = true;
  return file.append(path, data);
}

Expected<void> appendLine(const Path& path, std::string_view line, unsigned mode) {
  LineFile file({.mode = mode});
  file.oneShot_ = true;
  file.faultable_ = true;
  return file.append(path, line);
}

}  // namespace tavik::platform::files
