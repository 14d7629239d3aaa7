// The simulated Mac's keyboard, mouse buttons and event routing (platform/keyboard.h is its platform side).
//
// Scripting plays the user's hands: `press` and `release` of a key (a modifier key gives a flags-changed
// event with the held flags, any other key a key-down or key-up carrying them and its characters; Caps Lock
// is a toggle: each press turns it on or off and gives one flags-changed event, its release none), `repeat`
// (an auto-repeated key-down), `pressButton` / `releaseButton` / `click` / `drag` of a mouse button, `scroll`,
// `pointerOutsideApplications` (the same on what no application draws), `trackpadGesture`, and the
// keys of the media and display row (`pressMediaKey` / `releaseMediaKey`, system-defined events of subtype 8,
// as `systemDefined` makes any). Each physical event updates the HID system's held flags at once and is
// queued on the main queue, where it travels the route platform/keyboard.h describes: raw HID listeners
// (usage page 7), HID-level taps, session-level taps, hot keys, global or local monitors, and last the
// focused element of the frontmost application, which a `KeyEventSink` stands for (the desktop facility;
// until one is set the keyboard keeps the events that got there and answers "our app is frontmost" from
// `setOwnAppFrontmost`), or, for a system-defined event, the system itself. Synthetic events
// (`platform::postEvent`) take the same route from the level they are posted at, without the HID listeners.
//
// Faults: taps refused at a location, run-loop sources that cannot be made, a tap disabled by time-out (it
// then hears the pseudo-event), Input Monitoring denied or unknown, a HID manager that does not open.
// Records, readable in order with virtual times: every event's end (which stage swallowed it or that it
// reached the front application), posted synthetic events, Input Monitoring prompts.
//
// Thread: scripting and inspection from the test's thread, the platform side from the main thread; one lock,
// never held while a callback runs. Part of the simulated Mac (sim::Mac::keyboard()); the system's code never
// includes this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/virtual_time.h"

namespace tavik::sim {

// The last stage of the route: the frontmost application and its focused element.
class KeyEventSink {
 public:
  virtual ~KeyEventSink() = default;
  // True while our own application is frontmost: its events go to the local monitors, not the global ones.
  virtual bool ownAppIsFrontmost() = 0;
  // The event reaches the focused element of the frontmost application.
  virtual void deliverToFocusedElement(const platform::KeyboardEvent& event) = 0;
};

// Where an event's travel ended.
struct KeyDelivery {
  // `system`: a system-defined event (a media key) or a mouse event outside every application
  // (`pointerOutsideApplications`) that no tap or monitor swallowed, taken by the system.
  // `ownWindow`: a key typed into a window of our own application that reached that window.
  enum class Kind { tap, hotKey, localMonitor, frontApp, system, ownWindow };
  Kind kind = Kind::frontApp;
  platform::KeyboardEvent event;  // as the last stage received it (a tap or monitor may have changed it)
  int64_t tapID = 0;              // the tap that swallowed it
  bool synthetic = false;
  double time = 0;
};

struct TapInfo {
  int64_t id = 0;
  platform::EventTapLocation location = platform::EventTapLocation::hid;
  platform::EventTapPlacement placement = platform::EventTapPlacement::head;
  uint64_t eventMask = 0;
  bool onRunLoop = false;
  bool enabled = false;
};

struct HotKeyInfo {
  int64_t id = 0;
  uint16_t keyCode = 0;
  uint32_t carbonModifiers = 0;
  platform::EventHotKeyID hotKeyID;
};

struct PostedEvent {
  platform::KeyboardEvent event;
  platform::EventTapLocation location = platform::EventTapLocation::hid;
  double time = 0;
};

// The window of our own application a key is typed into: it gets the event that reached the end of the
// route (called on the main thread, once per event; never for one a tap, hot key or monitor took).
using OwnWindow = std::function<void(const platform::KeyboardEvent& event)>;

class Keyboard : public platform::KeyboardBackend, public std::enable_shared_from_this<Keyboard> {
 public:
  explicit Keyboard(std::shared_ptr<const VirtualTime> clock);
  ~Keyboard() override;

  // The user's hands. `at`: the host time the key went down or up, when it is known to have been earlier
  // than now (a window system's own time of its key event, handled late); 0 is now. Events keep strictly
  // rising host times whatever `at` says. `into`: the window of our own application the key is typed into
  // (none: the Mac's keyboard, whatever application is in front). A key typed into a window of ours while
  // a block of the main queue runs on the main thread (a loop of the window's own runs inside it: a modal
  // alert's, as the launch's move offer) goes through the route at once, behind every event queued before it:
  // the taps and the HID manager are run-loop sources, which such a loop runs, while the main queue waits
  // for the block's end.
  // `characters`: what the key types on the person's layout (a key-down's and its repeats'; its key-up carries
  // the press's); none: the US layout's for the key, with Shift, Option and Caps Lock (the letters' capitals).
  void press(uint16_t keyCode, uint64_t at = 0, OwnWindow into = nullptr,
             std::optional<std::string> characters = std::nullopt);
  void release(uint16_t keyCode, uint64_t at = 0, OwnWindow into = nullptr);
  void tap(uint16_t keyCode);  // press and release
  void repeat(uint16_t keyCode, uint64_t at = 0, OwnWindow into = nullptr,
              std::optional<std::string> characters = std::nullopt);
  // A mouse button, named by its down event's type (left, right or other mouse down).
  void pressButton(uint32_t downType = platform::eventtype::leftMouseDown, platform::Point at = {});
  void releaseButton(uint32_t downType = platform::eventtype::leftMouseDown, platform::Point at = {});
  void click(uint32_t downType = platform::eventtype::leftMouseDown, platform::Point at = {});
  // The pointer moved with that button held (it does not press the button).
  void drag(uint32_t downType = platform::eventtype::leftMouseDown, platform::Point at = {});
  void scroll(platform::Point at = {});
  // A mouse event on what no application draws (the menu bar's status items, the Dock, a window standing for
  // the screen itself): a button down or up, dragged, or the scroll wheel. It travels the whole route as any
  // mouse event (every tap and monitor hears it) and then lands on no application's element: the system
  // takes it, so no application's focus or selection moves. `hostTime` as `press`'s `at`.
  void pointerOutsideApplications(uint32_t type, uint64_t hostTime = 0);
  // A trackpad gesture's event: rotate, magnify, swipe, smart magnify, or a touch (`gesture`).
  void trackpadGesture(uint32_t type);
  void systemDefined(int16_t subtype, int64_t data1, uint64_t at = 0);  // `at` as `press`'s
  // An input of a window of ours that travels none of the keyboard's routes (a key the Mac has none for, a
  // click into the window), to reach it in the order it was made: false when no event is queued ahead of it
  // (the caller hands it over now); else it is queued behind them and `reach` runs in its turn (at once,
  // behind them, inside a main-queue block, as `press`'s keys).
  bool inOrder(std::function<void()> reach);
  // Whether an event is queued that an input made now would wait behind (`inOrder`).
  bool inputsQueued();
  // A key of the media and display row by its key type (0 volume up, 1 volume down, 2 brightness up,
  // 3 brightness down, 7 mute, 16 play/pause, 17 next, 18 previous).
  void pressMediaKey(int keyType);
  void releaseMediaKey(int keyType);
  uint64_t heldFlags();

  // The desktop.
  void setSink(std::shared_ptr<KeyEventSink> sink);
  void setOwnAppFrontmost(bool frontmost);  // used while no sink is set

  // Faults.
  void refuseTaps(platform::EventTapLocation location, bool refuse = true);
  void failRunLoopSources(bool fail = true);
  // The system disables the tap and sends it the pseudo-event (on the main queue).
  void disableTap(int64_t tap, uint32_t reason = platform::eventtype::tapDisabledByTimeout);
  void setListenEventAccess(int32_t status);
  void setAccessRequestGrants(bool grants);
  void failHIDOpen(std::optional<int32_t> status);

  // Inspection.
  std::vector<TapInfo> taps();
  std::vector<HotKeyInfo> hotKeys();
  size_t hotKeyHandlerCount();
  size_t monitorCount();
  size_t openHIDManagerCount();
  // The latest deliveries, oldest first: the journal keeps `kDeliveriesKept` at most (a long run of the app, every
  // key a person types anywhere, would grow it for good), dropping its oldest quarter when full.
  static constexpr size_t kDeliveriesKept = 100'000;
  std::vector<KeyDelivery> deliveries();
  std::vector<platform::KeyboardEvent> frontAppEvents();
  std::string frontAppText();  // the characters of the key-downs that reached the front application
  std::vector<PostedEvent> posted();
  int accessRequests();

  // The platform's side.
  std::optional<int64_t> createTap(platform::EventTapLocation location, platform::EventTapPlacement placement,
                                   uint64_t eventMask, platform::EventTapCallback callback) override;
  bool addTapToMainRunLoop(int64_t tap) override;
  void removeTapFromMainRunLoop(int64_t tap) override;
  void setTapEnabled(int64_t tap, bool enabled) override;
  bool isTapEnabled(int64_t tap) override;
  void removeTap(int64_t tap) override;
  int64_t installHotKeyHandler(platform::HotKeyEventHandler handler) override;
  void removeHotKeyHandler(int64_t handler) override;
  std::pair<int32_t, int64_t> registerHotKey(uint16_t keyCode, uint32_t carbonModifiers,
                                             platform::EventHotKeyID hotKeyID) override;
  void unregisterHotKey(int64_t hotKey) override;
  int64_t addMonitor(bool global, uint64_t eventMask, platform::LocalMonitorHandler handler) override;
  void removeMonitor(int64_t monitor) override;
  uint64_t flagsState() override;
  void postEvent(const platform::KeyboardEvent& event, platform::EventTapLocation location) override;
  int32_t checkListenEventAccess() override;
  bool requestListenEventAccess() override;
  int64_t createHIDManager() override;
  void setHIDDeviceMatching(int64_t manager, std::vector<platform::HIDDeviceMatch> matches) override;
  void setHIDInputValueCallback(int64_t manager, platform::HIDInputValueCallback callback) override;
  void scheduleHIDManager(int64_t manager, bool scheduled) override;
  int32_t openHIDManager(int64_t manager) override;
  void closeHIDManager(int64_t manager) override;
  void removeHIDManager(int64_t manager) override;

  struct State;

 private:
  // Queues `event` on the main queue; `hidUsage` (usage page 7) goes to the HID listeners right after it.
  // `toSystem`: the event ends with the system, not the front application (`pointerOutsideApplications`);
  // `into`: our own window it ends in (routed at once inside a main-queue block, `press`).
  void enqueue(std::optional<platform::KeyboardEvent> event, std::optional<uint32_t> hidUsage,
               std::optional<int64_t> hidValue, bool synthetic, platform::EventTapLocation from,
               bool toSystem = false, OwnWindow into = nullptr);
  void route(platform::KeyboardEvent event, bool synthetic, platform::EventTapLocation from, bool toSystem,
             const OwnWindow& into);
  // The events queued, in order (the run-loop sources' turns): each has a main-queue block that takes it,
  // unless taken before by `takeQueued` (every one queued so far, on the main thread).
  struct Queued;
  template <typename Turn>
  void queue(Turn turn);
  void take(const std::shared_ptr<Queued>& turn);
  void takeQueued();
  void notifyHIDListeners(uint32_t usage, int64_t value, uint64_t timestamp);
  void record(KeyDelivery::Kind kind, const platform::KeyboardEvent& event, int64_t tapID, bool synthetic);
  platform::KeyboardEvent keyEvent(uint32_t type, uint16_t keyCode, bool autoRepeat, uint64_t at = 0,
                                   std::optional<std::string> characters = std::nullopt);
  void button(uint32_t type, platform::Point at);

  const std::shared_ptr<const VirtualTime> clock_;
  std::unique_ptr<State> state_;
};

}  // namespace tavik::sim
