// The simulated Mac's hardware facts and their scripting side: the system-control values (the model
// identifier under "hw.model"), the keyboard's layout type and the power sources.
//
// A fresh Mac is a laptop: model "MacBookAir10,1", an ANSI keyboard and one internal battery. A test changes
// any of it (a desktop without battery, an ISO or JIS keyboard, a failing read) before the system asks.
//
// Thread: any (one lock). Part of the simulated Mac; the system's code never includes this header.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/machine.h"

namespace tavik::sim {

class Hardware : public platform::HardwareBackend {
 public:
  Hardware();

  // The model identifier "hw.model" reads as (nullopt: the read fails).
  void setModelIdentifier(std::optional<std::string> model);
  // The raw bytes a system-control read gives (nullopt: the read fails).
  void setSystemControlBytes(const std::string& name, std::optional<std::string> bytes);
  // A four-character layout type: "ANSI", "ISO ", "JIS " or anything else.
  void setKeyboardLayoutType(std::string type);
  // The power-source list (nullopt: no information).
  void setPowerSourceDescriptions(std::optional<nlohmann::json> sources);

  // The platform's side.
  std::optional<std::string> systemControlBytes(const std::string& name) override;
  std::string keyboardLayoutType() override;
  std::optional<nlohmann::json> powerSourceDescriptions() override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> systemControl_;
  std::string layoutType_ = "ANSI";
  std::optional<nlohmann::json> powerSources_;
};

}  // namespace tavik::sim
