#include "platform/hardware.h"

#include "platform/machine.h"

namespace tavik::platform {

std::optional<std::string> systemControlBytes(const std::string& name) {
  auto hardware = machineBackend(&Machine::hardware);
  return hardware ? hardware->systemControlBytes(name) : std::nullopt;
}

std::string keyboardLayoutType() {
  auto hardware = machineBackend(&Machine::hardware);
  return hardware ? hardware->keyboardLayoutType() : std::string();
}

std::optional<nlohmann::json> powerSourceDescriptions() {
  auto hardware = machineBackend(&Machine::hardware);
  return hardware ? hardware->powerSourceDescriptions() : std::nullopt;
}

}  // namespace tavik::platform
