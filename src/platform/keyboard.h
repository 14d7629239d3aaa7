// Keyboard and mouse-button input as the system watches it: event taps at the HID and session levels, global
// hot keys with their handler chain, application event monitors (global and local), the modifier flags the
// HID system holds now, raw HID input values (keyboard usage page 7) with the Input Monitoring access check,
// and posting synthetic events.
//
// The way an event travels (the installed machine's keyboard routes it): the HID-level taps (the latest head
// tap first, then tail taps in the order made), then the session-level taps: each may pass the event
// (possibly changed) or swallow it; then a key-down matching a registered hot key is consumed and its hot-key
// event goes down the handler chain (the last installed handler is asked first, `kEventNotHandledErr` passes
// it to the next); then the global monitors see it when another application is in front (they only observe)
// or the local monitors when ours is (each may swallow or change it); then the focused element of the
// frontmost application gets it. Raw HID listeners hear the physical key on their own (they only observe);
// their turn is not ordered with the taps'.
//
// Every callback runs on the main thread (taps' run-loop sources, the HID manager and the handlers are on the
// main run loop). Objects here are made and dropped on the main thread; dropping one removes what it
// installed. With no machine installed there is no keyboard: taps are refused (nullptr), hot keys are refused
// with `kParamErr`, monitors hear nothing, the flags are 0, Input Monitoring is unknown and a HID manager
// does not open.
#pragma once

#include "platform/four_char_code.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/four_char_code.h"
#include "platform/keyboard_event.h"

namespace tavik::platform {

class KeyboardBackend;

enum class EventTapLocation { hid, session };
enum class EventTapPlacement { head, tail };

// The mask bit of an event type (types 0 to 63; the tap-disabled pseudo-events need no bit).
constexpr uint64_t eventMaskBit(uint32_t type) {
  return type < 64 ? uint64_t{1} << type : 0;
}

enum class TapVerdict { pass, swallow };
// A tap's callback, for every event of its mask and for the tap-disabled pseudo-events (whatever the mask).
// It may change `event`; the changed event travels on when it passes.
using EventTapCallback = std::function<TapVerdict(uint32_t type, KeyboardEvent& event)>;

// An active event tap. Events reach its callback once its source is on the main run loop and it is enabled.
// The system may disable it (a callback that took too long) and then sends it `tapDisabledByTimeout`.
class EventTap {
 public:
  // nullptr when the system refuses a tap at this location.
  static std::unique_ptr<EventTap> create(EventTapLocation location, EventTapPlacement placement,
                                          uint64_t eventMask, EventTapCallback callback);
  ~EventTap();
  EventTap(const EventTap&) = delete;
  EventTap& operator=(const EventTap&) = delete;

  // Makes the tap's run-loop source and adds it to the main run loop (common modes); false when the source
  // cannot be made.
  bool addToMainRunLoop();
  void removeFromMainRunLoop();
  void setEnabled(bool enabled);
  bool isEnabled() const;
  EventTapLocation location() const { return location_; }

 private:
  EventTap(std::shared_ptr<KeyboardBackend> backend, int64_t id, EventTapLocation location);
  std::shared_ptr<KeyboardBackend> backend_;
  int64_t id_;
  EventTapLocation location_;
};

// The event source's "flags state now" of the HID system state: the modifier flags held at this moment.
uint64_t eventSourceFlagsState();

// Posts a synthetic event into the stream at `location` (at the HID level it passes every tap), marked as
// ours (`kOwnEventMarker` in its source user data). It reaches no raw HID listener and does not change the
// held modifier flags.
void postEvent(const KeyboardEvent& event, EventTapLocation location = EventTapLocation::hid);

// Hot keys (the platform's Carbon hot-key service on the application event target).
inline constexpr int32_t kNoErr = 0;
inline constexpr int32_t kParamErr = -50;
inline constexpr int32_t kEventNotHandledErr = -9874;
inline constexpr int32_t kEventHotKeyExistsErr = -9878;
// Carbon modifier bits.
inline constexpr uint32_t kCarbonCmdKey = 0x100;
inline constexpr uint32_t kCarbonShiftKey = 0x200;
inline constexpr uint32_t kCarbonOptionKey = 0x800;
inline constexpr uint32_t kCarbonControlKey = 0x1000;
// The Carbon modifiers of event flags (command, shift, option, control; Fn has none).
uint32_t carbonModifiersFromFlags(uint64_t flags);

struct EventHotKeyID {
  uint32_t signature = 0;
  uint32_t id = 0;
  bool operator==(const EventHotKeyID&) const = default;
};

// A hot-key-pressed event (class 'keyb', kind 5) as a handler reads it: its direct-object parameter, absent
// when the read fails.
struct HotKeyEvent {
  std::optional<EventHotKeyID> hotKeyID;
  // The key-down's host time (the event's own time; 0 when unknown): the handler may run well after it.
  uint64_t timestamp = 0;
  // The modifier flags the key-down was made with (the current event's key modifiers as the handler reads
  // them), not those held when a handler gets to it.
  uint64_t flags = 0;
};
// Answers an OS status; `kEventNotHandledErr` hands the event to the next handler. `event` may be null.
using HotKeyEventHandler = std::function<int32_t(const HotKeyEvent* event)>;

// An installed hot-key handler on the application event target; dropping it removes it.
class HotKeyHandler {
 public:
  static std::unique_ptr<HotKeyHandler> install(HotKeyEventHandler handler);
  ~HotKeyHandler();
  HotKeyHandler(const HotKeyHandler&) = delete;
  HotKeyHandler& operator=(const HotKeyHandler&) = delete;

 private:
  HotKeyHandler(std::shared_ptr<KeyboardBackend> backend, int64_t id)
      : backend_(std::move(backend)), id_(id) {}
  std::shared_ptr<KeyboardBackend> backend_;
  int64_t id_;
};

// A registered hot key; dropping it unregisters it.
class HotKey {
 public:
  struct Registration {
    int32_t status = kParamErr;
    std::unique_ptr<HotKey> hotKey;  // present exactly when status is kNoErr
  };
  static Registration registerHotKey(uint16_t keyCode, uint32_t carbonModifiers, EventHotKeyID hotKeyID);
  ~HotKey();
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;

 private:
  HotKey(std::shared_ptr<KeyboardBackend> backend, int64_t id) : backend_(std::move(backend)), id_(id) {}
  std::shared_ptr<KeyboardBackend> backend_;
  int64_t id_;
};

// Application event monitors. A global monitor hears the events that go to other applications and cannot
// change them; a local monitor hears those that go to ours and answers the event to deliver (changed or not),
// or nullopt to swallow it. Dropping the monitor removes it.
using GlobalMonitorHandler = std::function<void(const AppKitEvent& event)>;
using LocalMonitorHandler = std::function<std::optional<AppKitEvent>(const AppKitEvent& event)>;

class EventMonitor {
 public:
  static std::unique_ptr<EventMonitor> addGlobal(uint64_t eventMask, GlobalMonitorHandler handler);
  static std::unique_ptr<EventMonitor> addLocal(uint64_t eventMask, LocalMonitorHandler handler);
  ~EventMonitor();
  EventMonitor(const EventMonitor&) = delete;
  EventMonitor& operator=(const EventMonitor&) = delete;

 private:
  EventMonitor(std::shared_ptr<KeyboardBackend> backend, int64_t id)
      : backend_(std::move(backend)), id_(id) {}
  std::shared_ptr<KeyboardBackend> backend_;
  int64_t id_;
};

// Raw HID input (IOKit HID). Access to listen to events (Input Monitoring): 0 granted, 1 denied, 2 unknown.
inline constexpr int32_t kHIDAccessGranted = 0;
inline constexpr int32_t kHIDAccessDenied = 1;
inline constexpr int32_t kHIDAccessUnknown = 2;
inline constexpr int32_t kIOReturnSuccess = 0;
inline constexpr int32_t kIOReturnNotPermitted = static_cast<int32_t>(0xE00002E2);
inline constexpr uint32_t kHIDPageGenericDesktop = 1;
inline constexpr uint32_t kHIDUsageKeyboard = 6;
inline constexpr uint32_t kHIDUsageKeypad = 7;
inline constexpr uint32_t kHIDPageKeyboardOrKeypad = 7;

int32_t checkListenEventAccess();
// Asks the user (the system's prompt); true when access is granted afterwards.
bool requestListenEventAccess();

struct HIDDeviceMatch {
  uint32_t deviceUsagePage = 0;
  uint32_t deviceUsage = 0;
};
// One input value of a matched device: a key of usage page 7 is pressed (1) or released (0).
struct HIDValue {
  uint32_t usagePage = 0;
  uint32_t usage = 0;
  int64_t integerValue = 0;
  uint64_t timestamp = 0;  // host time in nanoseconds: the key event of the same press carries the same
};
using HIDInputValueCallback = std::function<void(int32_t result, const HIDValue& value)>;

class HIDManager {
 public:
  static std::unique_ptr<HIDManager> create();
  ~HIDManager();
  HIDManager(const HIDManager&) = delete;
  HIDManager& operator=(const HIDManager&) = delete;

  void setDeviceMatchingMultiple(std::vector<HIDDeviceMatch> matches);
  void registerInputValueCallback(HIDInputValueCallback callback);
  void scheduleWithMainRunLoop();
  void unscheduleFromMainRunLoop();
  // kIOReturnSuccess, or the failure status (kIOReturnNotPermitted without Input Monitoring access).
  int32_t open();
  void close();

 private:
  HIDManager(std::shared_ptr<KeyboardBackend> backend, int64_t id) : backend_(std::move(backend)), id_(id) {}
  std::shared_ptr<KeyboardBackend> backend_;
  int64_t id_;
};

}  // namespace tavik::platform
