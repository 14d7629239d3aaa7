#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

namespace tavik::platform {
namespace {

std::mutex homeMutex;
std::optional<Path> homeOverride;

Error filesError(int code) {
  return posixError(kFilesErrorDomain, code);
}
Error filesError(const std::error_code& code) {
  return filesError(code.value() != 0 ? code.value() : EIO);
}

// Remaining byte budget of the write-fault hook. Negative: no fault armed. Atomic so that tests can arm it
// while other threads write (the budget is shared by all of them, as a full disk would be).
std::atomic<int64_t> writeFaultBudget{-1};

// Takes up to `wanted` bytes from the fault budget; returns how many may be written.
size_t grantWriteBytes(size_t wanted) {
  int64_t budget = writeFaultBudget.load();
  while (budget >= 0) {
    const int64_t granted = std::min<int64_t>(budget, static_cast<int64_t>(wanted));
    if (writeFaultBudget.compare_exchange_weak(budget, budget - granted)) return static_cast<size_t>(granted);
  }
  return wanted;
}

// Writes all of `data`, retrying short writes and interrupted calls. Honours the write-fault hook, which
// fails with EIO like a disk that went away mid-write.
Expected<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const size_t allowed = grantWriteBytes(data.size());
    if (allowed == 0) return filesError(EIO);
    const ssize_t written = ::write(fd, data.data(), allowed);
    if (written < 0) {
      if (errno == EINTR) continue;
      return filesError(errno);
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result: on some file systems a failed close is the first sign of a lost write.
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }
  void reset() { (void)close(); }

 private:
  int fd_;
};

Expected<struct stat> statPath(const Path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return filesError(errno);
  return info;
}

int64_t modifiedMsOf(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// Flushes a folder's entry table so a rename inside it survives a crash. Best effort: some file systems
// refuse.
void syncDirectory(const Path& folder) {
  FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

}  // namespace

Path homeDirectory() {
  {
    std::lock_guard lock(homeMutex);
    if (homeOverride) return *homeOverride;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return Path(home);
  // No $HOME (a daemon or a stripped environment): fall back to the password database.
  struct passwd entry {};
  struct passwd* result = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr) {
    return Path(result->pw_dir);
  }
  return Path("/");
}

void setHomeDirectory(const Path& path) {
  std::lock_guard lock(homeMutex);
  if (path.empty()) {
    homeOverride.reset();
  } else {
    homeOverride = path;
  }
}

bool isFileNotFound(const Error& error) {
  return error.domain == kFilesErrorDomain && error.code == ENOENT;
}

namespace files {

bool exists(const Path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool isDirectory(const Path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Expected<void> createDirectories(const Path& path) {
  std::error_code code;
  std::filesystem::create_directories(path, code);
  if (code) return filesError(code);
  if (!isDirectory(path)) return filesError(ENOTDIR);
  return {};
}

Expected<std::string> readAll(const Path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return filesError(errno);
  std::string content;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode))
    content.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return filesError(errno);
    }
    if (count == 0) break;
    content.append(buffer, static_cast<size_t>(count));
  }
  return content;
}

Expected<void> append(const Path& path, std::string_view data, unsigned createMode) {
  // Create exclusively first so we know whether to apply `createMode` exactly (open's mode is masked by
  // umask).
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, createMode & 07777);
  const bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return filesError(errno);
  FileDescriptor file(fd);
  if (created && ::fchmod(fd, createMode & 07777) != 0) return filesError(errno);
  if (auto written = writeAll(fd, data); !written) return written;
  if (file.close() != 0) return filesError(errno);
  return {};
}

Expected<void> atomicReplace(const Path& path, std::string_view data, unsigned mode) {
  const Path folder = path.parent_path();
  std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) return filesError(errno);
  const Path temporary(pattern);
  auto fail = [&](int code) -> Expected<void> {
    fd.reset();
    (void)::unlink(temporary.c_str());
    return filesError(code);
  };
  // mkostemp creates 0600; the caller's mode is applied exactly, independent of umask.
  if (::fchmod(fd.get(), mode & 07777) != 0) return fail(errno);
  if (auto written = writeAll(fd.get(), data); !written) return fail(written.error().code);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  syncDirectory(folder);
  return {};
}

Expected<uint64_t> size(const Path& path) {
  auto info = statPath(path);
  if (!info) return info.error();
  return static_cast<uint64_t>(info->st_size);
}

Expected<int64_t> modificationTimeMs(const Path& path) {
  auto info = statPath(path);
  if (!info) return info.error();
  return modifiedMsOf(*info);
}

Expected<void> move(const Path& from, const Path& to, bool replace) {
  if (!files::exists(from)) return filesError(ENOENT);
  int result = replace ? ::rename(from.c_str(), to.c_str())
                       : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && !replace && errno == EINVAL) {
    // The file system cannot rename without replacing: check first (racy, but the best it offers).
    if (files::exists(to)) return filesError(EEXIST);
    result = ::rename(from.c_str(), to.c_str());
  }
  if (result == 0) return {};
  if (errno != EXDEV) return filesError(errno);
  // Another volume: copy, then remove the source, as a move across volumes does on the platform.
  if (replace && files::exists(to)) {
    if (auto removed = files::remove(to); !removed) return removed;
  }
  if (auto copied = files::copy(from, to); !copied) return copied;
  return files::remove(from);
}

Expected<void> copy(const Path& from, const Path& to) {
  if (!files::exists(from)) return filesError(ENOENT);
  if (files::exists(to)) return filesError(EEXIST);
  std::error_code code;
  std::filesystem::copy(
      from, to, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
      code);
  if (code) return filesError(code);
  return {};
}

Expected<void> remove(const Path& path) {
  if (!files::exists(path)) return filesError(ENOENT);
  std::error_code code;
  std::filesystem::remove_all(path, code);
  if (code) return filesError(code);
  return {};
}

Expected<void> setPermissions(const Path& path, unsigned mode) {
  if (::chmod(path.c_str(), mode & 07777) != 0) return filesError(errno);
  return {};
}

Expected<unsigned> permissions(const Path& path) {
  auto info = statPath(path);
  if (!info) return info.error();
  return static_cast<unsigned>(info->st_mode & 07777);
}

Expected<std::vector<Entry>> list(const Path& folder, bool recursive) {
  auto info = statPath(folder);
  if (!info) return info.error();
  if (!S_ISDIR(info->st_mode)) return filesError(ENOTDIR);

  std::vector<Entry> entries;
  auto add = [&](const std::filesystem::directory_entry& item) {
    Entry entry;
    entry.path = item.path();
    struct stat itemInfo {};
    // Follow symbolic links for what they point at; a dangling link is listed as itself.
    if (::stat(item.path().c_str(), &itemInfo) != 0 && ::lstat(item.path().c_str(), &itemInfo) != 0) return;
    entry.isDirectory = S_ISDIR(itemInfo.st_mode);
    entry.size = entry.isDirectory ? 0 : static_cast<uint64_t>(itemInfo.st_size);
    entry.modifiedMs = modifiedMsOf(itemInfo);
    entries.push_back(std::move(entry));
  };
  std::error_code code;
  if (recursive) {
    // Links to folders are listed but not descended into, so a link cycle cannot loop.
    std::filesystem::recursive_directory_iterator it(folder, code), end;
    for (; !code && it != end; it.increment(code)) add(*it);
  } else {
    std::filesystem::directory_iterator it(folder, code), end;
    for (; !code && it != end; it.increment(code)) add(*it);
  }
  if (code) return filesError(code);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

Expected<FileReader> FileReader::open(const Path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return filesError(errno);
  return FileReader(fd);
}

FileReader::FileReader(FileReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<uint64_t> FileReader::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return filesError(errno);
  return static_cast<uint64_t>(info.st_size);
}

Expected<std::string> FileReader::read(uint64_t offset, size_t count) const {
  std::string data(count, '\0');
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, data.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return filesError(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  return data;
}

Expected<Path> makeTemporaryDirectory(std::string_view prefix) {
  std::error_code code;
  Path base = std::filesystem::temp_directory_path(code);
  if (code) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return filesError(errno);
  return Path(pattern);
}

void setWriteFaultAfterBytesForTesting(std::optional<uint64_t> bytes) {
  writeFaultBudget.store(bytes ? static_cast<int64_t>(*bytes) : -1);
}

}  // namespace files
}  // namespace tavik::platform
