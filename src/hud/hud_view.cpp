#include "hud/hud_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

QPainterPath roundedShape(const QRectF& rect, double radius) {
  QPainterPath path;
  double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
  if (r > 0) {
    path.addRoundedRect(rect, r, r);
  } else {
    path.addRect(rect);
  }
  return path;
}

// Wraps `text` at `width` (infinite: one line per paragraph) into at most `maxLines` lines (0: all).
// `cut` tells whether text was left over.
std::vector<QString> wrapLines(const QString& text, const QFont& font, double width, int maxLines,
                               bool& cut) {
  std::vector<QString> lines;
  cut = false;
  QTextLayout layout(text, font);
  QTextOption option;
  // At word boundaries, and inside a word that does not fit on a line by itself (a long link), as the
  // platform's word wrapping does; plain word wrap would let such a word run past the frame, cut off unseen.
  option.setWrapMode(std::isfinite(width) ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::isfinite(width) ? width : 1e9);
    if (maxLines > 0 && static_cast<int>(lines.size()) == maxLines) {
      cut = true;
      break;
    }
    lines.push_back(text.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  return lines;
}

}  // namespace

void HudView::draw(QPainter& painter) const {
  if (!isDrawn()) return;
  painter.save();
  painter.translate(frame.topLeft());
  painter.setOpacity(painter.opacity() * std::clamp(alpha, 0.0, 1.0));
  const QPainterPath shape = roundedShape(bounds(), cornerRadius);
  if (backgroundColor.alpha() > 0) painter.fillPath(shape, backgroundColor);
  if (masksToBounds) painter.setClipPath(shape, Qt::IntersectClip);
  drawContent(painter);
  for (const HudView* view : subviews_) view->draw(painter);
  if (borderWidth > 0 && borderColor.alpha() > 0) {
    // The border lies inside the bounds and above the subviews, like a layer's.
    QPen pen(borderColor, borderWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    double inset = borderWidth / 2;
    painter.drawPath(roundedShape(bounds().adjusted(inset, inset, -inset, -inset), cornerRadius - inset));
  }
  painter.restore();
}

void HudView::drawContent(QPainter& /*painter*/) const {}

QSizeF HudLabel::intrinsicSize(double widthLimit) const {
  QFontMetricsF metrics(font);
  const QString value = QString::fromStdString(text);
  if (!wraps) {
    double width = std::ceil(metrics.horizontalAdvance(value));
    return QSizeF(std::min(width, widthLimit), std::ceil(metrics.height()));
  }
  bool cut = false;
  std::vector<QString> lines = wrapLines(value, font, widthLimit, maximumNumberOfLines, cut);
  double width = 0;
  for (const QString& line : lines) width = std::max(width, std::ceil(metrics.horizontalAdvance(line)));
  size_t count = std::max<size_t>(lines.size(), 1);
  return QSizeF(std::min(width, widthLimit), std::ceil(metrics.lineSpacing() * count));
}

std::vector<QString> HudLabel::displayedLines() const {
  QFontMetricsF metrics(font);
  const QString value = QString::fromStdString(text);
  const double width = frame.width();
  if (!wraps) {
    if (truncatesTail) return {metrics.elidedText(value, Qt::ElideRight, width)};
    return {value};
  }
  bool cut = false;
  std::vector<QString> lines = wrapLines(value, font, width, maximumNumberOfLines, cut);
  if (cut && truncatesTail && !lines.empty()) {
    lines.back() = metrics.elidedText(lines.back() + QStringLiteral("…"), Qt::ElideRight, width);
  }
  return lines;
}

void HudLabel::drawContent(QPainter& painter) const {
  if (text.empty()) return;
  QFontMetricsF metrics(font);
  painter.setClipRect(bounds(), Qt::IntersectClip);  // a label never draws outside its frame
  painter.setFont(font);
  painter.setPen(textColor);
  double y = 0;
  // Text starts at the top of the frame, as a label's does; panels size labels to their text to centre them.
  for (const QString& line : displayedLines()) {
    double lineWidth = metrics.horizontalAdvance(line);
    double x = 0;
    if (alignment & Qt::AlignHCenter) x = (frame.width() - lineWidth) / 2;
    if (alignment & Qt::AlignRight) x = frame.width() - lineWidth;
    painter.drawText(QPointF(x, y + metrics.ascent()), line);
    y += metrics.lineSpacing();
  }
}

}  // namespace tavik
