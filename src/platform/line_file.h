// The one append path of the app's line files (journals, the plain log, history, feedback, the context
// journal); `files::appendLine` (files.h) is its one-shot form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"

namespace tavik::platform::files {

// The one append path of the app's line files. Holds the file's descriptor between appends (one object per
// file; a one-shot `appendLine` makes its own). Each append:
// - opens the path when nothing is held (creating the file with exactly `mode`, and its folder), never
//   following a symbolic link and never blocking: what is not a regular file of this user is refused;
// - knows, before every line, whether the path still names the file held (removed, renamed, replaced,
//   rotated by another process, given a second name when `soleName`): if not, the path is opened afresh, so
//   a line always goes to the file the path names; a file given another mode since gets `mode` again. A
//   held file is watched (inotify: its folder's entries and the folder itself, the file's links and mode),
//   and the path is looked up only after something happened there: looking it up for every line cost more
//   than the rest of the line. Every folder on the path is watched, so one further up moved or replaced is
//   seen too. Without a watch (none to be had, or a one-shot append) the path is looked up for every line;
// - starts the line on a line of its own: when the file does not end with a line feed (a writer killed in the
//   middle of its line, a full disk, a truncation), one goes first, so the cut line stays on its own (readers
//   skip it) and never swallows this one;
// - writes the line with one write.
// With `fileLock` the steps run under the file's lock, which every appender of the file takes: the line
// feed is decided from the length under the lock (its last byte is read only when the file does not end
// where this object's last line did), a failed write is cut back, and a rotation (`append`'s
// `rotationLimit`, done under the same lock) never falls between the question and the write. Without it (the
// plain log, written for every decision), the file's end is looked at before the line (its last byte read
// only when another writer came since our last line) and the line checked where it landed: when another
// writer's cut line came just before it all the same (killed between the look and the write), the line is
// written again on a line of its own.
// Not thread-safe: one thread at a time (the owner's lock).
class LineFile {
 public:
  struct Rules {
    unsigned mode = kLineFileMode;
    bool fileLock = true;
    // Refuse a file with a second name (a shared folder: another user could have linked it to a file of
    // ours).
    bool soleName = false;
    // Called under the file lock when the file has grown past `append`'s limit; it moves the file aside.
    void (*rotate)(const Path& file, uint64_t limit) = nullptr;
  };

  explicit LineFile(Rules rules) : rules_(rules) {}
  ~LineFile() { close(); }
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  // Appends `line` (with its line feed) to the file at `path`, whole or not at all. A descriptor held for
  // another path is given up first. `rotationLimit` > 0: a file larger than that is first rotated.
  Expected<void> append(const Path& path, std::string_view line, uint64_t rotationLimit = 0);
  void close();

 private:
  friend Expected<void> append(const Path&, std::string_view, unsigned);
  friend Expected<void> appendLine(const Path&, std::string_view, unsigned);
  Expected<void> open(const Path& path);
  void watch();
  // Whether nothing happened to the path or the file since the last look (the watch's events read, if any).
  bool unchanged();
  // The file's length when the path still names it (alone, with `soleName`); nullopt when not.
  std::optional<uint64_t> namedSize();
  Expected<void> writeUnderLock(uint64_t size, std::string_view line);
  Expected<void> writeThenCheck(std::string_view line);

  Rules rules_;
  bool lineRule_ = true;    // false for `append` (bytes, not lines)
  bool narrowMode_ = true;  // an existing file gets `mode` (not for `append`)
  bool faultable_ = false;  // writes honour the write-fault hook (the one-shot functions)
  bool oneShot_ = false;    // opened for one line: not watched
  Path path_;
  int fd_ = -1;
  int watch_ = -1;  // the inotify descriptor, or -1
  // Each folder of the path watched, with the name the path goes on with in it.
  std::vector<std::pair<int, std::string>> watched_;
  bool verified_ = false;  // the path was looked up since the watch began
  bool created_ = false;   // created by this object and not written yet: a failed first write removes it
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  std::optional<uint64_t> end_;  // where the last line of this object ended
};

}  // namespace tavik::platform::files
