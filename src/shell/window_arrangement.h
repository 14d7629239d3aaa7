// Where the desktop's window and the app's windows go so that none covers what another shows: the desktop's
// window beside the dashboard when it first opens, and a notice beside the panel it points to.
//
// Pure geometry on frames of one coordinate system (x to the right); any thread.
#pragma once

#include "platform/screen.h"

namespace tavik::shell {

// The gap left between two windows put side by side.
inline constexpr double kWindowGap = 8;

struct SideBySide {
  platform::Rect app;
  platform::Rect desktop;
};

// The app's window on the left and the desktop's window on its right, side by side within `area` (the
// screen's visible part), both at the app window's top (its y) and the desktop's window as tall as the app's.
// Each keeps the width it has where the screen is wide enough for both, the pair centred; where it is not,
// the desktop's window narrows first, down to its minimum, then the app's window, down to its minimum, the
// pair filling the width. On a screen narrower than both minimums the desktop's window stands at the right
// edge over the app's.
SideBySide sideBySide(const platform::Rect& app, double appMinimumWidth, const platform::Rect& desktop,
                      double desktopMinimumWidth, const platform::Rect& area);

// Whether two frames share any area.
bool overlaps(const platform::Rect& a, const platform::Rect& b);

// `frame` moved clear of `obstacle`, within `area`: past the obstacle's maxY edge, else past its minY edge
// (centred on it horizontally), else past its maxX edge, else past its minX edge (centred vertically), the
// first that fits. `frame` as it is when it does not cover the obstacle, or when no side has room.
platform::Rect clearOf(const platform::Rect& frame, const platform::Rect& obstacle,
                       const platform::Rect& area);

}  // namespace tavik::shell
