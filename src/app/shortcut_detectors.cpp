#include "app/shortcut_detectors.h"

#include "shortcuts/control_style_key_monitor.h"
#include "shortcuts/custom_action_shortcut_manager.h"
#include "shortcuts/escape_cancel_monitor.h"
#include "shortcuts/fn_exclusive_ownership_controller.h"
#include "shortcuts/hot_key_manager.h"
#include "shortcuts/system_fn_shortcut_suppressor.h"

namespace tavik {

KeyboardShortcutDetectors::KeyboardShortcutDetectors()
    : hotKeys_(HotKeyManager::make()),
      rawEscape_(RawEscapeCancelMonitor::make()),
      fnOwnership_(FnExclusiveOwnershipController::make()),
      suppressor_(SystemFnShortcutSuppressor::make()),
      styleMonitor_(ControlStyleKeyMonitor::make()) {
  for (TavikShortcutAction action : TavikShortcutAction::allCases())
    managers_[action] = CustomActionShortcutManager::make(action);
}

KeyboardShortcutDetectors::~KeyboardShortcutDetectors() = default;

void KeyboardShortcutDetectors::acquireFnOwnership(const ActiveShortcutMap& shortcuts,
                                                   const std::string& reason) {
  fnOwnership_->acquire(shortcuts, reason);
}

void KeyboardShortcutDetectors::releaseFnOwnership(const std::string& reason) {
  fnOwnership_->release(reason);
}

void KeyboardShortcutDetectors::startLegacyHotKeys(std::function<void(ShortcutPress)> onHotKey) {
  hotKeys_->onHotKey = std::move(onHotKey);
  hotKeys_->start(activeShortcutsByAction());
}

void KeyboardShortcutDetectors::setRawEscapeHandler(std::function<void(uint64_t pressedAt)> onEscapeDown) {
  rawEscape_->onEscapeDown = std::move(onEscapeDown);
}

void KeyboardShortcutDetectors::startCustomShortcutManager(TavikShortcutAction action,
                                                           ManagerCallbacks callbacks) {
  auto& manager = managers_.at(action);
  manager->onShortcut = std::move(callbacks.onShortcut);
  manager->shouldTriggerImmediately = std::move(callbacks.shouldTriggerImmediately);
  manager->shouldSkipModifierTrigger = std::move(callbacks.shouldSkipModifierTrigger);
  manager->shouldSuppressAfterImmediateTrigger = std::move(callbacks.shouldSuppressAfterImmediateTrigger);
  manager->installCarbonHandler();
  manager->reload();
}

void KeyboardShortcutDetectors::reloadCustomShortcutManagers() {
  for (TavikShortcutAction action : TavikShortcutAction::allCases()) managers_.at(action)->reload();
}

void KeyboardShortcutDetectors::setFnSuppressorHandler(
    std::function<void(TavikShortcutAction, ShortcutPress)> onShortcut) {
  suppressor_->onShortcut = std::move(onShortcut);
}

void KeyboardShortcutDetectors::configureFnSuppressor(const ActiveShortcutMap& shortcuts) {
  suppressor_->configure(shortcuts);
  suppressor_->resetModifierStates();
  if (containsFnTapShortcut(shortcuts)) {
    suppressor_->start();
  } else {
    suppressor_->stop();
  }
}

void KeyboardShortcutDetectors::startStyleMonitor(StyleMonitorCallbacks callbacks) {
  styleMonitor_->shouldHandle = std::move(callbacks.shouldHandle);
  styleMonitor_->shouldTriggerStandaloneTap = std::move(callbacks.shouldTriggerStandaloneTap);
  styleMonitor_->onSingleTap = std::move(callbacks.onSingleTap);
  styleMonitor_->onDoubleTap = std::move(callbacks.onDoubleTap);
  styleMonitor_->onTripleTap = std::move(callbacks.onTripleTap);
  styleMonitor_->onModePaletteShow = std::move(callbacks.onModePaletteShow);
  styleMonitor_->onModePaletteHide = std::move(callbacks.onModePaletteHide);
  auto preview = std::move(callbacks.onStyleDigitPreview);
  styleMonitor_->onStyleDigitPreview = [preview](std::optional<int64_t> digit) {
    if (preview) preview(digit ? std::optional<int>(static_cast<int>(*digit)) : std::nullopt);
  };
  auto onDigit = std::move(callbacks.onStyleDigit);
  styleMonitor_->onStyleDigit = [onDigit](int64_t digit, ShortcutPress press) {
    if (onDigit) onDigit(static_cast<int>(digit), press);
  };
  styleMonitor_->isTurnRunning = std::move(callbacks.isTurnRunning);
  auto onIgnored = std::move(callbacks.onStyleDigitIgnored);
  styleMonitor_->onStyleDigitIgnored = [onIgnored](int64_t digit) {
    if (onIgnored) onIgnored(static_cast<int>(digit));
  };
  styleMonitor_->start();
}

void KeyboardShortcutDetectors::reloadStyleMonitorShortcut() {
  styleMonitor_->reloadShortcut();
}

}  // namespace tavik
