#include "platform/sim/screens.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>

namespace tavik::sim {

namespace {

// The menu bar's height on a display without a notch.
constexpr double kMenuBarHeight = 25;

platform::Screen* find(platform::Desktop& desktop, platform::ScreenID id) {
  auto it = std::find_if(desktop.screens.begin(), desktop.screens.end(),
                         [id](const platform::Screen& s) { return s.id == id; });
  return it == desktop.screens.end() ? nullptr : &*it;
}

platform::Rect visibleOrWhole(const platform::Rect& frame, const std::optional<platform::Rect>& visible) {
  if (!visible || visible->width <= 0 || visible->height <= 0) return frame;
  return *visible;
}

}  // namespace

platform::ScreenID Screens::attach(platform::Rect frame, std::optional<platform::Rect> visibleFrame,
                                   std::string name) {
  std::lock_guard lock(mutex_);
  platform::ScreenID id = nextID_++;
  if (name.empty()) name = "Display " + std::to_string(id);
  desktop_.screens.push_back(
      platform::Screen{id, std::move(name), frame, visibleOrWhole(frame, visibleFrame)});
  if (!desktop_.mainID) desktop_.mainID = id;
  return id;
}

platform::ScreenID Screens::attachWithMenuBar(platform::Rect frame, std::string name) {
  platform::Rect visible{frame.x, frame.y, frame.width, std::max(frame.height - kMenuBarHeight, 0.0)};
  return attach(frame, visible, std::move(name));
}

bool Screens::detach(platform::ScreenID id) {
  std::lock_guard lock(mutex_);
  auto& list = desktop_.screens;
  auto it = std::find_if(list.begin(), list.end(),
                         [id](const platform::Screen& screen) { return screen.id == id; });
  if (it == list.end()) return false;
  list.erase(it);
  if (desktop_.mainID == id) {
    desktop_.mainID = list.empty() ? std::nullopt : std::optional<platform::ScreenID>(list.front().id);
  }
  return true;
}

bool Screens::reattach(const platform::Screen& screen, size_t index) {
  std::lock_guard lock(mutex_);
  if (find(desktop_, screen.id)) return false;
  auto& list = desktop_.screens;
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())), screen);
  if (!desktop_.mainID) desktop_.mainID = screen.id;
  nextID_ = std::max(nextID_, screen.id + 1);
  return true;
}

void Screens::detachAll() {
  std::lock_guard lock(mutex_);
  desktop_.screens.clear();
  desktop_.mainID.reset();
}

bool Screens::resize(platform::ScreenID id, platform::Rect frame,
                     std::optional<platform::Rect> visibleFrame) {
  std::lock_guard lock(mutex_);
  platform::Screen* screen = find(desktop_, id);
  if (!screen) return false;
  screen->frame = frame;
  screen->visibleFrame = visibleOrWhole(frame, visibleFrame);
  return true;
}

bool Screens::setMain(platform::ScreenID id) {
  std::lock_guard lock(mutex_);
  if (!find(desktop_, id)) return false;
  desktop_.mainID = id;
  return true;
}

void Screens::moveMouse(platform::Point location) {
  std::lock_guard lock(mutex_);
  desktop_.mouse = location;
}

platform::Desktop Screens::desktop() {
  std::lock_guard lock(mutex_);
  return desktop_;
}

}  // namespace tavik::sim
