#include "onboarding/onboarding_page_views.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "hud/dashboard_palette.h"
#include "hud/line_limited_label.h"

namespace tavik {
namespace {

QColor accentAlpha(double alpha) {
  QColor color = paletteAccentBlueColor();
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

}  // namespace

QLabel* makeOnboardingLabel(const std::string& text, double points, FontWeight weight, const QColor& color,
                            int lines) {
  // One line: cut with "…" when its width is too small, the whole text as the tool tip.
  QLabel* label = lines == 1 ? new TavikLineLimitedLabel(qs(text), 1) : new QLabel(qs(text));
  label->setFont(systemFont(points, weight));
  label->setWordWrap(lines != 1);
  setLabelColor(*label, color);
  // Compression resistance 250: a long text gives way before its neighbours do.
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return label;
}

TavikOnboardingShortcutDemoView::TavikOnboardingShortcutDemoView(QWidget* parent) : TavikLayerView(parent) {
  cornerRadius = 11;
  borderWidth = 1;
  updateAppearance();
}

void TavikOnboardingShortcutDemoView::updateAppearance() {
  const bool lit = isPressed || isSelected || isCoached;
  backgroundColor = lit ? accentAlpha(isPressed ? 0.18 : 0.11) : whiteAlpha(0.48);
  borderColor = lit ? accentAlpha(isCoached ? 0.86 : 0.58) : QColor(Qt::transparent);
  borderWidth = isCoached ? 1.7 : 1.0;
  shadowColor = paletteAccentBlueColor();
  shadowOpacity = isCoached ? 0.16 : (isPressed ? 0.14 : 0);
  shadowRadius = lit ? 12 : 0;
  update();
}

void TavikOnboardingShortcutDemoView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  isPressed = true;
  updateAppearance();
  if (onPress) onPress();
}

void TavikOnboardingShortcutDemoView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  isPressed = false;
  updateAppearance();
  if (onRelease) onRelease();
}

QWidget* makeGuideBadge(const std::string& text) {
  auto* badge = new TavikLayerView;
  badge->backgroundColor = paletteSoftSurfaceColor();
  badge->cornerRadius = 14;
  auto* layout = new QHBoxLayout(badge);
  layout->setContentsMargins(14, 0, 14, 0);
  layout->addWidget(makeOnboardingLabel(text, 12, FontWeight::medium, paletteMutedInkColor(), 1));
  badge->setMinimumWidth(120);
  badge->setFixedHeight(30);
  return badge;
}

}  // namespace tavik
