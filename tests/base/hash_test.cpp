#include "base/hash.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tavik {
namespace {

TEST(ContextTextHashTest, IsZeroPaddedFNV1a) {
  EXPECT_EQ(contextTextHash(""), "cbf29ce484222325");
  EXPECT_EQ(contextTextHash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(contextTextHash("中"), contextTextHash("\xE4\xB8\xAD"));
  EXPECT_EQ(contextTextHash("foobar").size(), 16u);
}

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(TruncateMiddleTest, KeepsHeadAndTailByCharacters) {
  EXPECT_EQ(truncateMiddle(repeat("a", 2400), 2400), repeat("a", 2400));
  EXPECT_EQ(text::graphemeCount(truncateMiddle(repeat("a", 2401), 2400)), 2389u);

  // Clusters of several code points count as one character and are never cut apart.
  const std::string family = "👩‍👩‍👧";
  const std::string cut = truncateMiddle(repeat("中", 10) + repeat(family, 30) + repeat("e\u0301", 20), 48);
  EXPECT_EQ(cut,
            repeat("中", 10) + repeat(family, 6) + "\n...\n" + repeat(family, 0) + repeat("e\u0301", 16));
}

TEST(TruncateMiddleTest, SmallLimitsDropTheTail) {
  EXPECT_EQ(truncateMiddle("abcdefghij", 9), "abc\n...\n");
  EXPECT_EQ(truncateMiddle("abc", 0), "\n...\n");
  EXPECT_EQ(truncateMiddle("", 0), "");
}

}  // namespace
}  // namespace tavik
