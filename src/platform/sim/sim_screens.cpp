#include "platform/sim/sim_screens.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace tavik::sim {

namespace {

// The menu bar's height on a display without a notch.
constexpr double kMenuBarHeight = 25;

struct ScreenState {
  std::mutex mutex;
  SimScreens::Desktop desktop;
  platform::ScreenID nextID = 1;
};

ScreenState& state() {
  static ScreenState instance;
  return instance;
}

platform::Screen* find(SimScreens::Desktop& desktop, platform::ScreenID id) {
  auto it = std::find_if(desktop.screens.begin(), desktop.screens.end(),
                         [id](const platform::Screen& s) { return s.id == id; });
  return it == desktop.screens.end() ? nullptr : &*it;
}

platform::Rect visibleOrWhole(const platform::Rect& frame, const std::optional<platform::Rect>& visible) {
  if (!visible || visible->width <= 0 || visible->height <= 0) return frame;
  return *visible;
}

}  // namespace

platform::ScreenID SimScreens::attach(platform::Rect frame, std::optional<platform::Rect> visibleFrame,
                                      std::string name) {
  ScreenState& s = state();
  std::lock_guard lock(s.mutex);
  platform::ScreenID id = s.nextID++;
  if (name.empty()) name = "Display " + std::to_string(id);
  s.desktop.screens.push_back(platform::Screen{id, std::move(name), frame, visibleOrWhole(frame, visibleFrame)});
  if (!s.desktop.mainID) s.desktop.mainID = id;
  return id;
}

platform::ScreenID SimScreens::attachWithMenuBar(platform::Rect frame, std::string name) {
  platform::Rect visible{frame.x, frame.y, frame.width, std::max(frame.height - kMenuBarHeight, 0.0)};
  return attach(frame, visible, std::move(name));
}

bool SimScreens::detach(platform::ScreenID id) {
  ScreenState& s = state();
  std::lock_guard lock(s.mutex);
  auto& list = s.desktop.screens;
  auto it = std::find_if(list.begin(), list.end(), [id](const platform::Screen& screen) { return screen.id == id; });
  if (it == list.end()) return false;
  list.erase(it);
  if (s.desktop.mainID == id) {
    s.desktop.mainID = list.empty() ? std::nullopt : std::optional<platform::ScreenID>(list.front().id);
  }
  return true;
}

bool SimScreens::resize(platform::ScreenID id, platform::Rect frame, std::optional<platform::Rect> visibleFrame) {
  ScreenState& s = state();
  std::lock_guard lock(s.mutex);
  platform::Screen* screen = find(s.desktop, id);
  if (!screen) return false;
  screen->frame = frame;
  screen->visibleFrame = visibleOrWhole(frame, visibleFrame);
  return true;
}

bool SimScreens::setMain(platform::ScreenID id) {
  ScreenState& s = state();
  std::lock_guard lock(s.mutex);
  if (!find(s.desktop, id)) return false;
  s.desktop.mainID = id;
  return true;
}

void SimScreens::moveMouse(platform::Point location) {
  ScreenState& s = state();
  std::lock_guard lock(s.mutex);
  s.desktop.mouse = location;
}

void SimScreens::reset() {
  ScreenState& s = state();
  std::lock_guard lock(s.mutex);
  s.desktop = Desktop{};
  s.nextID = 1;
}

SimScreens::Desktop SimScreens::snapshot() {
  ScreenState& s = state();
  std::lock_guard lock(s.mutex);
  return s.desktop;
}

}  // namespace tavik::sim
