// Where the desktop's window and the app's windows go: side by side where the screen allows, the desktop's
// window narrowing before the dashboard; a notice beside the panel it would cover.
#include "shell/window_arrangement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/sim_mac.h"

namespace tavik::shell {
namespace {

struct SideBySideCase {
  std::string name;
  double screenWidth;
  double appX, appWidth;          // the dashboard as it opened (minimum 1040)
  double desktopWidth;            // the desktop's window as it wants to be (minimum 200)
  double wantAppX, wantAppWidth;  // where they go
  double wantAppY;
  platform::Rect wantDesktop;
};

void PrintTo(const SideBySideCase& c, std::ostream* out) {
  *out << c.name;
}

class SideBySideTest : public ::testing::TestWithParam<SideBySideCase> {};

TEST_P(SideBySideTest, PlacesThePair) {
  const SideBySideCase& c = GetParam();
  const platform::Rect area{0, 25, c.screenWidth, 875};
  const SideBySide placed =
      sideBySide({c.appX, 110, c.appWidth, 700}, 1040, {0, 0, c.desktopWidth, 300}, 200, 240, area);
  EXPECT_DOUBLE_EQ(placed.app.x, c.wantAppX);
  EXPECT_DOUBLE_EQ(placed.app.width, c.wantAppWidth);
  EXPECT_DOUBLE_EQ(placed.app.y, c.wantAppY);
  EXPECT_EQ(placed.desktop, c.wantDesktop);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, SideBySideTest,
    ::testing::Values(
        // Room for both as they are: the pair centred, the gap between them, both at the dashboard's top and
        // as tall.
        SideBySideCase{"Wide", 1920, 370, 1180, 520, 106, 1180, 110, {1294, 110, 520, 700}},
        // 1440: the desktop's window narrows to what is left beside the whole dashboard.
        SideBySideCase{"Mac1440", 1440, 130, 1180, 520, 0, 1180, 110, {1188, 110, 252, 700}},
        // The desktop's window at its minimum; the dashboard gives up the rest, down to its own minimum.
        SideBySideCase{"Narrow", 1280, 50, 1180, 520, 0, 1072, 110, {1080, 110, 200, 700}},
        // Narrower than both minimums: the dashboard at the area's top, the desktop's window at its minimum
        // size at the area's bottom left, over the foot of the dashboard's sidebar (a sheet dropping from the
        // dashboard's top leaves it the most room below).
        SideBySideCase{"TooNarrow", 1100, 0, 1180, 520, 0, 1040, 25, {0, 660, 200, 240}}),
    [](const ::testing::TestParamInfo<SideBySideCase>& info) { return info.param.name; });

// The simulated 1440 × 900 screen (a 25 pt menu bar) on real displays whose own panel takes their top 32 px:
// cut to a smaller display, whole on a larger one, its visible frame never under the display's panel. A
// second screen is cut where it reaches onto the display; wholly off it, it stays as it is where another real
// display shows it and is left out where none does (a window there would be seen nowhere).
TEST(ScreensFittedToTest, TheSimulatedScreenLiesOnTheDisplay) {
  const platform::Screen primary{1, "内建显示器", {0, 0, 1440, 900}, {0, 0, 1440, 875}};
  // Tops aligned: the second screen reaches 180 below the primary's bottom.
  const platform::Screen second{2, "外接", {1440, -180, 1920, 1080}, {1440, -180, 1920, 1080}};
  struct Case {
    double width, height;
    platform::Rect frame, visible;
  };
  const Case cases[] = {
      {1024, 768, {0, 0, 1024, 768}, {0, 0, 1024, 736}},
      {1280, 800, {0, 0, 1280, 800}, {0, 0, 1280, 768}},
      {1440, 900, {0, 0, 1440, 900}, {0, 0, 1440, 868}},
      {2560, 1440, {0, 0, 1440, 900}, {0, 0, 1440, 868}},
  };
  for (const Case& c : cases) {
    for (bool besideMonitor : {false, true}) {
      // A real monitor to the right of the display, where the second screen lies.
      const platform::Rect monitorBeside{c.width, 0, 1920, 1080};
      SCOPED_TRACE(std::to_string(int(c.width)) + "x" + std::to_string(int(c.height)) +
                   (besideMonitor ? " with a monitor beside" : ""));
      const auto fitted = screensFittedTo(
          {primary, second}, {0, 32, c.width, c.height - 32},
          besideMonitor ? std::vector<platform::Rect>{monitorBeside} : std::vector<platform::Rect>{});
      ASSERT_FALSE(fitted.empty());
      EXPECT_EQ(fitted[0].frame, c.frame);
      EXPECT_EQ(fitted[0].visibleFrame, c.visible);
      EXPECT_EQ(fitted[0].id, 1u);
      const bool reachesTheDisplay = c.width > 1440;
      if (!reachesTheDisplay && !besideMonitor) {
        EXPECT_EQ(fitted.size(), 1u) << "a screen no display shows";
        continue;
      }
      ASSERT_EQ(fitted.size(), 2u);
      // The second screen keeps its place beside the primary's top right, and its size, but for what the
      // wide display shows of it.
      EXPECT_EQ(fitted[1].id, 2u);
      EXPECT_EQ(fitted[1].frame.x, 1440);
      EXPECT_EQ(fitted[1].frame.maxY(), fitted[0].frame.maxY());
      EXPECT_EQ(fitted[1].frame.width, reachesTheDisplay ? 1120 : 1920);
      EXPECT_EQ(fitted[1].frame.height, 1080);
    }
  }
}

// A window on a display that shrank to 1024 × 736 below a 32 px panel (minimum size 400 × 300).
TEST(KeptWithinTest, ShrinksToTheDisplayDownToItsMinimumAndMovesTheLeast) {
  const platform::Rect area{0, 32, 1024, 736};
  struct Case {
    const char* name;
    platform::Rect frame, want;
  };
  const Case cases[] = {
      {"on the display already", {100, 100, 600, 400}, {100, 100, 600, 400}},
      {"partly off the right and bottom", {800, 600, 600, 400}, {424, 368, 600, 400}},
      {"wholly off to the right", {1500, 200, 520, 300}, {504, 200, 520, 300}},
      {"above the panel", {-50, 0, 600, 400}, {0, 32, 600, 400}},
      {"wider and taller than the display", {130, 110, 1180, 790}, {0, 32, 1024, 736}},
      {"the display smaller than its minimum", {0, 0, 1500, 1000}, {0, 32, 1024, 736}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keptWithin(c.frame, 400, 300, area), c.want);
  }
  // Its minimum larger than the display: at the display's top left, no smaller than its minimum.
  EXPECT_EQ(keptWithin({300, 300, 1300, 900}, 1100, 800, area), (platform::Rect{0, 32, 1100, 800}));
}

// Fitted from the screens as the scenario made them, a screen cut to a smaller display grows back with it; the
// second screen, right of the primary, is unplugged while no display shows it and plugged in again (its id,
// its name, after the primary, the main screen staying the primary) once one does.
class FitScreensToDisplayTest : public testing::SimMacTest {};

TEST_F(FitScreensToDisplayTest, TheScreensFollowTheDisplayBothWays) {
  const platform::ScreenID primary = mac.screens().attachWithMenuBar({0, 0, 1440, 900});
  const platform::ScreenID second = mac.screens().attach({1440, -180, 1920, 1080}, std::nullopt, "外接");
  const std::vector<platform::Screen> scenario = mac.screens().desktop().screens;
  for (auto [width, height] : {std::pair{1024.0, 768.0},
                               {1280.0, 800.0},
                               {2560.0, 1440.0},
                               {1024.0, 768.0},
                               {1440.0, 900.0},
                               {3840.0, 2160.0}}) {
    SCOPED_TRACE(std::to_string(int(width)) + "x" + std::to_string(int(height)));
    fitScreensToDisplay(mac, scenario, {0, 0, width, height});
    const platform::Desktop desktop = mac.screens().desktop();
    const auto& screens = desktop.screens;
    ASSERT_EQ(screens.size(), width > 1440 ? 2u : 1u);
    EXPECT_EQ(screens[0].id, primary);
    EXPECT_EQ(desktop.mainID, std::optional<platform::ScreenID>(primary));
    EXPECT_EQ(screens[0].frame, (platform::Rect{0, 0, std::min(width, 1440.0), std::min(height, 900.0)}));
    if (screens.size() == 2) {
      EXPECT_EQ(screens[1].id, second);
      EXPECT_EQ(screens[1].name, "外接");
      EXPECT_EQ(screens[1].frame, (platform::Rect{1440, -180, std::min(width, 3360.0) - 1440, 1080}));
    }
  }
}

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

// X window managers keep an undecorated window that covers a whole screen (or all of them) above every
// other, as a full-screen one: such a frame gives up its bottom row, any other stays as it is.
TEST(KeptFromFullScreenTest, AFrameCoveringAWholeScreenGivesUpItsBottomRow) {
  const std::vector<platform::Rect> screens = {{0, 0, 800, 600}, {800, 0, 1024, 768}, {0, 0, 1824, 768}};
  struct Case {
    const char* name;
    platform::Rect frame, want;
  };
  const Case cases[] = {
      {"the first screen", {0, 0, 800, 600}, {0, 0, 800, 599}},
      {"the second screen", {800, 0, 1024, 768}, {800, 0, 1024, 767}},
      {"all of them", {0, 0, 1824, 768}, {0, 0, 1824, 767}},
      {"a row short already", {0, 0, 800, 599}, {0, 0, 800, 599}},
      {"a screen's size elsewhere", {0, 1, 800, 600}, {0, 1, 800, 600}},
      {"wider than the screen", {0, 0, 980, 600}, {0, 0, 980, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keptFromFullScreen(c.frame, screens), c.want);
  }
}

// The guide's controls on an 800 × 600 display (the two footer buttons, a column of rows at the left and the
// practice field at the right) and a 204 × 273 window to place clear of them.
TEST(FreeSpotTest, TheLowestPlaceClearOfEveryControlNearestThePreferredEdge) {
  const platform::Rect area{0, 0, 800, 600};
  const platform::Rect previous{560, 533, 88, 34}, next{658, 533, 104, 34};
  const platform::Rect rows{38, 160, 328, 345}, field{400, 140, 362, 330};
  struct Case {
    const char* name;
    std::vector<platform::Rect> obstacles;
    double preferredX;
    std::optional<platform::Rect> want;
  };
  const Case cases[] = {
      {"nothing in the way: on the bottom at the preferred edge",
       {},
       386,
       platform::Rect{386, 327, 204, 273}},
      {"left of the footer's buttons", {previous, next}, 386, platform::Rect{356, 327, 204, 273}},
      {"the rows and the buttons leave too narrow a gap: above the buttons",
       {previous, next, rows},
       386,
       platform::Rect{386, 260, 204, 273}},
      {"the field at the right: on the bottom, left of it",
       {previous, next, field},
       386,
       platform::Rect{196, 327, 204, 273}},
      {"nowhere", {{0, 0, 800, 300}, {0, 300, 500, 300}, {500, 300, 300, 300}}, 386, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(freeSpot(204, 273, area, c.obstacles, c.preferredX), c.want);
  }
  EXPECT_EQ(freeSpot(900, 100, area, {}, 0), std::nullopt) << "wider than the area";
}

}  // namespace
}  // namespace tavik::shell
