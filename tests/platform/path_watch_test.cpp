// The watch on what a path names: each change that makes the path name something else (the entry itself or
// a folder on the way made, removed, moved, replaced) is an event that concerns it; entries of other names
// beside the path's own are read and passed over, and beside a folder further up are not seen at all.
#include "platform/path_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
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

TEST_F(PathWatchTest, AMissingFolderIsNoWatch) {
  std::filesystem::remove_all(root());
  ASSERT_TRUE(files::createDirectories(root()));
  PathWatch watch;
  EXPECT_FALSE(watch.watch(target())) << "the caller looks at the path at intervals instead";
  EXPECT_EQ(watch.descriptor(), -1);
}

}  // namespace
}  // namespace tavik::platform
