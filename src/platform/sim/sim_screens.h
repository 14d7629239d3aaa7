// The simulated Mac's screens and mouse: the scripting side that tests drive.
//
// A fresh (or reset) desktop has no screen and the mouse at (0, 0). Tests attach screens, resize or detach them,
// choose the main screen and move the mouse; the platform API (platform/screen.h) reads this state. The first
// attached screen is the main screen until another is chosen or it is detached (then the first remaining one is).
//
// Thread: any (one lock). Part of the simulated Mac; the system's code never includes this header.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace tavik::sim {

class SimScreens {
 public:
  // Adds a screen after the existing ones and returns its id. An empty visible frame means "the whole frame".
  static platform::ScreenID attach(platform::Rect frame, std::optional<platform::Rect> visibleFrame = std::nullopt,
                                   std::string name = "");
  // A screen with a 25 pt menu bar at the top and no Dock: the usual shape of a laptop display.
  static platform::ScreenID attachWithMenuBar(platform::Rect frame, std::string name = "");
  // False when no screen has that id.
  static bool detach(platform::ScreenID id);
  static bool resize(platform::ScreenID id, platform::Rect frame, std::optional<platform::Rect> visibleFrame);
  static bool setMain(platform::ScreenID id);
  static void moveMouse(platform::Point location);
  // Back to the empty desktop (call between tests).
  static void reset();

  // What the platform API reads: the screens in order, the main one and the mouse, taken under one lock.
  struct Desktop {
    std::vector<platform::Screen> screens;
    std::optional<platform::ScreenID> mainID;
    platform::Point mouse;
  };
  static Desktop snapshot();
};

// Resets the screens when constructed and again when destroyed, so a test leaves no screens behind.
class ScopedScreens {
 public:
  ScopedScreens() { SimScreens::reset(); }
  ~ScopedScreens() { SimScreens::reset(); }
  ScopedScreens(const ScopedScreens&) = delete;
  ScopedScreens& operator=(const ScopedScreens&) = delete;
};

}  // namespace tavik::sim
