// `PacedUploads`: a few uploads in flight at a time, in the order added; a list added with `addMade` has each
// upload made only as it starts (the owed send's thousands are never made, nor their records held, up front).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/paced_uploads.h"

namespace tavik {
namespace {

TEST(PacedUploadsTest, UploadsGoInOrderAFewAtATimeAndAListIsMadeAsEachStarts) {
  auto uploads = std::make_shared<PacedUploads>(2);
  std::vector<std::string> started;
  std::vector<std::function<void(bool)>> ends;
  std::vector<size_t> made;
  auto upload = [&](std::string name) -> PacedUploads::Upload {
    return [&, name](std::function<void(bool)> finished) {
      started.push_back(name);
      ends.push_back(std::move(finished));
    };
  };
  uploads->add(upload("a"));
  uploads->addMade(3, [&](size_t index) {
    made.push_back(index);
    return upload("list" + std::to_string(index));
  });
  uploads->addMade(0, [&](size_t) -> PacedUploads::Upload { return nullptr; });
  uploads->add(upload("b"));
  uploads->pump();
  EXPECT_EQ(started, (std::vector<std::string>{"a", "list0"}));
  EXPECT_EQ(made, std::vector<size_t>{0}) << "the list's later uploads made before they start";

  ends[1](true);
  ends[0](false);
  EXPECT_EQ(started, (std::vector<std::string>{"a", "list0", "list1", "list2"}));
  EXPECT_EQ(made, (std::vector<size_t>{0, 1, 2}));
  ends[2](true);
  ends[3](true);
  EXPECT_EQ(started.back(), "b") << "what was added after the list goes after it";
  ends[4](true);
  EXPECT_EQ(started.size(), 5u);
}

// Uploads that end at once inside their start (an account signed out) are started by the pump already running,
// so a long list of them does not deepen the stack; every one of them is made and ended.
TEST(PacedUploadsTest, AListEndingAtOnceRunsFromThePumpAlreadyRunning) {
  auto uploads = std::make_shared<PacedUploads>(4);
  size_t ended = 0;
  int depth = 0;
  int deepest = 0;
  uploads->addMade(100000, [&](size_t) -> PacedUploads::Upload {
    return [&](std::function<void(bool)> finished) {
      deepest = std::max(deepest, ++depth);
      ++ended;
      finished(false);
      --depth;
    };
  });
  uploads->pump();
  EXPECT_EQ(ended, 100000u);
  EXPECT_EQ(deepest, 1);
}

}  // namespace
}  // namespace tavik
