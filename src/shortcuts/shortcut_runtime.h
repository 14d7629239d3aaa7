// What the keyboard detectors share: the held-modifier and family arithmetic, the convention by which each
// installs its event tap, the two process-wide suppression maps that make detectors ignore modifier taps of a
// family for a short time, the input journal that every detector feeds with every input event it sees (so an
// event one of them never saw, or that another tap swallowed before it, still spoils a tap), the press
// tracker of every detector that counts modifier taps (`ModifierPress`), the gesture that stopped the last
// turn (whose keys start nothing); and the recorder's flag (shortcut_recording_flag.h).
//
// Main thread only (the detectors' taps, monitors, hot-key handlers and work items all run there); the maps
// are not locked.
#pragma once

#include <bitset>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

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
// The modifier bit of a modifier key's code (either side), 0 for any other key.
constexpr uint64_t modifierKeyBit(uint16_t keyCode) {
  namespace key = platform::keycode;
  switch (keyCode) {
    case key::shift:
    case key::rightShift:
      return TavikDictationShortcut::kShift;
    case key::control:
    case key::rightControl:
      return TavikDictationShortcut::kControl;
    case key::option:
    case key::rightOption:
      return TavikDictationShortcut::kOption;
    case key::command:
    case key::rightCommand:
      return TavikDictationShortcut::kCommand;
    case key::function:
      return TavikDictationShortcut::kFunction;
  }
  return 0;
}
// The device-independent part of a shortcut's flags.
inline uint64_t modifierFamily(const TavikDictationShortcut& shortcut) {
  return shortcut.deviceIndependentModifiers();
}
// Every gap, window, debounce and arm time of the gestures and the turn is measured in these times: seconds
// on the monotonic clock (the wall clock may be set back or forward an hour at any moment, and a gap across
// the step would read as negative or huge), taken from the input events' own host times (the main thread may
// handle a key seconds after it was pressed, and two taps handled together were still made apart).
// The host time an input event was made at, from its timestamp: one never after now (an event of another
// application may carry 0 or a time to come: it was made when it is seen). An event queued behind a stalled
// main thread keeps its earlier time. Every press, Escape and gap of a gesture is dated through here.
uint64_t eventHostTime(uint64_t hostTime);
// The time of an input event with host time `hostTime` (`eventHostTime`); an unknown time (0) is
// `shortcutNow()`.
double inputEventTime(uint64_t hostTime);
// The own time of the input event being handled (`HandledInputEvent`), else the monotonic now.
double shortcutNow();
// While a detector handles an input event, on the main thread: the event's host time, which `shortcutNow`
// reads. A report enqueued from a tap's callback carries the event's time and sets it again where it runs.
// Main thread only; scopes nest. The time is read (`inputEventTime`, which reads the clock) only when
// something asks for it: most events every detector hears (a key typed, a click) need no time at all.
class HandledInputEvent {
 public:
  explicit HandledInputEvent(uint64_t at);
  ~HandledInputEvent();
  HandledInputEvent(const HandledInputEvent&) = delete;
  HandledInputEvent& operator=(const HandledInputEvent&) = delete;
  // The event's time as `inputEventTime(at)` gives it, read once, at the first call.
  double time() const;

 private:
  uint64_t at_;
  const HandledInputEvent* outer_;
  mutable double time_ = kDistantPast;  // not read yet
};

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

// One input event as the journal reads it, whoever saw it: a tap's event, a monitor's application event, a
// key-down that a hot key took before any monitor could see it. Its kind decides what it does to the gesture
// it falls in (from the first modifier down to every modifier up again): a modifier change moves the gesture
// on; every other input of the user's — a key down, repeating or up, Caps Lock, a mouse button down, dragged
// or up, the scroll wheel, a trackpad's pinch, rotation or swipe, a media, volume or brightness key — makes
// that gesture a tap of nothing, and so does a tap the system disabled (it missed what came meanwhile);
// moving the pointer, the system's own events and what this process posted itself are no input.
struct ShortcutInput {
  enum class Kind : uint8_t { none, modifier, key, other };
  uint64_t flags = 0;    // the event's flags: the modifiers held after it
  uint16_t keyCode = 0;  // the key of a modifier change or key event (Caps Lock is a key)
  Kind kind = Kind::none;
  uint64_t at = 0;  // the event's host time (nanoseconds), 0 when unknown

  static constexpr ShortcutInput classify(uint32_t type, uint64_t flags, uint16_t keyCode, int16_t subtype,
                                          int64_t sourceUserData);
  static ShortcutInput of(uint32_t type, const platform::KeyboardEvent& event) {
    ShortcutInput input = classify(type, event.flags, event.keyCode, event.subtype, event.sourceUserData);
    input.at = event.timestamp;
    return input;
  }
  static ShortcutInput of(const platform::AppKitEvent& event) {
    ShortcutInput input = classify(static_cast<uint32_t>(event.type), event.modifierFlags, event.keyCode,
                                   event.subtype, event.sourceUserData);
    input.at = event.timestamp;
    return input;
  }
  // The key-down of a hot key: the hot-key service takes it before any monitor sees it.
  static ShortcutInput hotKeyPressed() { return {0, 0, Kind::other}; }
};
// The event types of the user's input, for the taps and monitors of the detectors that count modifier taps:
// whichever of them runs, the journal hears every kind.
inline constexpr uint64_t kShortcutInputEventMask =
    platform::eventMaskBit(platform::eventtype::leftMouseDown) |
    platform::eventMaskBit(platform::eventtype::leftMouseUp) |
    platform::eventMaskBit(platform::eventtype::rightMouseDown) |
    platform::eventMaskBit(platform::eventtype::rightMouseUp) |
    platform::eventMaskBit(platform::eventtype::leftMouseDragged) |
    platform::eventMaskBit(platform::eventtype::rightMouseDragged) |
    platform::eventMaskBit(platform::eventtype::keyDown) |
    platform::eventMaskBit(platform::eventtype::keyUp) |
    platform::eventMaskBit(platform::eventtype::flagsChanged) |
    platform::eventMaskBit(platform::eventtype::systemDefined) |
    platform::eventMaskBit(platform::eventtype::scrollWheel) |
    platform::eventMaskBit(platform::eventtype::otherMouseDown) |
    platform::eventMaskBit(platform::eventtype::otherMouseUp) |
    platform::eventMaskBit(platform::eventtype::otherMouseDragged) |
    platform::eventMaskBit(platform::eventtype::rotate) |
    platform::eventMaskBit(platform::eventtype::magnify) |
    platform::eventMaskBit(platform::eventtype::swipe) |
    platform::eventMaskBit(platform::eventtype::smartMagnify);
// A system-defined event of this subtype carries a key or button of its own (a media, volume or brightness
// key; the mouse buttons): the user's input, which the system must receive. Other system-defined events
// (those the Fn key itself makes) are no input.
constexpr bool isSystemDefinedInput(int16_t subtype) {
  return subtype == platform::kSystemDefinedAuxControlButtons ||
         subtype == platform::kSystemDefinedAuxMouseButtons;
}
constexpr ShortcutInput ShortcutInput::classify(uint32_t type, uint64_t flags, uint16_t keyCode,
                                                int16_t subtype, int64_t sourceUserData) {
  namespace eventtype = platform::eventtype;
  // A paste's Command-V, a click on a field, the play/pause key of a paused player: none of it is the user's
  // (a press the user made across our paste is still a tap).
  if (sourceUserData == platform::kOwnEventMarker) return {flags, keyCode, Kind::none};
  // Tested in the order of how often each comes: key events while typing, then the modifiers. A key event
  // of a modifier's own key (some keyboards send one for Fn beside its flags change) is that modifier's:
  // its flags change tells all there is.
  if (type == eventtype::keyDown || type == eventtype::keyUp)
    return {flags, keyCode, modifierKeyBit(keyCode) ? Kind::none : Kind::key};
  // Caps Lock changes the flags too, but it is a key of its own, not a modifier anyone holds.
  if (type == eventtype::flagsChanged)
    return {flags, keyCode, keyCode == platform::keycode::capsLock ? Kind::key : Kind::modifier};
  if (type == eventtype::systemDefined)
    return {flags, 0, isSystemDefinedInput(subtype) ? Kind::other : Kind::none};
  // A button down, dragged or up, the scroll wheel, a pinch, rotation or swipe on the trackpad; and a tap the
  // system disabled, which may have missed any of it.
  const bool other = (type >= eventtype::leftMouseDown && type <= eventtype::rightMouseDragged &&
                      type != eventtype::mouseMoved) ||
                     (type >= eventtype::otherMouseDown && type <= eventtype::otherMouseDragged) ||
                     (type >= eventtype::magnify && type <= eventtype::smartMagnify) ||
                     type == eventtype::rotate || type == eventtype::scrollWheel ||
                     type == eventtype::tapDisabledByTimeout || type == eventtype::tapDisabledByUserInput;
  return {flags, 0, other ? Kind::other : Kind::none};
}
namespace journal_detail {
// The modifiers the journal holds as held, 0 between gestures. Every input event of the machine is checked
// against it, so the check is inline: a key typed outside any gesture costs a compare.
inline uint64_t heldNoted = 0;
void noteModifierChange(const ShortcutInput& input);
void noteInGesture(const ShortcutInput& input);
// The door's classifying half for a tap's or a monitor's event.
void noteEvent(uint32_t type, const platform::KeyboardEvent& event);
void noteEvent(const platform::AppKitEvent& event);
// An Escape key-down (repeat or not, ours or the user's: the callee tells).
void noteEscape(bool repeat, int64_t sourceUserData, uint64_t at);
}  // namespace journal_detail
// The journal's door: every detector notes every input event it sees (several noting one event is
// harmless). A modifier change is read from the event itself: its key and whether that key's flag is set
// say whether the key went down or up, so a held set reached by releasing keys whose presses another tap
// swallowed is known as such, and a press of a key alone ends a gesture whose releases were never seen.
inline void noteInput(const ShortcutInput& input) {
  if (input.kind == ShortcutInput::Kind::modifier) return journal_detail::noteModifierChange(input);
  // Input between gestures belongs to none: typing, then a tap of Fn, is a tap.
  if (input.kind != ShortcutInput::Kind::none && journal_detail::heldNoted)
    journal_detail::noteInGesture(input);
}
// The door for the event a detector's tap or monitor hears, whatever its type (the "tap disabled"
// pseudo-event too, before the tap is enabled again). Between gestures (no modifier held) only a flags change
// can matter, so a key typed or a button clicked then, the most of what every detector hears, costs two
// compares and is not even classified. Forced inline: the detectors are compiled for size, and every input
// event of the machine passes here several times.
// An Escape press is noted whenever it comes (a compare of the key code for every other event): the Escape
// cancel monitor, armed only once a turn starts, reads the presses it came too late to hear.
[[gnu::always_inline]] inline void noteInput(uint32_t type, const platform::KeyboardEvent& event) {
  if (event.keyCode == platform::keycode::escape && type == platform::eventtype::keyDown)
    journal_detail::noteEscape(event.autoRepeat, event.sourceUserData, event.timestamp);
  if (type == platform::eventtype::flagsChanged || journal_detail::heldNoted)
    journal_detail::noteEvent(type, event);
}
[[gnu::always_inline]] inline void noteInput(const platform::AppKitEvent& event) {
  if (event.keyCode == platform::keycode::escape && event.type == platform::eventtype::keyDown)
    journal_detail::noteEscape(event.isARepeat, event.sourceUserData, event.timestamp);
  if (event.type == platform::eventtype::flagsChanged || journal_detail::heldNoted)
    journal_detail::noteEvent(event);
}
// A key-down a hot key took (`ShortcutInput::hotKeyPressed`) at host time `at` (0: now): a press that may
// start a turn.
void noteHotKeyPress(uint64_t at);
// The host time of the last press the journal heard that can start a turn: a modifier going down, a key
// going down while a modifier is held (a key combination's), a hot key's key-down. 0 before any.
uint64_t lastShortcutPressAt();
// The press a shortcut's report stands for: the host time of the key event that made its gesture, read
// where the detector saw that event. Every report carries one from its detector to the turn it starts,
// across each hop to the main queue and each tap window it waits out: read when the report is judged, the
// journal's last press may be a key typed after the gesture (the Shift of a capital after an Escape), and an
// Escape judged against that would count as made before the turn. It has no default, so no report is made
// without its press.
class ShortcutPress {
 public:
  // An event without a timestamp (0) stands for now.
  explicit ShortcutPress(uint64_t hostTime);
  // The last press the journal heard (`lastShortcutPressAt`): for a detector reporting the event it handles.
  static ShortcutPress last();
  uint64_t hostTime() const { return hostTime_; }
  friend bool operator==(const ShortcutPress&, const ShortcutPress&) = default;

 private:
  uint64_t hostTime_;
};
// The host times of the user's Escape presses (repeats and our own posted events left out) at or after
// `since`, oldest first: the most recent few only, which is all a turn's start can be late by.
std::vector<uint64_t> escapePressesSince(uint64_t since);
// A shortcut capture began or ended. The capture's tap swallows the keys it takes, so the detectors never
// see how the held modifiers came to be: they are read from the HID state, and the gesture going on belongs
// to the capture: it is a tap of nothing, and its keys' releases start nothing.
void noteShortcutCapture();

// The suppression maps: family -> the time until which modifier taps of that family are ignored. A write
// replaces the family's earlier entry; a query finding an entry not later than `now` removes it.
void setCustomActionModifierSuppression(uint64_t family, double until);
void setStyleKeyModifierSuppression(uint64_t family, double until);
bool isCustomActionModifierFamilySuppressed(uint64_t family, double now);
bool isStyleKeyModifierFamilySuppressed(uint64_t family, double now);
// One detector's press of a shortcut's modifiers (`family`), fed every input event the detector sees. The
// press begins when keys going down make the held modifiers exactly the family: a held set reached by
// releasing a key is no press (Control, Fn, Control released leaves Fn held, and that is no Fn press). It
// ends when every modifier is up (a detector that missed that moment learns it from the journal at its next
// change), and is a tap when its gesture held nothing but the family's modifiers: no modifier outside the
// family and no other input (a key, Caps Lock, a mouse button, the scroll wheel, a media key, a shortcut
// capture), whichever detector saw it. So a gesture of Control and Fn is a tap of neither, whatever the
// order of its presses and releases, and Fn held over a brightness key is no Fn tap.
class ModifierPress {
 public:
  enum class Step { none, began, ended };
  // Notes the input in the journal and moves the press on (only a modifier change moves it).
  Step feed(const ShortcutInput& input, uint64_t family) {
    noteInput(input);
    return input.kind == ShortcutInput::Kind::modifier ? advance(input, family) : Step::none;
  }
  // The key belongs to the gesture this press stands for (a style digit): its events spoil nothing.
  void claimKey(uint16_t keyCode);
  // The press is no tap, whatever else happens (its family's taps are suppressed for now).
  void spoil() { clean_ = false; }
  bool isDown() const { return down_; }
  // From `Step::began`: the press the gesture began with (its host time), what a report of its tap stands for.
  ShortcutPress pressed() const { return ShortcutPress(pressedAt_); }
  // After `Step::ended`: the press was a tap of its family.
  bool tapped() const { return tapped_; }
  // After `Step::ended`: something other than the family's modifiers and the claimed keys took part in the
  // press's gesture (another modifier, another key, a button, a media key, a capture).
  bool joinedByOtherInput() const { return joined_; }
  // After `Step::ended`: the tap belongs to a gesture that stopped a turn (see `belongsToStopGesture`), or
  // a turn was stopped during its own gesture (Fn pressed to stop, Shift added, both released: no cipher).
  bool belongsToStop(uint64_t family) const;
  void reset() { *this = ModifierPress{}; }

 private:
  Step advance(const ShortcutInput& input, uint64_t family);

  bool down_ = false;
  bool clean_ = false;
  bool tapped_ = false;
  bool joined_ = false;
  uint64_t gestureSequence_ = 0;
  uint64_t pressedAt_ = 0;
  std::bitset<128> claimedKeys_;
};

// The gesture that stopped a turn. The keys held at the stop are still to be released; their release,
// further taps of the same multi-tap gesture (each beginning within the tap window of the release before
// it) and a key combination completed while they are held (Option pressed to stop a Quick Ask, then Space)
// belong to the stop and never start anything, however long the keys were held; so does every tap completed
// in the gesture (from all modifiers up to all up again) during which the turn was stopped. Keys not held at
// the stop are expected by nothing, so a tap of another key right after the stop counts as usual.
inline constexpr double kStopGestureTapWindow = 0.22;
void expectStopGestureRelease(uint64_t heldAtStop);
// The turn stopped recording just now, however it was asked to (a delayed stop, the menu, Escape, silence):
// the gesture going on, if a modifier is held, was begun during the turn, and no tap or key combination
// completed in it starts anything.
void noteRecordingEnded();
// True when a gesture of `family` completing now (a tap's release, a key combination's key pressed while
// the stop's keys are still held, or in the gesture during which the turn stopped) belongs to the stopping
// gesture.
bool belongsToStopGesture(uint64_t family);
void clearModifierSuppressionsForTesting();

}  // namespace tavik
