// Facts about the Mac's hardware that the system reads: a system-control string (the model identifier under
// "hw.model"), the physical layout type of the current keyboard and the power sources with their
// descriptions.
//
// Thread: any. Nothing fails towards the caller: with no machine installed (or a machine without these facts)
// the system-control read fails (nullopt), the layout type is empty and there is no power-source information.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tavik::platform {

// The bytes a system-control read of `name` gives, including the terminating zero byte the platform writes;
// nullopt when the read fails. An empty answer stands for a read that reports no size.
std::optional<std::string> systemControlBytes(const std::string& name);

// The four-character layout type of the current keyboard: "ANSI", "ISO ", "JIS " or another code; empty when
// it cannot be read.
std::string keyboardLayoutType();

// The list of power sources, each a description object (its "Type" key names the kind, "InternalBattery"
// for a laptop's battery); nullopt when there is no power-source information or no list. The value is not
// necessarily an array: callers check.
std::optional<nlohmann::json> powerSourceDescriptions();

}  // namespace tavik::platform
