// What the app asks of Qt's window-system plugin, and what it learns from it.
#pragma once

#include <optional>

#include "platform/screen.h"

namespace tavik::shell {

// Called once, before the QApplication exists: the plugin reads it when it connects to the window system. A
// setting the person gave in the environment is kept.
void chooseQtPlatformSettings();

// The available area (without the desktop's panels) of the real screen the app's windows show on: the one
// holding Qt's origin, where the simulated primary screen's top left lies; in Qt's global coordinates. None
// on a platform without a display (offscreen, minimal): nothing there for a window to fall off. Main thread,
// with the QApplication made.
std::optional<platform::Rect> realDisplayArea();

}  // namespace tavik::shell
