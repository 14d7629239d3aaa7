// Screens and the mouse as the platform API reports them from the simulated desktop.
#include "platform/screen.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_screens.h"

namespace tavik::platform {
namespace {

using sim::SimScreens;

class ScreenTest : public ::testing::Test {
 protected:
  sim::ScopedScreens screens_;
};

TEST_F(ScreenTest, EmptyDesktopHasNoScreenAndTheMouseAtTheOrigin) {
  EXPECT_TRUE(screens().empty());
  EXPECT_FALSE(mainScreen());
  EXPECT_FALSE(screenUnderMouse());
  EXPECT_EQ(mouseLocation(), (Point{0, 0}));
}

TEST_F(ScreenTest, VisibleFrameDefaultsToTheWholeFrameOrLeavesRoomForTheMenuBar) {
  ScreenID plain = SimScreens::attach({0, 0, 1440, 900});
  ScreenID laptop = SimScreens::attachWithMenuBar({1440, 0, 1512, 982}, "Built-in");
  ScreenID docked = SimScreens::attach({-1920, 0, 1920, 1080}, Rect{-1920, 70, 1920, 985});
  auto list = screens();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].visibleFrame, (Rect{0, 0, 1440, 900}));
  EXPECT_EQ(list[0].name, "Display " + std::to_string(plain));
  EXPECT_EQ(list[1].id, laptop);
  EXPECT_EQ(list[1].name, "Built-in");
  EXPECT_EQ(list[1].visibleFrame, (Rect{1440, 0, 1512, 957}));
  EXPECT_EQ(list[2].id, docked);
  EXPECT_EQ(list[2].visibleFrame, (Rect{-1920, 70, 1920, 985}));
}

TEST_F(ScreenTest, PrimaryScreenComesFirstWhateverTheAttachOrder) {
  ScreenID side = SimScreens::attach({-1280, 100, 1280, 800});
  ScreenID primary = SimScreens::attach({0, 0, 1440, 900});
  auto list = screens();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, primary);
  EXPECT_EQ(list[1].id, side);
  // The main screen is a separate notion: the first attached until another is chosen.
  EXPECT_EQ(mainScreen()->id, side);
}

TEST_F(ScreenTest, MainScreenFollowsChoiceAndDetach) {
  ScreenID a = SimScreens::attach({0, 0, 1440, 900});
  ScreenID b = SimScreens::attach({1440, 0, 1920, 1080});
  ScreenID c = SimScreens::attach({3360, 0, 1280, 1024});
  EXPECT_EQ(mainScreen()->id, a);
  EXPECT_TRUE(SimScreens::setMain(c));
  EXPECT_EQ(mainScreen()->id, c);
  EXPECT_FALSE(SimScreens::setMain(99));
  EXPECT_EQ(mainScreen()->id, c);
  // Detaching the main screen hands the role to the first remaining one.
  EXPECT_TRUE(SimScreens::detach(c));
  EXPECT_EQ(mainScreen()->id, a);
  EXPECT_FALSE(SimScreens::detach(c));
  EXPECT_TRUE(SimScreens::detach(a));
  EXPECT_EQ(mainScreen()->id, b);
  EXPECT_TRUE(SimScreens::detach(b));
  EXPECT_FALSE(mainScreen());
}

TEST_F(ScreenTest, ScreenUnderMouseUsesHalfOpenFramesAndFallsBackToMain) {
  ScreenID left = SimScreens::attach({0, 0, 1440, 900});
  ScreenID right = SimScreens::attach({1440, 0, 1920, 1080});
  SimScreens::setMain(right);
  struct Case {
    Point mouse;
    ScreenID expected;
  };
  const Case cases[] = {
      {{10, 10}, left},        {{0, 0}, left},       // left and bottom edges are inside
      {{1440, 500}, right},                          // the shared edge belongs to the right screen
      {{1439.5, 899.5}, left}, {{700, 900}, right},  // above the left screen: on no screen, so the main one
      {{-5, -5}, right},       {{3359.9, 1079.9}, right},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mouse.x << "," << c.mouse.y);
    SimScreens::moveMouse(c.mouse);
    EXPECT_EQ(mouseLocation(), c.mouse);
    ASSERT_TRUE(screenUnderMouse());
    EXPECT_EQ(screenUnderMouse()->id, c.expected);
  }
}

TEST_F(ScreenTest, ResizeChangesBothFramesAndUnknownIdsAreRefused) {
  ScreenID id = SimScreens::attach({0, 0, 1440, 900}, Rect{0, 0, 1440, 875});
  EXPECT_TRUE(SimScreens::resize(id, {0, 0, 2560, 1440}, std::nullopt));
  EXPECT_EQ(mainScreen()->frame, (Rect{0, 0, 2560, 1440}));
  EXPECT_EQ(mainScreen()->visibleFrame, (Rect{0, 0, 2560, 1440}));
  EXPECT_TRUE(SimScreens::resize(id, {0, 0, 2560, 1440}, Rect{0, 80, 2560, 1335}));
  EXPECT_EQ(mainScreen()->visibleFrame, (Rect{0, 80, 2560, 1335}));
  EXPECT_FALSE(SimScreens::resize(id + 1, {0, 0, 10, 10}, std::nullopt));
}

TEST_F(ScreenTest, ResetStartsIdsAgain) {
  SimScreens::attach({0, 0, 100, 100});
  SimScreens::moveMouse({5, 5});
  SimScreens::reset();
  EXPECT_TRUE(screens().empty());
  EXPECT_EQ(mouseLocation(), (Point{0, 0}));
  EXPECT_EQ(SimScreens::attach({0, 0, 100, 100}), 1u);
}

TEST(WindowLevelTest, LevelsAreThePlatformsValuesInOrder) {
  EXPECT_EQ(windowLevelForKey(WindowLevelKey::normal), 0);
  EXPECT_EQ(windowLevelForKey(WindowLevelKey::floating), 3);
  EXPECT_EQ(windowLevelForKey(WindowLevelKey::screenSaver), 1000);
}

}  // namespace
}  // namespace tavik::platform
