#include "platform/workspace.h"

#include "platform/sim/sim_workspace.h"

namespace tavik::platform {

Workspace& Workspace::shared() {
  static Workspace instance;
  return instance;
}

bool Workspace::openURL(const std::string& url) {
  return sim::SimWorkspace::openURL(url);
}

}  // namespace tavik::platform
