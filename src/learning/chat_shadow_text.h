// The shadow copy of a WeChat chat input whose value cannot be read: the pasted text A, edited key by key
// from the key-down events the edit observer hears, with a cursor and a flag saying whether the copy is
// believed to match the field.
//
// Trust: the copy starts trusted. Text can reach the field outside the key stream: an input method turns
// ASCII keys (and the space or digit that commits them) into other text, and a character typed with Shift
// held is never applied. Such keys make the copy untrusted; it is trusted again only by an insertion that
// carries a non-ASCII letter or digit (a committed word arriving as key characters), never by punctuation or
// symbols alone, which do not show that the earlier text was seen. While untrusted the copy is still edited,
// but not offered as a candidate.
//
// A plain value; the observer keeps it on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/keyboard_event.h"

namespace tavik {

// The keypad's Enter, which sends like Return (the other keys are platform::keycode's).
inline constexpr uint16_t kKeypadEnterKeyCode = 76;

// The modifier bits of an application-level key event.
namespace modifier {
inline constexpr uint64_t shift = 1ULL << 17;
inline constexpr uint64_t control = 1ULL << 18;
inline constexpr uint64_t option = 1ULL << 19;
inline constexpr uint64_t command = 1ULL << 20;
}  // namespace modifier

struct ChatShadowText {
  // What one key did to the copy.
  enum class Change {
    none,         // nothing changed (a modifier combination, a control character, Delete at the start, ...)
    edited,       // a deletion or a cursor move
    inserted,     // text inserted at the cursor (the copy may now be offered)
    composition,  // a key an input method may compose with: the copy is untrusted now, unchanged
  };
  struct Outcome {
    Change change = Change::none;
    std::string reason;  // for `composition`: "composition-space", "ascii-composition" or "shift-key"
    size_t characters = 0;
  };

  std::optional<std::string> text;
  size_t cursor = 0;  // in characters
  bool trustworthy = true;

  // The copy of A at the start of an observation: the cursor after its last character, trusted.
  static ChatShadowText startingWith(const std::string& pasted);

  // Applies one key-down (Return, Enter and Escape are the observer's; they change nothing here).
  Outcome apply(const platform::AppKitEvent& event, const std::string& pasted);
  // A character typed with Shift held: it reached the field, the copy did not see it.
  Outcome missedShiftedKey(const platform::AppKitEvent& event);

  // Whether an inserted text proves the copy matches again: it carries a letter or digit beyond ASCII.
  static bool retrustsCopy(const std::string& inserted);
  // Whether the key's characters are the kind an input method composes with ("^[A-Za-z0-9']+$").
  static bool isASCIICompositionKey(const std::string& characters);
};

}  // namespace tavik
