// What every HUD panel shares: configuration, placement without a screen, fades, the show generation, and the
// input listening badge (the panel that is only ever hidden).
#include "hud/hud_panel.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "hud/hud_fixture.h"
#include "hud/input_listening_badge_window.h"
#include "hud/mode_palette_window.h"
#include "hud/overlay_window.h"
#include "hud/quick_ask_answer_panel.h"
#include "hud/result_copy_panel.h"
#include "hud/shortcut_nudge_window.h"

namespace tavik {
namespace {

using platform::Rect;

struct PanelCase {
  std::string name;
  std::function<std::unique_ptr<HudPanel>()> make;
  int level;
  uint32_t collectionBehavior;
  Rect frameWithoutScreen;
};

std::vector<PanelCase> panelCases() {
  return {
      {"overlay", [] { return std::make_unique<OverlayWindow>(); }, 1001, 321, Rect{517, 8, 166, 38}},
      {"nudge", [] { return std::make_unique<ShortcutNudgeWindow>(); }, 3, 321, Rect{517, 8, 166, 38}},
      {"palette", [] { return std::make_unique<ModePaletteWindow>(); }, 3, 321, Rect{366, 576, 468, 156}},
      {"badge", [] { return std::make_unique<InputListeningBadgeWindow>(); }, 3, 321, Rect{534, 96, 132, 30}},
      {"copy panel", [] { return std::make_unique<ResultCopyPanel>(); }, 1001, 329, Rect{404, 314, 392, 172}},
  };
}

class HudPanelTest : public HudTest {};

TEST_F(HudPanelTest, EveryPanelIsBuiltFromTheTableAgainstTheFallbackRectangle) {
  for (const PanelCase& c : panelCases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HudPanel> panel = c.make();
    EXPECT_EQ(panel->level(), c.level);
    EXPECT_EQ(panel->collectionBehavior(), c.collectionBehavior);
    EXPECT_FALSE(panel->canBecomeKeyWindow());
    EXPECT_FALSE(panel->canBecomeMainWindow());
    EXPECT_FALSE(panel->hidesOnDeactivate());
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->alphaValue(), 1);
    EXPECT_EQ(panel->frame(), c.frameWithoutScreen);
    EXPECT_EQ(panel->contentView().frame,
              QRectF(0, 0, c.frameWithoutScreen.width, c.frameWithoutScreen.height));
  }
}

TEST_F(HudPanelTest, FirstFrameUsesTheMainScreenAndQtGeometryIsFlipped) {
  mac.screens().attach({-1280, 0, 1280, 1024});
  auto main = mac.screens().attach({0, 0, 1440, 900}, Rect{0, 70, 1440, 805});
  mac.screens().setMain(main);
  OverlayWindow overlay;
  EXPECT_EQ(overlay.frame(), (Rect{637, 78, 166, 38}));
  // Qt counts from the top of the primary screen (900 pt high): 900 − (78 + 38).
  EXPECT_EQ(overlay.geometry(), QRect(637, 784, 166, 38));
}

// A label keeps its last measurement; every input the size depends on makes it measure again, so a label
// measured before a change answers as one made after it.
TEST_F(HudPanelTest, LabelMeasuresAgainWhenTextFontWrappingOrLimitChange) {
  constexpr double kNone = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::function<void(HudLabel&)> change;
    double limitBefore, limitAfter;
  };
  const std::vector<Case> cases = {
      {"text", [](HudLabel& l) { l.text = "好像没听到声音，请再说一次"; }, kNone, kNone},
      {"font size", [](HudLabel& l) { l.font = systemFont(17, FontWeight::semibold); }, kNone, kNone},
      {"letter spacing", [](HudLabel& l) { l.font.setLetterSpacing(QFont::AbsoluteSpacing, 2); }, kNone,
       kNone},
      {"wrapping", [](HudLabel& l) { l.wraps = false; }, 80, 80},
      {"line limit", [](HudLabel& l) { l.maximumNumberOfLines = 1; }, 80, 80},
      {"width limit", [](HudLabel&) {}, kNone, 80},
  };
  const auto configure = [](HudLabel& label) {
    label.text = "Processing the words you said";
    label.font = systemFont(12, FontWeight::semibold);
    label.wraps = true;
    label.maximumNumberOfLines = 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HudLabel cached;
    configure(cached);
    const QSizeF before = cached.intrinsicSize(c.limitBefore);
    c.change(cached);
    HudLabel fresh;
    configure(fresh);
    c.change(fresh);
    const QSizeF expected = fresh.intrinsicSize(c.limitAfter);
    EXPECT_NE(expected, before) << "the change must matter for the case to mean anything";
    EXPECT_EQ(cached.intrinsicSize(c.limitAfter), expected);
  }
}

// A view's rounded mask cuts what its subviews do not cut themselves: it is left out only under a subview
// that masks itself to the same shape or a rounder one, and a corner outside the shape stays empty.
TEST_F(HudPanelTest, AMaskCutsWhatItsSubviewsDoNotCutThemselves) {
  struct Case {
    const char* name;
    bool childMasks;
    double childRadius;
    QRectF childFrame;
  };
  for (const Case& c :
       {Case{"unmasked child", false, 0, {0, 0, 100, 40}}, Case{"less round child", true, 5, {0, 0, 100, 40}},
        Case{"larger child", true, 20, {-4, -4, 108, 48}}, Case{"same shape", true, 20, {0, 0, 100, 40}}}) {
    SCOPED_TRACE(c.name);
    HudView backdrop;
    backdrop.frame = QRectF(10, 10, 100, 40);
    backdrop.cornerRadius = 20;
    backdrop.masksToBounds = true;
    HudView child;
    child.frame = c.childFrame;
    child.cornerRadius = c.childRadius;
    child.masksToBounds = c.childMasks;
    child.backgroundColor = QColor(255, 255, 255);
    backdrop.addSubview(child);
    HudView inner;  // reaches every corner of the child
    inner.frame = QRectF(-10, -10, 130, 70);
    inner.backgroundColor = QColor(255, 0, 0);
    child.addSubview(inner);
    QImage image(QSize(120, 60), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    backdrop.draw(painter);
    painter.end();
    EXPECT_EQ(qAlpha(image.pixel(11, 11)), 0);  // outside the backdrop's rounded corner
    EXPECT_EQ(qAlpha(image.pixel(8, 30)), 0);   // outside its bounds
    EXPECT_EQ(image.pixel(60, 30), qRgb(255, 0, 0));
  }
}

TEST_F(HudPanelTest, FadeInFromZeroEasesOutToOne) {
  ModePaletteWindow palette;
  palette.orderFrontWithFade(paletteFadeInAnimation);
  EXPECT_TRUE(palette.isVisible());
  EXPECT_EQ(palette.alphaValue(), 0);
  EXPECT_TRUE(palette.isAnimating("alphaValue"));
  sim::runFor(0.06);
  // Ease-out runs ahead of linear time.
  EXPECT_GT(palette.alphaValue(), 0.5);
  EXPECT_LT(palette.alphaValue(), 1);
  sim::runFor(0.06);
  EXPECT_EQ(palette.alphaValue(), 1);
  EXPECT_FALSE(palette.isAnimating("alphaValue"));
}

TEST_F(HudPanelTest, EaseOutCurve) {
  EXPECT_EQ(easeOut(0), 0);
  EXPECT_EQ(easeOut(1), 1);
  EXPECT_EQ(easeOut(-1), 0);
  EXPECT_EQ(easeOut(2), 1);
  double previous = 0;
  for (int i = 1; i < 100; ++i) {
    double value = easeOut(i / 100.0);
    EXPECT_GT(value, previous);
    EXPECT_GE(value, i / 100.0);
    previous = value;
  }
}

TEST_F(HudPanelTest, FadeTable) {
  struct Row {
    const HudFade& fade;
    double duration;
    double alpha;
    bool ordersOut;
  };
  const Row rows[] = {
      {panelFadeInAnimation, 0.16, 1, false},   {nudgeFadeInAnimation, 0.14, 1, false},
      {paletteFadeInAnimation, 0.12, 1, false}, {hudFadeOutAnimation, 0.14, 0, true},
      {nudgeFadeOutAnimation, 0.12, 0, true},   {shortFadeOutAnimation, 0.10, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fade.name);
    EXPECT_EQ(row.fade.duration, row.duration);
    EXPECT_EQ(row.fade.toAlpha, row.alpha);
    EXPECT_EQ(row.fade.ordersOutWhenDone, row.ordersOut);
    // A fade ends exactly at its duration.
    InputListeningBadgeWindow panel;
    panel.orderFrontRegardless();
    panel.setAlphaValue(0.5);
    panel.runFade(row.fade);
    sim::runFor(row.duration - 0.001);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_NE(panel.alphaValue(), row.alpha);
    sim::runFor(0.001);
    EXPECT_EQ(panel.isVisible(), !row.ordersOut);
    EXPECT_EQ(panel.alphaValue(), 1) << "a fade-out ends ordered out at alpha 1";
  }
}

TEST_F(HudPanelTest, FadeOutCompletionAfterThePanelIsGoneDoesNothing) {
  auto palette = std::make_unique<ModePaletteWindow>();
  palette->show(std::nullopt);
  sim::runFor(0.2);
  palette->hide();
  auto delayed = palette->afterDelay(0.05, [] { FAIL() << "delayed work of a destroyed panel ran"; });
  sim::runFor(0.03);
  palette.reset();
  EXPECT_GT(sim::runUntilIdle(), 0u);
  EXPECT_FALSE(delayed->isCancelled());
}

TEST_F(HudPanelTest, ShowingAgainMakesPendingCompletionsAndDelayedWorkStale) {
  ModePaletteWindow palette;
  int completions = 0;
  int delayedRuns = 0;
  palette.orderFrontRegardless();
  const uint64_t generation = palette.showGeneration();
  palette.runAnimationGroup(0.2, {}, [&] { ++completions; });
  palette.afterDelay(0.3, [&] { ++delayedRuns; });
  palette.afterDelay(0.1, [&] { ++delayedRuns; });
  sim::runFor(0.15);
  EXPECT_EQ(delayedRuns, 1);
  palette.orderFrontRegardless();
  EXPECT_EQ(palette.showGeneration(), generation + 1);
  sim::runFor(1);
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(delayedRuns, 1);
  // Work started in the new generation runs.
  palette.runAnimationGroup(0.2, {}, [&] { ++completions; });
  sim::runFor(1);
  EXPECT_EQ(completions, 1);
}

// Two hides in a row start two overlapping fade-outs; the first one's completion orders the panel out and
// resets the alpha while the second still drives it down. A show that comes after that completion (and
// before the second's) must still end at alpha 1, for every panel that fades and every way it is shown.
TEST_F(HudPanelTest, ShowAfterTwoHidesReturnsToFullAlpha) {
  struct Case {
    std::string name;
    std::function<std::unique_ptr<HudPanel>()> make;
    std::function<void(HudPanel&)> show;
    std::function<void(HudPanel&)> hide;
    double fadeOut;
    bool showFadesIn;
    double fadeStartsAfter = 0;  // the overlay first completes its progress fill
  };
  auto overlay = [](HudPanel& panel) -> OverlayWindow& { return static_cast<OverlayWindow&>(panel); };
  const Case cases[] = {
      {"overlay: recording, then processing", [] { return std::make_unique<OverlayWindow>(); },
       [&](HudPanel& p) {
         if (p.showGeneration() == 0) {
           overlay(p).showRecording(RecordingMode::dictation());
         } else {
           overlay(p).showProcessing(RecordingMode::dictation());
         }
       },
       [&](HudPanel& p) { overlay(p).hide(); }, 0.14, false},
      {"overlay: preparing", [] { return std::make_unique<OverlayWindow>(); },
       [&](HudPanel& p) { overlay(p).showPreparing("麦克风准备中"); },
       [&](HudPanel& p) { overlay(p).hide(); }, 0.14, false, 0.24},
      {"badge", [] { return std::make_unique<InputListeningBadgeWindow>(); },
       [](HudPanel& p) { p.orderFrontRegardless(); },
       [](HudPanel& p) { static_cast<InputListeningBadgeWindow&>(p).hide(); }, 0.10, false},
      {"palette", [] { return std::make_unique<ModePaletteWindow>(); },
       [](HudPanel& p) { static_cast<ModePaletteWindow&>(p).show(std::nullopt); },
       [](HudPanel& p) { static_cast<ModePaletteWindow&>(p).hide(); }, 0.10, true},
      {"nudge", [] { return std::make_unique<ShortcutNudgeWindow>(); },
       [](HudPanel& p) { static_cast<ShortcutNudgeWindow&>(p).show("按 Fn 开始说话", 5, std::nullopt); },
       [](HudPanel& p) { static_cast<ShortcutNudgeWindow&>(p).hide(); }, 0.12, true},
      {"copy panel", [] { return std::make_unique<ResultCopyPanel>(); },
       [](HudPanel& p) { static_cast<ResultCopyPanel&>(p).show("好的 😀", "已复制", "", true); },
       [](HudPanel& p) { static_cast<ResultCopyPanel&>(p).close(); }, 0.14, true},
      {"answer panel", [] { return std::make_unique<QuickAskAnswerPanel>(); },
       [](HudPanel& p) { static_cast<QuickAskAnswerPanel&>(p).showPending(std::nullopt); },
       [](HudPanel& p) { static_cast<QuickAskAnswerPanel&>(p).closePressed(); }, 0.14, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HudPanel> panel = c.make();
    c.show(*panel);
    sim::runFor(0.5);
    ASSERT_EQ(panel->alphaValue(), 1);
    // The overlay's times from the review: the second hide 0.08 s after the first, the show 0.16 s after it.
    c.hide(*panel);
    sim::runFor(c.fadeStartsAfter + c.fadeOut * 4 / 7);
    ASSERT_TRUE(panel->isVisible()) << "the second hide is to come during the first fade-out";
    c.hide(*panel);
    sim::runFor(c.fadeOut * 4 / 7);
    ASSERT_FALSE(panel->isVisible()) << "the first fade-out's completion is to have run";
    ASSERT_LT(panel->alphaValue(), 1) << "the second fade-out is to be running";
    c.show(*panel);
    EXPECT_TRUE(panel->isVisible());
    if (c.showFadesIn) {
      EXPECT_LT(panel->alphaValue(), 0.5) << "the show is to fade in from 0";
    } else {
      EXPECT_EQ(panel->alphaValue(), 1) << "shown at a stale fade's alpha";
    }
    sim::runFor(1.0);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->alphaValue(), 1);
  }
}

TEST_F(HudPanelTest, NewerAnimationOfAKeyTakesItOverButTheOlderCompletionStillRuns) {
  InputListeningBadgeWindow panel;
  double value = 0;
  std::vector<std::string> done;
  panel.runAnimationGroup(0.2, {{"value", 0, 100, [&](double v) { value = v; }}},
                          [&] { done.push_back("a"); });
  sim::runFor(0.05);
  panel.runAnimationGroup(0.1, {{"value", value, -1, [&](double v) { value = v; }}},
                          [&] { done.push_back("b"); });
  sim::runFor(0.1);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(done, std::vector<std::string>{"b"});
  sim::runFor(0.1);
  EXPECT_EQ(value, -1) << "the older animation still drove the value";
  EXPECT_EQ(done, (std::vector<std::string>{"b", "a"}));
}

TEST_F(HudPanelTest, BadgeIsOnlyEverHidden) {
  InputListeningBadgeWindow badge;
  EXPECT_EQ(badge.label.text, "tavik 正在听");
  EXPECT_EQ(badge.lastAnchorSource, "none");
  EXPECT_EQ(badge.audioLevel, 0.05);
  EXPECT_EQ(badge.bars[3].frame, QRectF(13 + 15, 12, 2.2, 6));
  // Hiding the hidden badge starts nothing.
  badge.hide();
  EXPECT_FALSE(badge.isAnimating("alphaValue"));
  EXPECT_FALSE(badge.timer);
  EXPECT_FALSE(badge.isVisible());
  EXPECT_EQ(badge.alphaValue(), 1);
  // Should something show it, hide fades it out with the short fade and drops a timer.
  badge.timer = platform::Timer::scheduledTimer(0.05, true, [](platform::Timer&) {});
  badge.orderFrontRegardless();
  badge.hide();
  EXPECT_FALSE(badge.timer);
  sim::runFor(0.1);
  EXPECT_FALSE(badge.isVisible());
  EXPECT_EQ(badge.alphaValue(), 1);
}

TEST_F(HudPanelTest, BadgeLevelIsClampedFromTheReport) {
  struct Case {
    double report;
    double stored;
  };
  const Case cases[] = {{1.7, 1}, {0.001, 0.02}, {0.5, 0.5}, {-3, 0.02}, {std::nan(""), 0.02}};
  for (const Case& c : cases)
    EXPECT_EQ(InputListeningBadgeWindow::levelFromReport(c.report), c.stored) << c.report;
}

TEST_F(HudPanelTest, RendersTheBadgeToPng) {
  InputListeningBadgeWindow badge;
  EXPECT_FALSE(testing::saveOffscreenPng(badge, "input_listening_badge").empty());
}

}  // namespace
}  // namespace tavik
