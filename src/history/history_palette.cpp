#include "history/history_palette.h"

#include <QPainter>
#include <QPainterPath>

namespace tavik {
namespace {

QColor calibrated(double r, double g, double b, double a = 1) {
  return QColor::fromRgbF(r, g, b, a);
}

}  // namespace

const QColor& paletteBackgroundColor() {
  static const QColor color = calibrated(0.962, 0.96, 0.948);
  return color;
}
const QColor& paletteCardColor() {
  static const QColor color = calibrated(0.996, 0.996, 0.99);
  return color;
}
const QColor& paletteSoftSurfaceColor() {
  static const QColor color = calibrated(0.93, 0.94, 0.925);
  return color;
}
const QColor& paletteInkColor() {
  static const QColor color = calibrated(0.095, 0.095, 0.09);
  return color;
}
const QColor& paletteMutedInkColor() {
  static const QColor color = calibrated(0.405, 0.4, 0.375);
  return color;
}
const QColor& paletteCardBorderColor() {
  static const QColor color = calibrated(0.18, 0.18, 0.16, 0.12);
  return color;
}
const QColor& paletteAccentBlueColor() {
  static const QColor color = calibrated(0.14, 0.38, 0.78);
  return color;
}
const QColor& paletteSuccessGreenColor() {
  static const QColor color = calibrated(0.22, 0.5, 0.34);
  return color;
}

TavikCardView::TavikCardView(const QColor& color, double radius, QWidget* parent)
    : QWidget(parent), fillColor(color), cornerRadius(radius) {}

void TavikCardView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The shadow falls below the card, inside the view's bounds: the card leaves room for it at its bottom.
  const double shadowRoom = shadowOpacity > 0 ? 2 : 0;
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - shadowRoom);
  if (shadowOpacity > 0) {
    QPainterPath shadow;
    shadow.addRoundedRect(box.translated(0, shadowRoom), cornerRadius, cornerRadius);
    painter.fillPath(shadow, QColor::fromRgbF(0, 0, 0, shadowOpacity));
  }
  QPainterPath path;
  path.addRoundedRect(box, cornerRadius, cornerRadius);
  painter.fillPath(path, fillColor);
  painter.setPen(QPen(borderColor, 1));
  painter.drawPath(path);
}

QLabel* makeLabel(const std::string& text, double points, FontWeight weight, const QColor& color, bool wraps,
                  QWidget* parent) {
  auto* label = new QLabel(qs(text), parent);
  label->setFont(systemFont(points, weight));
  label->setWordWrap(wraps);
  label->setTextFormat(Qt::PlainText);
  setLabelColor(*label, color);
  return label;
}

void setLabelColor(QLabel& label, const QColor& color) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  label.setPalette(palette);
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

void makeTransparent(QWidget& widget) {
  widget.setAutoFillBackground(false);
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, Qt::transparent);
  palette.setColor(QPalette::Base, Qt::transparent);
  widget.setPalette(palette);
}

}  // namespace tavik
