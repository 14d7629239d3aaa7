#include "platform/window_list.h"

#include "platform/machine.h"

namespace tavik::platform {

std::vector<WindowInfo> onScreenWindows() {
  auto backend = machineBackend(&Machine::applications);
  return backend ? backend->onScreenWindows() : std::vector<WindowInfo>{};
}

}  // namespace tavik::platform
