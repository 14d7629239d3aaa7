#include "hud/shortcut_nudge_window.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

constexpr double kCornerRadius = 19;
constexpr double kLabelInset = 18;
// Room for the insets and a little air around the text.
constexpr double kTextPadding = 40;
constexpr const char* kFirstMessage = "Tavik：按 Fn 说更快";

QFont nudgeFont() {
  return systemFont(12, FontWeight::semibold);
}

}  // namespace

ShortcutNudgeWindow::ShortcutNudgeWindow()
    : HudPanel(Configuration{floatingWindowLevel(), kHudCollectionBehaviorA, false}, kFallbackVisibleFrame) {
  setFrame(nudgeFrame(kFirstMessage, hudVisibleFrame()), false);

  makeBlurredCapsule(contentView(), visualEffect, capsule, kCornerRadius);
  label.alignment = Qt::AlignHCenter;
  label.textColor = whiteAlpha(0.92);
  label.font = nudgeFont();
  label.truncatesTail = true;
  capsule.addSubview(label);
  layoutContent();
}

ShortcutNudgeWindow::~ShortcutNudgeWindow() = default;

platform::Rect ShortcutNudgeWindow::nudgeFrame(const std::string& message,
                                               const platform::Rect& visibleFrame) const {
  const double textWidth =
      std::ceil(QFontMetricsF(nudgeFont()).horizontalAdvance(QString::fromStdString(message)));
  const double width = std::clamp(textWidth + kTextPadding, kMinimumWidth, kMaximumWidth);
  return platform::Rect{visibleFrame.midX() - width / 2,
                        visibleFrame.minY() + hudBottomOffset(visibleFrame.height), width, kHeight};
}

void ShortcutNudgeWindow::layoutContent() {
  const QRectF content = contentView().bounds();
  visualEffect.frame = content;
  capsule.frame = QRectF(0, 0, content.width(), content.height());
  const double labelHeight = label.intrinsicSize().height();
  label.frame = QRectF(kLabelInset, (content.height() - labelHeight) / 2,
                       std::max(content.width() - 2 * kLabelInset, 0.0), labelHeight);
}

void ShortcutNudgeWindow::cancelPendingHide() {
  if (hideWorkItem) hideWorkItem->cancel();
  hideWorkItem.reset();
}

void ShortcutNudgeWindow::show(const std::string& message, double duration,
                               const std::optional<platform::Screen>& screen) {
  cancelPendingHide();
  label.text = message;
  setFrame(nudgeFrame(message, hudVisibleFrame(screen)), true);
  orderFrontWithFade(nudgeFadeInAnimation);
  hideWorkItem = afterDelay(duration, [this] { hide(); });
}

void ShortcutNudgeWindow::hide() {
  cancelPendingHide();
  if (isVisible()) runFade(nudgeFadeOutAnimation);
}

}  // namespace tavik
