#include "app/onboarding/keyboard_profile.h"

#include "base/text.h"
#include "platform/hardware.h"

namespace tavik {
namespace {

std::string readModelIdentifier() {
  const std::optional<std::string> bytes = platform::systemControlBytes("hw.model");
  if (!bytes || bytes->empty()) return {};
  const std::string value = bytes->substr(0, bytes->find('\0'));
  return text::sanitizeUTF8(value);
}

TavikKeyboardLayoutKind readLayoutKind() {
  const std::string type = platform::keyboardLayoutType();
  if (type == "JIS ") return TavikKeyboardLayoutKind::jis;
  if (type == "ISO ") return TavikKeyboardLayoutKind::iso;
  if (type == "ANSI") return TavikKeyboardLayoutKind::ansi;
  return TavikKeyboardLayoutKind::unknown;
}

}  // namespace

bool hasInternalBattery() {
  const std::optional<nlohmann::json> sources = platform::powerSourceDescriptions();
  if (!sources || !sources->is_array()) return false;
  for (const nlohmann::json& description : *sources) {
    if (!description.is_object()) continue;
    auto type = description.find("Type");
    if (type != description.end() && type->is_string() && type->get<std::string>() == "InternalBattery") {
      return true;
    }
  }
  return false;
}

TavikKeyboardProfile TavikKeyboardProfile::detect() {
  TavikKeyboardProfile profile;
  profile.modelIdentifier = readModelIdentifier();
  profile.layoutKind = readLayoutKind();
  profile.prefersBuiltInKeyboard =
      profile.modelIdentifier.starts_with("MacBook") ? true : hasInternalBattery();
  return profile;
}

}  // namespace tavik
