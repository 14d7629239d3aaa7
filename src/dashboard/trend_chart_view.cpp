#include "dashboard/trend_chart_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/dashboard/dashboard_texts.h"
#include "app/dashboard/trend_chart_geometry.h"
#include "hud/dashboard_palette.h"

namespace tavik {
namespace {

QColor rgb(double r, double g, double b, double a = 1) {
  return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                          static_cast<float>(a));
}

QRectF toQt(const platform::Rect& rect) {
  return QRectF(rect.x, rect.y, rect.width, rect.height);
}

void fillRounded(QPainter& painter, const platform::Rect& rect, double radius, const QColor& color) {
  QPainterPath path;
  path.addRoundedRect(toQt(rect), radius, radius);
  painter.fillPath(path, color);
}

}  // namespace

TavikTrendChartView::TavikTrendChartView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
}

void TavikTrendChartView::setNeedsDisplay() {
  ++redrawCount;
  update();
}

void TavikTrendChartView::updateHover(platform::Point point) {
  hoverPoint = point;
  const platform::Rect bounds{0, 0, static_cast<double>(width()), static_cast<double>(height())};
  const std::optional<size_t> index = trendChartHoverIndex(bounds, points.size(), point);
  if (!index && !hoveredIndex) return;
  hoveredIndex = index;
  setNeedsDisplay();
}

void TavikTrendChartView::mouseExited() {
  if (!hoveredIndex) return;  // leaving with nothing hovered needs no redraw
  hoveredIndex.reset();
  setNeedsDisplay();
}

void TavikTrendChartView::mouseMoveEvent(QMouseEvent* event) {
  updateHover({event->position().x(), event->position().y()});
}

void TavikTrendChartView::leaveEvent(QEvent*) {
  mouseExited();
}

void TavikTrendChartView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const platform::Rect bounds{0, 0, static_cast<double>(width()), static_cast<double>(height())};
  const TrendChartLayout layout = trendChartLayout(bounds, points);
  if (!layout.drawable) return;
  const double baseline = trendChartBaselineY(layout);
  painter.setPen(QPen(rgb(0.77, 0.72, 0.66, 0.3), 1));
  painter.drawLine(QPointF(layout.plot.minX(), baseline), QPointF(layout.plot.maxX(), baseline));
  for (size_t i = 0; i < points.size(); ++i) {
    const bool hovered = hoveredIndex == i;
    if (hovered) fillRounded(painter, trendChartColumnHighlight(layout, i), 8, rgb(0.72, 0.6, 0.49, 0.18));
    const platform::Rect bar = trendChartBarRect(layout, i, points[i].turnCount);
    fillRounded(painter, bar, 5, rgb(0.55, 0.42, 0.32, hovered ? 0.96 : 0.82));
    painter.setFont(systemFont(10, hovered ? FontWeight::semibold : FontWeight::regular));
    painter.setPen(rgb(0.48, 0.44, 0.39));
    const QString label = qs(points[i].label);
    const double labelWidth = painter.fontMetrics().horizontalAdvance(label);
    painter.drawText(QPointF(bar.x + bar.width / 2 - labelWidth / 2,
                             layout.barBottom + 6 + painter.fontMetrics().ascent()),
                     label);
  }
  if (!hoveredIndex || *hoveredIndex >= points.size()) return;
  const TavikDailyUsage& day = points[*hoveredIndex];
  const platform::Point origin = trendChartTooltipOrigin(bounds, hoverPoint);
  const QRectF tip(origin.x, origin.y, kTrendTooltipWidth, kTrendTooltipHeight);
  QPainterPath outline;
  outline.addRoundedRect(tip, 14, 14);
  for (int i = 4; i >= 1; --i) {
    QPainterPath shadow;
    shadow.addRoundedRect(tip.adjusted(-i * 2, -i * 2 + 8, i * 2, i * 2 + 8), 14 + i * 2, 14 + i * 2);
    painter.fillPath(shadow, QColor::fromRgbF(0, 0, 0, 0.14f / 5));
  }
  painter.fillPath(outline, QColor::fromRgbF(1, 1, 1, 0.96f));
  painter.setPen(QPen(rgb(0.84, 0.8, 0.74, 0.55), 1));
  painter.drawPath(outline);
  auto text = [&](double dx, double dy, const std::string& value, double points, FontWeight weight,
                  QColor color, bool rightAligned = false) {
    painter.setFont(systemFont(points, weight));
    painter.setPen(color);
    const QString string = qs(value);
    double x = tip.x() + dx;
    if (rightAligned) x = tip.right() - 14 - painter.fontMetrics().horizontalAdvance(string);
    painter.drawText(QPointF(x, tip.y() + dy + painter.fontMetrics().ascent()), string);
  };
  text(14, 10, day.label, 11.5, FontWeight::semibold, rgb(0.45, 0.4, 0.35));
  text(14, 27, std::to_string(day.turnCount) + " 次", 22, FontWeight::bold, rgb(0.1, 0.1, 0.095));
  const std::pair<const char*, std::string> rows[] = {{"字数", std::to_string(day.chars)},
                                                      {"录音", formatChartDurationMs(day.recordingMs)},
                                                      {"节省", formatChartDurationMs(day.savedMs)}};
  double y = 62;
  for (const auto& [name, value] : rows) {
    text(14, y, name, 10.5, FontWeight::medium, rgb(0.43, 0.39, 0.34));
    text(0, y, value, 10.5, FontWeight::semibold, rgb(0.22, 0.2, 0.18), true);
    y += 20;
  }
}

}  // namespace tavik
