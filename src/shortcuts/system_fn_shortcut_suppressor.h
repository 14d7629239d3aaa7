// `SystemFnShortcutSuppressor`: one active event tap at the head of the event stream (HID level, else session
// level) that, while an Fn tap shortcut is configured, swallows every modifier change involving Fn and every
// system-defined event of Fn's own carrying the Fn flag, so neither the system nor other applications act on
// the key; and recognises the Fn tap and multi-tap shortcuts from those changes, reporting each completed
// gesture's action.
//
// Fn held while anything else is pressed (Fn+Delete, Fn+arrows, Fn+F-keys, a brightness or media key, a
// click, Caps Lock) is a combination, not an Fn tap: the tap also observes every other input of the user's
// and passes it untouched (a media key reaches the system, Caps Lock the front application); through the
// input journal (`ModifierPress`) any of it inside the gesture spoils the tap. A press begins only when keys
// go down: Shift, Fn, Shift released is a press of Fn + Shift, never of Fn.
//
// Main thread only: the tap callback, the gesture state machines and the reset work items; reports reach
// `onShortcut` asynchronously on the main queue. Made through `make`. A tap refused at both levels leaves the
// suppressor stopped ("system_fn_suppressor_failed"); the next configuration tries again.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/keyboard.h"
#include "shortcuts/dictation_shortcut.h"
#include "shortcuts/shortcut_action.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

// True when some shortcut of the map is a modifier tap or multi-tap with Fn among its modifiers.
bool containsFnTapShortcut(const std::map<TavikShortcutAction, TavikDictationShortcut>& shortcuts);

class SystemFnShortcutSuppressor : public std::enable_shared_from_this<SystemFnShortcutSuppressor> {
 public:
  // Flags changed and system defined, and every other input of the user's (observed only).
  static constexpr uint64_t kEventMask = kShortcutInputEventMask;

  struct EventTapContext {
    std::weak_ptr<SystemFnShortcutSuppressor> suppressor;
    std::string locationLabel;  // "hid-head" or "session-head"
    uint64_t lastFlags = 0;
  };
  struct ModifierShortcutState {
    ModifierPress press;
    int64_t tapCount = 0;
    double lastTapAt;
    std::shared_ptr<platform::WorkItem> resetWorkItem;
    ModifierShortcutState();
  };

  static std::shared_ptr<SystemFnShortcutSuppressor> make();
  ~SystemFnShortcutSuppressor();

  std::map<TavikShortcutAction, TavikDictationShortcut> shortcuts;
  // A completed gesture's action, with the press of its last tap.
  std::function<void(TavikShortcutAction, ShortcutPress)> onShortcut;

  // The owner's configuration at launch and on every shortcut change: shortcuts, reset, start or stop.
  void configure(std::map<TavikShortcutAction, TavikDictationShortcut> activeShortcuts);
  void start();
  void stop();
  void resetModifierStates();
  platform::TapVerdict eventTapCallback(EventTapContext* context, uint32_t type,
                                        platform::KeyboardEvent& event);

  bool isRunning() const { return !eventTaps_.empty(); }

 private:
  SystemFnShortcutSuppressor() = default;
  bool installTap(platform::EventTapLocation location, const std::string& label);
  // What is not a key or a button: a flags change, a system-defined event, the "tap disabled" pseudo-event.
  platform::TapVerdict handleFnTapEvent(EventTapContext* context, uint32_t type,
                                        platform::KeyboardEvent& event);
  // A modifier change or a system-defined event of Fn's own: swallowed when it involves Fn.
  platform::TapVerdict handleFnEvent(EventTapContext& context, uint32_t type, platform::KeyboardEvent& event,
                                     const ShortcutInput& input);
  void handleFnFlags(TavikShortcutAction action, const TavikDictationShortcut& shortcut,
                     const ShortcutInput& input);
  void registerFnTap(TavikShortcutAction action, const TavikDictationShortcut& shortcut, ShortcutPress press);

  std::vector<std::unique_ptr<platform::EventTap>> eventTaps_;
  std::vector<std::shared_ptr<EventTapContext>> eventTapContexts_;
  std::map<TavikShortcutAction, ModifierShortcutState> modifierStates_;
  double modifierTapWindow_ = 0.22;
};

}  // namespace tavik
