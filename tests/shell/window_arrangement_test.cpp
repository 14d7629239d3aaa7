// Where the desktop's window and the app's windows go: side by side where the screen allows, the desktop's
// window narrowing before the dashboard; a notice beside the panel it would cover.
#include "shell/window_arrangement.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tavik::shell {
namespace {

struct SideBySideCase {
  std::string name;
  double screenWidth;
  double appX, appWidth;          // the dashboard as it opened (minimum 1040)
  double desktopWidth;            // the desktop's window as it wants to be (minimum 200)
  double wantAppX, wantAppWidth;  // where they go
  double wantDesktopX, wantDesktopWidth;
};

void PrintTo(const SideBySideCase& c, std::ostream* out) {
  *out << c.name;
}

class SideBySideTest : public ::testing::TestWithParam<SideBySideCase> {};

TEST_P(SideBySideTest, PlacesThePair) {
  const SideBySideCase& c = GetParam();
  const platform::Rect area{0, 25, c.screenWidth, 875};
  const SideBySide placed =
      sideBySide({c.appX, 110, c.appWidth, 700}, 1040, {0, 0, c.desktopWidth, 300}, 200, area);
  EXPECT_DOUBLE_EQ(placed.app.x, c.wantAppX);
  EXPECT_DOUBLE_EQ(placed.app.width, c.wantAppWidth);
  EXPECT_DOUBLE_EQ(placed.desktop.x, c.wantDesktopX);
  EXPECT_DOUBLE_EQ(placed.desktop.width, c.wantDesktopWidth);
  EXPECT_DOUBLE_EQ(placed.app.y, 110) << "the dashboard keeps its height on the screen";
  EXPECT_DOUBLE_EQ(placed.desktop.y, 110) << "the desktop's window stands at the dashboard's top";
  EXPECT_DOUBLE_EQ(placed.desktop.height, 700);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, SideBySideTest,
    ::testing::Values(
        // Room for both as they are: the pair centred, the gap between them.
        SideBySideCase{"Wide", 1920, 370, 1180, 520, 106, 1180, 1294, 520},
        // 1440: the desktop's window narrows to what is left beside the whole dashboard.
        SideBySideCase{"Mac1440", 1440, 130, 1180, 520, 0, 1180, 1188, 252},
        // The desktop's window at its minimum; the dashboard gives up the rest, down to its own minimum.
        SideBySideCase{"Narrow", 1280, 50, 1180, 520, 0, 1072, 1080, 200},
        // Narrower than both minimums: the desktop's window at the right edge, over the dashboard.
        SideBySideCase{"TooNarrow", 1100, 0, 1180, 520, 0, 1040, 900, 200}),
    [](const ::testing::TestParamInfo<SideBySideCase>& info) { return info.param.name; });

TEST(ClearOfTest, MovesANoticeToTheFirstSideWithRoom) {
  const platform::Rect area{0, 0, 1440, 875};
  const platform::Rect notice{524, 359.5, 392, 156};  // centred on the screen
  // A short panel leaves room above it.
  const platform::Rect shortPanel{460, 227.5, 520, 420};
  EXPECT_EQ(clearOf(notice, shortPanel, area), (platform::Rect{524, 655.5, 392, 156}));
  // A tall one leaves none above or below: the notice goes to its right.
  const platform::Rect tallPanel{460, 157.5, 520, 560};
  EXPECT_EQ(clearOf(notice, tallPanel, area), (platform::Rect{988, 359.5, 392, 156}));
  // Nothing to move away from, or nowhere to go: the notice stays.
  EXPECT_EQ(clearOf(notice, {0, 0, 100, 100}, area), notice);
  EXPECT_EQ(clearOf(notice, area, area), notice);
}

}  // namespace
}  // namespace tavik::shell
