#include "hud/hud_control_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

#include "hud/hud_panel.h"
#include "hud/hud_style.h"

namespace tavik {

namespace {

// The panel's alpha, which a child widget has to apply itself.
double panelAlpha(const QWidget& widget) {
  const auto* panel = dynamic_cast<const HudPanel*>(widget.window());
  return panel != nullptr ? panel->alphaValue() : 1.0;
}

// The two symbols, drawn as strokes scaled to the symbol's point size, centred in `bounds`.
void drawSymbol(QPainter& painter, const std::string& name, const QRectF& bounds, double pointSize,
                const QColor& tint) {
  // A semibold symbol's glyph is about 0.8 of its point size across, its stroke about 1/8 of it.
  const double extent = pointSize * 0.8;
  const QPointF c = bounds.center();
  QPen pen(tint, pointSize / 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  if (name == "xmark") {
    double h = extent * 0.42;
    painter.drawLine(QPointF(c.x() - h, c.y() - h), QPointF(c.x() + h, c.y() + h));
    painter.drawLine(QPointF(c.x() - h, c.y() + h), QPointF(c.x() + h, c.y() - h));
  } else if (name == "checkmark") {
    double h = extent / 2;
    QPainterPath path;
    path.moveTo(c.x() - h, c.y() + h * 0.05);
    path.lineTo(c.x() - h * 0.3, c.y() + h * 0.7);
    path.lineTo(c.x() + h, c.y() - h * 0.75);
    painter.drawPath(path);
  }
}

void drawRoundedFill(QPainter& painter, const QRectF& bounds, double radius, const QColor& fill,
                     const QColor& border, double borderWidth) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(bounds, radius, radius);
  if (borderWidth > 0) {
    double inset = borderWidth / 2;
    painter.setPen(QPen(border, borderWidth));
    painter.setBrush(Qt::NoBrush);
    double r = std::max(radius - inset, 0.0);
    painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), r, r);
  }
}

}  // namespace

HUDControlButton::HUDControlButton(Style style, std::string symbolName, QWidget* parent)
    : QAbstractButton(parent), controlStyle(style), symbolName(std::move(symbolName)) {
  setFocusPolicy(Qt::NoFocus);
  applyAppearance(false);
}

double HUDControlButton::borderAlpha(Style style, bool pressed) {
  if (style == Style::confirm) return pressed ? 0.72 : 0.42;
  return pressed ? 0.58 : 0.32;
}

void HUDControlButton::applyAppearance(bool pressed) {
  showsPressedLook = pressed;
  contentTintAlpha = pressed ? 1.0 : 0.94;
  backgroundColor = hudCapsuleFillColor();
  borderColor = whiteAlpha(borderAlpha(controlStyle, pressed));
  borderWidth = 1.25;
  update();
}

void HUDControlButton::mousePressEvent(QMouseEvent* event) {
  applyAppearance(true);
  QAbstractButton::mousePressEvent(event);
}

void HUDControlButton::mouseReleaseEvent(QMouseEvent* event) {
  // The base class sends `clicked` only when the release is inside the button.
  QAbstractButton::mouseReleaseEvent(event);
  applyAppearance(false);
}

void HUDControlButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  cornerRadius = std::min(width(), height()) / 2.0;
}

void HUDControlButton::paintEvent(QPaintEvent* /*event*/) {
  const double scale = devicePixelRatioF();
  const Look look{
      QSize(static_cast<int>(std::ceil(width() * scale)), static_cast<int>(std::ceil(height() * scale))),
      scale,
      cornerRadius,
      backgroundColor,
      borderColor,
      borderWidth,
      contentTintAlpha};
  if (look.pixels.isEmpty()) return;
  if (drawing_.isNull() || !(look == drawnLook_)) {
    drawing_ = drawnLayer(look.pixels, scale, [this](QPainter& painter) {
      const QRectF bounds = rect();
      drawRoundedFill(painter, bounds, cornerRadius, backgroundColor, borderColor, borderWidth);
      drawSymbol(painter, symbolName, bounds, kSymbolPointSize, whiteAlpha(contentTintAlpha));
    });
    drawnLook_ = look;
  }
  // The panel's alpha applies to the button as a whole, as a layer's opacity does.
  QPainter painter(this);
  painter.setOpacity(panelAlpha(*this) * alpha);
  painter.drawImage(QPointF(0, 0), drawing_);
}

HudTextButton::HudTextButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::NoFocus);
}

void HudTextButton::setAttributedTitle(const std::string& title, const QFont& font, const QColor& color) {
  title_ = title;
  titleFont_ = font;
  titleColor_ = color;
  update();
}

void HudTextButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(panelAlpha(*this) * alpha);
  const QRectF bounds = rect();
  drawRoundedFill(painter, bounds, cornerRadius, backgroundColor, borderColor, borderWidth);
  painter.setFont(titleFont_);
  painter.setPen(titleColor_);
  painter.drawText(bounds, Qt::AlignCenter, QString::fromStdString(title_));
}

}  // namespace tavik
