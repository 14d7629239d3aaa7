// The window server's list of on-screen windows, front to back.
//
// Bounds are in the window list's coordinates: origin at the top-left of the primary display, y growing
// downwards (the Accessibility system's). A key the window server leaves out of an entry is nullopt. The
// windows are the installed machine's; without one the list is empty. Thread: any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace tavik::platform {

struct WindowInfo {
  uint32_t number = 0;
  int32_t ownerPID = 0;
  std::string ownerName;
  std::string name;
  std::optional<int> layer;     // 0 for normal windows
  std::optional<double> alpha;  // 0 is fully transparent
  std::optional<Rect> bounds;
  bool operator==(const WindowInfo&) const = default;
};

// The on-screen windows of every application, frontmost first.
std::vector<WindowInfo> onScreenWindows();

}  // namespace tavik::platform
