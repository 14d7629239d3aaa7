// Where the desktop's window and the app's windows go so that none covers what another shows and none lies
// off the display: the simulated screens fitted to the real one, the desktop's window beside the dashboard
// when it first opens, and a notice beside the panel it points to.
//
// Pure geometry on frames of one coordinate system (x to the right); any thread. `fitScreensToDisplay`
// changes the simulated Mac's screens.
#pragma once

#include <optional>
#include <vector>

#include "platform/screen.h"

namespace tavik::sim {
class Mac;
}

namespace tavik::shell {

// The simulated screens (the primary one first, in the platform's coordinates) cut to the real display the
// app's windows show on: `display` is its available area in Qt's global coordinates, whose origin is where
// the primary screen's top left lies. A screen keeps its size where the display is larger, and gives up what
// lies beyond the display's right and bottom edges; its visible frame also what lies under the display's own
// panels. A screen wholly off the display stays as it is where one of `otherDisplays` (the other real
// screens' available areas) shows some of it, and is left out where none does. Every window the app places
// on a screen's visible frame (the dashboard, the HUD, the notices) is then on a display.
std::vector<platform::Screen> screensFittedTo(const std::vector<platform::Screen>& screens,
                                              const platform::Rect& display,
                                              const std::vector<platform::Rect>& otherDisplays = {});
// The same, applied to `mac`'s screens (main thread): `screens` (the screens as the scenario made them, in
// the same order) are fitted, and each of `mac`'s screens takes its fitted frame, a screen grown back to its
// own size once the display is large enough again. A screen left out is detached, as a display unplugged is,
// and attached again (its id, its place in the order) once the display shows it again.
void fitScreensToDisplay(sim::Mac& mac, const std::vector<platform::Screen>& screens,
                         const platform::Rect& display,
                         const std::vector<platform::Rect>& otherDisplays = {});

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
// pair filling the width. On a screen narrower than both minimums the two must overlap: the app's window at
// the area's top left (a sheet dropping from its top then leaves the most room below it), the desktop's window
// at its minimum size at the area's bottom, its left edge on the app window's, over the foot of the
// dashboard's sidebar, where the dashboard has no control (`DesktopWindow::restack` moves it clear of the
// guide while the guide is up).
SideBySide sideBySide(const platform::Rect& app, double appMinimumWidth, const platform::Rect& desktop,
                      double desktopMinimumWidth, double desktopMinimumHeight, const platform::Rect& area);

// `frame` (a window's, its decorations included) kept on `area` as a window system keeps a window on a
// display that shrank: where it is larger than the area it gives up what it must, never below its minimum
// size, and it then moves the least that puts it inside, or, larger than the area even at its minimum, at the
// area's top left. `frame` as it is when it lies in the area already.
platform::Rect keptWithin(const platform::Rect& frame, double minimumWidth, double minimumHeight,
                          const platform::Rect& area);

// Whether `frame` lies wholly in `area`.
bool within(const platform::Rect& frame, const platform::Rect& area);
// Whether two frames share any area.
bool overlaps(const platform::Rect& a, const platform::Rect& b);

// An undecorated window's `frame` kept out of a window manager's full-screen layer: X window managers take an
// undecorated window that covers a whole screen, or all of them (`screens`: each screen's whole frame and the
// frame they make together), for a full-screen one of old and keep it above every other window, one that
// stays on top too, while it has the keyboard. Such a frame gives up its bottom row of pixels; any other is
// returned as it is.
platform::Rect keptFromFullScreen(const platform::Rect& frame, const std::vector<platform::Rect>& screens);

// The place for a frame of `width` × `height` in `area` that covers none of `obstacles` (the controls it must
// leave uncovered): the lowest there is, and among the lowest the one nearest `preferredX` (its left edge).
// None where no place in the area is clear of them all.
std::optional<platform::Rect> freeSpot(double width, double height, const platform::Rect& area,
                                       const std::vector<platform::Rect>& obstacles, double preferredX);

// `frame` moved clear of `obstacle`, within `area`: past the obstacle's maxY edge, else past its minY edge
// (centred on it horizontally), else past its maxX edge, else past its minX edge (centred vertically), each
// shifted along that edge into the area, the first that fits. `frame` as it is when it does not cover the
// obstacle; where no side has the room, the one of those (moved wholly into the area) that covers the least
// of it, or `frame` when none covers less.
platform::Rect clearOf(const platform::Rect& frame, const platform::Rect& obstacle,
                       const platform::Rect& area);
// `frame` moved clear of every one of `obstacles` (the controls of the dashboard and of the other panels
// shown), within `area`: `frame` as it is when it covers none; else the first of each obstacle's sides (in
// the order given, each side as `clearOf` orders them, shifted along it into the area) that covers none, else
// the lowest free place of the area (`freeSpot`), else whichever of those covers the least of them all.
platform::Rect clearOfAll(const platform::Rect& frame, const std::vector<platform::Rect>& obstacles,
                          const platform::Rect& area);
// The screen whose frame holds the middle of `frame`, if any.
std::optional<platform::Screen> screenHolding(const platform::Rect& frame);

}  // namespace tavik::shell
