// Screens, the mouse location and window levels.
//
// Geometry follows the platform's screen coordinates: origin at the bottom left of the primary screen, y
// growing upwards, in points. A screen has a frame (the whole display) and a visible frame (without the menu
// bar and the Dock), both in those coordinates.
//
// The screens and the mouse are the installed machine's (platform/machine.h): on this machine the simulated
// Mac's, which tests script; without a machine there is no screen and the mouse is at (0, 0). Thread: any;
// every call reads a consistent snapshot. Nothing here fails: no screen is an empty list or nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavik::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  // Half-open like the platform's point-in-rect test: the left and bottom edges are inside, the others are
  // not.
  bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
  bool operator==(const Rect&) const = default;
};

using ScreenID = uint32_t;

struct Screen {
  ScreenID id = 0;
  std::string name;
  Rect frame;
  Rect visibleFrame;
  bool operator==(const Screen&) const = default;
};

// Every attached screen; the primary one (whose frame has its origin at 0, 0) first.
std::vector<Screen> screens();
// The screen the user is working on (the one with the key window or the menu bar); nullopt with no screen.
std::optional<Screen> mainScreen();
// The mouse location in screen coordinates.
Point mouseLocation();
// The first screen whose frame contains the mouse location, else the main screen; nullopt only with no
// screen.
std::optional<Screen> screenUnderMouse();

// Window levels: higher levels float above lower ones.
enum class WindowLevelKey { normal, floating, screenSaver };
int windowLevelForKey(WindowLevelKey key);

}  // namespace tavik::platform
