#include "app/onboarding/key_identifiers.h"

#include <array>
#include <string_view>

namespace tavik {
namespace {

using Shortcut = TavikDictationShortcut;

// Index = virtual key code (0 to 126); an empty entry has no identifier.
const std::array<std::string_view, 127>& keyCodeTable() {
  static const std::array<std::string_view, 127> table = [] {
    std::array<std::string_view, 127> t{};
    const std::pair<uint16_t, std::string_view> entries[] = {
        {0, "a"},
        {1, "s"},
        {2, "d"},
        {3, "f"},
        {4, "h"},
        {5, "g"},
        {6, "z"},
        {7, "x"},
        {8, "c"},
        {9, "v"},
        {11, "b"},
        {12, "q"},
        {13, "w"},
        {14, "e"},
        {15, "r"},
        {16, "y"},
        {17, "t"},
        {18, "digit-1"},
        {19, "digit-2"},
        {20, "digit-3"},
        {21, "digit-4"},
        {22, "digit-6"},
        {23, "digit-5"},
        {25, "digit-9"},
        {26, "digit-7"},
        {28, "digit-8"},
        {29, "digit-0"},
        {31, "o"},
        {32, "u"},
        {34, "i"},
        {35, "p"},
        {36, "return"},
        {37, "l"},
        {38, "j"},
        {40, "k"},
        {45, "n"},
        {46, "m"},
        {48, "tab"},
        {49, "space"},
        {51, "delete"},
        {53, "esc"},
        {54, "command-right"},
        {55, "command-left"},
        {56, "shift-left"},
        {58, "option-left"},
        {59, "control-left"},
        {60, "shift-right"},
        {61, "option-right"},
        {62, "control-right"},
        {63, "fn"},
        {123, "left"},
        {124, "right"},
        {125, "down"},
        {126, "up"},
    };
    for (const auto& [code, id] : entries) t[code] = id;
    return t;
  }();
  return table;
}

}  // namespace

std::optional<std::string> keyboardKeyIdentifier(uint16_t keyCode) {
  if (keyCode >= keyCodeTable().size()) return std::nullopt;
  const std::string_view id = keyCodeTable()[keyCode];
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

const KeyIdentifierSet& coachModifierKeyIdentifiers() {
  static const KeyIdentifierSet identifiers = {"fn",          "control-left", "control-right",
                                               "option-left", "option-right", "shift-left",
                                               "shift-right", "command-left", "command-right"};
  return identifiers;
}

bool isModifierKeyDown(const std::string& identifier, uint64_t flags) {
  const std::string_view id = identifier;
  uint64_t bit = 0;
  if (id == "fn") {
    bit = Shortcut::kFunction;
  } else if (id.starts_with("control")) {
    bit = Shortcut::kControl;
  } else if (id.starts_with("option")) {
    bit = Shortcut::kOption;
  } else if (id.starts_with("shift")) {
    bit = Shortcut::kShift;
  } else if (id.starts_with("command")) {
    bit = Shortcut::kCommand;
  }
  return bit != 0 && (flags & bit) != 0;
}

std::optional<int> styleDigit(uint16_t keyCode) {
  switch (keyCode) {
    case 18:
      return 1;
    case 19:
      return 2;
    case 20:
      return 3;
    case 21:
      return 4;
    case 23:
      return 5;
    case 22:
      return 6;
    case 26:
      return 7;
    case 28:
      return 8;
    default:
      return std::nullopt;
  }
}

KeyIdentifierSet keyIdentifiers(TavikShortcutAction action) {
  const std::optional<Shortcut> shortcut = action.effectiveShortcut();
  if (!shortcut) return {};
  KeyIdentifierSet keys;
  const uint64_t mods = shortcut->modifiersRaw;
  if (mods & Shortcut::kFunction) keys.insert("fn");
  if (mods & Shortcut::kControl) keys.insert("control-left");
  if (mods & Shortcut::kOption) keys.insert("option-left");
  if (mods & Shortcut::kShift) keys.insert("shift-left");
  if (mods & Shortcut::kCommand) keys.insert("command-left");
  if (shortcut->keyCode) {
    if (auto id = keyboardKeyIdentifier(*shortcut->keyCode)) keys.insert(*id);
  }
  if (action == TavikShortcutAction::style) {
    for (int digit = 1; digit <= 8; ++digit) keys.insert("digit-" + std::to_string(digit));
  }
  return keys;
}

}  // namespace tavik
