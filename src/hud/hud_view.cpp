#include "hud/hud_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTextLayout>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik {

namespace {

// A corner radius as drawn: at most half the shorter side.
double effectiveRadius(const QRectF& rect, double radius) {
  return std::max(std::min(radius, std::min(rect.width(), rect.height()) / 2), 0.0);
}

QPainterPath roundedShape(const QRectF& rect, double radius) {
  QPainterPath path;
  double r = effectiveRadius(rect, radius);
  if (r > 0) {
    path.addRoundedRect(rect, r, r);
  } else {
    path.addRect(rect);
  }
  return path;
}

// Whether `inner` lies wholly inside the rounded rectangle. The shape is convex, so its four corners
// decide; a corner point counts when it is in the cross of the two straight bands or within a corner circle.
bool roundedRectContains(const QRectF& rect, double radius, const QRectF& inner) {
  if (rect.isEmpty() || !rect.contains(inner)) return false;
  const double r = effectiveRadius(rect, radius);
  const QRectF circles = rect.adjusted(r, r, -r, -r);  // the centres of the corner circles span this
  for (const QPointF& p : {inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()}) {
    const double dx = std::max({circles.left() - p.x(), p.x() - circles.right(), 0.0});
    const double dy = std::max({circles.top() - p.y(), p.y() - circles.bottom(), 0.0});
    if (dx * dx + dy * dy > r * r) return false;
  }
  return true;
}

// The background as a layer fills it: the rounded shape. The outline is the one `roundedShape` gives, handed
// to the paint engine without building a path first (a tick draws nine level bars, and building their paths
// cost about a fifth of its paint).
void paintRoundedFill(QPainter& painter, const QRectF& bounds, double radius, const QColor& colour) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawRoundedRect(bounds, radius, radius);
}

// The border lies inside the bounds, like a layer's.
void paintBorder(QPainter& painter, const QRectF& bounds, double radius, const QColor& colour, double width) {
  painter.setPen(QPen(colour, width));
  painter.setBrush(Qt::NoBrush);
  const double inset = width / 2;
  painter.drawPath(roundedShape(bounds.adjusted(inset, inset, -inset, -inset), radius - inset));
}

// Device pixels kept round a cached layer: antialiasing lets a fill or stroke along the bounds tint the
// pixels just outside them.
constexpr int kChromeMargin = 2;

bool wholePixel(double value) {
  return std::abs(value - std::round(value)) < 1e-6;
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
  const double far = std::numeric_limits<double>::max() / 4;
  draw(painter, QRectF(-far, -far, 2 * far, 2 * far));
}

void HudView::draw(QPainter& painter, const QRectF& dirty) const {
  if (!isDrawn()) return;
  const QRectF local = dirty.translated(-frame.topLeft());
  const QRectF area = local.intersected(bounds());  // what of the view itself is painted again
  // Without a mask, subviews may lie outside the view's bounds.
  const QRectF subviewsDirty = masksToBounds ? area : local;
  if (area.isEmpty() && (masksToBounds || subviews_.empty())) return;
  painter.save();
  painter.translate(frame.topLeft());
  painter.setOpacity(painter.opacity() * std::clamp(alpha, 0.0, 1.0));
  const double radius = effectiveRadius(bounds(), cornerRadius);
  // When all that is painted lies inside the rounded shape (a tick that repaints a few small views in the
  // middle of a capsule), the fill is a plain rectangle and the mask cuts nothing the painter's clip does
  // not already cut.
  const bool dirtyInsideShape = roundedRectContains(bounds(), radius, local);
  if (backgroundColor.alpha() > 0 && !area.isEmpty()) {
    if (dirtyInsideShape) {
      painter.fillRect(area, backgroundColor);
    } else if (radius > 0) {
      const auto fill = [&](QPainter& target) {
        paintRoundedFill(target, bounds(), radius, backgroundColor);
      };
      if (!cachesChrome || !blitChrome(painter, backgroundLayer_, radius, backgroundColor, 0, 1, fill)) {
        fill(painter);
      }
    } else {
      painter.fillRect(bounds(), backgroundColor);
    }
  }
  // The mask cuts the content and the subviews; the border needs none (and a blit under a clip path is a fill).
  const bool clips = masksToBounds && !dirtyInsideShape && !maskCutsNothing(radius);
  if (clips) {
    painter.save();
    painter.setClipPath(roundedShape(bounds(), radius), Qt::IntersectClip);
  }
  if (!area.isEmpty()) drawContent(painter);
  for (const HudView* view : subviews_) view->draw(painter, subviewsDirty);
  if (clips) painter.restore();
  // The border lies inside the rounded shape and above the subviews, like a layer's. Antialiasing reaches
  // at most one pixel past the stroke.
  const double reach = borderWidth + 1;
  const QRectF borderFree = bounds().adjusted(reach, reach, -reach, -reach);
  if (borderWidth > 0 && borderColor.alpha() > 0 && !area.isEmpty() &&
      !roundedRectContains(borderFree, std::max(radius - reach, 0.0), area)) {
    // Kept opaque: a pulsing border changes only the blit's opacity.
    QColor opaque = borderColor;
    opaque.setAlphaF(1);
    const auto stroke = [&](QPainter& target) { paintBorder(target, bounds(), radius, opaque, borderWidth); };
    if (!cachesChrome ||
        !blitChrome(painter, borderLayer_, radius, opaque, borderWidth, borderColor.alphaF(), stroke)) {
      paintBorder(painter, bounds(), radius, borderColor, borderWidth);
    }
  }
  painter.restore();
}

bool HudView::maskCutsNothing(double radius) const {
  if (backgroundColor.alpha() > 0 || (borderWidth > 0 && borderColor.alpha() > 0) || drawsContent()) {
    return false;
  }
  return std::all_of(subviews_.begin(), subviews_.end(), [&](const HudView* view) {
    return !view->isDrawn() || (view->masksToBounds && view->frame == bounds() &&
                                effectiveRadius(view->bounds(), view->cornerRadius) >= radius);
  });
}

bool HudView::blitChrome(QPainter& painter, ChromeLayer& layer, double radius, const QColor& colour,
                         double width, double opacity, const std::function<void(QPainter&)>& paint) const {
  const QTransform device = painter.deviceTransform();
  const double scale = device.m11();
  if (!painter.testRenderHint(QPainter::Antialiasing) || device.type() > QTransform::TxScale || scale <= 0 ||
      device.m22() != scale || !wholePixel(device.dx()) || !wholePixel(device.dy())) {
    return false;
  }
  const QSizeF size = bounds().size();
  const quint64 key = colour.rgba64();
  if (layer.image.isNull() || layer.size != size || layer.scale != scale || layer.radius != radius ||
      layer.colour != key || layer.width != width) {
    const QSize pixels(static_cast<int>(std::ceil(size.width() * scale)) + 2 * kChromeMargin,
                       static_cast<int>(std::ceil(size.height() * scale)) + 2 * kChromeMargin);
    layer = ChromeLayer{drawnLayer(pixels, scale, paint, kChromeMargin), size, scale, radius, key, width};
  }
  const double before = painter.opacity();
  painter.setOpacity(before * opacity);
  painter.drawImage(QPointF(-kChromeMargin / scale, -kChromeMargin / scale), layer.image);
  painter.setOpacity(before);
  return true;
}

QImage drawnLayer(QSize pixels, double scale, const std::function<void(QPainter&)>& paint, int margin) {
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(margin / scale, margin / scale);
  paint(painter);
  return image;
}

void HudView::drawContent(QPainter& /*painter*/) const {}

QSizeF HudLabel::intrinsicSize(double widthLimit) const {
  // QFont's equality compares its resolved attributes: a font changed in any way that matters is a new key.
  if (measured_ && measured_->widthLimit == widthLimit && measured_->wraps == wraps &&
      measured_->maximumNumberOfLines == maximumNumberOfLines && measured_->text == text &&
      measured_->font == font) {
    return measured_->size;
  }
  const QSizeF size = measure(widthLimit);
  measured_ = MeasuredSize{text, font, wraps, maximumNumberOfLines, widthLimit, size};
  return size;
}

QSizeF HudLabel::measure(double widthLimit) const {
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

bool HudLabel::isCut() const {
  QString shown;
  for (const QString& line : displayedLines()) shown += line;
  return shown != QString::fromStdString(text);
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
