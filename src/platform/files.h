// Files and folders, and the home directory every per-user path is relative to.
//
// Real files on this machine. Errors carry domain "TavikFiles", the errno as code and strerror's text as
// message; a missing file is reported distinctly (`isFileNotFound`). Any thread may call these; none locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tavik::platform {

using Path = std::filesystem::path;

// The user's home directory. Tests and the sim point it at a temporary folder.
Path homeDirectory();
void setHomeDirectory(const Path& path);
// Moves on with every `setHomeDirectory` (the environment's home is read once per process for what it is
// for), so a caller may keep a path made from the home until it moves.
uint64_t homeDirectoryGeneration();

inline constexpr const char* kFilesErrorDomain = "TavikFiles";
bool isFileNotFound(const Error& error);

namespace files {

bool exists(const Path& path);
bool isDirectory(const Path& path);
// `path` with every symbolic link, "." and ".." resolved (realpath(3)); the error when a part of it is missing
// or cannot be searched.
Expected<Path> realPath(const Path& path);
// Makes the folder `path` and its missing parents, one mkdir each: the home and every folder in it with mode
// 0700, others as the umask allows. The one place the app makes a folder (tests/README: the home stays
// private), so a home removed under the running app comes back its user's alone, whoever writes first.
Expected<void> createDirectories(const Path& path);
// Creates the folder `path` with mode 0700 when it is missing (missing parents as the umask allows); a folder
// already there is left as it is. The path is read lexically: "DIR/", "DIR/." and "DIR/x/.." are DIR.
Expected<void> createPrivateDirectory(const Path& path);
// Whether `path` is a folder only this process's user can enter: a directory (not a link to one) owned by
// the effective user with mode exactly 0700. EACCES (the message says whose it is and its mode) when not.
Expected<void> checkPrivateDirectory(const Path& path);
Expected<std::string> readAll(const Path& path);
// The mode of every file the app keeps in the home, whole (settings, the dictionary, the session, a profile's
// owner mark, the recordings, their aside copies) or a line at a time (journals, history, feedback, the
// context journal, the plain log): they hold what the user dictated, typed or had on screen, and who they are.
inline constexpr unsigned kKeptFileMode = 0600;
inline constexpr unsigned kLineFileMode = kKeptFileMode;

// Appends to the file, creating it (with `createMode`, and its folder) when missing. All or nothing: on a
// failed or short write the file is cut back to its length before the write, and a file this call created is
// removed again, so a full disk never leaves a fragment for the next append to run on from. Appenders through
// this function (threads or processes) take the file's lock for the append, so the cut-back never removes
// another's data. Never truncates what was there before. A path that is not a regular file of this user is
// refused (`isNotARegularFile`) and never waited on: a FIFO, a folder, a device, a symbolic link (not followed).
Expected<void> append(const Path& path, std::string_view data, unsigned createMode = 0644);
// `append` for line files (JSON Lines) through `LineFile` (line_file.h): `line` starts on a line of its own,
// the file has `mode` (an existing one with another mode is set to it).
Expected<void> appendLine(const Path& path, std::string_view line, unsigned mode = kLineFileMode);

// A kept file (settings, the dictionary, the session, a profile's owner mark) read whole. nullopt: there is no
// file. An error: the file is there but could not be read (descriptors used up, no permission, an I/O error)
// or is not a regular file of this user (refused unopened or unread: never followed, never waited on); such a
// file is the user's all the same and must not be replaced or moved aside for it.
Expected<std::optional<std::string>> readKept(const Path& path);
// Whether `path` may be kept: nothing there, or a regular file of this user (else the refusal).
Expected<void> checkKept(const Path& path);
// Removes a kept file; what is not a regular file of this user is refused (`isNotARegularFile`) and left.
Expected<void> removeKept(const Path& path);
// Whether `error` is the refusal of a path that is not a regular file of this user.
bool isNotARegularFile(const Error& error);
// That refusal, for a check of its own that turns a path down (`why`: what the path is instead).
Error notARegularFileRefusal(const Path& path, const std::string& why);

// Moves a kept file that was read and did not parse to "<name>.<tag>-<ms>" beside it ("-<ms>-<n>" after
// another of the same millisecond), and removes the older such copies beyond the newest kKeptAsideCopies.
// Returns the copy's path.
Expected<Path> moveAside(const Path& path, std::string_view tag);
// `moveAside` for what was taken out of a kept file: writes `data` as a new such copy.
Expected<Path> writeAside(const Path& path, std::string_view tag, std::string_view data,
                          unsigned mode = kKeptFileMode);
inline constexpr size_t kKeptAsideCopies = 5;
// Removes the copies "<name>.<tag>-<ms>[-<n>]" of `path` beyond the newest `keep`.
void removeOldAsideCopies(const Path& path, std::string_view tag, size_t keep = kKeptAsideCopies);

// What tells one state of a file from another without reading it: which file it is (device, inode: an
// atomic replace makes a new one), its size and its modification and status-change times to the nanosecond.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
// Writes a temporary file ".<name>.tavik-tmp-XXXXXX" in the same folder, locked (flock) from its creation
// until it is renamed, flushes it and renames it over `path`. On any failure the old content survives and the
// temporary file is removed; stale temporary files of `path` (left by an interrupted earlier save) are removed
// first. A path that holds something other than a regular file of this user (a FIFO, a folder, a symbolic
// link) is refused (`isNotARegularFile`) and left as it is. A kept file's mode unless told otherwise (a
// script to run): a file of the home is its user's alone.
Expected<void> atomicReplace(const Path& path, std::string_view data, unsigned mode = kKeptFileMode);
// The same, giving in `written` the stamp of the file it put in place (what `stamp` gave right after, unless
// another writer replaced it since).
Expected<void> atomicReplace(const Path& path, std::string_view data, unsigned mode, FileStamp* written);
// Removes the temporary files that interrupted `atomicReplace` calls of `path` left behind (they may hold an
// older content, a token for one), also under the name older builds gave them (".<name>.tmp-XXXXXX").
// Returns how many were removed.
size_t removeTemporaryCopies(const Path& path);
// Removes the stale temporaries of `atomicReplace` in `folder` (and, `recursive`, the folders under it, never
// through a link): only names ".<name>.tavik-tmp-XXXXXX" that are regular files of this user of one name and
// that no live writer holds (its lock). A user's file, however named, and a save in flight are left. Returns
// how many were removed.
// `olderOwner`, when given, also takes ".<name>.tmp-XXXXXX" (the temporaries of older builds) for each file
// `folder`/<name> it says is ours; the same checks apply.
using OlderTemporaryOwner = std::function<bool(const Path& file)>;
size_t removeStaleTemporaries(const Path& folder, bool recursive = false,
                              const OlderTemporaryOwner& olderOwner = nullptr);
// The stamp of what is at `path` (not followed); nullopt when nothing is there.
Expected<std::optional<FileStamp>> stamp(const Path& path);
Expected<uint64_t> size(const Path& path);
Expected<int64_t> modificationTimeMs(const Path& path);
// Renames; fails when the destination exists and `replace` is false.
Expected<void> move(const Path& from, const Path& to, bool replace = false);
Expected<void> copy(const Path& from, const Path& to);
// Removes a file or a folder with its contents. A missing path fails with `isFileNotFound`.
Expected<void> remove(const Path& path);
Expected<void> setPermissions(const Path& path, unsigned mode);
Expected<unsigned> permissions(const Path& path);

struct Entry {
  Path path;
  bool isDirectory = false;
  uint64_t size = 0;
  int64_t modifiedMs = 0;
};
// Lists the folder's contents (recursively when asked), sorted by path.
Expected<std::vector<Entry>> list(const Path& folder, bool recursive = false);

// A file opened for reading at any offset (the backward readers of the line files, and of logs written by
// other programs). Opened as a kept file: what is not a regular file of this user is refused
// (`isNotARegularFile`), never followed or waited on. Move-only; closes on destruction.
class FileReader {
 public:
  static Expected<FileReader> open(const Path& path);
  // The same for an absolute `path` that has no symbolic link on it (what `realPath` answers): each folder on
  // the way and the file are opened without following a link, so none swapped in since is read through
  // (`isNotARegularFile`). With `soleName`, a file that has another name (a hard link) is refused too.
  static Expected<FileReader> openWithoutLinks(const Path& path, bool soleName);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  Expected<uint64_t> size() const;
  // Up to `count` bytes from `offset` (fewer at the end of the file; none beyond it).
  Expected<std::string> read(uint64_t offset, size_t count) const;

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A fresh, empty folder under the system's temporary directory.
Expected<Path> makeTemporaryDirectory(std::string_view prefix = "tavik");

// Test hook: the next writes fail after this many bytes have been written in total (nullopt: no fault), as on
// a disk with that much room: a file `removeKept` takes gives its bytes back, as freeing it would.
void setWriteFaultAfterBytesForTesting(std::optional<uint64_t> bytes);

}  // namespace files
}  // namespace tavik::platform
