// The shortcut nudge: its width from the measured message, its height above the Dock, and its timed hide.
#include "hud/shortcut_nudge_window.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <cmath>
#include <memory>
#include <string>

#include "hud/hud_fixture.h"

namespace tavik {
namespace {

using platform::Rect;

double measured(const std::string& message) {
  return std::ceil(
      QFontMetricsF(systemFont(12, FontWeight::semibold)).horizontalAdvance(QString::fromStdString(message)));
}

class ShortcutNudgeTest : public HudTest {
 protected:
  std::unique_ptr<ShortcutNudgeWindow> nudge_ = std::make_unique<ShortcutNudgeWindow>();
};

TEST_F(ShortcutNudgeTest, WidthFollowsTheMeasuredTextWithinItsBounds) {
  const Rect visible{0, 0, 1440, 800};
  const std::string shortMessage = "按 Fn";
  const std::string mediumMessage = "Tavik：按 Fn 说更快，打字太慢";
  const std::string longMessage = "Tavik：按 Fn 说更快，说话比打字快三倍，试试看吧，真的很方便";
  ASSERT_LT(measured(shortMessage), 126);
  ASSERT_GT(measured(mediumMessage), 126);
  ASSERT_LT(measured(mediumMessage), 220);
  ASSERT_GT(measured(longMessage), 224);
  EXPECT_EQ(nudge_->nudgeFrame(shortMessage, visible).width, 166);
  EXPECT_EQ(nudge_->nudgeFrame(mediumMessage, visible).width, measured(mediumMessage) + 40);
  EXPECT_EQ(nudge_->nudgeFrame(longMessage, visible).width, 260);
  // Centred, 38 pt high.
  Rect frame = nudge_->nudgeFrame(longMessage, visible);
  EXPECT_EQ(frame.x, 720 - 130);
  EXPECT_EQ(frame.height, 38);
  // Text wider than the room between the 18 pt insets ends in an ellipsis.
  nudge_->show(longMessage, 2.4, std::nullopt);
  EXPECT_EQ(nudge_->label.frame.width(), 224);
  auto lines = nudge_->label.displayedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("…")));
  nudge_->show(mediumMessage, 2.4, std::nullopt);
  EXPECT_EQ(nudge_->label.displayedLines()[0].toStdString(), mediumMessage);
}

TEST_F(ShortcutNudgeTest, BottomOffsetFollowsTheVisibleHeight) {
  struct Case {
    double height;
    double offset;
  };
  const Case cases[] = {{500, 8}, {800, 8}, {1000, 17}, {1200, 26}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    EXPECT_NEAR(nudge_->nudgeFrame("Tavik：按 Fn 说更快", Rect{0, 40, 1440, c.height}).y, 40 + c.offset,
                1e-9);
  }
}

TEST_F(ShortcutNudgeTest, BuiltForTheFirstMessageOnTheFallbackRectangle) {
  EXPECT_EQ(nudge_->frame(), nudge_->nudgeFrame("Tavik：按 Fn 说更快", kFallbackVisibleFrame));
  EXPECT_EQ(nudge_->label.text, "");
  EXPECT_EQ(nudge_->level(), floatingWindowLevel());
  EXPECT_FALSE(nudge_->hideWorkItem);
}

TEST_F(ShortcutNudgeTest, ShowFadesInAndHidesAfterTheDuration) {
  mac.screens().attach({0, 0, 1440, 900});
  nudge_->show("Tavik：按 Fn 说更快", 2.4, platform::mainScreen());
  EXPECT_EQ(nudge_->label.text, "Tavik：按 Fn 说更快");
  EXPECT_EQ(nudge_->frame().y, hudBottomOffset(900));
  EXPECT_EQ(nudge_->alphaValue(), 0);
  sim::runFor(0.14);
  EXPECT_EQ(nudge_->alphaValue(), 1);
  sim::runFor(2.4 - 0.14 - 0.01);
  EXPECT_TRUE(nudge_->isVisible());
  sim::runFor(0.01 + 0.12);
  EXPECT_FALSE(nudge_->isVisible());
  EXPECT_EQ(nudge_->alphaValue(), 1);
  EXPECT_FALSE(nudge_->hideWorkItem);
}

TEST_F(ShortcutNudgeTest, SecondShowRestartsTheDuration) {
  nudge_->show("一", 2.4, std::nullopt);
  sim::runFor(1);
  auto first = nudge_->hideWorkItem;
  nudge_->show("二", 2.4, std::nullopt);
  EXPECT_TRUE(first->isCancelled());
  EXPECT_EQ(nudge_->alphaValue(), 0);
  sim::runFor(2.3);  // 3.3 s: the first show's hide would have run at 2.4 s
  EXPECT_TRUE(nudge_->isVisible());
  EXPECT_EQ(nudge_->label.text, "二");
  sim::runFor(0.1 + 0.12);
  EXPECT_FALSE(nudge_->isVisible());
}

TEST_F(ShortcutNudgeTest, HideCancelsThePendingHideAndFadesOnlyWhenVisible) {
  nudge_->hide();
  EXPECT_FALSE(nudge_->isAnimating("alphaValue"));
  EXPECT_EQ(nudge_->alphaValue(), 1);
  // A recording starts while the nudge is up: it fades out at once.
  nudge_->show("Tavik：按 Fn 说更快", 2.4, std::nullopt);
  sim::runFor(0.5);
  auto pending = nudge_->hideWorkItem;
  nudge_->hide();
  EXPECT_TRUE(pending->isCancelled());
  EXPECT_FALSE(nudge_->hideWorkItem);
  sim::runFor(0.12);
  EXPECT_FALSE(nudge_->isVisible());
  EXPECT_EQ(nudge_->alphaValue(), 1);
}

TEST_F(ShortcutNudgeTest, ShowDuringTheFadeOutStaysUpForItsDuration) {
  nudge_->show("一", 2.4, std::nullopt);
  sim::runFor(0.5);
  nudge_->hide();
  sim::runFor(0.06);
  nudge_->show("二", 2.0, std::nullopt);
  sim::runFor(1.9);
  EXPECT_TRUE(nudge_->isVisible());
  EXPECT_EQ(nudge_->alphaValue(), 1);
  sim::runFor(0.1 + 0.12);
  EXPECT_FALSE(nudge_->isVisible());
}

TEST_F(ShortcutNudgeTest, RendersToPng) {
  nudge_->show("Tavik：按 Fn 说更快", 2.4, std::nullopt);
  sim::runFor(0.2);
  EXPECT_FALSE(testing::saveOffscreenPng(*nudge_, "shortcut_nudge").empty());
}

}  // namespace
}  // namespace tavik
