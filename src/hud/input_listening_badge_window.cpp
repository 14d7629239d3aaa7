#include "hud/input_listening_badge_window.h"

#include <algorithm>

namespace tavik {

namespace {

constexpr double kBarWidth = 2.2;
constexpr double kBarStartHeight = 6;
constexpr double kBarsLeading = 13;
constexpr double kBarSpacing = 5;
constexpr double kLabelLeading = 36;
constexpr double kLabelTrailing = 12;
constexpr double kAboveBottom = 96;

platform::Rect firstFrame() {
  const platform::Rect visible = hudVisibleFrame();
  using B = InputListeningBadgeWindow;
  return platform::Rect{visible.midX() - B::kWidth / 2, visible.minY() + kAboveBottom, B::kWidth, B::kHeight};
}

}  // namespace

InputListeningBadgeWindow::InputListeningBadgeWindow()
    : HudPanel(Configuration{floatingWindowLevel(), kHudCollectionBehaviorA, false}, firstFrame()) {
  makeCapsule(contentView(), capsule, 15);
  label.text = "tavik 正在听";
  label.textColor = whiteAlpha(0.88);
  label.font = systemFont(11, FontWeight::medium);
  capsule.addSubview(label);
  for (int i = 0; i < kBarCount; ++i) {
    bars[i].cornerRadius = 1.1;
    bars[i].backgroundColor = whiteAlpha(0.88);
    barHeightConstraints[i].constant = kBarStartHeight;
    capsule.addSubview(bars[i]);
  }
  layoutContent();
}

InputListeningBadgeWindow::~InputListeningBadgeWindow() = default;

double InputListeningBadgeWindow::levelFromReport(double level) {
  if (!(level >= 0.02)) return 0.02;  // NaN included: a broken report reads as silence
  return std::min(level, 1.0);
}

void InputListeningBadgeWindow::layoutContent() {
  const QRectF content = contentView().bounds();
  capsule.frame = content;
  const double labelHeight = label.intrinsicSize().height();
  label.frame = QRectF(kLabelLeading, (content.height() - labelHeight) / 2,
                       std::max(content.width() - kLabelLeading - kLabelTrailing, 0.0), labelHeight);
  for (int i = 0; i < kBarCount; ++i) {
    const double height = barHeightConstraints[i].constant;
    bars[i].frame =
        QRectF(kBarsLeading + kBarSpacing * i, (content.height() - height) / 2, kBarWidth, height);
  }
}

void InputListeningBadgeWindow::hide() {
  if (timer) timer->invalidate();
  timer.reset();
  if (isVisible()) runFade(shortFadeOutAnimation);
}

}  // namespace tavik
