#include "shortcuts/hot_key_manager.h"

#include "core/log.h"
#include "platform/dispatch.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

namespace {

// The custom action whose enabled key combination is Space with these Carbon modifiers, if any.
std::optional<TavikShortcutAction> customActionUsing(
    uint32_t carbonModifiers, const std::map<TavikShortcutAction, TavikDictationShortcut>& customShortcuts) {
  for (const auto& [action, shortcut] : customShortcuts) {
    if (action == TavikShortcutAction::style || shortcut.kind != TavikDictationShortcut::Kind::keyCombo)
      continue;
    if (shortcut.keyCode == HotKeyManager::kKeyCode &&
        platform::carbonModifiersFromFlags(shortcut.modifiersRaw) == carbonModifiers &&
        !(shortcut.modifiersRaw & TavikDictationShortcut::kFunction)) {
      return action;
    }
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<HotKeyManager> HotKeyManager::make() {
  return std::shared_ptr<HotKeyManager>(new HotKeyManager());
}

void HotKeyManager::start(const std::map<TavikShortcutAction, TavikDictationShortcut>& customShortcuts) {
  if (!handler_) {
    std::weak_ptr<HotKeyManager> weak = weak_from_this();
    handler_ = platform::HotKeyHandler::install([weak](const platform::HotKeyEvent* event) {
      auto self = weak.lock();
      return self ? self->carbonEventHandler(event) : platform::kEventNotHandledErr;
    });
  }
  reconcile(customShortcuts);
}

void HotKeyManager::reconcile(const std::map<TavikShortcutAction, TavikDictationShortcut>& customShortcuts) {
  for (const FixedHotKey& fixed : kFixedHotKeys) {
    auto owner = customActionUsing(fixed.carbonModifiers, customShortcuts);
    if (owner) {
      const bool wasRegistered = hotKeys_.erase(fixed.id) > 0;
      if (yielded_.insert(fixed.id).second || wasRegistered) {
        debugLog("hotkey yielded id=" + std::to_string(fixed.id) +
                 " to action=" + std::string(owner->rawValue()));
      }
      continue;
    }
    yielded_.erase(fixed.id);
    if (!isRegistered(fixed.id)) registerHotKey(fixed.id, fixed.carbonModifiers);
  }
}

void HotKeyManager::registerHotKey(uint32_t id, uint32_t carbonModifiers) {
  auto registration = platform::HotKey::registerHotKey(kKeyCode, carbonModifiers, {kSignature, id});
  if (registration.status != platform::kNoErr) {
    debugLog("hotkey failed id=" + std::to_string(id) + " status=" + std::to_string(registration.status));
    return;
  }
  hotKeys_[id] = std::move(registration.hotKey);
  debugLog("hotkey registered id=" + std::to_string(id) + " key=" + std::to_string(kKeyCode) +
           " modifiers=" + std::to_string(carbonModifiers));
}

int32_t HotKeyManager::carbonEventHandler(const platform::HotKeyEvent* event) {
  if (!event || !event->hotKeyID || event->hotKeyID->signature != kSignature)
    return platform::kEventNotHandledErr;
  // The hot key took its key-down before any monitor saw it: the journal must still hear of it.
  noteInput(ShortcutInput::hotKeyPressed());
  const ShortcutPress press(event->timestamp);
  noteHotKeyPress(press.hostTime());
  // Pressed with the keys that just stopped a turn still held: part of that stop, it starts nothing.
  if (belongsToStopGesture(heldModifiers(platform::eventSourceFlagsState()))) {
    debugLog("hotkey ignored stop gesture");
    return platform::kNoErr;
  }
  std::weak_ptr<HotKeyManager> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, press] {
    auto self = weak.lock();
    if (self && self->onHotKey) self->onHotKey(press);
  });
  return platform::kNoErr;
}

}  // namespace tavik
