#include "platform/path_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

namespace tavik::platform {

namespace {
std::atomic<bool> watchFails{false};
}  // namespace

void setPathWatchFailsForTesting(bool fails) {
  watchFails = fails;
}

bool PathWatch::watch(const Path& path) {
  close();
  if (watchFails) return false;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  // The path's own folder for its entries; every folder above only for its own move or removal, so files
  // made and removed beside them (the home, the shared temporary folder) wake nobody.
  constexpr uint32_t kSelfEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
  constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  uint32_t events = kSelfEvents | kEntryEvents;
  for (Path folder = path.parent_path();; folder = folder.parent_path()) {
    // A watch follows a symbolic link to its target: the link's own removal or replacement is an entry of
    // the folder above, which is watched only for its own move. Such a path is looked at at intervals.
    struct stat info {};
    if (!folder.empty() && ::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      close();
      return false;
    }
    const int watched = ::inotify_add_watch(fd_, folder.empty() ? "." : folder.c_str(), events);
    if (watched < 0) {
      close();
      return false;
    }
    if (events & kEntryEvents) watched_.emplace_back(watched, path.filename().native());
    events = kSelfEvents;
    if (folder.empty() || folder == folder.parent_path()) break;
  }
  return true;
}

void PathWatch::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  watched_.clear();
}

bool readEventsConcerningPath(int fd, const std::vector<std::pair<int, std::string>>& watched) {
  bool concerned = false;
  alignas(struct inotify_event) char events[4096];
  for (ssize_t length; (length = ::read(fd, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
      bool ofAnotherName = event->len > 0;
      for (const auto& [folder, name] : watched) {
        if (ofAnotherName && folder == event->wd && std::string_view(event->name) == name)
          ofAnotherName = false;
      }
      concerned |= !ofAnotherName;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  return concerned;
}

bool PathWatch::concerned() {
  return fd_ < 0 || readEventsConcerningPath(fd_, watched_);
}

}  // namespace tavik::platform
