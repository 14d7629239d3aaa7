#include "shortcuts/dictation_shortcut.h"

#include <limits>
#include <utility>

#include "base/json.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {
namespace {

using json::Json;

struct KeyName {
  uint16_t code;
  const char* name;
};

// Virtual key codes of the ANSI layout. Punctuation, keypad and modifier keys are left out on purpose: their
// names depend on the layout, so they show as "Key <code>".
constexpr KeyName kKeyNames[] = {
    {0, "A"},       {1, "S"},           {2, "D"},         {3, "F"},
    {4, "H"},       {5, "G"},           {6, "Z"},         {7, "X"},
    {8, "C"},       {9, "V"},           {11, "B"},        {12, "Q"},
    {13, "W"},      {14, "E"},          {15, "R"},        {16, "Y"},
    {17, "T"},      {31, "O"},          {32, "U"},        {34, "I"},
    {35, "P"},      {37, "L"},          {38, "J"},        {40, "K"},
    {45, "N"},      {46, "M"},          {18, "1"},        {19, "2"},
    {20, "3"},      {21, "4"},          {22, "6"},        {23, "5"},
    {25, "9"},      {26, "7"},          {28, "8"},        {29, "0"},
    {36, "Return"}, {48, "Tab"},        {49, "Space"},    {51, "Delete"},
    {53, "Esc"},    {115, "Home"},      {116, "Page Up"}, {117, "Forward Delete"},
    {119, "End"},   {121, "Page Down"}, {122, "F1"},      {120, "F2"},
    {99, "F3"},     {118, "F4"},        {96, "F5"},       {97, "F6"},
    {98, "F7"},     {100, "F8"},        {101, "F9"},      {109, "F10"},
    {103, "F11"},   {111, "F12"},       {123, "←"},       {124, "→"},
    {125, "↓"},     {126, "↑"},
};

constexpr std::pair<uint64_t, const char*> kModifierSymbols[] = {
    {TavikDictationShortcut::kControl, "⌃"},   {TavikDictationShortcut::kOption, "⌥"},
    {TavikDictationShortcut::kShift, "⇧"},     {TavikDictationShortcut::kCommand, "⌘"},
    {TavikDictationShortcut::kFunction, "Fn"},
};

std::string joinWithPlus(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += " + ";
    joined += part;
  }
  return joined;
}

// An unsigned 64-bit number; nullopt for negatives, fractions and other types.
std::optional<uint64_t> asUInt64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  const std::optional<int64_t> signedValue = json::asInt(value);
  if (!signedValue || *signedValue < 0) return std::nullopt;
  return static_cast<uint64_t>(*signedValue);
}

}  // namespace

std::string_view TavikDictationShortcut::kindRawValue(Kind kind) {
  switch (kind) {
    case Kind::modifierTap:
      return "modifierTap";
    case Kind::modifierMultiTap:
      return "modifierMultiTap";
    case Kind::keyCombo:
      return "keyCombo";
  }
  return "modifierTap";
}

std::optional<TavikDictationShortcut::Kind> TavikDictationShortcut::kindFromRawValue(std::string_view raw) {
  for (Kind kind : {Kind::modifierTap, Kind::modifierMultiTap, Kind::keyCombo}) {
    if (kindRawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

int64_t TavikDictationShortcut::effectiveTapCount() const {
  return tapCount && *tapCount >= 2 ? *tapCount : 1;
}

bool TavikDictationShortcut::conflictsWith(const TavikDictationShortcut& other) const {
  const bool tap = kind != Kind::keyCombo;
  if (tap != (other.kind != Kind::keyCombo)) return false;
  if (deviceIndependentModifiers() != other.deviceIndependentModifiers()) return false;
  return tap ? effectiveTapCount() == other.effectiveTapCount() : keyCode == other.keyCode;
}

bool TavikDictationShortcut::isDisallowed(TavikShortcutAction action) const {
  const uint64_t modifiers = deviceIndependentModifiers();
  if (action == TavikShortcutAction::style) {
    return kind == Kind::keyCombo || modifiers == 0 || (tapCount && *tapCount > 1);
  }
  if (kind == Kind::keyCombo) return (modifiers & kFunction) != 0;
  return modifiers == kCommand;
}

std::vector<std::string> TavikDictationShortcut::modifierSymbols() const {
  std::vector<std::string> symbols;
  for (const auto& [bit, symbol] : kModifierSymbols) {
    if ((modifiersRaw & bit) != 0) symbols.emplace_back(symbol);
  }
  return symbols;
}

std::string TavikDictationShortcut::displayText() const {
  std::vector<std::string> symbols = modifierSymbols();
  if (kind == Kind::keyCombo) {
    if (!keyCode) return symbols.empty() ? "未设置" : joinWithPlus(symbols);
    symbols.push_back(shortcutKeyName(*keyCode));
    return joinWithPlus(symbols);
  }
  const std::string modifierPart = symbols.empty() ? "未设置" : joinWithPlus(symbols);
  // The kind does not change the text: a modifierTap stored with two taps reads as a double tap.
  const int64_t taps = tapCount && *tapCount > 1 ? *tapCount : 1;
  if (taps == 1) return modifierPart;
  if (taps == 2) return "双击 " + modifierPart;
  if (taps == 3) return "三击 " + modifierPart;
  return std::to_string(taps) + " 次 " + modifierPart;
}

std::string TavikDictationShortcut::styleDisplayText() const {
  TavikDictationShortcut modifiersOnly;
  modifiersOnly.modifiersRaw = deviceIndependentModifiers();
  const std::vector<std::string> symbols = modifiersOnly.modifierSymbols();
  if (symbols.empty()) return "未设置";
  return joinWithPlus(symbols) + " + 1-8";
}

std::string TavikDictationShortcut::toJSON() const {
  Json object = Json::object();
  object["kind"] = std::string(kindRawValue(kind));
  object["modifiersRaw"] = modifiersRaw;
  json::setIfPresent(object, "keyCode", keyCode);
  json::setIfPresent(object, "tapCount", tapCount);
  return json::encode(object);
}

std::optional<TavikDictationShortcut> TavikDictationShortcut::fromJSON(std::string_view data) {
  const std::optional<Json> object = json::parseObject(data);
  if (!object) return std::nullopt;
  const std::optional<std::string> kindText = json::getString(*object, "kind");
  const std::optional<Kind> kind = kindText ? kindFromRawValue(*kindText) : std::nullopt;
  if (!kind) return std::nullopt;
  const auto modifiers = object->find("modifiersRaw");
  const std::optional<uint64_t> modifiersRaw =
      modifiers == object->end() ? std::nullopt : asUInt64(*modifiers);
  if (!modifiersRaw) return std::nullopt;

  // The optional fields are absent when left out (or null, as the encoder of the stored form writes no
  // null); when present they must hold a value of their type. A value with a field of another type (a text
  // "40", a fraction 40.5, a key code outside 16 bits) is not a shortcut at all: reading the field as absent
  // would turn a double tap into a single tap, or a key combination into one without its key.
  TavikDictationShortcut shortcut;
  shortcut.kind = *kind;
  shortcut.modifiersRaw = *modifiersRaw;
  if (const auto keyCode = object->find("keyCode"); keyCode != object->end() && !keyCode->is_null()) {
    const std::optional<int64_t> code = json::asInt(*keyCode);
    if (!code || *code < 0 || *code > std::numeric_limits<uint16_t>::max()) return std::nullopt;
    shortcut.keyCode = static_cast<uint16_t>(*code);
  }
  if (const auto tapCount = object->find("tapCount"); tapCount != object->end() && !tapCount->is_null()) {
    shortcut.tapCount = json::asInt(*tapCount);
    if (!shortcut.tapCount) return std::nullopt;
  }
  return shortcut;
}

std::string shortcutKeyName(uint16_t keyCode) {
  for (const KeyName& key : kKeyNames) {
    if (key.code == keyCode) return key.name;
  }
  return "Key " + std::to_string(keyCode);
}

}  // namespace tavik
