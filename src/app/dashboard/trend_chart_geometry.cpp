#include "app/dashboard/trend_chart_geometry.h"

#include <algorithm>

namespace tavik {
namespace {

platform::Rect plotOf(const platform::Rect& bounds) {
  return {bounds.x + kTrendChartInset, bounds.y + kTrendChartInset, bounds.width - 2 * kTrendChartInset,
          bounds.height - 2 * kTrendChartInset};
}

bool isDrawable(const platform::Rect& plot) {
  return plot.width > 40 && plot.height > 40;
}

}  // namespace

TrendChartLayout trendChartLayout(const platform::Rect& bounds, const std::vector<TavikDailyUsage>& points) {
  TrendChartLayout layout;
  layout.plot = plotOf(bounds);
  layout.drawable = isDrawable(layout.plot);
  layout.count = points.size();
  layout.slot = layout.plot.width / static_cast<double>(std::max<size_t>(points.size(), 1));
  layout.barWidth = std::min(std::max(layout.slot * 0.46, 10.0), 28.0);
  // The plot's bottom edge in flipped coordinates is its maxY.
  layout.barBottom = layout.plot.maxY() - 26;
  layout.topLimit = layout.plot.minY() + 6;
  layout.usableHeight = std::max(layout.barBottom - layout.topLimit, 1.0);
  int64_t largest = 0;
  for (const TavikDailyUsage& point : points) largest = std::max(largest, point.turnCount);
  layout.divisor = largest >= 2 ? largest : 1;
  return layout;
}

platform::Rect trendChartBarRect(const TrendChartLayout& layout, size_t index, int64_t turnCount) {
  const double x =
      layout.plot.minX() + layout.slot * static_cast<double>(index) + (layout.slot - layout.barWidth) / 2;
  const double height = std::max(
      layout.usableHeight * static_cast<double>(turnCount) / static_cast<double>(layout.divisor), 3.0);
  return {x, layout.barBottom - height, layout.barWidth, height};
}

platform::Rect trendChartColumnHighlight(const TrendChartLayout& layout, size_t index) {
  return {layout.plot.minX() + layout.slot * static_cast<double>(index) + 4, layout.topLimit, layout.slot - 8,
          layout.barBottom - layout.topLimit};
}

double trendChartBaselineY(const TrendChartLayout& layout) {
  return layout.plot.maxY() - 24;
}

std::optional<size_t> trendChartHoverIndex(const platform::Rect& bounds, size_t count,
                                           platform::Point point) {
  const platform::Rect plot = plotOf(bounds);
  if (!isDrawable(plot) || count == 0) return std::nullopt;
  if (point.x < plot.minX() || point.x > plot.maxX() || point.y < plot.minY() || point.y > plot.maxY()) {
    return std::nullopt;
  }
  const double slot = plot.width / static_cast<double>(count);
  const auto index = static_cast<size_t>((point.x - plot.minX()) / slot);
  if (index >= count) return std::nullopt;
  return index;
}

platform::Point trendChartTooltipOrigin(const platform::Rect& bounds, platform::Point pointer) {
  double x = pointer.x + 14;
  double y = pointer.y - 138;
  if (bounds.maxX() - 8 < x + kTrendTooltipWidth) x = pointer.x - 198;
  if (y < bounds.minY() + 8) y = pointer.y + 14;
  // std::min last: in a view too small for the tooltip the upper bounds win.
  x = std::min(std::max(x, bounds.minX() + 8), bounds.maxX() - 192);
  y = std::min(std::max(y, bounds.minY() + 8), bounds.maxY() - 136);
  return {x, y};
}

}  // namespace tavik
