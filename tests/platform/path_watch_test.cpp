// The watch on what a path names: each change that makes the path name something else (the entry itself or
// a folder on the way made, removed, moved, replaced) is an event that concerns it; entries of other names
// beside the path's own are read and passed over, and beside a folder further up are not seen at all.
#include "platform/path_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/files.h"
#include "support/sim_mac.h"

namespace tavik::platform {
namespace {

class PathWatchTest : public testing::SimMacTest {
 protected:
  Path root() { return mac.home().path() / "w"; }
  Path target() { return root() / "a" / "b" / "thing"; }

  // Whether an event waits on the watch (without reading it).
  static bool readable(const PathWatch& watch) {
    pollfd entry{watch.descriptor(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
  }
};

TEST_F(PathWatchTest, WhatChangesThePathConcernsItAndOtherNamesDoNot) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const Path&)> change;
    bool concerns;
  };
  const Case cases[] = {
      {"the entry removed", [](const Path& p) { fs::remove(p); }, true},
      {"the entry replaced by a rename", [](const Path& p) { (void)files::atomicReplace(p, "x"); }, true},
      {"its folder removed", [](const Path& p) { fs::remove_all(p.parent_path()); }, true},
      {"a folder further up moved",
       [](const Path& p) {
         fs::rename(p.parent_path().parent_path(), p.parent_path().parent_path().string() + "~");
       },
       true},
      {"another name made beside it",
       [](const Path& p) { (void)files::atomicReplace(p.string() + "2", "x"); }, false},
      {"another name beside a folder on the way",
       [](const Path& p) { fs::create_directories(p.parent_path().parent_path() / "c"); }, false},
      {"a folder further up removed", [](const Path& p) { fs::remove_all(p.parent_path().parent_path()); },
       true},
      {"the entry's contents written", [](const Path& p) { (void)files::appendLine(p, "line"); }, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(root());
    std::filesystem::remove_all(root().string() + "~");
    ASSERT_TRUE(files::createDirectories(target().parent_path()));
    ASSERT_TRUE(files::atomicReplace(target(), "x"));
    PathWatch watch;
    ASSERT_TRUE(watch.watch(target())) << c.what;
    EXPECT_FALSE(readable(watch)) << c.what;
    c.change(target());
    EXPECT_EQ(watch.concerned(), c.concerns) << c.what;
    EXPECT_FALSE(readable(watch)) << c.what << ": the events were read";
  }
}

// The caller then looks at the path at intervals, so each of these must say so rather than watch in vain.
TEST_F(PathWatchTest, WhatCannotBeWatchedIsNoWatch) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a folder on the way missing", [] {}},
      // A watch would follow the link: its removal, an entry of the folder above, would wake nobody.
      {"a folder on the way a symbolic link",
       [this] {
         ASSERT_TRUE(files::createDirectories(root() / "real" / "b"));
         fs::create_directory_symlink(root() / "real", root() / "a");
       }},
      {"the watches used up",
       [this] {
         ASSERT_TRUE(files::createDirectories(target().parent_path()));
         setPathWatchFailsForTesting(true);
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(root());
    ASSERT_TRUE(files::createDirectories(root()));
    c.make();
    PathWatch watch;
    EXPECT_FALSE(watch.watch(target())) << c.what;
    EXPECT_EQ(watch.descriptor(), -1) << c.what;
    setPathWatchFailsForTesting(false);
  }
}

// More events than the queue holds (a burst of files beside the path) lose some: the loss concerns the path.
TEST_F(PathWatchTest, LostEventsConcernThePath) {
  ASSERT_TRUE(files::createDirectories(target().parent_path()));
  PathWatch watch;
  ASSERT_TRUE(watch.watch(target()));
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  int queued = 16384;
  limit >> queued;
  for (int i = 0; i <= queued; ++i) {
    const std::string name = (target().parent_path() / ("f" + std::to_string(i))).string();
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
  }
  EXPECT_TRUE(watch.concerned());
  EXPECT_FALSE(readable(watch));
}

}  // namespace
}  // namespace tavik::platform
