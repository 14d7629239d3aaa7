// `CustomActionShortcutManager`: the detector of one shortcut action. It watches the keyboard for the
// action's effective shortcut and hands every recognised gesture to its owner through `onShortcut`.
//
// A key combination is recognised by a hot key, by key-down monitors and by an event tap that consumes the
// matching key-down; a modifier tap or multi-tap by monitors and a tap that only observes, each completed tap
// going to the tap counter (`handleModifierTap`, in modifier_tap_counter.cpp; a press begins only when keys go
// down, see `ModifierPress`), which arbitrates between
// actions sharing a modifier family. Style shortcuts belong to the style key monitor and shortcuts with Fn to
// the Fn suppressor: for those the detector stays idle. Every recognition ends in `trigger` (shortcut
// recording, onboarding practice, a 0.12 s debounce).
//
// An auto-repeated key-down of a held combination is consumed by the tap but never triggers: holding the
// combination must not start and then stop the action.
//
// Main thread only: tap callback, monitors, hot-key handler and every enqueued step. Made through `make`
// (enqueued steps hold the detector weakly and do nothing once it is gone). Nothing here fails to the caller:
// a refused hot key or tap is logged and the remaining paths still work.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch.h"
#include "platform/keyboard.h"
#include "shortcuts/dictation_shortcut.h"
#include "shortcuts/shortcut_action.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

class CustomActionShortcutManager : public std::enable_shared_from_this<CustomActionShortcutManager> {
 public:
  // Flags changed, and every other input of the user's (keys, mouse buttons, the scroll wheel, media keys).
  static constexpr uint64_t kEventMask = kShortcutInputEventMask;
  static constexpr double kDebounceSeconds = 0.12;
  static constexpr double kAfterComboSuppressionSeconds = 0.8;
  static constexpr double kDuplicateWindowSeconds = 0.055;
  static constexpr double kImmediateStopSuppressionSeconds = 0.22;
  static constexpr uint32_t kHotKeySignature = platform::fourCharCode("TVSC");

  static std::shared_ptr<CustomActionShortcutManager> make(TavikShortcutAction action);
  ~CustomActionShortcutManager();
  CustomActionShortcutManager(const CustomActionShortcutManager&) = delete;
  CustomActionShortcutManager& operator=(const CustomActionShortcutManager&) = delete;

  TavikShortcutAction action() const { return action_; }

  // Set by the owner before the first reload; an absent decision counts as false.
  // Every recognised gesture's action, with the press it stands for (see `ShortcutPress`).
  std::function<void(TavikShortcutAction, ShortcutPress)> onShortcut;
  std::function<bool(TavikShortcutAction)> shouldTriggerImmediately;
  std::function<bool(TavikShortcutAction)> shouldSkipModifierTrigger;
  std::function<bool(TavikShortcutAction)> shouldSuppressAfterImmediateTrigger;

  // Installs the hot-key handler on the application event target when it is not installed yet (at launch).
  void installCarbonHandler();
  // Reconfigures from the action's effective shortcut, always passing through idle first.
  void reload();
  // Removes the tap and the monitors and clears the modifier state; the hot key stays.
  void stop();
  // The single exit towards the owner.
  void trigger(const std::string& reason, ShortcutPress press);
  // The tap counter (one completed tap, suffix "-tap" or "-tap-cg"; `press` its modifier's press). A report
  // made when the tap window ends carries the press of the tap it counts.
  void handleModifierTap(const std::string& reasonSuffix, ShortcutPress press);
  void resetModifierTapState();

  // The event-tap callback's body: consumes a matching key combination, otherwise passes.
  platform::TapVerdict handleEventTapEvent(uint32_t type, platform::KeyboardEvent& event);
  // The key-combination monitors' handler: true when the event matched (the local monitor then withholds it).
  bool handleKeyComboMonitorEvent(const platform::AppKitEvent& event);
  void handleModifierMonitorEvent(const platform::AppKitEvent& event, uint64_t family);
  // The hot-key handler: its own identifier is handled, anything else answers kEventNotHandledErr.
  int32_t carbonEventHandler(const platform::HotKeyEvent* event);
  // `flags`: the modifiers the hot key's key-down was made with (judged so, a busy main thread that gets to
  // it after they were let go still starts the combination).
  void handleCarbonHotKey(ShortcutPress press, uint64_t flags);

  const std::optional<TavikDictationShortcut>& shortcut() const { return shortcut_; }
  bool hasEventTap() const { return eventTap_ != nullptr; }
  bool hasHotKey() const { return hotKey_ != nullptr; }
  bool hasMonitors() const { return globalMonitor_ != nullptr; }
  int64_t modifierTapCount() const { return modifierTapCount_; }
  uint32_t hotKeyIdentifier() const;

 private:
  explicit CustomActionShortcutManager(TavikShortcutAction action);

  void registerCarbonHotKey(const TavikDictationShortcut& shortcut);
  void startKeyComboMonitors(const TavikDictationShortcut& shortcut);
  void startModifierMonitors(const TavikDictationShortcut& shortcut);
  void installEventTap(const TavikDictationShortcut& shortcut);
  bool handleKeyComboTapEvent(uint32_t type, const platform::KeyboardEvent& event);
  // Feeds one event to the press tracking; true when it completed a tap.
  bool trackModifierPress(const ShortcutInput& input, uint64_t family);
  void suppressModifierFamilyAfterKeyCombo();
  // The combination was completed while the keys that stopped a turn are held (their user pressed the
  // shortcut again to stop): it is kept from the front application but starts nothing.
  bool stopGestureCombination() const;
  // Schedules `body` on the main queue after `seconds` as a work item holding the detector weakly.
  std::shared_ptr<platform::WorkItem> scheduleWorkItem(
      std::function<void(CustomActionShortcutManager&)> body);
  std::string display() const;
  bool ask(const std::function<bool(TavikShortcutAction)>& decision) const {
    return decision && decision(action_);
  }

  const TavikShortcutAction action_;
  std::unique_ptr<platform::HotKeyHandler> handler_;
  std::unique_ptr<platform::HotKey> hotKey_;
  std::unique_ptr<platform::EventMonitor> globalMonitor_;
  std::unique_ptr<platform::EventMonitor> localMonitor_;
  std::unique_ptr<platform::EventTap> eventTap_;
  std::optional<TavikDictationShortcut> shortcut_;
  ModifierPress press_;
  int64_t modifierTapCount_ = 0;
  double modifierLastTapAt_;
  double modifierLastTapEventAt_;
  std::shared_ptr<platform::WorkItem> modifierTapResetWorkItem_;
  std::shared_ptr<platform::WorkItem> modifierDelayedTriggerWorkItem_;
  double modifierTapWindow_ = 0.22;
  double lastTriggerAt_;
};

}  // namespace tavik
