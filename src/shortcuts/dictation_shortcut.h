// `TavikDictationShortcut`: one shortcut the user can give an action: a tap (or several taps) of a set of
// modifier keys, or a key combination. A plain value type with its stored JSON form, the refusal rules per
// action and the texts that show it to the user.
//
// Pure functions; any thread. Decoding a stored value that is not a shortcut answers nullopt, nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

class TavikShortcutAction;

struct TavikDictationShortcut {
  enum class Kind { modifierTap, modifierMultiTap, keyCombo };

  // The platform's keyboard modifier flags.
  static constexpr uint64_t kShift = 0x20000;
  static constexpr uint64_t kControl = 0x40000;
  static constexpr uint64_t kOption = 0x80000;
  static constexpr uint64_t kCommand = 0x100000;
  static constexpr uint64_t kFunction = 0x800000;
  // The bits the detectors and the recorder keep from event flags before comparing them with `modifiersRaw`.
  static constexpr uint64_t kRelevantModifierMask = kShift | kControl | kOption | kCommand | kFunction;
  // The device-independent part of the flags; the lower bits say which physical key (left or right) was used.
  static constexpr uint64_t kDeviceIndependentMask = 0xFFFF0000;

  Kind kind = Kind::modifierTap;
  std::optional<uint16_t> keyCode;  // the key of a key combination; absent for the modifier kinds
  uint64_t modifiersRaw = 0;
  std::optional<int64_t> tapCount;  // taps of a modifier shortcut; absent for key combinations

  bool operator==(const TavikDictationShortcut&) const = default;

  static std::string_view kindRawValue(Kind kind);
  static std::optional<Kind> kindFromRawValue(std::string_view raw);

  // `modifiersRaw` masked with 0xFFFF0000: what the refusal rules and the routing policy compare.
  uint64_t deviceIndependentModifiers() const { return modifiersRaw & kDeviceIndependentMask; }
  // 1 when the tap count is absent or below 2, else the tap count.
  int64_t effectiveTapCount() const;

  // Whether the detectors could not tell the two apart, so one press would start two actions (or, as it
  // happens, only the one whose detector comes first): taps of the same modifiers (their device-independent
  // part) with the same effective count, single or multi-tap alike, or key combinations of the same key and
  // modifiers. Equal shortcuts always conflict; a tap never conflicts with a key combination.
  bool conflictsWith(const TavikDictationShortcut& other) const;

  // Whether the shortcut may not be used for `action` (a style entry must be a single tap of at least one
  // modifier; a Command-only tap would fire on every Command shortcut; a key combination with Fn is not
  // delivered reliably).
  bool isDisallowed(TavikShortcutAction action) const;

  // "⌃", "⌥", "⇧", "⌘", "Fn" for the set bits, always in this order.
  std::vector<std::string> modifierSymbols() const;
  // "⌥ + Space", "双击 Fn", "5 次 ⌥", "未设置" ...
  std::string displayText() const;
  // The modifiers followed by " + 1-8" (the style keys); "未设置" without modifiers.
  std::string styleDisplayText() const;

  // The stored form: {"kind", "keyCode", "modifiersRaw", "tapCount"}, absent optionals left out.
  std::string toJSON() const;
  // nullopt for malformed JSON, a missing or unknown "kind", a missing or negative "modifiersRaw", a
  // "keyCode" outside 0 to 65535, or any of the four keys holding a value of another type (a text, a
  // fraction, a boolean, ...). "keyCode" and "tapCount" may be left out (or null). Unknown keys are ignored.
  static std::optional<TavikDictationShortcut> fromJSON(std::string_view data);
};

// The name of a virtual key code of the ANSI layout ("A", "Space", "F1", "←"); "Key <code>" for the rest.
std::string shortcutKeyName(uint16_t keyCode);

}  // namespace tavik
