// The recording overlay under virtual time: placement, the level bars, the progress fill, the hint, hide and
// the show-during-fade cases.
#include "hud/overlay_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "hud/hud_fixture.h"

namespace tavik {
namespace {

using platform::Rect;

constexpr double kTick = OverlayWindow::kTickInterval;
// A hair past a tick's due time, so floating-point sums of the timer's phase cannot leave it unfired.
constexpr double kSlack = 1e-6;

class OverlayTest : public HudTest {
 protected:
  void runTicks(int count) { sim::runFor(kTick * count); }
  double progressFraction() const {
    return overlay_->progressWidthConstraint->constant / overlay_->capsule.bounds().width();
  }
  int drawnBars() const {
    return static_cast<int>(std::count_if(overlay_->bars.begin(), overlay_->bars.end(),
                                          [](const HudView& bar) { return !bar.hidden; }));
  }

  std::unique_ptr<OverlayWindow> overlay_ = std::make_unique<OverlayWindow>();
};

TEST_F(OverlayTest, PanelConfiguration) {
  EXPECT_EQ(overlay_->level(), hudWindowLevel());
  EXPECT_EQ(hudWindowLevel(), 1001);
  EXPECT_EQ(overlay_->collectionBehavior(), 321u);
  EXPECT_FALSE(overlay_->canBecomeKeyWindow());
  EXPECT_FALSE(overlay_->canBecomeMainWindow());
  EXPECT_FALSE(overlay_->isVisible());
  // Built against the fallback rectangle: no screen is attached.
  EXPECT_EQ(overlay_->frame(), (Rect{517, 8, 166, 38}));
  EXPECT_EQ(overlay_->processingLabel.text, "Processing");
  EXPECT_EQ(overlay_->bars[8].frame, QRectF(52 + 7 * 8, 15, 2.6, 8));
}

TEST_F(OverlayTest, PlacementRisesWithTheVisibleHeight) {
  struct Case {
    double visibleHeight;
    double offset;
  };
  const Case cases[] = {{500, 8}, {800, 8}, {836, 8}, {1000, 17}, {1163, 25.965}, {1164, 26}, {1200, 26}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.visibleHeight);
    mac.screens().detachAll();
    // A screen to the right of another, with the Dock at its bottom, so both axes are offset.
    mac.screens().attach({0, 0, 1440, 900});
    auto id =
        mac.screens().attach({1440, 0, 1920, c.visibleHeight + 100}, Rect{1440, 60, 1920, c.visibleHeight});
    auto screen = platform::screens()[1];
    ASSERT_EQ(screen.id, id);
    overlay_->position(screen);
    EXPECT_DOUBLE_EQ(overlay_->frame().x, 1440 + 960 - 83);
    EXPECT_NEAR(overlay_->frame().y, 60 + c.offset, 1e-9);
    EXPECT_EQ(overlay_->frame().width, 166);
    EXPECT_EQ(overlay_->frame().height, 38);
  }
  // Without a screen: the main screen's visible frame.
  overlay_->position(std::nullopt);
  EXPECT_DOUBLE_EQ(overlay_->frame().x, 720 - 83);
}

TEST_F(OverlayTest, BarsFollowTheSmoothedLevelAndDimUnderAModeTitle) {
  struct Case {
    RecordingMode mode;
    double level;
    double minHeight, maxHeight;
    double alpha;
  };
  const Case cases[] = {
      {RecordingMode::dictation(), 0.035, 3.29, 4.76, 0.695},
      {RecordingMode::dictation(), 1.0, 8.9, 26, 0.96},
      {RecordingMode::styled(VoiceStylePreset::yesYes), 0.035, 3.29, 4.76, 0.273},
      {RecordingMode::quickAsk(), 1.0, 8.9, 26, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.taskName() + " at " + std::to_string(c.level));
    overlay_->smoothedAudioLevel = 0.05;
    overlay_->audioLevel = c.level;
    overlay_->showRecording(c.mode);
    runTicks(30);  // the smoothing has settled
    double lowest = 100;
    double highest = 0;
    for (int i = 0; i < 40; ++i) {
      runTicks(1);
      for (int bar = 0; bar < OverlayWindow::kBarCount; ++bar) {
        double height = overlay_->barHeightConstraints[bar].constant;
        lowest = std::min(lowest, height);
        highest = std::max(highest, height);
        EXPECT_DOUBLE_EQ(overlay_->bars[bar].frame.height(), height);
        EXPECT_NEAR(overlay_->bars[bar].alpha, c.alpha, 0.002);
      }
    }
    EXPECT_GE(lowest, c.minHeight);
    EXPECT_LE(highest, c.maxHeight);
    // The wave sweeps the whole range.
    EXPECT_LT(lowest, c.minHeight + 0.1);
    EXPECT_GT(highest, c.maxHeight - 0.1);
  }
}

TEST_F(OverlayTest, RecordingShowsButtonsBarsAndTheModeTitle) {
  overlay_->showPreparing("麦克风准备中");
  overlay_->updateRecordingModeTitle(RecordingMode::englishTranslation());
  EXPECT_TRUE(overlay_->modeLabel.hidden) << "no mode label while preparing";
  EXPECT_EQ(overlay_->recordingModeTitle, "翻译模式");
  runTicks(3);
  overlay_->showRecording(RecordingMode::dictation());
  EXPECT_EQ(overlay_->tick, 3) << "showRecording keeps the tick";
  EXPECT_FALSE(overlay_->isProcessingAnimation);
  EXPECT_FALSE(overlay_->cancelButton->isHidden());
  EXPECT_FALSE(overlay_->confirmButton->isHidden());
  EXPECT_TRUE(overlay_->processingLabel.hidden);
  EXPECT_TRUE(overlay_->shimmerView.hidden);
  EXPECT_TRUE(overlay_->modeLabel.hidden);
  EXPECT_FALSE(overlay_->recordingModeTitle);
  EXPECT_EQ(drawnBars(), 9);
  overlay_->updateRecordingModeTitle(RecordingMode::morseCipher());
  EXPECT_FALSE(overlay_->modeLabel.hidden);
  EXPECT_EQ(overlay_->modeLabel.text, "加密模式");
  EXPECT_EQ(overlay_->modeLabel.alpha, 1);
  overlay_->updateRecordingModeTitle(RecordingMode::dictation());
  EXPECT_TRUE(overlay_->modeLabel.hidden);
  EXPECT_EQ(overlay_->modeLabel.alpha, 0);
}

TEST_F(OverlayTest, ProgressFillFollowsItsPhasesAndNeverCompletesByItself) {
  overlay_->showProcessing(RecordingMode::dictation());
  EXPECT_EQ(overlay_->processingLabel.text, "Processing");
  EXPECT_TRUE(overlay_->cancelButton->isHidden());
  EXPECT_EQ(drawnBars(), 0);
  EXPECT_EQ(overlay_->progressWidthConstraint->constant, 0);
  sim::runFor(11 * kTick + kSlack);  // t = 0.605 s
  EXPECT_NEAR(progressFraction(), 0.40, 0.005);
  EXPECT_DOUBLE_EQ(overlay_->shimmerView.frame.width(), overlay_->progressWidthConstraint->constant);
  sim::runFor(18 * kTick);  // t = 1.595 s
  EXPECT_NEAR(progressFraction(), 0.85, 0.005);
  sim::runFor(8 * kTick);  // t = 2.035 s … 2.365 s holds at 90 %
  for (int i = 0; i < 7; ++i) {
    EXPECT_NEAR(progressFraction(), 0.90, 1e-9) << "tick " << overlay_->tick;
    runTicks(1);
  }
  double highest = 0;
  for (int i = 0; i < 800; ++i) {  // 44 s
    runTicks(1);
    highest = std::max(highest, progressFraction());
    EXPECT_GE(progressFraction(), 0.9);
  }
  EXPECT_LE(highest, 0.961);
  EXPECT_GT(highest, 0.955);
}

TEST_F(OverlayTest, ProcessingStatusWordPerMode) {
  EXPECT_EQ(OverlayWindow::processingStatusWord(RecordingMode::dictation()), "Processing");
  EXPECT_EQ(OverlayWindow::processingStatusWord(RecordingMode::englishTranslation()), "Translating");
  EXPECT_EQ(OverlayWindow::processingStatusWord(RecordingMode::morseCipher()), "Encoding");
  EXPECT_EQ(OverlayWindow::processingStatusWord(RecordingMode::quickAsk()), "Searching");
  EXPECT_EQ(OverlayWindow::processingStatusWord(RecordingMode::editExisting()), "Rewriting");
  for (VoiceStylePreset preset : kAllVoiceStylePresets) {
    EXPECT_EQ(OverlayWindow::processingStatusWord(RecordingMode::styled(preset)), "Rewriting");
  }
}

TEST_F(OverlayTest, HintIsIgnoredOutsideTheRecordingState) {
  overlay_->showTransientHint("好像没听到声音", 1.45);  // not visible
  EXPECT_FALSE(overlay_->recordingHintWorkItem);
  overlay_->showPreparing("麦克风准备中");
  overlay_->showTransientHint("好像没听到声音", 1.45);
  EXPECT_FALSE(overlay_->recordingHintWorkItem);
  EXPECT_EQ(overlay_->processingLabel.text, "麦克风准备中");
  overlay_->showProcessing(RecordingMode::dictation());
  overlay_->showTransientHint("好像没听到声音", 1.45);
  EXPECT_FALSE(overlay_->recordingHintWorkItem);
  EXPECT_EQ(overlay_->processingLabel.text, "Processing");
}

TEST_F(OverlayTest, SecondHintReplacesTheFirstAndOnlyItsExpiryRestoresTheBars) {
  overlay_->showRecording(RecordingMode::styled(VoiceStylePreset::defense));
  overlay_->showTransientHint("好像没听到声音", 1.45);
  EXPECT_EQ(drawnBars(), 0);
  EXPECT_TRUE(overlay_->modeLabel.hidden);
  EXPECT_FALSE(overlay_->processingLabel.hidden);
  sim::runFor(0.13);
  EXPECT_NEAR(overlay_->processingLabel.alpha, 0.92, 1e-9);
  sim::runFor(0.5);
  overlay_->showTransientHint("再大声一点", 2.0);  // at 0.63 s
  EXPECT_EQ(overlay_->processingLabel.text, "再大声一点");
  sim::runFor(1.0);  // past the first hint's expiry (1.45 s)
  EXPECT_EQ(drawnBars(), 0);
  EXPECT_NEAR(overlay_->processingLabel.alpha, 0.92, 1e-9);
  sim::runFor(1.0 + 0.13);  // the second one expires at 2.63 s and fades in 0.12 s
  EXPECT_FALSE(overlay_->recordingHintWorkItem);
  EXPECT_TRUE(overlay_->processingLabel.hidden);
  EXPECT_EQ(drawnBars(), 9);
  EXPECT_FALSE(overlay_->modeLabel.hidden);
  EXPECT_EQ(overlay_->modeLabel.text, "听我狡辩");
}

TEST_F(OverlayTest, ShowsCancelAPendingHintExpiry) {
  overlay_->showRecording(RecordingMode::dictation());
  overlay_->showTransientHint("好像没听到声音", 1.0);
  auto pending = overlay_->recordingHintWorkItem;
  overlay_->showProcessing(RecordingMode::dictation());
  EXPECT_TRUE(pending->isCancelled());
  EXPECT_FALSE(overlay_->recordingHintWorkItem);
  sim::runFor(2);
  EXPECT_EQ(drawnBars(), 0) << "a stale hint restored the bars while processing";
  EXPECT_FALSE(overlay_->processingLabel.hidden);
}

TEST_F(OverlayTest, HideFromProcessingCompletesTheFillBeforeFading) {
  for (bool preparing : {false, true}) {
    SCOPED_TRACE(preparing ? "preparing" : "processing");
    if (preparing) {
      overlay_->showPreparing("麦克风准备中");
    } else {
      overlay_->showProcessing(RecordingMode::quickAsk());
    }
    sim::runFor(1.0);
    overlay_->hide();
    EXPECT_FALSE(overlay_->timer);
    EXPECT_FALSE(overlay_->isProcessingAnimation);
    EXPECT_FALSE(overlay_->isPreparingHUD);
    EXPECT_NEAR(overlay_->shimmerView.backgroundColor.alphaF(), 0.16, 0.005);
    EXPECT_NEAR(overlay_->capsule.borderColor.alphaF(), 0.44, 0.005);
    sim::runFor(0.13);
    EXPECT_DOUBLE_EQ(progressFraction(), 1.0);
    EXPECT_NEAR(overlay_->shimmerView.alpha, 0.96, 1e-9);
    EXPECT_NEAR(overlay_->processingLabel.alpha, 0.98, 1e-9);
    EXPECT_EQ(overlay_->alphaValue(), 1) << "the completed fill shows for 0.24 s";
    sim::runFor(0.13);  // 0.26 s: fading
    EXPECT_TRUE(overlay_->isVisible());
    EXPECT_LT(overlay_->alphaValue(), 1);
    sim::runFor(0.15);
    EXPECT_FALSE(overlay_->isVisible());
    EXPECT_EQ(overlay_->alphaValue(), 1);
  }
}

TEST_F(OverlayTest, HideWhileRecordingFadesAtOnce) {
  overlay_->showRecording(RecordingMode::dictation());
  overlay_->hide();
  EXPECT_FALSE(overlay_->timer);
  sim::runFor(0.07);
  EXPECT_GT(overlay_->alphaValue(), 0);
  EXPECT_LT(overlay_->alphaValue(), 1);
  sim::runFor(0.08);
  EXPECT_FALSE(overlay_->isVisible());
  EXPECT_EQ(overlay_->alphaValue(), 1);
  // showProcessing leaves the alpha alone: after a completed fade-out it is 1, so the overlay is seen.
  overlay_->showProcessing(RecordingMode::dictation());
  EXPECT_TRUE(overlay_->isVisible());
  EXPECT_EQ(overlay_->alphaValue(), 1);
}

// The largest difference of one premultiplied channel between `a` and `b` with every channel scaled by
// `scale`.
int largestChannelDifference(const QImage& a, const QImage& b, double scale = 1) {
  const QImage pa = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage pb = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int largest = 0;
  for (int y = 0; y < pa.height(); ++y) {
    for (int x = 0; x < pa.width(); ++x) {
      const QRgb p = pa.pixel(x, y);
      const QRgb q = pb.pixel(x, y);
      for (int shift : {0, 8, 16, 24}) {
        const int cp = static_cast<int>((p >> shift) & 0xff);
        const int cq = static_cast<int>((q >> shift) & 0xff);
        largest = std::max(largest, static_cast<int>(std::lround(std::abs(cp - cq * scale))));
      }
    }
  }
  return largest;
}

// A fade-out blends the overlay as a whole, as a window's alpha does: each frame is the views at full alpha
// scaled by the fading alpha, and a change to the views during the fade (a mode title arriving) is seen.
TEST_F(OverlayTest, FadeOutFramesAreTheViewsScaledByTheFadingAlpha) {
  overlay_->audioLevel = 0.8;
  overlay_->showRecording(RecordingMode::dictation());
  sim::runFor(0.3);
  overlay_->hide();
  sim::runFor(0.05);
  const double alpha = overlay_->alphaValue();
  ASSERT_GT(alpha, 0.2);
  ASSERT_LT(alpha, 0.9);
  const QImage fading = overlay_->grab().toImage();
  overlay_->updateRecordingModeTitle(RecordingMode::englishTranslation());
  const QImage titled = overlay_->grab().toImage();
  const QRect title = overlay_->modeLabel.frame.toAlignedRect();
  EXPECT_GT(largestChannelDifference(fading.copy(title), titled.copy(title)), 8) << "the title is seen";
  // The views themselves at full alpha: another animation running makes the overlay paint them directly.
  overlay_->runAnimationGroup(1, {{"probe", 0, 0, [](double) {}}});
  overlay_->setAlphaValue(1);
  const QImage opaque = overlay_->grab().toImage();
  // Between the buttons, which are widgets of their own and paint themselves at the panel's alpha.
  const QRect middle(
      overlay_->cancelButton->geometry().right() + 1, 0,
      overlay_->confirmButton->geometry().left() - overlay_->cancelButton->geometry().right() - 1,
      overlay_->height());
  EXPECT_LE(largestChannelDifference(titled.copy(middle), opaque.copy(middle), alpha), 2);
  EXPECT_GT(largestChannelDifference(titled.copy(middle), opaque.copy(middle)), 8);
}

// A show that comes while a hide is still completing the fill or fading out must stay on screen.
TEST_F(OverlayTest, ShowDuringAPendingFadeOutSurvivesIt) {
  struct Case {
    const char* name;
    bool fromProcessing;
    double showAfter;
    bool showProcessing;  // the show that leaves the alpha alone, else showPreparing
  };
  const Case cases[] = {
      {"within the completed-fill pause", true, 0.1, false},
      {"during the fade after the fill", true, 0.3, false},
      {"during a plain fade-out", false, 0.07, false},
      {"processing during a plain fade-out", false, 0.07, true},
      {"processing during the fade after the fill", true, 0.3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fromProcessing) {
      overlay_->showProcessing(RecordingMode::dictation());
    } else {
      overlay_->showRecording(RecordingMode::dictation());
    }
    sim::runFor(0.5);
    overlay_->hide();
    sim::runFor(c.showAfter);
    if (c.showProcessing) {
      ASSERT_LT(overlay_->alphaValue(), 1) << "the show is to come in the middle of the fade";
      overlay_->showProcessing(RecordingMode::dictation());
    } else {
      overlay_->showPreparing("麦克风准备中");
    }
    EXPECT_EQ(overlay_->alphaValue(), 1) << "the overlay stayed at the cut-short fade's alpha";
    sim::runFor(1.0);
    EXPECT_TRUE(overlay_->isVisible());
    EXPECT_EQ(overlay_->alphaValue(), 1) << "a stale fade went on driving the alpha";
    EXPECT_TRUE(overlay_->isProcessingAnimation);
    EXPECT_LT(progressFraction(), 0.9) << "a stale fill completion overwrote the new progress";
    overlay_->hide();
    sim::runFor(1.0);
    EXPECT_FALSE(overlay_->isVisible());
  }
}

// Records the regions of the paint events a widget receives.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
  std::vector<QRegion> regions;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
};

QRect pixelsOf(const HudView& view) {
  return view.frame.toAlignedRect();
}

// A tick repaints what it moved and nothing else: the capsule and the buttons are painted once per show.
TEST_F(OverlayTest, TickRepaintsOnlyWhatItChanged) {
  overlay_->audioLevel = 0.8;
  overlay_->showRecording(RecordingMode::dictation());
  PaintRecorder window(overlay_.get());
  PaintRecorder cancel(overlay_->cancelButton);
  PaintRecorder confirm(overlay_->confirmButton);
  const auto paintOneTick = [&] {
    QCoreApplication::processEvents();  // what came before the tick
    for (PaintRecorder* recorder : {&window, &cancel, &confirm}) recorder->regions.clear();
    runTicks(1);
    QCoreApplication::processEvents();
  };

  // Recording: the bars in their old and new heights, and no pixel of the buttons or the capsule's ends.
  QRect bars;
  for (const HudView& bar : overlay_->bars) bars |= pixelsOf(bar);
  paintOneTick();
  ASSERT_EQ(window.regions.size(), 1u);
  for (const HudView& bar : overlay_->bars) bars |= pixelsOf(bar);
  EXPECT_EQ(window.regions[0], QRegion(bars));
  EXPECT_FALSE(window.regions[0].intersects(overlay_->cancelButton->geometry()));
  EXPECT_FALSE(window.regions[0].intersects(overlay_->confirmButton->geometry()));
  EXPECT_TRUE(cancel.regions.empty());
  EXPECT_TRUE(confirm.regions.empty());

  // A hint hides the bars: their ticks change nothing on screen, so nothing is painted.
  overlay_->showTransientHint("好像没听到声音", 5);
  sim::runFor(0.2);
  paintOneTick();
  EXPECT_TRUE(window.regions.empty());
  EXPECT_TRUE(cancel.regions.empty());

  // Processing: the fill and the status word; the whole capsule only while the border's alpha changes (the
  // first tick leaves the show's border colour, the second keeps the first phase's alpha).
  overlay_->showProcessing(RecordingMode::dictation());
  const QPoint ringPixel(overlay_->width() - 1, overlay_->height() / 2);
  paintOneTick();
  ASSERT_EQ(window.regions.size(), 1u);
  EXPECT_TRUE(window.regions[0].contains(ringPixel));
  paintOneTick();
  ASSERT_EQ(window.regions.size(), 1u);
  EXPECT_EQ(window.regions[0],
            QRegion(pixelsOf(overlay_->shimmerView) | pixelsOf(overlay_->processingLabel)));
  EXPECT_FALSE(window.regions[0].contains(ringPixel));
}

// The capsule keeps its rounded fill and border as drawn once; blitted they give the pixels the shapes give
// (within rounding), at either scale, while the border pulses and after the capsule changes size; a painter
// off the pixel grid draws the shapes.
TEST_F(OverlayTest, TheCapsulesKeptChromeLooksLikeItsShapes) {
  overlay_->showProcessing(RecordingMode::dictation());
  const auto render = [&](bool kept, double scale, QPointF offset) {
    overlay_->capsule.cachesChrome = kept;
    QImage image(QSize(200, 60) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(offset);
    overlay_->visualEffect.draw(painter);
    return image;
  };
  // The largest difference of a channel, and how many pixels differ by more than rounding.
  const auto compare = [](const QImage& a, const QImage& b) {
    std::pair<int, int> found{0, 0};
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        found.first = std::max(found.first, d);
        if (d > 2) ++found.second;
      }
    }
    return found;
  };
  struct Case {
    double scale;
    QPointF offset;
    double borderAlpha;
    double width;
  };
  for (const Case& c :
       {Case{1, {3, 4}, 0.26, 166}, Case{2, {3.5, 4}, 0.26, 166}, Case{2, {3.5, 4}, 0.37, 166},
        Case{2, {0, 0}, 0.37, 120}, Case{1, {3.3, 4.6}, 0.3, 166}}) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " border " << c.borderAlpha << " width "
                                      << c.width << " offset " << c.offset.x());
    overlay_->capsule.borderColor = whiteAlpha(c.borderAlpha);
    overlay_->visualEffect.frame.setWidth(c.width);
    overlay_->capsule.frame.setWidth(c.width);
    const QImage kept = render(true, c.scale, c.offset);
    const QImage shapes = render(false, c.scale, c.offset);
    // A thin translucent stroke drawn straight tints a few pixels where its segments join twice; the kept
    // border, drawn opaque and blitted translucent, does not.
    const auto [largest, differing] = compare(kept, shapes);
    EXPECT_LE(largest, 8);
    EXPECT_LE(differing, c.width * 38 * c.scale * c.scale / 100);  // 1 % of the capsule's pixels
    // Something was drawn: the middle of the capsule is the fill.
    EXPECT_GT(qAlpha(kept.pixel(QPoint(c.width / 2 + c.offset.x(), 20) * c.scale)), 200);
  }
}

// The turn places the overlay again whenever it refreshes its context: the same place repaints nothing, but
// the same frame on screens whose primary changed height still lands where Qt's coordinates now put it.
TEST_F(OverlayTest, PlacingItAgainWhereItIsChangesNothingUnlessTheScreensMoved) {
  mac.screens().attach({0, 0, 1440, 900});
  const Rect side{1440, 0, 1920, 1080};
  mac.screens().attach(side);
  overlay_->position(platform::screens()[1]);
  overlay_->showRecording(RecordingMode::dictation());
  QCoreApplication::processEvents();
  const Rect frame = overlay_->frame();
  EXPECT_EQ(overlay_->geometry().top(), std::lround(900 - frame.maxY()));

  PaintRecorder window(overlay_.get());
  overlay_->position(platform::screens()[1]);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.regions.empty());

  mac.screens().detachAll();
  mac.screens().attach({0, 0, 1440, 1200});
  mac.screens().attach(side);
  overlay_->position(platform::screens()[1]);
  EXPECT_EQ(overlay_->frame(), frame);
  EXPECT_EQ(overlay_->geometry().top(), std::lround(1200 - frame.maxY()));
}

TEST_F(OverlayTest, ButtonsReportPressesOnlyWhenReleasedInside) {
  int cancels = 0;
  int confirms = 0;
  overlay_->onCancel = [&] { ++cancels; };
  overlay_->onConfirm = [&] { ++confirms; };
  overlay_->showRecording(RecordingMode::dictation());
  using testing::click;
  HUDControlButton* confirm = overlay_->confirmButton;
  click(confirm, QPointF(13, 13));
  EXPECT_EQ(confirms, 1);
  EXPECT_FALSE(confirm->showsPressedLook);
  click(overlay_->cancelButton, QPointF(60, 13));  // released outside
  EXPECT_EQ(cancels, 0);
  EXPECT_FALSE(overlay_->cancelButton->showsPressedLook);
  EXPECT_NEAR(overlay_->cancelButton->borderColor.alphaF(), 0.32, 0.005);
  click(overlay_->cancelButton, QPointF(5, 20));
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(confirm->size(), QSize(27, 27));
  EXPECT_DOUBLE_EQ(confirm->cornerRadius, 13.5);
}

TEST(HUDControlButtonTest, CancelBorderIsDimmerThanConfirmInBothStates) {
  testing::qtApplication();
  HUDControlButton cancel(HUDControlButton::Style::cancel, "xmark");
  HUDControlButton confirm(HUDControlButton::Style::confirm, "checkmark");
  for (bool pressed : {false, true}) {
    cancel.applyAppearance(pressed);
    confirm.applyAppearance(pressed);
    EXPECT_LT(cancel.borderColor.alphaF(), confirm.borderColor.alphaF());
    EXPECT_NEAR(cancel.borderColor.alphaF(), pressed ? 0.58 : 0.32, 0.005);
    EXPECT_NEAR(confirm.borderColor.alphaF(), pressed ? 0.72 : 0.42, 0.005);
    EXPECT_DOUBLE_EQ(confirm.contentTintAlpha, pressed ? 1.0 : 0.94);
    EXPECT_EQ(confirm.backgroundColor, hudCapsuleFillColor());
    EXPECT_EQ(confirm.borderWidth, 1.25);
  }
  EXPECT_EQ(confirm.symbolName, "checkmark");
}

// A button keeps its last drawing and blits it: any change of its look (pressed, size) draws it anew, and
// going back to a look gives the same pixels as before.
TEST(HUDControlButtonTest, APaintShowsTheButtonsCurrentLook) {
  testing::qtApplication();
  HUDControlButton button(HUDControlButton::Style::confirm, "checkmark");
  button.resize(27, 27);
  const QImage idle = button.grab().toImage();
  button.applyAppearance(true);
  const QImage pressed = button.grab().toImage();
  EXPECT_GT(largestChannelDifference(idle, pressed), 8) << "the pressed look is drawn";
  button.applyAppearance(false);
  EXPECT_EQ(largestChannelDifference(idle, button.grab().toImage()), 0);
  button.resize(40, 40);
  const QImage larger = button.grab().toImage();
  ASSERT_EQ(larger.size(), QSize(40, 40) * larger.devicePixelRatio());
  // The larger circle reaches pixels the smaller one left clear.
  EXPECT_GT(qAlpha(larger.pixel(larger.width() / 2, larger.height() - 2)), 0);
}

TEST_F(OverlayTest, RendersEachStateToPng) {
  mac.screens().attachWithMenuBar({0, 0, 1512, 982});
  overlay_->position(platform::mainScreen());
  overlay_->showPreparing("麦克风准备中");
  sim::runFor(0.6);
  EXPECT_FALSE(testing::saveOffscreenPng(*overlay_, "overlay_preparing").empty());
  overlay_->audioLevel = 0.8;
  overlay_->showRecording(RecordingMode::dictation());
  sim::runFor(0.5);
  EXPECT_FALSE(testing::saveOffscreenPng(*overlay_, "overlay_recording").empty());
  overlay_->showRecording(RecordingMode::styled(VoiceStylePreset::sharpRebuttal));
  sim::runFor(0.5);
  EXPECT_FALSE(testing::saveOffscreenPng(*overlay_, "overlay_recording_style").empty());
  overlay_->showTransientHint("好像没听到声音", 1.45);
  sim::runFor(0.2);
  EXPECT_FALSE(testing::saveOffscreenPng(*overlay_, "overlay_hint").empty());
  overlay_->showProcessing(RecordingMode::englishTranslation());
  sim::runFor(1.5);
  EXPECT_FALSE(testing::saveOffscreenPng(*overlay_, "overlay_processing").empty());
}

}  // namespace
}  // namespace tavik
