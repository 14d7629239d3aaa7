// Key identifiers: the lower-case names of physical keys ("fn", "control-left", "digit-1", "space", ...) that
// the keyboard picture registers its key views under, the coach turns key events into and the shortcut
// practice matches. This file maps virtual key codes to them, names the modifier keys and their flag bits,
// and gives the keys of a shortcut entry and of a guide page.
//
// Pure functions; `keyIdentifiers(for:)` reads the shortcut settings from the user defaults (any thread).
// Nothing fails: a code without a key gives none, a switched-off entry gives no keys.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "shortcuts/shortcut_action.h"

namespace tavik {

using KeyIdentifierSet = std::set<std::string>;

// The five modifier flag bits (shift, control, option, command, Fn) as key events carry them.
inline constexpr uint64_t kCoachModifierMask = 0x9e0000;
inline constexpr uint64_t kCoachFnFlag = 0x800000;

// The identifier of a virtual key code; none for codes without an entry and for every code above 126.
std::optional<std::string> keyboardKeyIdentifier(uint16_t keyCode);

// The nine modifier identifiers (both sides of control, option, shift and command, and "fn").
const KeyIdentifierSet& coachModifierKeyIdentifiers();

// Whether `flags` hold the modifier bit of the key `identifier` names; false for every non-modifier key.
bool isModifierKeyDown(const std::string& identifier, uint64_t flags);

// The digit (1 to 8) of a top-row key for the style entry; none for every other code (9 and 0 included).
std::optional<int> styleDigit(uint16_t keyCode);

// The keys of the entry's shortcut in force: its modifiers (left-hand keys), its key, and for the style
// entry "digit-1" to "digit-8". Empty when the entry is switched off.
KeyIdentifierSet keyIdentifiers(TavikShortcutAction action);

}  // namespace tavik
