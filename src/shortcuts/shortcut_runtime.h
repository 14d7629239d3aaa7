// What the keyboard detectors share: the held-modifier and family arithmetic, the convention by which each
// installs its event tap, the two process-wide suppression maps that make detectors ignore modifier taps of a
// family for a short time, the journal of modifier presses that every detector feeds (so a press one of them
// never saw still spoils a tap), the press tracker of every detector that counts modifier taps
// (`ModifierPress`), the gesture that stopped the last turn (whose keys start nothing); and the recorder's
// flag (shortcut_recording_flag.h).
//
// Main thread only (the detectors' taps, monitors and work items all run there); the maps are not locked.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "platform/keyboard.h"
#include "shortcuts/dictation_shortcut.h"
#include "shortcuts/shortcut_recording_flag.h"

namespace tavik {

// The time before every other ("distant past"): a gap from it exceeds every window.
inline constexpr double kDistantPast = -std::numeric_limits<double>::infinity();

// The five modifier bits of event flags (shift, control, option, command, Fn); caps lock, the numeric-pad bit
// and the device-dependent low bits never take part in a comparison.
constexpr uint64_t heldModifiers(uint64_t flags) {
  return flags & TavikDictationShortcut::kRelevantModifierMask;
}
// The device-independent part of a shortcut's flags.
inline uint64_t modifierFamily(const TavikDictationShortcut& shortcut) {
  return shortcut.deviceIndependentModifiers();
}
// The current wall time, as every detector reads it.
double shortcutNow();

// An event tap made the detectors' way: active, at the head of its location, its source on the main run loop
// in the common modes, enabled.
struct HeadTap {
  std::unique_ptr<platform::EventTap> tap;  // absent when refused or without a source
  bool sourceFailed = false;                // the tap was made but its source was not (and it was dropped)
};
HeadTap startHeadTap(platform::EventTapLocation location, uint64_t eventMask,
                     platform::EventTapCallback callback);
// Disables the tap, takes its source off the main run loop and releases both.
void stopHeadTap(std::unique_ptr<platform::EventTap>& tap);
inline const char* tapLocationLabel(platform::EventTapLocation location) {
  return location == platform::EventTapLocation::hid ? "hid" : "session";
}
inline bool isTapDisabledEvent(uint32_t type) {
  return type == platform::eventtype::tapDisabledByTimeout ||
         type == platform::eventtype::tapDisabledByUserInput;
}

// The suppression maps: family -> the time until which modifier taps of that family are ignored. A write
// replaces the family's earlier entry; a query finding an entry not later than `now` removes it.
void setCustomActionModifierSuppression(uint64_t family, double until);
void setStyleKeyModifierSuppression(uint64_t family, double until);
bool isCustomActionModifierFamilySuppressed(uint64_t family, double now);
bool isStyleKeyModifierFamilySuppressed(uint64_t family, double now);
// What every modifier change tells the detectors. The Fn suppressor sees each change first and swallows
// those involving Fn, so a detector whose tap comes later never sees Fn pressed during its own press (Control
// held, Fn tapped, Control released would look like a clean Control tap). Every detector notes each modifier
// change it sees (several noting one change is harmless); a press is spoiled by any modifier outside its
// family pressed in its gesture (since every modifier was last up), whoever saw that press.
void noteModifierFlags(uint64_t flags);
// True when the held modifiers last noted were reached by keys going down, none released.
bool modifiersReachedByPress();
// The sequence of modifier presses noted when every modifier was last up: the start of the gesture going on.
uint64_t modifierGestureSequence();
// The modifiers pressed after `sequence` was read.
uint64_t modifiersPressedSince(uint64_t sequence);

// One detector's press of a shortcut's modifiers (`family`), fed every held set the detector sees. The press
// begins when keys going down make the held modifiers exactly the family: a held set reached by releasing a
// key is no press (Control, Fn, Control released leaves Fn held, and that is no Fn press). It ends when every
// modifier is up (a detector that missed that moment learns it from the journal at its next change), and is a
// tap when it stayed clean: no other key pressed while it lasted, and no modifier
// outside the family pressed in its gesture, whichever detector saw that press. So a gesture of Control and
// Fn is a tap of neither, whatever the order of its presses and releases.
class ModifierPress {
 public:
  enum class Step { none, began, ended };
  // Notes `held` in the journal and moves the press on.
  Step feed(uint64_t held, uint64_t family);
  // A key or mouse button pressed while the modifiers are held makes the press a combination, not a tap.
  void keyPressed() {
    if (down_) clean_ = false;
  }
  void spoil() { clean_ = false; }
  bool isDown() const { return down_; }
  // After `Step::ended`: the press was a tap of its family.
  bool tapped() const { return tapped_; }
  // After `Step::ended`: the tap belongs to a gesture that stopped a turn (see `belongsToStopGesture`), or
  // a turn was stopped during its own gesture (Fn pressed to stop, Shift added, both released: no cipher).
  bool belongsToStop(uint64_t family) const;
  void reset() { *this = ModifierPress{}; }

 private:
  bool down_ = false;
  bool clean_ = false;
  bool tapped_ = false;
  uint64_t gestureSequence_ = 0;
};

// The gesture that stopped a turn. The keys held at the stop are still to be released; their release,
// further taps of the same multi-tap gesture (each beginning within the tap window of the release before
// it) and a key combination completed while they are held (Option pressed to stop a Quick Ask, then Space)
// belong to the stop and never start anything, however long the keys were held; so does every tap completed
// in the gesture (from all modifiers up to all up again) during which the turn was stopped. Keys not held at
// the stop are expected by nothing, so a tap of another key right after the stop counts as usual.
inline constexpr double kStopGestureTapWindow = 0.22;
void expectStopGestureRelease(uint64_t heldAtStop);
// True when a gesture of `family` completing now (a tap's release, a key combination's key pressed while
// the stop's keys are still held) belongs to the stopping gesture.
bool belongsToStopGesture(uint64_t family);
void clearModifierSuppressionsForTesting();

}  // namespace tavik
