#include "shell/window_arrangement.h"

#include <algorithm>

namespace tavik::shell {
namespace {

bool inside(const platform::Rect& frame, const platform::Rect& area) {
  return frame.x >= area.x && frame.y >= area.y && frame.maxX() <= area.maxX() && frame.maxY() <= area.maxY();
}

}  // namespace

SideBySide sideBySide(const platform::Rect& app, double appMinimumWidth, const platform::Rect& desktop,
                      double desktopMinimumWidth, const platform::Rect& area) {
  double appWidth = app.width;
  double desktopWidth = desktop.width;
  double left = area.x;
  const double room = area.width - kWindowGap;
  if (appWidth + desktopWidth <= room) {
    left = area.x + (room - appWidth - desktopWidth) / 2;
  } else {
    // The desktop's window narrows first, then the app's; neither below its minimum.
    desktopWidth = std::clamp(room - appWidth, std::min(desktopMinimumWidth, desktopWidth), desktopWidth);
    appWidth = std::clamp(room - desktopWidth, std::min(appMinimumWidth, appWidth), appWidth);
  }
  SideBySide placed;
  placed.app = {left, app.y, appWidth, app.height};
  const double desktopX = std::min(left + appWidth + kWindowGap, area.maxX() - desktopWidth);
  placed.desktop = {desktopX, app.y, desktopWidth, app.height};
  return placed;
}

bool overlaps(const platform::Rect& a, const platform::Rect& b) {
  return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

platform::Rect clearOf(const platform::Rect& frame, const platform::Rect& obstacle,
                       const platform::Rect& area) {
  if (!overlaps(frame, obstacle)) return frame;
  const double centredX = obstacle.midX() - frame.width / 2;
  const double centredY = obstacle.midY() - frame.height / 2;
  const platform::Rect candidates[] = {
      {centredX, obstacle.maxY() + kWindowGap, frame.width, frame.height},
      {centredX, obstacle.y - kWindowGap - frame.height, frame.width, frame.height},
      {obstacle.maxX() + kWindowGap, centredY, frame.width, frame.height},
      {obstacle.x - kWindowGap - frame.width, centredY, frame.width, frame.height},
  };
  for (const platform::Rect& candidate : candidates)
    if (inside(candidate, area)) return candidate;
  return frame;
}

}  // namespace tavik::shell
