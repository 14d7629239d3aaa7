#include "platform/workspace.h"

#include "platform/machine.h"

namespace tavik::platform {

Workspace& Workspace::shared() {
  static Workspace instance;
  return instance;
}

bool Workspace::openURL(const std::string& url) {
  auto workspace = machineBackend(&Machine::workspace);
  return workspace && workspace->openURL(url);
}

}  // namespace tavik::platform
