// The keyboard (and mouse-button) events the system sees: a tap event as an event tap's callback receives it
// (the platform's Core Graphics event) and the application-level event made from it (the platform's AppKit
// event).
//
// Plain values that the keyboard facility of the platform (real or simulated) fills in and hands to taps and
// monitors; reading them changes nothing. Numbers are the platform's: event types 10 key down, 11 key up,
// 12 flags changed, 14 system defined (media keys), 22 scroll wheel, 0xFFFFFFFE / 0xFFFFFFFF the "tap disabled" pseudo-events
// a tap receives; flag bits as the platform defines them (Fn/Globe is 0x800000). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/screen.h"

namespace tavik::platform {

namespace eventtype {
inline constexpr uint32_t leftMouseDown = 1;
inline constexpr uint32_t leftMouseUp = 2;
inline constexpr uint32_t rightMouseDown = 3;
inline constexpr uint32_t rightMouseUp = 4;
inline constexpr uint32_t mouseMoved = 5;
inline constexpr uint32_t leftMouseDragged = 6;
inline constexpr uint32_t rightMouseDragged = 7;
inline constexpr uint32_t keyDown = 10;
inline constexpr uint32_t keyUp = 11;
inline constexpr uint32_t flagsChanged = 12;
inline constexpr uint32_t systemDefined = 14;
inline constexpr uint32_t applicationDefined = 15;
inline constexpr uint32_t periodic = 16;
inline constexpr uint32_t rotate = 18;  // trackpad gestures: rotate, magnify, swipe, smart magnify
inline constexpr uint32_t scrollWheel = 22;
inline constexpr uint32_t otherMouseDown = 25;
inline constexpr uint32_t otherMouseUp = 26;
inline constexpr uint32_t otherMouseDragged = 27;
inline constexpr uint32_t gesture = 29;  // a touch on the trackpad (also while it only moves the pointer)
inline constexpr uint32_t magnify = 30;
inline constexpr uint32_t swipe = 31;
inline constexpr uint32_t smartMagnify = 32;
inline constexpr uint32_t tapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr uint32_t tapDisabledByUserInput = 0xFFFFFFFF;
}  // namespace eventtype

inline constexpr uint64_t kEventFlagMaskSecondaryFn = 0x800000;

// The subtype of a system-defined event that carries a key of the media and display row (volume, brightness,
// play/pause, ...): data1 holds the key's type in bits 16-23 and its state in bits 8-15 (0x0A down, 0x0B up).
inline constexpr int16_t kSystemDefinedAuxControlButtons = 8;
// The subtype of a system-defined event that reports the mouse buttons' state.
inline constexpr int16_t kSystemDefinedAuxMouseButtons = 7;
// The Caps Lock state in event flags (a toggle, not a held modifier).
inline constexpr uint64_t kEventFlagMaskAlphaShift = 0x10000;
// The source user data of every event this process posts (`postEvent`, `postSystemDefinedEvent` set it), by
// which its own taps and monitors tell what it posted (a paste's Command-V, a click, the play/pause key)
// from what the user did.
inline constexpr int64_t kOwnEventMarker = 0x5441564B;

// Virtual key codes (ANSI layout) the system names.
namespace keycode {
inline constexpr uint16_t returnKey = 36;
inline constexpr uint16_t tab = 48;
inline constexpr uint16_t space = 49;
inline constexpr uint16_t deleteKey = 51;
inline constexpr uint16_t escape = 53;
inline constexpr uint16_t rightCommand = 54;
inline constexpr uint16_t command = 55;
inline constexpr uint16_t shift = 56;
inline constexpr uint16_t capsLock = 57;
inline constexpr uint16_t option = 58;
inline constexpr uint16_t control = 59;
inline constexpr uint16_t rightShift = 60;
inline constexpr uint16_t rightOption = 61;
inline constexpr uint16_t rightControl = 62;
inline constexpr uint16_t function = 63;
inline constexpr uint16_t forwardDelete = 117;
inline constexpr uint16_t leftArrow = 123;
inline constexpr uint16_t rightArrow = 124;
inline constexpr uint16_t downArrow = 125;
inline constexpr uint16_t upArrow = 126;
}  // namespace keycode

// The integer fields a tap reads by number (the platform's event field identifiers).
enum class EventField : uint32_t {
  keyboardEventAutorepeat = 8,
  keyboardEventKeycode = 9,
  keyboardEventKeyboardType = 10,
  eventTargetUnixProcessID = 40,
  eventSourceUnixProcessID = 41,
  eventSourceUserData = 42,
};

// The application-level form of an event: what an event monitor receives.
struct AppKitEvent {
  uint64_t type = 0;
  uint64_t modifierFlags = 0;
  uint16_t keyCode = 0;    // meaningful for key down, key up and flags changed
  std::string characters;  // the typed characters of a key event
  int16_t subtype = 0;     // system-, application-defined and periodic events
  int64_t data1 = 0;
  int64_t data2 = 0;
  bool isARepeat = false;      // an auto-repeated key-down
  int64_t sourceUserData = 0;  // of the event it was made from (`kOwnEventMarker` on ours)
  uint64_t timestamp = 0;      // host time in nanoseconds, as the tap event's
};

// A tap event.
struct KeyboardEvent {
  uint32_t type = eventtype::keyDown;
  uint64_t flags = 0;
  uint16_t keyCode = 0;
  bool autoRepeat = false;
  int64_t keyboardType = 0;
  int64_t sourcePID = 0;
  int64_t targetPID = 0;
  // Set by whoever posted the event; synthetic events of our own carry `kOwnEventMarker` here.
  int64_t sourceUserData = 0;
  // Host time of the event in nanoseconds.
  uint64_t timestamp = 0;
  std::string characters;
  // Where a mouse event happened, in top-left global screen coordinates.
  Point location;
  // The payload of a system-defined event (a media key carries its key and state in data1).
  int16_t subtype = 0;
  int64_t data1 = 0;
  int64_t data2 = 0;

  // The value of an integer field, as the platform's field accessor reads it (signed 64-bit).
  int64_t integerValueField(EventField field) const;
  // The application-level event made from this one; none for the tap-disabled pseudo-events and the null
  // event (type 0), which have no application-level form.
  std::optional<AppKitEvent> appKitEvent() const;
};

}  // namespace tavik::platform
