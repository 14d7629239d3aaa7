// `HotKeyManager`: the three fixed global hot keys (Option+Space, Control+Option+Space, Command+Shift+Space,
// signature 'BRIX', ids 1-3) that all toggle dictation through `onHotKey`.
//
// A fixed hot key yields its combination to a custom action that uses it: Option+Space is also the default
// Quick Ask shortcut, and the action the user set wins. `reconcile` unregisters every fixed hot key whose
// combination an enabled custom key combination uses and registers again those that became free; the owner
// calls it at launch before the detectors register, and before and after it reloads them on every shortcut
// change (before, to free a combination a detector takes; after, to take back one a detector let go).
//
// Main thread only. A refused registration is logged ("hotkey failed id=...") and retried at the next
// reconcile; the handler hands presses to the main queue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/keyboard.h"
#include "shortcuts/shortcut_action.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

class HotKeyManager : public std::enable_shared_from_this<HotKeyManager> {
 public:
  static constexpr uint32_t kSignature = platform::fourCharCode("BRIX");
  static constexpr uint16_t kKeyCode = 49;  // Space
  struct FixedHotKey {
    uint32_t id;
    uint32_t carbonModifiers;
  };
  static constexpr std::array<FixedHotKey, 3> kFixedHotKeys{
      {{1, platform::kCarbonOptionKey},
       {2, platform::kCarbonControlKey | platform::kCarbonOptionKey},
       {3, platform::kCarbonCmdKey | platform::kCarbonShiftKey}}};

  static std::shared_ptr<HotKeyManager> make();

  // Called on the main queue for every press of any of the three, with the press.
  std::function<void(ShortcutPress)> onHotKey;

  // Launch: installs the handler (once) and registers ids 1, 2, 3, leaving out those a custom action uses.
  void start(const std::map<TavikShortcutAction, TavikDictationShortcut>& customShortcuts);
  void reconcile(const std::map<TavikShortcutAction, TavikDictationShortcut>& customShortcuts);
  // Registers Space with these modifiers under {'BRIX', id}.
  void registerHotKey(uint32_t id, uint32_t carbonModifiers);
  int32_t carbonEventHandler(const platform::HotKeyEvent* event);

  bool isRegistered(uint32_t id) const { return hotKeys_.count(id) > 0; }

 private:
  HotKeyManager() = default;

  std::unique_ptr<platform::HotKeyHandler> handler_;
  std::map<uint32_t, std::unique_ptr<platform::HotKey>> hotKeys_;
  std::set<uint32_t> yielded_;
};

}  // namespace tavik
