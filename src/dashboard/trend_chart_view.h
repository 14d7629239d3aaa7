// `TavikTrendChartView`: the overview's bar chart of the last seven days, one bar per day scaled to the
// busiest day, with the hovered day highlighted and a tooltip of its figures beside the pointer.
//
// Flipped coordinates (y grows downwards), geometry from app/dashboard/trend_chart_geometry.h. The fields
// (`points`, `hoveredIndex`, `hoverPoint`) are plain members tests read; `redrawCount` counts the redraws a
// hover asked for. Main thread only. Nothing fails: a view too small for its plot draws nothing.
#pragma once

#include <QWidget>

#include <optional>
#include <vector>

#include "core/usage_statistics.h"
#include "platform/screen.h"

namespace tavik {

class TavikTrendChartView : public QWidget {
 public:
  explicit TavikTrendChartView(QWidget* parent = nullptr);

  std::vector<TavikDailyUsage> points;
  std::optional<size_t> hoveredIndex;
  platform::Point hoverPoint;
  int redrawCount = 0;

  bool isFlipped() const { return true; }
  // Stores the point; selects the day under it (or none) and redraws when the day changed, or when the same
  // day stays hovered (the tooltip follows the pointer). Nothing happens while no day is or was hovered.
  void updateHover(platform::Point point);
  // The pointer left the view.
  void mouseExited();
  // Asks for a repaint.
  void setNeedsDisplay();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

}  // namespace tavik
