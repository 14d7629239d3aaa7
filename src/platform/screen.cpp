#include "platform/screen.h"

#include <algorithm>

#include "platform/machine.h"

namespace tavik::platform {

namespace {

// The machine's displays; without a machine, no screen and the mouse at the origin.
Desktop desktop() {
  auto screens = machineBackend(&Machine::screens);
  return screens ? screens->desktop() : Desktop{};
}

std::optional<Screen> mainOf(const Desktop& desktop) {
  for (const Screen& screen : desktop.screens) {
    if (desktop.mainID && screen.id == *desktop.mainID) return screen;
  }
  if (desktop.screens.empty()) return std::nullopt;
  return desktop.screens.front();
}

}  // namespace

std::vector<Screen> screens() {
  // The primary screen (the one at the origin, which carries the menu bar) comes first whatever order the
  // displays were attached in: callers convert coordinates against its height.
  std::vector<Screen> list = desktop().screens;
  std::stable_partition(list.begin(), list.end(),
                        [](const Screen& s) { return s.frame.x == 0 && s.frame.y == 0; });
  return list;
}

std::optional<Screen> mainScreen() {
  return mainOf(desktop());
}

Point mouseLocation() {
  return desktop().mouse;
}

std::optional<Screen> screenUnderMouse() {
  // One snapshot, so a screen detached between the two reads cannot be answered.
  const Desktop now = desktop();
  for (const Screen& screen : now.screens) {
    if (screen.frame.contains(now.mouse)) return screen;
  }
  return mainOf(now);
}

int windowLevelForKey(WindowLevelKey key) {
  // The platform's values, so levels logged or compared against other applications' windows mean the same.
  switch (key) {
    case WindowLevelKey::normal:
      return 0;
    case WindowLevelKey::floating:
      return 3;
    case WindowLevelKey::screenSaver:
      return 1000;
  }
  return 0;
}

}  // namespace tavik::platform
