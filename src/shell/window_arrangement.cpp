#include "shell/window_arrangement.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/sim/mac.h"

namespace tavik::shell {
namespace {

platform::Rect intersection(const platform::Rect& a, const platform::Rect& b) {
  const double x = std::max(a.x, b.x);
  const double y = std::max(a.y, b.y);
  return {x, y, std::max(0.0, std::min(a.maxX(), b.maxX()) - x),
          std::max(0.0, std::min(a.maxY(), b.maxY()) - y)};
}

// Between the platform's coordinates (y up from the primary screen's bottom) and Qt's (y down from its top).
platform::Rect flipped(const platform::Rect& rect, double primaryHeight) {
  return {rect.x, primaryHeight - rect.maxY(), rect.width, rect.height};
}

}  // namespace

std::vector<platform::Screen> screensFittedTo(const std::vector<platform::Screen>& screens,
                                              const platform::Rect& display,
                                              const std::vector<platform::Rect>& otherDisplays) {
  if (screens.empty()) return screens;
  const double height = screens.front().frame.height;
  // A frame keeps its top left (the primary's is the origin of both systems); the display's panels count
  // only against the visible frames, where windows go.
  const platform::Rect reach{0, 0, display.maxX(), display.maxY()};
  struct Cut {
    platform::Screen screen;
    platform::Rect frame, visible;
  };
  std::vector<Cut> cuts;
  for (const platform::Screen& screen : screens) {
    Cut cut{screen, intersection(flipped(screen.frame, height), reach),
            intersection(flipped(screen.visibleFrame, height), display)};
    if (cut.frame.width <= 0 || cut.frame.height <= 0) {
      // Wholly off the display: a window the app put there would be seen nowhere, unless another display
      // shows it.
      const platform::Rect whole = flipped(screen.frame, height);
      if (std::none_of(otherDisplays.begin(), otherDisplays.end(),
                       [&](const platform::Rect& other) { return overlaps(whole, other); }))
        continue;
      cut.frame = whole;
      cut.visible = flipped(screen.visibleFrame, height);
    }
    if (cut.visible.width <= 0 || cut.visible.height <= 0) cut.visible = cut.frame;
    cuts.push_back(cut);
  }
  const double fittedHeight = cuts.front().frame.height;  // the primary always reaches the display
  std::vector<platform::Screen> fitted;
  for (const Cut& cut : cuts) {
    fitted.push_back(cut.screen);
    fitted.back().frame = flipped(cut.frame, fittedHeight);
    fitted.back().visibleFrame = flipped(cut.visible, fittedHeight);
  }
  return fitted;
}

void fitScreensToDisplay(sim::Mac& mac, const std::vector<platform::Screen>& screens,
                         const platform::Rect& display, const std::vector<platform::Rect>& otherDisplays) {
  const std::vector<platform::Screen> fitted = screensFittedTo(screens, display, otherDisplays);
  for (const platform::Screen& screen : mac.screens().desktop().screens) {
    // As if unplugged: the app then puts what it would have shown there on a screen that is seen.
    if (std::none_of(fitted.begin(), fitted.end(),
                     [&](const platform::Screen& fit) { return fit.id == screen.id; }))
      mac.screens().detach(screen.id);
  }
  for (size_t index = 0; index < fitted.size(); ++index) {
    const platform::Screen& fit = fitted[index];
    // A screen left out before comes back, as a display plugged in again, in its place among the others.
    if (!mac.screens().resize(fit.id, fit.frame, fit.visibleFrame)) mac.screens().reattach(fit, index);
  }
}

SideBySide sideBySide(const platform::Rect& app, double appMinimumWidth, const platform::Rect& desktop,
                      double desktopMinimumWidth, double desktopMinimumHeight, const platform::Rect& area) {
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
  const double desktopX = left + appWidth + kWindowGap;
  if (desktopX + desktopWidth <= area.maxX()) {
    placed.desktop = {desktopX, app.y, desktopWidth, app.height};
  } else {
    placed.app.y = area.y;
    const double height = std::min(desktopMinimumHeight, area.height);
    placed.desktop = {left, area.maxY() - height, desktopWidth, height};
  }
  return placed;
}

bool within(const platform::Rect& frame, const platform::Rect& area) {
  return frame.x >= area.x && frame.y >= area.y && frame.maxX() <= area.maxX() && frame.maxY() <= area.maxY();
}

platform::Rect keptWithin(const platform::Rect& frame, double minimumWidth, double minimumHeight,
                          const platform::Rect& area) {
  if (within(frame, area)) return frame;
  const double width = std::max(std::min(frame.width, area.width), std::min(minimumWidth, frame.width));
  const double height = std::max(std::min(frame.height, area.height), std::min(minimumHeight, frame.height));
  return {std::max(area.x, std::min(frame.x, area.maxX() - width)),
          std::max(area.y, std::min(frame.y, area.maxY() - height)), width, height};
}

bool overlaps(const platform::Rect& a, const platform::Rect& b) {
  return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

namespace {

double sharedArea(const platform::Rect& a, const platform::Rect& b) {
  const double width = std::min(a.maxX(), b.maxX()) - std::max(a.x, b.x);
  const double height = std::min(a.maxY(), b.maxY()) - std::max(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

// `value` moved the least that puts [value, value + length) in [from, to) (at `from` when it is longer).
double shiftedInto(double value, double length, double from, double to) {
  return std::max(from, std::min(value, to - length));
}

}  // namespace

platform::Rect keptFromFullScreen(const platform::Rect& frame, const std::vector<platform::Rect>& screens) {
  if (frame.height <= 1 || std::find(screens.begin(), screens.end(), frame) == screens.end()) return frame;
  return {frame.x, frame.y, frame.width, frame.height - 1};
}

std::optional<platform::Rect> freeSpot(double width, double height, const platform::Rect& area,
                                       const std::vector<platform::Rect>& obstacles, double preferredX) {
  if (width > area.width || height > area.height) return std::nullopt;
  // A lowest clear place rests on the area's bottom or right on an obstacle's top; among those, the nearest to
  // the preferred left edge is that edge itself, or rests against an obstacle's side or the area's.
  std::vector<double> lefts = {preferredX, area.x, area.maxX() - width};
  std::vector<double> tops = {area.maxY() - height};
  for (const platform::Rect& obstacle : obstacles) {
    lefts.push_back(obstacle.maxX());
    lefts.push_back(obstacle.x - width);
    tops.push_back(obstacle.y - height);
  }
  std::sort(tops.begin(), tops.end(), std::greater<>());
  std::sort(lefts.begin(), lefts.end(), [preferredX](double a, double b) {
    return std::abs(a - preferredX) < std::abs(b - preferredX) ||
           (std::abs(a - preferredX) == std::abs(b - preferredX) && a < b);
  });
  for (double top : tops) {
    for (double left : lefts) {
      const platform::Rect spot{left, top, width, height};
      if (within(spot, area) && std::none_of(obstacles.begin(), obstacles.end(),
                                             [&](const platform::Rect& o) { return overlaps(spot, o); }))
        return spot;
    }
  }
  return std::nullopt;
}

platform::Rect clearOf(const platform::Rect& frame, const platform::Rect& obstacle,
                       const platform::Rect& area) {
  if (!overlaps(frame, obstacle)) return frame;
  const double centredX = shiftedInto(obstacle.midX() - frame.width / 2, frame.width, area.x, area.maxX());
  const double centredY = shiftedInto(obstacle.midY() - frame.height / 2, frame.height, area.y, area.maxY());
  const platform::Rect candidates[] = {
      {centredX, obstacle.maxY() + kWindowGap, frame.width, frame.height},
      {centredX, obstacle.y - kWindowGap - frame.height, frame.width, frame.height},
      {obstacle.maxX() + kWindowGap, centredY, frame.width, frame.height},
      {obstacle.x - kWindowGap - frame.width, centredY, frame.width, frame.height},
  };
  std::optional<platform::Rect> least;
  for (const platform::Rect& candidate : candidates) {
    if (within(candidate, area)) return candidate;
    const platform::Rect inArea{shiftedInto(candidate.x, frame.width, area.x, area.maxX()),
                                shiftedInto(candidate.y, frame.height, area.y, area.maxY()), frame.width,
                                frame.height};
    if (!least || sharedArea(inArea, obstacle) < sharedArea(*least, obstacle)) least = inArea;
  }
  return sharedArea(*least, obstacle) < sharedArea(frame, obstacle) ? *least : frame;
}

platform::Rect clearOfAll(const platform::Rect& frame, const std::vector<platform::Rect>& obstacles,
                          const platform::Rect& area) {
  auto covered = [&](const platform::Rect& spot) {
    double shared = 0;
    for (const platform::Rect& obstacle : obstacles) shared += sharedArea(spot, obstacle);
    return shared;
  };
  if (covered(frame) == 0) return frame;
  std::vector<platform::Rect> candidates;
  for (const platform::Rect& obstacle : obstacles) {
    const double centredX = shiftedInto(obstacle.midX() - frame.width / 2, frame.width, area.x, area.maxX());
    const double centredY =
        shiftedInto(obstacle.midY() - frame.height / 2, frame.height, area.y, area.maxY());
    for (const platform::Rect& side : {
             platform::Rect{centredX, obstacle.maxY() + kWindowGap, frame.width, frame.height},
             platform::Rect{centredX, obstacle.y - kWindowGap - frame.height, frame.width, frame.height},
             platform::Rect{obstacle.maxX() + kWindowGap, centredY, frame.width, frame.height},
             platform::Rect{obstacle.x - kWindowGap - frame.width, centredY, frame.width, frame.height},
         }) {
      candidates.push_back({shiftedInto(side.x, frame.width, area.x, area.maxX()),
                            shiftedInto(side.y, frame.height, area.y, area.maxY()), frame.width,
                            frame.height});
    }
  }
  for (const platform::Rect& candidate : candidates)
    if (covered(candidate) == 0) return candidate;
  if (std::optional<platform::Rect> spot = freeSpot(frame.width, frame.height, area, obstacles, frame.x))
    return *spot;
  platform::Rect least = frame;
  for (const platform::Rect& candidate : candidates)
    if (covered(candidate) < covered(least)) least = candidate;
  return least;
}

std::optional<platform::Screen> screenHolding(const platform::Rect& frame) {
  for (const platform::Screen& screen : platform::screens())
    if (screen.frame.contains({frame.midX(), frame.midY()})) return screen;
  return std::nullopt;
}

}  // namespace tavik::shell
