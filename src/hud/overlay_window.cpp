#include "hud/overlay_window.h"

#include <QObject>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tavik {

namespace {

constexpr double kCornerRadius = 19;
constexpr double kButtonSide = 27;
constexpr double kButtonInset = 5.5;
constexpr double kLabelWidth = 92;
constexpr double kBarWidth = 2.6;
constexpr double kBarStartHeight = 8;
constexpr double kBarsLeading = 52;
constexpr double kBarSpacing = 7;
constexpr double kModeLabelWidth = 62;
constexpr double kModeLabelHeight = 18;
// The fill is completed in 0.12 s and shown complete for a moment before the fade-out starts.
constexpr double kCompleteDuration = 0.12;
constexpr double kFadeOutDelayAfterComplete = 0.24;
constexpr double kHintFadeDuration = 0.12;

// The mode's title; none for plain dictation, which shows no mode label.
std::optional<std::string> titleOf(const RecordingMode& mode) {
  std::string title = mode.hudTitle();
  if (title.empty()) return std::nullopt;
  return title;
}

HudPanel::Configuration overlayConfiguration() {
  return HudPanel::Configuration{hudWindowLevel(), kHudCollectionBehaviorA, false};
}

// What a tick can change of one view, to repaint only what it did change.
struct ViewLook {
  QRectF frame;
  bool drawn = false;
  double alpha = 0;
  QRgb background = 0;
  QRgb border = 0;

  explicit ViewLook(const HudView& view)
      : frame(view.frame),
        drawn(view.isDrawn()),
        alpha(view.alpha),
        background(view.backgroundColor.rgba()),
        border(view.borderColor.rgba()) {}
  bool looksLike(const ViewLook& other) const {
    if (!drawn && !other.drawn) return true;  // not seen either way
    return drawn == other.drawn && frame == other.frame && alpha == other.alpha &&
           background == other.background && border == other.border;
  }
};

}  // namespace

platform::Rect OverlayWindow::placement(const platform::Rect& visibleFrame) {
  return platform::Rect{visibleFrame.midX() - kWidth / 2,
                        visibleFrame.minY() + hudBottomOffset(visibleFrame.height), kWidth, kHeight};
}

std::string OverlayWindow::processingStatusWord(const RecordingMode& mode) {
  switch (mode.modeCase()) {
    case RecordingMode::Case::dictation:
      return "Processing";
    case RecordingMode::Case::englishTranslation:
      return "Translating";
    case RecordingMode::Case::morseCipher:
      return "Encoding";
    case RecordingMode::Case::quickAsk:
      return "Searching";
    case RecordingMode::Case::styled:
    case RecordingMode::Case::editExisting:
      return "Rewriting";
  }
  return "Processing";
}

OverlayWindow::OverlayWindow()
    : HudPanel(overlayConfiguration(), placement(hudVisibleFrame())),
      cancelButton(new HUDControlButton(HUDControlButton::Style::cancel, "xmark", this)),
      confirmButton(new HUDControlButton(HUDControlButton::Style::confirm, "checkmark", this)) {
  makeBlurredCapsule(contentView(), visualEffect, capsule, kCornerRadius);
  // A fade-out stops the tick first, so nothing of the overlay moves while it fades.
  setFadesOutFromSnapshot(true);

  capsule.addSubview(highlight);

  shimmerView.cornerRadius = kCornerRadius;
  shimmerView.masksToBounds = true;
  shimmerView.backgroundColor = hudShimmerColor();
  shimmerView.alpha = 0;
  progressWidthConstraint = LayoutConstraint{0};
  capsule.addSubview(shimmerView);

  processingLabel.text = "Processing";
  processingLabel.alignment = Qt::AlignHCenter;
  processingLabel.textColor = whiteAlpha(0.92);
  processingLabel.font = systemFont(12, FontWeight::semibold);
  processingLabel.alpha = 0;
  capsule.addSubview(processingLabel);

  for (int i = 0; i < kBarCount; ++i) {
    bars[i].cornerRadius = 1.35;
    bars[i].backgroundColor = whiteAlpha(0.94);
    bars[i].alpha = 0.92;
    barHeightConstraints[i].constant = kBarStartHeight;
    capsule.addSubview(bars[i]);
  }

  modeLabel.alignment = Qt::AlignHCenter;
  modeLabel.textColor = whiteAlpha(0.92);
  modeLabel.font = systemFont(10.5, FontWeight::semibold);
  modeLabel.cornerRadius = 8;
  modeLabel.masksToBounds = true;
  modeLabel.hidden = true;
  modeLabel.alpha = 0;
  capsule.addSubview(modeLabel);

  QObject::connect(cancelButton, &QAbstractButton::clicked, this, [this] { cancelPressed(); });
  QObject::connect(confirmButton, &QAbstractButton::clicked, this, [this] { confirmPressed(); });
  cancelButton->setVisible(true);
  confirmButton->setVisible(true);
  layoutContent();
}

OverlayWindow::~OverlayWindow() = default;

void OverlayWindow::layoutContent() {
  const QRectF content = contentView().bounds();
  visualEffect.frame = content;
  capsule.frame = QRectF(0, 0, content.width(), content.height());
  const double w = capsule.frame.width();
  const double h = capsule.frame.height();
  highlight.frame = QRectF(10, 1, std::max(w - 20, 0.0), 1);
  cancelButton->setGeometry(static_cast<int>(std::lround(kButtonInset)),
                            static_cast<int>(std::lround((h - kButtonSide) / 2)),
                            static_cast<int>(kButtonSide), static_cast<int>(kButtonSide));
  confirmButton->setGeometry(static_cast<int>(std::lround(w - kButtonInset - kButtonSide)),
                             static_cast<int>(std::lround((h - kButtonSide) / 2)),
                             static_cast<int>(kButtonSide), static_cast<int>(kButtonSide));
  double labelHeight = processingLabel.intrinsicSize().height();
  processingLabel.frame = QRectF((w - kLabelWidth) / 2, (h - labelHeight) / 2, kLabelWidth, labelHeight);
  modeLabel.frame =
      QRectF((w - kModeLabelWidth) / 2, (h - kModeLabelHeight) / 2, kModeLabelWidth, kModeLabelHeight);
  layoutAnimatedViews();
}

void OverlayWindow::layoutAnimatedViews() {
  const double h = capsule.frame.height();
  double progress = progressWidthConstraint ? progressWidthConstraint->constant : shimmerView.frame.width();
  shimmerView.frame = QRectF(0, 0, progress, h);
  for (int i = 0; i < kBarCount; ++i) {
    double barHeight = barHeightConstraints[i].constant;
    bars[i].frame = QRectF(kBarsLeading + kBarSpacing * i, (h - barHeight) / 2, kBarWidth, barHeight);
  }
}

void OverlayWindow::position(const std::optional<platform::Screen>& screen) {
  // The turn places the overlay again each time it refreshes its context while recording; the same place
  // changes nothing on screen, and a repaint of the whole overlay for it costs more than a second of ticks.
  const platform::Rect frame = placement(hudVisibleFrame(screen));
  if (isAt(frame)) return;
  setFrame(frame, true);
}

void OverlayWindow::cancelHint() {
  if (recordingHintWorkItem) recordingHintWorkItem->cancel();
  recordingHintWorkItem.reset();
}

void OverlayWindow::stopTimer() {
  if (timer) timer->invalidate();
  timer.reset();
}

void OverlayWindow::setBarsHidden(bool hidden) {
  for (HudView& bar : bars) bar.hidden = hidden;
}

void OverlayWindow::setButtonsShown(bool shown) {
  for (HUDControlButton* button : {cancelButton, confirmButton}) {
    button->setVisible(shown);
    if (shown) button->alpha = 1;
  }
}

void OverlayWindow::setProgressWidth(double width) {
  if (!progressWidthConstraint) return;
  progressWidthConstraint->constant = width;
  layoutContent();
}

void OverlayWindow::applyModeLabel() {
  bool hasTitle = recordingModeTitle.has_value();
  modeLabel.text = recordingModeTitle.value_or("");
  modeLabel.hidden = !hasTitle;
  modeLabel.alpha = hasTitle ? 1 : 0;
}

void OverlayWindow::showPreparing(const std::string& text) {
  setAlphaValue(1);
  showProgress(text, true);
}

void OverlayWindow::showRecording(const RecordingMode& mode) {
  cancelHint();
  setAlphaValue(1);
  isProcessingAnimation = false;
  isPreparingHUD = false;
  recordingModeTitle = titleOf(mode);
  setButtonsShown(true);
  processingLabel.alpha = 0;
  processingLabel.hidden = true;
  applyModeLabel();
  shimmerView.alpha = 0;
  shimmerView.hidden = true;
  shimmerView.backgroundColor = hudShimmerColor();
  capsule.borderColor = hudCapsuleBorderColor();
  setProgressWidth(0);
  setBarsHidden(false);
  orderFrontRegardless();
  layoutContent();
  repaint();
  startLevelTimer();  // the tick count goes on, so the bars do not jump back to their first phase
}

void OverlayWindow::updateRecordingModeTitle(const RecordingMode& mode) {
  recordingModeTitle = titleOf(mode);
  if (!isPreparingHUD) applyModeLabel();
  viewsChanged();
  update();
}

void OverlayWindow::showProcessing(const RecordingMode& mode) {
  // The alpha is left alone: after a completed fade-out it is back at 1 anyway.
  showProgress(processingStatusWord(mode), false);
}

void OverlayWindow::showProgress(const std::string& text, bool preparing) {
  cancelHint();
  stopTimer();
  tick = 0;
  isProcessingAnimation = true;
  isPreparingHUD = preparing;
  recordingModeTitle.reset();
  setButtonsShown(false);
  setBarsHidden(true);
  modeLabel.hidden = true;
  modeLabel.alpha = 0;
  processingLabel.text = text;
  processingLabel.hidden = false;
  processingLabel.alpha = 1;
  shimmerView.hidden = false;
  shimmerView.alpha = 1;
  shimmerView.backgroundColor = hudShimmerColor();
  capsule.borderColor = hudCapsuleBorderColor();
  setProgressWidth(0);
  orderFrontRegardless();
  startLevelTimer();
}

void OverlayWindow::hide() {
  cancelHint();
  isPreparingHUD = false;
  if (isProcessingAnimation && !shimmerView.hidden) {
    stopTimer();
    isProcessingAnimation = false;
    double width = std::max(capsule.bounds().width(), 1.0);
    layoutNow();
    completeProgress(width);
    shimmerView.backgroundColor = whiteAlpha(0.16);
    capsule.borderColor = whiteAlpha(0.44);
    update();
    afterDelay(kFadeOutDelayAfterComplete, [this] { fadeOut(); });
    return;
  }
  fadeOut();
}

void OverlayWindow::fadeOut() {
  stopTimer();
  runFade(hudFadeOutAnimation);
}

void OverlayWindow::completeProgress(double width) {
  std::vector<AnimatedValue> values;
  if (progressWidthConstraint) {
    values.push_back({"progressWidth", progressWidthConstraint->constant, width,
                      [this](double v) { setProgressWidth(v); }});
  }
  values.push_back(
      {"shimmerView.alpha", shimmerView.alpha, 0.96, [this](double v) { shimmerView.alpha = v; }});
  values.push_back({"processingLabel.alpha", processingLabel.alpha, 0.98,
                    [this](double v) { processingLabel.alpha = v; }});
  runAnimationGroup(kCompleteDuration, std::move(values), [this, width] {
    setProgressWidth(width);
    update();
  });
}

void OverlayWindow::showTransientHint(const std::string& text, double duration) {
  if (!isVisible() || isProcessingAnimation) return;
  cancelHint();
  processingLabel.text = text;
  processingLabel.font = systemFont(12, FontWeight::semibold);
  processingLabel.hidden = false;
  processingLabel.alpha = 0;
  modeLabel.hidden = true;
  modeLabel.alpha = 0;
  setBarsHidden(true);
  layoutContent();
  hintFadeIn();
  recordingHintWorkItem = afterDelay(duration, [this] { hintExpiry(); });
}

void OverlayWindow::hintFadeIn() {
  runAnimationGroup(kHintFadeDuration, {{"processingLabel.alpha", processingLabel.alpha, 0.92,
                                         [this](double v) { processingLabel.alpha = v; }}});
}

void OverlayWindow::hintExpiry() {
  recordingHintWorkItem.reset();
  if (!isVisible() || isProcessingAnimation) return;
  runAnimationGroup(
      kHintFadeDuration,
      {{"processingLabel.alpha", processingLabel.alpha, 0, [this](double v) { processingLabel.alpha = v; }}},
      [this] {
        if (isProcessingAnimation) return;
        processingLabel.hidden = true;
        setBarsHidden(false);
        applyModeLabel();
        update();
      });
}

void OverlayWindow::startLevelTimer() {
  stopTimer();
  QPointer<OverlayWindow> self(this);
  timer = platform::Timer::scheduledTimer(kTickInterval, true, [self](platform::Timer&) {
    if (self) self->animationTick();
  });
}

namespace {

// The views a tick animates, all subviews of the capsule.
std::vector<const HudView*> tickAnimatedViews(const OverlayWindow& overlay) {
  std::vector<const HudView*> views = {&overlay.shimmerView, &overlay.processingLabel, &overlay.modeLabel};
  for (const HudView& bar : overlay.bars) views.push_back(&bar);
  return views;
}

// The rectangle of the panel's pixels a tick changed, from the looks before it. One rectangle rather than a
// region of the views' own rectangles: Qt paints a many-rectangle region span by span, and past about a
// hundred spans it hands the fills to its thread pool, which costs more than the few pixels saved.
QRect tickDirtyRect(const OverlayWindow& overlay, const std::vector<ViewLook>& looksBefore,
                    const ViewLook& capsuleBefore) {
  const QPointF origin = overlay.visualEffect.frame.topLeft() + overlay.capsule.frame.topLeft();
  if (!capsuleBefore.looksLike(ViewLook(overlay.capsule))) {
    // The border runs round the whole capsule.
    return overlay.capsule.frame.translated(overlay.visualEffect.frame.topLeft()).toAlignedRect();
  }
  QRect dirty;
  const std::vector<const HudView*> views = tickAnimatedViews(overlay);
  for (size_t i = 0; i < views.size(); ++i) {
    const ViewLook after(*views[i]);
    if (looksBefore[i].looksLike(after)) continue;
    if (looksBefore[i].drawn) dirty |= looksBefore[i].frame.translated(origin).toAlignedRect();
    if (after.drawn) dirty |= after.frame.translated(origin).toAlignedRect();
  }
  return dirty;
}

}  // namespace

void OverlayWindow::animationTick() {
  // A tick moves the bars, or the fill, the label and the border: only what changed is painted again, the
  // capsule and both buttons stay as they are (a full repaint every 0.055 s costs several per cent of a
  // core).
  std::vector<ViewLook> looksBefore;
  for (const HudView* view : tickAnimatedViews(*this)) looksBefore.emplace_back(*view);
  const ViewLook capsuleBefore(capsule);

  tick += 1;
  smoothedAudioLevel = 0.48 * smoothedAudioLevel + 0.52 * audioLevel;
  if (!isProcessingAnimation) {
    const double level = std::max(smoothedAudioLevel, 0.05);
    for (int i = 0; i < kBarCount; ++i) {
      double wave = (std::sin(0.62 * i + 0.42 * tick) + 1) * 0.5;
      barHeightConstraints[i].constant = std::clamp(level * 27 * (wave * 1.08 + 0.22) + 3, 3.0, 26.0);
      // Dimmed under the mode label so the title stays readable.
      bars[i].alpha =
          recordingModeTitle ? 0.26 + std::min(0.26 * level, 0.24) : 0.68 + std::min(0.3 * level, 0.28);
    }
  } else {
    const double width = std::max(capsule.bounds().width(), 1.0);
    const double t = kTickInterval * tick;
    const double pulse = (std::sin(0.26 * tick) + 1) * 0.5;
    double fraction = 0;
    double borderAlpha = 0;
    if (t < 1.2) {
      fraction = 0.8 * std::min(t / 1.2, 1.0);
      shimmerView.alpha = 0.42;
      processingLabel.alpha = 0.7 + 0.22 * pulse;
      borderAlpha = 0.26;
    } else if (t < 2.0) {
      fraction = 0.8 + 0.1 * std::min((t - 1.2) / 0.8, 1.0);
      shimmerView.alpha = 0.36;
      processingLabel.alpha = 0.68 + 0.24 * pulse;
      borderAlpha = 0.27;
    } else if (t < 2.4) {
      fraction = 0.9;
      shimmerView.alpha = 0.3 + 0.06 * pulse;
      processingLabel.alpha = 0.66 + 0.25 * pulse;
      borderAlpha = 0.25 + 0.06 * pulse;
    } else {
      // Creeps towards 95.5 % over 18 s with a slow wobble, and never completes by itself.
      const double wave = (std::sin(0.048 * tick) + 1) * 0.5;
      const double creep = 1 - std::pow(1 - std::min((t - 2.4) / 18, 1.0), 0.62);
      fraction = 0.9 + 0.055 * creep + 0.006 * wave;
      shimmerView.alpha = 0.22 + 0.16 * wave;
      processingLabel.alpha = 0.62 + 0.28 * pulse;
      borderAlpha = 0.25 + 0.12 * wave;
    }
    capsule.borderColor = whiteAlpha(borderAlpha);
    shimmerView.backgroundColor = hudShimmerColor();
    if (progressWidthConstraint) progressWidthConstraint->constant = width * fraction;
  }
  // A tick changes only the constraints of the bars and the fill; everything else keeps its frame until a
  // show, a hint or a new frame lays the whole overlay out.
  layoutAnimatedViews();
  const QRect dirty = tickDirtyRect(*this, looksBefore, capsuleBefore);
  if (!dirty.isEmpty()) update(dirty);
}

void OverlayWindow::cancelPressed() {
  if (onCancel) onCancel();
}

void OverlayWindow::confirmPressed() {
  if (onConfirm) onConfirm();
}

}  // namespace tavik
