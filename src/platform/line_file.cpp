#include "platform/line_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files_internal.h"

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

void lockFile(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

}  // namespace

void LineFile::close() {
  if (fd_ >= 0) ::close(fd_);
  if (folder_ >= 0) ::close(folder_);
  fd_ = -1;
  folder_ = -1;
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
  const Path folder = path.parent_path();
  folder_ = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    const int code = errno;
    ::close(*opened);
    return filesError(code);
  }
  name_ = path.filename().string();
  // A file left by an older version (or created under a looser umask) gets the line files' mode.
  if (!created && narrowMode_ && (info.st_mode & 07777) != (rules_.mode & 07777) &&
      ::fchmod(*opened, rules_.mode & 07777) != 0) {
    const int code = errno;
    ::close(*opened);
    ::close(folder_);
    folder_ = -1;
    return filesError(code);
  }
  fd_ = *opened;
  created_ = created;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  end_.reset();
  return {};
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
  if (struct statx info{}; ::statx(folder_, name_.c_str(), AT_SYMLINK_NOFOLLOW, kWanted, &info) == 0 &&
                           (info.stx_mask & kWanted) == kWanted) {
    device = makedev(info.stx_dev_major, info.stx_dev_minor);
    inode = info.stx_ino;
    links = info.stx_nlink;
    size = info.stx_size;
    mode = info.stx_mode;
  } else if (struct stat held{}; ::fstatat(folder_, name_.c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0) {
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
    const std::optional<uint64_t> size = namedSize();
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
  std::string_view bytes = line;
  if (lineRule_ && !line.empty() && end_ != size && cutLineBefore(fd_, size)) {
    joined.reserve(line.size() + 1);
    joined += '\n';
    joined += line;
    bytes = joined;
  }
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
  auto end = write(line);
  if (!end) {
    end_.reset();
    return end.error();
  }
  created_ = false;
  const uint64_t start = *end - line.size();
  // Right after our last line, nothing came between; otherwise the byte before ours tells whether another
  // writer's line was cut there (killed in the middle of it), which ours now runs on from: written again on
  // a line of its own, which reads (the first copy stays with the cut line, which readers skip).
  if (lineRule_ && end_ != start && cutLineBefore(fd_, start)) {
    std::string again;
    again.reserve(line.size() + 1);
    again += '\n';
    again += line;
    end = write(again);
    if (!end) {
      end_.reset();
      return end.error();
    }
  }
  end_ = *end;
  return {};
}

Expected<void> append(const Path& path, std::string_view data, unsigned createMode) {
  LineFile file({.mode = createMode});
  file.lineRule_ = false;
  file.narrowMode_ = false;
  file.faultable_ = true;
  return file.append(path, data);
}

Expected<void> appendLine(const Path& path, std::string_view line, unsigned mode) {
  LineFile file({.mode = mode});
  file.faultable_ = true;
  return file.append(path, line);
}

}  // namespace tavik::platform::files
