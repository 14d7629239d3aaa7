// Screens and the mouse as the platform API reports them from the simulated desktop.
#include "platform/screen.h"

#include <gtest/gtest.h>

#include "support/sim_mac.h"

namespace tavik::platform {
namespace {

class ScreenTest : public testing::SimMacTest {};

TEST_F(ScreenTest, EmptyDesktopHasNoScreenAndTheMouseAtTheOrigin) {
  EXPECT_TRUE(screens().empty());
  EXPECT_FALSE(mainScreen());
  EXPECT_FALSE(screenUnderMouse());
  EXPECT_EQ(mouseLocation(), (Point{0, 0}));
}

TEST_F(ScreenTest, VisibleFrameDefaultsToTheWholeFrameOrLeavesRoomForTheMenuBar) {
  ScreenID plain = mac.screens().attach({0, 0, 1440, 900});
  ScreenID laptop = mac.screens().attachWithMenuBar({1440, 0, 1512, 982}, "Built-in");
  ScreenID docked = mac.screens().attach({-1920, 0, 1920, 1080}, Rect{-1920, 70, 1920, 985});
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
  ScreenID side = mac.screens().attach({-1280, 100, 1280, 800});
  ScreenID primary = mac.screens().attach({0, 0, 1440, 900});
  auto list = screens();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, primary);
  EXPECT_EQ(list[1].id, side);
  // The main screen is a separate notion: the first attached until another is chosen.
  EXPECT_EQ(mainScreen()->id, side);
}

TEST_F(ScreenTest, MainScreenFollowsChoiceAndDetach) {
  ScreenID a = mac.screens().attach({0, 0, 1440, 900});
  ScreenID b = mac.screens().attach({1440, 0, 1920, 1080});
  ScreenID c = mac.screens().attach({3360, 0, 1280, 1024});
  EXPECT_EQ(mainScreen()->id, a);
  EXPECT_TRUE(mac.screens().setMain(c));
  EXPECT_EQ(mainScreen()->id, c);
  EXPECT_FALSE(mac.screens().setMain(99));
  EXPECT_EQ(mainScreen()->id, c);
  // Detaching the main screen hands the role to the first remaining one.
  EXPECT_TRUE(mac.screens().detach(c));
  EXPECT_EQ(mainScreen()->id, a);
  EXPECT_FALSE(mac.screens().detach(c));
  EXPECT_TRUE(mac.screens().detach(a));
  EXPECT_EQ(mainScreen()->id, b);
  EXPECT_TRUE(mac.screens().detach(b));
  EXPECT_FALSE(mainScreen());
}

TEST_F(ScreenTest, ScreenUnderMouseUsesHalfOpenFramesAndFallsBackToMain) {
  ScreenID left = mac.screens().attach({0, 0, 1440, 900});
  ScreenID right = mac.screens().attach({1440, 0, 1920, 1080});
  mac.screens().setMain(right);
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
    mac.screens().moveMouse(c.mouse);
    EXPECT_EQ(mouseLocation(), c.mouse);
    ASSERT_TRUE(screenUnderMouse());
    EXPECT_EQ(screenUnderMouse()->id, c.expected);
  }
}

TEST_F(ScreenTest, ResizeChangesBothFramesAndUnknownIdsAreRefused) {
  ScreenID id = mac.screens().attach({0, 0, 1440, 900}, Rect{0, 0, 1440, 875});
  EXPECT_TRUE(mac.screens().resize(id, {0, 0, 2560, 1440}, std::nullopt));
  EXPECT_EQ(mainScreen()->frame, (Rect{0, 0, 2560, 1440}));
  EXPECT_EQ(mainScreen()->visibleFrame, (Rect{0, 0, 2560, 1440}));
  EXPECT_TRUE(mac.screens().resize(id, {0, 0, 2560, 1440}, Rect{0, 80, 2560, 1335}));
  EXPECT_EQ(mainScreen()->visibleFrame, (Rect{0, 80, 2560, 1335}));
  EXPECT_FALSE(mac.screens().resize(id + 1, {0, 0, 10, 10}, std::nullopt));
}

TEST(WindowLevelTest, LevelsAreThePlatformsValuesInOrder) {
  EXPECT_EQ(windowLevelForKey(WindowLevelKey::normal), 0);
  EXPECT_EQ(windowLevelForKey(WindowLevelKey::floating), 3);
  EXPECT_EQ(windowLevelForKey(WindowLevelKey::screenSaver), 1000);
}

}  // namespace
}  // namespace tavik::platform
