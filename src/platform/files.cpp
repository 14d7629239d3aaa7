#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dispatch.h"
#include "platform/files_internal.h"

namespace tavik::platform {

namespace files::detail {

Error filesError(int code) {
  return posixError(kFilesErrorDomain, code);
}

namespace {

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

bool writeFaultArmed() {
  return writeFaultBudget.load() >= 0;
}

// A removed file's room comes back to an armed budget.
void returnWriteBytes(uint64_t bytes) {
  int64_t budget = writeFaultBudget.load();
  while (budget >= 0 &&
         !writeFaultBudget.compare_exchange_weak(budget, budget + static_cast<int64_t>(bytes))) {
  }
}

}  // namespace

// Writes all of `data`, retrying short writes and interrupted calls. Honours the write-fault hook, which
// fails with EIO like a disk that went away mid-write, unless `faultable` is false (the kept line files: the
// plain log must still take the line that reports a write failed on purpose).
Expected<void> writeAll(int fd, std::string_view data, bool faultable) {
  while (!data.empty()) {
    const size_t allowed = faultable ? grantWriteBytes(data.size()) : data.size();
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

// What a path holds when it is not a regular file of this user, in words for the refusal; empty when it is
// one (with `soleName`: with no other name).
std::string notAKeptFile(const struct stat& info, bool soleName) {
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_uid != ::geteuid()) return "owned by uid " + std::to_string(info.st_uid);
  if (soleName && info.st_nlink > 1) return "a file with another name";
  return {};
}

// The refusal of `path` (`isNotARegularFile`). Linux has no errno for "not a regular file"; "wrong medium
// type" is the nearest, and the message says what was found.
constexpr int kNotARegularFileCode = EMEDIUMTYPE;
Error notARegularFileError(const Path& path, const std::string& what) {
  return Error{kFilesErrorDomain, kNotARegularFileCode,
               path.string() + " is not a regular file of this user: " + what};
}

// Opens `path` without following a symbolic link and without waiting (a FIFO opens at once, or fails) and
// checks it is a regular file of this user. `flags` are added to the open's.
Expected<int> openKept(const Path& path, int flags, bool soleName, struct stat& info) {
  return openKeptAt(AT_FDCWD, path.c_str(), path, flags, soleName, info);
}

Expected<int> openKeptAt(int folder, const char* name, const Path& path, int flags, bool soleName,
                         struct stat& info) {
  const int fd = ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    // O_NOFOLLOW reports a link as ELOOP; say what it is.
    struct stat link {};
    if (code == ELOOP && ::fstatat(folder, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
      return notARegularFileError(path, "a symbolic link");
    if (code == EISDIR) return notARegularFileError(path, "a folder");
    if (code == ENXIO) return notARegularFileError(path, "a FIFO or socket");
    return filesError(code);
  }
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return filesError(code);
  }
  if (std::string what = notAKeptFile(info, soleName); !what.empty()) {
    ::close(fd);
    return notARegularFileError(path, what);
  }
  return fd;
}

}  // namespace files::detail

using files::detail::filesError;
using files::detail::notAKeptFile;
using files::detail::notARegularFileError;
using files::detail::openKept;
using files::detail::openKeptAt;
using files::detail::writeAll;
namespace {

std::mutex homeMutex;
std::atomic<uint64_t> homeGeneration{0};
// Never destroyed: every journal line asks for the home, also on a thread that logs while the process exits.
std::optional<Path>& homeOverride() {
  static auto* const home = new std::optional<Path>();  // NOLINT: never destroyed, see above
  return *home;
}

Error filesErrorOf(const std::error_code& code) {
  return filesError(code.value() != 0 ? code.value() : EIO);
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
  // Closes the descriptor held and takes `fd` in its place.
  void reset(int fd = -1) {
    (void)close();
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Calls `visit` with the name of every entry of `folder` (none when it cannot be listed), and, when it takes
// one, the entry's type as the listing tells it (`DT_UNKNOWN` where the file system does not: then only a
// stat tells).
template <typename Visit>
void forEachName(const Path& folder, Visit visit) {
  DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
  if (directory == nullptr) return;
  while (const struct dirent* entry = ::readdir(directory)) {
    if constexpr (std::is_invocable_v<Visit, std::string_view, unsigned char>) {
      visit(std::string_view(entry->d_name), entry->d_type);
    } else {
      visit(std::string_view(entry->d_name));
    }
  }
  ::closedir(directory);
}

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

// ".<name>.tavik-tmp-": the temporary files of `atomicReplace` for `path`; ".<name>.tmp-" was the name of
// older builds, still removed beside that one file.
constexpr std::string_view kTemporaryMark = ".tavik-tmp-";
constexpr std::string_view kOlderTemporaryMark = ".tmp-";
constexpr size_t kTemporaryRandom = 6;  // mkostemp replaces exactly six X's
std::string temporaryPrefix(const Path& path, std::string_view mark = kTemporaryMark) {
  return "." + path.filename().string() + std::string(mark);
}

bool isTemporaryRandom(std::string_view text) {
  return text.size() == kTemporaryRandom && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// Where the file's own name ends in `name` when it is ".<file><mark>XXXXXX" (the six characters of
// mkostemp), nullopt for any other name.
std::optional<size_t> temporaryNameEnd(std::string_view name, std::string_view mark) {
  if (name.size() < 2 + mark.size() + kTemporaryRandom || name.front() != '.') return std::nullopt;
  const size_t end = name.size() - kTemporaryRandom - mark.size();
  if (!name.substr(end).starts_with(mark) || !isTemporaryRandom(name.substr(end + mark.size())))
    return std::nullopt;
  return end;
}

// Whether `name` is an `atomicReplace` temporary of some file: ".<name>.tavik-tmp-XXXXXX".
bool isTemporaryName(std::string_view name) {
  return temporaryNameEnd(name, kTemporaryMark).has_value();
}

// Whether `name` in `folder` is ".<file>.tmp-XXXXXX", the temporary older builds gave a save of `file`, and
// `isOurs` says that file is one of ours (the older name alone is too plain to take a file for ours).
bool isOlderTemporaryName(const Path& folder, std::string_view name,
                          const files::OlderTemporaryOwner& isOurs) {
  const auto end = temporaryNameEnd(name, kOlderTemporaryMark);
  return end && isOurs(folder / std::string(name.substr(1, *end - 1)));
}

// Same file, by device and inode.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporary `folder`/`name` when no writer holds it: a regular file of this user whose lock
// (taken by `atomicReplace` from its creation until its rename) is free and that still bears the name.
// A writer that locks only after this removal sees its file gone from the name and makes another.
bool removeIfStaleTemporary(const Path& folder, const std::string& name) {
  const Path path = folder / name;
  struct stat info {};
  auto opened = openKept(path, O_RDONLY, /*soleName=*/true, info);
  if (!opened) return false;
  FileDescriptor fd(*opened);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // a live writer's
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !sameFile(info, named)) return false;
  return ::unlink(path.c_str()) == 0;
}

// `removeIfStaleTemporary` for each of `names` in `folder`: how many went.
size_t removeIfStaleTemporaries(const Path& folder, const std::vector<std::string>& names) {
  size_t removed = 0;
  for (const std::string& name : names) removed += removeIfStaleTemporary(folder, name) ? 1 : 0;
  return removed;
}

// A copy's place among the copies "<name>.<tag>-<ms>" and "<name>.<tag>-<ms>-<n>" (several in one
// millisecond): its time and counter, nullopt for another name.
using AsideOrder = std::pair<int64_t, int64_t>;
std::optional<AsideOrder> asideOrder(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  // Digits only (from_chars would also take a sign): a name such as "<name>.corrupt--5" is not one of ours.
  auto number = [&name](int64_t& value) {
    if (name.empty() || name.front() < '0' || name.front() > '9') return false;
    const auto read = std::from_chars(name.data(), name.data() + name.size(), value);
    if (read.ec != std::errc()) return false;
    name.remove_prefix(static_cast<size_t>(read.ptr - name.data()));
    return true;
  };
  AsideOrder order{0, 0};
  if (!number(order.first)) return std::nullopt;
  if (name.empty()) return order;
  if (name.front() != '-') return std::nullopt;
  name.remove_prefix(1);
  if (!number(order.second) || !name.empty()) return std::nullopt;
  return order;
}

// The aside copies of `path` with `tag`, oldest first.
std::vector<std::pair<AsideOrder, std::string>> asideCopies(const Path& path, std::string_view tag) {
  const Path folder = path.parent_path();
  const std::string prefix = path.filename().string() + "." + std::string(tag) + "-";
  std::vector<std::pair<AsideOrder, std::string>> copies;
  DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
  if (directory == nullptr) return copies;
  while (const struct dirent* entry = ::readdir(directory)) {
    if (auto order = asideOrder(entry->d_name, prefix)) copies.emplace_back(*order, entry->d_name);
  }
  ::closedir(directory);
  std::sort(copies.begin(), copies.end());
  return copies;
}

// A name for a new aside copy of `path`, after every copy there: the time now, with a counter when a copy of
// this millisecond (or a later one, the clock having gone back) is there already.
Path nextAsideName(const Path& path, std::string_view tag) {
  const int64_t now = Clock::nowMs();
  std::string name = path.filename().string() + "." + std::string(tag) + "-";
  const auto copies = asideCopies(path, tag);
  if (copies.empty() || copies.back().first.first < now)
    return path.parent_path() / (name + std::to_string(now));
  const AsideOrder& last = copies.back().first;
  return path.parent_path() / (name + std::to_string(last.first) + "-" + std::to_string(last.second + 1));
}

}  // namespace

Path homeDirectory() {
  {
    std::lock_guard lock(homeMutex);
    if (homeOverride()) return *homeOverride();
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

uint64_t homeDirectoryGeneration() {
  return homeGeneration.load(std::memory_order_acquire);
}

void setHomeDirectory(const Path& path) {
  std::lock_guard lock(homeMutex);
  homeGeneration.fetch_add(1, std::memory_order_release);
  if (path.empty()) {
    homeOverride().reset();
  } else {
    homeOverride() = path;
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

Expected<Path> realPath(const Path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return filesError(errno);
  return Path(resolved.get());
}

namespace {
// Whether `path` is `folder` or lies inside it, read lexically.
bool isWithin(const Path& path, const Path& folder) {
  const Path inside = path.lexically_normal(), outer = folder.lexically_normal();
  auto at = inside.begin();
  for (auto part = outer.begin(); part != outer.end(); ++part, ++at) {
    if (part->empty() && std::next(part) == outer.end()) break;  // "DIR/"
    if (at == inside.end() || *at != *part) return false;
  }
  return true;
}
}  // namespace

Expected<void> createDirectories(const Path& given) {
  // The common case (every journal append asks): the folder is there already, one stat.
  if (isDirectory(given)) return {};
  Path path = given.lexically_normal();
  if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  // Each missing folder is made by its own mkdir, from the top down. The home and every folder in it are
  // its user's alone (0700, whatever the umask leaves of it), whichever write comes first after the home
  // was removed under the running app: a library's `create_directories` made them as the umask allows (0755),
  // and a home removed between a look for it and that call came back so.
  // The home and the folder may be named apart (a link to the home, its real path: the instance's socket
  // goes under the home's real path): a folder is in the home when it is as spelled, or as their real paths.
  const Path home = homeDirectory();
  std::error_code unresolved;
  const Path realHome = home.empty() ? home : std::filesystem::weakly_canonical(home, unresolved);
  const auto inHome = [&](const Path& folder) {
    if (home.empty()) return false;
    if (isWithin(folder, home)) return true;
    std::error_code code;
    const Path real = std::filesystem::weakly_canonical(folder, code);
    return !unresolved && !code && isWithin(real, realHome);
  };
  Path at;
  for (const Path& part : path) {
    at /= part;
    if (part.empty() || at == at.root_path() || isDirectory(at)) continue;
    const mode_t mode = inHome(at) ? 0700 : 0777;
    // Another thread or process may make it between the look and the mkdir: what counts is that it is there.
    if (::mkdir(at.c_str(), mode) != 0 && errno != EEXIST) return filesError(errno);
  }
  if (isDirectory(path)) return {};
  return filesError(ENOTDIR);
}

Expected<void> createPrivateDirectory(const Path& given) {
  // "DIR/", "DIR/." and "DIR/x/.." name DIR: made as the parent of an empty last part, it came out open to
  // others (and "DIR/x/.." left a stray "x").
  Path path = given.lexically_normal();
  if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  if (isDirectory(path)) return {};
  if (!path.parent_path().empty())
    if (auto parents = createDirectories(path.parent_path()); !parents) return parents;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return filesError(errno);
  if (!isDirectory(path)) return filesError(ENOTDIR);
  return {};
}

Expected<void> checkPrivateDirectory(const Path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return filesError(errno);
  std::string problem;
  if (S_ISLNK(info.st_mode))
    problem = "a symbolic link";
  else if (!S_ISDIR(info.st_mode))
    problem = "not a folder";
  else if (info.st_uid != ::geteuid())
    problem = "owned by uid " + std::to_string(info.st_uid);
  else if ((info.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    problem = std::string("mode ") + mode + " instead of 0700";
  }
  if (problem.empty()) return {};
  return Error{kFilesErrorDomain, EACCES,
               path.string() + " is not a private folder of this user: " + problem};
}

namespace {

// The rest of the file behind `fd`, `expected` bytes long as far as is known.
Expected<std::string> readRest(int fd, size_t expected) {
  // Reads straight into the result (no buffer on the stack: readers also run on threads with small stacks).
  // One byte more than the size, so a file read whole ends with a read of nothing, not another growth.
  std::string content(std::max<size_t>(expected + 1, 4096), '\0');
  size_t used = 0;
  while (true) {
    if (used == content.size()) content.resize(content.size() * 2);
    const ssize_t count = ::read(fd, content.data() + used, content.size() - used);
    if (count < 0) {
      if (errno == EINTR) continue;
      return filesError(errno);
    }
    if (count == 0) break;
    used += static_cast<size_t>(count);
  }
  content.resize(used);
  return content;
}

}  // namespace

Expected<std::string> readAll(const Path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return filesError(errno);
  struct stat info {};
  size_t expected = 0;
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) expected = static_cast<size_t>(info.st_size);
  return readRest(fd.get(), expected);
}

Expected<std::optional<std::string>> readKept(const Path& path) {
  struct stat info {};
  auto opened = openKept(path, O_RDONLY, /*soleName=*/false, info);
  if (!opened) {
    if (isFileNotFound(opened.error())) return std::optional<std::string>();
    return opened.error();
  }
  FileDescriptor fd(*opened);
  auto text = readRest(fd.get(), static_cast<size_t>(info.st_size));
  if (!text) return text.error();
  return std::optional<std::string>(std::move(*text));
}

Expected<void> checkKept(const Path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Expected<void>() : filesError(errno);
  if (std::string what = notAKeptFile(info, /*soleName=*/false); !what.empty())
    return notARegularFileError(path, what);
  return {};
}

Expected<void> removeKept(const Path& path) {
  if (!files::exists(path)) return filesError(ENOENT);
  if (auto kept = checkKept(path); !kept) return kept;
  // Only a test's full disk counts the room a removal frees: no look at the size otherwise.
  const Expected<uint64_t> bytes = detail::writeFaultArmed() ? size(path) : Expected<uint64_t>(uint64_t{0});
  if (::unlink(path.c_str()) != 0) return filesError(errno);
  if (bytes) detail::returnWriteBytes(*bytes);
  return {};
}

bool isNotARegularFile(const Error& error) {
  return error.domain == kFilesErrorDomain && error.code == detail::kNotARegularFileCode;
}

Error notARegularFileRefusal(const Path& path, const std::string& why) {
  return notARegularFileError(path, why);
}

Expected<Path> moveAside(const Path& path, std::string_view tag) {
  const Path aside = nextAsideName(path, tag);
  if (auto moved = move(path, aside); !moved) return moved.error();
  // The copy is a file the app keeps, whatever mode the damaged file had (one copied in from elsewhere, an
  // earlier build's 0644): the user's alone, like the file written in its place.
  (void)setPermissions(aside, kKeptFileMode);
  removeOldAsideCopies(path, tag, kKeptAsideCopies);
  return aside;
}

Expected<Path> writeAside(const Path& path, std::string_view tag, std::string_view data, unsigned mode) {
  const Path aside = nextAsideName(path, tag);
  if (files::exists(aside)) return filesError(EEXIST);
  if (auto written = atomicReplace(aside, data, mode); !written) return written.error();
  removeOldAsideCopies(path, tag, kKeptAsideCopies);
  return aside;
}

void removeOldAsideCopies(const Path& path, std::string_view tag, size_t keep) {
  const auto copies = asideCopies(path, tag);
  for (size_t i = 0; i + keep < copies.size(); ++i)
    (void)::unlink((path.parent_path() / copies[i].second).c_str());
}

size_t removeTemporaryCopies(const Path& path) {
  const Path folder = path.parent_path();
  std::vector<std::string> stale;
  const std::string prefixes[] = {temporaryPrefix(path), temporaryPrefix(path, kOlderTemporaryMark)};
  forEachName(folder, [&](std::string_view name) {
    for (const std::string& prefix : prefixes)
      if (name.starts_with(prefix) && isTemporaryRandom(name.substr(prefix.size()))) stale.emplace_back(name);
  });
  return removeIfStaleTemporaries(folder, stale);
}

size_t removeStaleTemporaries(const Path& folder, bool recursive, const OlderTemporaryOwner& olderOwner) {
  std::vector<std::string> stale, folders;
  // By name and by the listing's type first: only a temporary's name is looked at further, and only an entry
  // the listing calls a folder (or does not type) is stat'ed, never each recording of a large archive.
  forEachName(folder, [&](std::string_view name, unsigned char type) {
    if (isTemporaryName(name) || (olderOwner && isOlderTemporaryName(folder, name, olderOwner)))
      stale.emplace_back(name);
    else if (recursive && (type == DT_DIR || type == DT_UNKNOWN) && name != "." && name != "..")
      folders.emplace_back(name);
  });
  size_t removed = removeIfStaleTemporaries(folder, stale);
  for (const std::string& name : folders) {
    // Only real folders: a link to elsewhere is not followed out of the folder swept.
    struct stat info {};
    if (::lstat((folder / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      removed += removeStaleTemporaries(folder / name, true, olderOwner);
  }
  return removed;
}

// A new temporary for `path`, created exclusively and locked, still bearing its name once locked (a sweep
// between the creation and the lock removes it: then another is made). The descriptor and the name.
// Only a sweep running at that very moment takes one, but a sweeper in a loop on a loaded machine can win
// that race a few times running (the writer wakes from the sweeper's lock behind it): the bound is far
// beyond what a real sweep does and only stops a writer that something keeps robbing for good.
constexpr int kTemporaryAttempts = 64;
Expected<std::pair<int, Path>> createLockedTemporary(const Path& path) {
  for (int attempt = 1;; ++attempt) {
    std::string pattern = (path.parent_path() / (temporaryPrefix(path) + "XXXXXX")).string();
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return filesError(errno);
    struct stat held {
    }, named{};
    if (::flock(fd.get(), LOCK_EX) != 0) {
      const int code = errno;
      (void)::unlink(pattern.c_str());
      return filesError(code);
    }
    if (::fstat(fd.get(), &held) == 0 && ::lstat(pattern.c_str(), &named) == 0 && sameFile(held, named))
      return std::pair<int, Path>(fd.release(), Path(pattern));
    if (attempt == kTemporaryAttempts) return filesError(EAGAIN);
  }
}

namespace {

FileStamp stampOf(const struct stat& info) {
  auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                   static_cast<uint64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim)};
}

}  // namespace

Expected<void> atomicReplace(const Path& path, std::string_view data, unsigned mode) {
  return atomicReplace(path, data, mode, nullptr);
}

Expected<void> atomicReplace(const Path& path, std::string_view data, unsigned mode, FileStamp* written) {
  const Path folder = path.parent_path();
  // Only a regular file of ours is replaced: a link, a FIFO or a folder planted at the path stays (it is not
  // ours to replace, and a folder would fail the rename half-way).
  if (auto kept = checkKept(path); !kept) return kept;
  // A save killed before its rename left its temporary file behind; it may hold an older content (a bearer
  // token, for one). A save in flight holds its temporary's lock, so only stale ones go.
  (void)removeTemporaryCopies(path);
  auto temporary = createLockedTemporary(path);
  if (!temporary) return temporary.error();
  FileDescriptor fd(temporary->first);
  const Path& made = temporary->second;
  auto fail = [&](int code) -> Expected<void> {
    struct stat info {};
    const bool sized = detail::writeFaultArmed() && ::fstat(fd.get(), &info) == 0;
    if (::unlink(made.c_str()) == 0 && sized) detail::returnWriteBytes(static_cast<uint64_t>(info.st_size));
    return filesError(code);
  };
  // mkostemp creates 0600; the caller's mode is applied exactly, independent of umask.
  if (::fchmod(fd.get(), mode & 07777) != 0) return fail(errno);
  if (auto written = writeAll(fd.get(), data); !written) return fail(written.error().code);
  if (::fsync(fd.get()) != 0) return fail(errno);
  // Renamed while still open and locked: closed first, a launch's sweep could take it for a killed save's.
  // (fsync said the content is on the disk, which is what a close's error would have told.)
  const Expected<uint64_t> replaced =
      detail::writeFaultArmed() ? size(path) : Expected<uint64_t>(uint64_t{0});
  if (::rename(made.c_str(), path.c_str()) != 0) return fail(errno);
  if (replaced) detail::returnWriteBytes(*replaced);
  // The stamp of the file this save put in place (the rename changed its status time), taken from the open
  // file: a stat of the path could already see another writer's file that replaced it since.
  // The file is in place whatever fstat says: when it cannot say, the stamp given matches no file (no file
  // has inode 0), so the next ask reads it.
  if (written != nullptr) {
    struct stat info {};
    *written = ::fstat(fd.get(), &info) == 0 ? stampOf(info) : FileStamp{};
  }
  syncDirectory(folder);
  return {};
}

Expected<uint64_t> size(const Path& path) {
  auto info = statPath(path);
  if (!info) return info.error();
  return static_cast<uint64_t>(info->st_size);
}

Expected<std::optional<FileStamp>> stamp(const Path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<FileStamp>();
    return filesError(errno);
  }
  return std::optional<FileStamp>(stampOf(info));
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
  if (code) return filesErrorOf(code);
  return {};
}

Expected<void> remove(const Path& path) {
  if (!files::exists(path)) return filesError(ENOENT);
  std::error_code code;
  std::filesystem::remove_all(path, code);
  if (code) return filesErrorOf(code);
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
  if (code) return filesErrorOf(code);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

Expected<FileReader> FileReader::open(const Path& path) {
  // A FIFO at a journal's path would hold the reader (the data queue, and the main thread waiting on it).
  struct stat info {};
  auto fd = openKept(path, O_RDONLY, /*soleName=*/false, info);
  if (!fd) return fd.error();
  return FileReader(*fd);
}

Expected<FileReader> FileReader::openWithoutLinks(const Path& path, bool soleName) {
  if (!path.is_absolute() || !path.has_filename()) return filesError(EINVAL);
    // Each folder from the root is opened from the one before it, none followed when it is a link: a folder
    // swapped for a link after the path was resolved is refused here, not read through. O_PATH (Linux) needs
    // no read permission on the folders on the way, as a plain open of the path would not.
#ifdef O_PATH
  constexpr int kFolderAccess = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
  constexpr int kFolderAccess = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
  FileDescriptor folder(::open("/", kFolderAccess));
  if (folder.get() < 0) return filesError(errno);
  for (const Path& part : path.parent_path().relative_path()) {
    if (part.empty()) continue;
    FileDescriptor next(::openat(folder.get(), part.c_str(), kFolderAccess));
    if (next.get() < 0) {
      const int code = errno;
      struct stat link {};
      if (::fstatat(folder.get(), part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
        return notARegularFileError(path, "a symbolic link on the way (" + part.string() + ")");
      return filesError(code);
    }
    folder.reset(next.release());
  }
  struct stat info {};
  auto fd = openKeptAt(folder.get(), path.filename().c_str(), path, O_RDONLY, soleName, info);
  if (!fd) return fd.error();
  return FileReader(*fd);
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
  detail::writeFaultBudget.store(bytes ? static_cast<int64_t>(*bytes) : -1);
}

}  // namespace files
}  // namespace tavik::platform
