// The geometry of the overview's seven-day bar chart: the plot area, the bars, the hovered column and where
// the hover tooltip goes. The chart view paints from it; the hover rules are tested here without a view.
//
// Coordinates are the chart view's own, flipped: origin at the top left, y growing downwards, in points
// (`platform::Rect` is used as a plain rectangle here). Pure functions; any thread; nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/usage_statistics.h"
#include "platform/screen.h"

namespace tavik {

struct TrendChartLayout {
  platform::Rect plot;    // the bounds inset by 20 pt
  bool drawable = false;  // the plot is wider and higher than 40 pt
  size_t count = 0;
  double slot = 0;       // width of one day's column
  double barWidth = 0;   // 46 % of the slot, kept within 10 ... 28 pt
  double barBottom = 0;  // plot bottom − 26
  double topLimit = 0;   // plot top + 6
  double usableHeight = 0;
  int64_t divisor = 1;  // the largest turn count when it is at least 2, else 1
};

inline constexpr double kTrendChartInset = 20;
inline constexpr double kTrendTooltipWidth = 184;
inline constexpr double kTrendTooltipHeight = 128;

TrendChartLayout trendChartLayout(const platform::Rect& bounds, const std::vector<TavikDailyUsage>& points);
// The bar of day `index` (at least 3 pt high) and the hover highlight of its column.
platform::Rect trendChartBarRect(const TrendChartLayout& layout, size_t index, int64_t turnCount);
platform::Rect trendChartColumnHighlight(const TrendChartLayout& layout, size_t index);
// The y of the baseline line (plot bottom − 24).
double trendChartBaselineY(const TrendChartLayout& layout);

// The day under `point`: none unless the plot is drawable, there are points and the point lies in the plot
// (edges included).
std::optional<size_t> trendChartHoverIndex(const platform::Rect& bounds, size_t count, platform::Point point);
// The tooltip's top-left corner for the pointer at `pointer`: above and right of it, flipped to the left or
// below near the edges, then clamped 8 pt inside the bounds.
platform::Point trendChartTooltipOrigin(const platform::Rect& bounds, platform::Point pointer);

}  // namespace tavik
