// The simulated Mac's screens and mouse: the scripting side that tests drive.
//
// A fresh desktop has no screen and the mouse at (0, 0). Tests attach screens, resize or detach them,
// choose the main screen and move the mouse; the platform API (platform/screen.h) reads this state. The first
// attached screen is the main screen until another is chosen or it is detached (then the first remaining one
// is).
//
// Thread: any (one lock). Part of the simulated Mac (sim::Mac::screens()); the system's code never includes
// this header.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/screen.h"

namespace tavik::sim {

class Screens : public platform::ScreensBackend {
 public:
  // Adds a screen after the existing ones and returns its id. An empty visible frame means "the whole frame".
  platform::ScreenID attach(platform::Rect frame, std::optional<platform::Rect> visibleFrame = std::nullopt,
                            std::string name = "");
  // A screen with a 25 pt menu bar at the top and no Dock: the usual shape of a laptop display.
  platform::ScreenID attachWithMenuBar(platform::Rect frame, std::string name = "");
  // False when no screen has that id.
  bool detach(platform::ScreenID id);
  // Every display unplugged (ids are not reused).
  void detachAll();
  // A screen detached before plugged in again, with its id, name and frames, at `index` in the order (at the
  // end past it); the main screen stays the one it is. False when a screen has that id.
  bool reattach(const platform::Screen& screen, size_t index);
  bool resize(platform::ScreenID id, platform::Rect frame, std::optional<platform::Rect> visibleFrame);
  bool setMain(platform::ScreenID id);
  void moveMouse(platform::Point location);

  // The platform's side: the screens in order, the main one and the mouse, taken under one lock.
  platform::Desktop desktop() override;

 private:
  std::mutex mutex_;
  platform::Desktop desktop_;
  platform::ScreenID nextID_ = 1;
};

}  // namespace tavik::sim
