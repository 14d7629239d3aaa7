#include "platform/sim/hardware.h"

namespace tavik::sim {

Hardware::Hardware() {
  setModelIdentifier("MacBookAir10,1");
  powerSources_ = nlohmann::json::array({{{"Type", "InternalBattery"}, {"Name", "InternalBattery-0"}}});
}

void Hardware::setModelIdentifier(std::optional<std::string> model) {
  // The platform writes the value with its terminating zero byte.
  if (model) model->push_back('\0');
  setSystemControlBytes("hw.model", std::move(model));
}

void Hardware::setSystemControlBytes(const std::string& name, std::optional<std::string> bytes) {
  std::lock_guard lock(mutex_);
  systemControl_[name] = std::move(bytes);
}

void Hardware::setKeyboardLayoutType(std::string type) {
  std::lock_guard lock(mutex_);
  layoutType_ = std::move(type);
}

void Hardware::setPowerSourceDescriptions(std::optional<nlohmann::json> sources) {
  std::lock_guard lock(mutex_);
  powerSources_ = std::move(sources);
}

std::optional<std::string> Hardware::systemControlBytes(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto found = systemControl_.find(name);
  return found == systemControl_.end() ? std::nullopt : found->second;
}

std::string Hardware::keyboardLayoutType() {
  std::lock_guard lock(mutex_);
  return layoutType_;
}

std::optional<nlohmann::json> Hardware::powerSourceDescriptions() {
  std::lock_guard lock(mutex_);
  return powerSources_;
}

}  // namespace tavik::sim
