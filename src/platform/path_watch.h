// A watch (inotify) on what a path names: an event comes when the entry at the path is created, removed,
// renamed or replaced, or a folder on the path is moved or removed, so a holder of the path can wait on a descriptor instead of
// looking the path up at intervals.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace tavik::platform {

// Reads every event waiting on the inotify descriptor `fd`, whose folder watches are `watched` (each with the
// name the path goes on with in it); true when one of them may have changed what the path names: an entry of
// a watched folder under that name, or anything else (a folder's own move or removal, an event of another
// watch on `fd`, a watch ended, lost events). Entries of other names are passed over.
bool readEventsConcerningPath(int fd, const std::vector<std::pair<int, std::string>>& watched);

// While set, every `PathWatch::watch` fails as with the user's watches used up (tests of the fallback).
void setPathWatchFailsForTesting(bool fails);

class PathWatch {
 public:
  PathWatch() = default;
  ~PathWatch() { close(); }
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  // Watches the folder of `path` for the entries of its name, and every folder above it for its own move or
  // removal (a folder removed with what is in it removes the entry first). False when no watch could be had
  // (a folder on the path missing or a symbolic link, the user's instances or watches used up): the caller then looks the path
  // up at intervals, and tries again.
  bool watch(const Path& path);
  void close();

  // Readable (POLLIN) when events are waiting; -1 without a watch.
  int descriptor() const { return fd_; }

  // Reads the events waiting; true when one of them may have changed what the path names (the path's own
  // name or a folder's name on it made, removed or moved; a folder's own move or removal; a lost event).
  // Entries of other names in the folders are read and passed over.
  bool concerned();

 private:
  int fd_ = -1;
  // Each folder watched, with the name the path goes on with in it.
  std::vector<std::pair<int, std::string>> watched_;
};

}  // namespace tavik::platform
