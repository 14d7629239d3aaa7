// `TavikKeyboardProfile`: what the onboarding guide knows of this Mac's keyboard (its model identifier, the
// physical layout of the current keyboard and whether it is a laptop with a built-in keyboard), detected once
// when the panel is made.
//
// Reads the platform's hardware facts (platform/hardware.h); any thread. Nothing fails: an unreadable model
// is empty, an unknown layout type is `unknown`, missing power-source information means no battery.
#pragma once

#include <string>

#include "app/onboarding/keyboard_layout.h"

namespace tavik {

struct TavikKeyboardProfile {
  std::string modelIdentifier;
  TavikKeyboardLayoutKind layoutKind = TavikKeyboardLayoutKind::unknown;
  bool prefersBuiltInKeyboard = false;

  static TavikKeyboardProfile detect();
  bool operator==(const TavikKeyboardProfile&) const = default;
};

// Whether a power source of type "InternalBattery" exists.
bool hasInternalBattery();

}  // namespace tavik
