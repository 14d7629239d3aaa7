// Where the dashboard window opens: a content rectangle of 72 % × 74 % of the main screen's visible frame,
// at least 1180 × 700 and at most the visible frame less 80 × 60, centred in it; the minimum size.
//
// Screen coordinates (origin bottom left). Pure; any thread.
#pragma once

#include <algorithm>
#include <optional>

#include "platform/screen.h"

namespace tavik {

inline constexpr double kDashboardMinimumWidth = 1040;
inline constexpr double kDashboardMinimumHeight = 620;
// Stands in for the visible frame when there is no screen.
inline constexpr platform::Rect kDashboardFallbackVisibleFrame{0, 0, 1280, 840};

inline platform::Rect dashboardWindowContentRect(const std::optional<platform::Rect>& visibleFrame) {
  const platform::Rect v = visibleFrame.value_or(kDashboardFallbackVisibleFrame);
  auto clamp = [](double wanted, double least, double most) {
    return std::min(std::max(wanted, least), most);
  };
  const double width = clamp(0.72 * v.width, 1180, v.width - 80);
  const double height = clamp(0.74 * v.height, 700, v.height - 60);
  return {v.midX() - width / 2, v.midY() - height / 2, width, height};
}

}  // namespace tavik
