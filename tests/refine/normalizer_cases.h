// Table cases for the steps of the local normaliser: each step is a function from text to text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tavik::testing {

struct NormalizerCase {
  std::string input;
  std::string expected;
};

inline void expectEach(std::string (*step)(std::string_view), const std::vector<NormalizerCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(step(c.input), c.expected);
  }
}

}  // namespace tavik::testing
