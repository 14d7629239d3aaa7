// Files and folders, and the home directory every per-user path is relative to.
//
// Real files on this machine. Errors carry domain "TavikFiles", the errno as code and strerror's text as
// message; a missing file is reported distinctly (`isFileNotFound`). Any thread may call these; none locks.
#pragma once

#include <cstdint>
#include <filesystem>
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

inline constexpr const char* kFilesErrorDomain = "TavikFiles";
bool isFileNotFound(const Error& error);

namespace files {

bool exists(const Path& path);
bool isDirectory(const Path& path);
Expected<void> createDirectories(const Path& path);
// Creates the folder `path` with mode 0700 when it is missing (missing parents as the umask allows); a folder
// already there is left as it is. The path is read lexically: "DIR/", "DIR/." and "DIR/x/.." are DIR.
Expected<void> createPrivateDirectory(const Path& path);
// Whether `path` is a folder only this process's user can enter: a directory (not a link to one) owned by
// the effective user with mode exactly 0700. EACCES (the message says whose it is and its mode) when not.
Expected<void> checkPrivateDirectory(const Path& path);
Expected<std::string> readAll(const Path& path);
// Appends to the file, creating it (with `createMode`) when missing. All or nothing: on a failed or short
// write the file is cut back to its length before the write, and a file this call created is removed again,
// so a full disk never leaves a fragment for the next append to run on from. Appenders through this function
// (threads or processes) take the file's lock for the append, so the cut-back never removes another's data.
// Never truncates what was there before.
Expected<void> append(const Path& path, std::string_view data, unsigned createMode = 0644);
// `append` for line-based files (JSON Lines): when the file's last line lacks its line feed (an append cut
// short by a crash or by an older writer), a line feed is written first, so `line` starts on a line of its
// own and reads.
Expected<void> appendLine(const Path& path, std::string_view line, unsigned createMode = 0644);
// Whether a line appended to the file behind `fd` (open for reading), `size` bytes long, needs a line feed
// before it: its last byte is not one (a line cut by a crash, a full disk or a truncation). One read of one
// byte. The caller holds the file's lock from this question to its write, so no other appender decides too.
bool needsLineFeedBefore(int fd, uint64_t size);
// Writes a temporary file ".<name>.tmp-XXXXXX" in the same folder, flushes it and renames it over `path`. On
// any failure the old content survives and the temporary file is removed; temporary files of `path` that an
// interrupted earlier save left behind are removed first (saves of one file are serialised by their owner).
Expected<void> atomicReplace(const Path& path, std::string_view data, unsigned mode = 0644);
// Removes the temporary files that interrupted `atomicReplace` calls of `path` left behind (they may hold an
// older content, a token for one). Returns how many were removed.
size_t removeTemporaryCopies(const Path& path);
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

// A file opened for reading at any offset (the backward readers of logs written by other programs).
// Move-only; closes on destruction.
class FileReader {
 public:
  static Expected<FileReader> open(const Path& path);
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

// Test hook: the next writes fail after this many bytes have been written in total (nullopt: no fault).
void setWriteFaultAfterBytesForTesting(std::optional<uint64_t> bytes);

}  // namespace files
}  // namespace tavik::platform
