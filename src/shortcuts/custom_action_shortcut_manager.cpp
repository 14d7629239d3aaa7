#include "shortcuts/custom_action_shortcut_manager.h"

#include <utility>

#include "core/log.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

namespace eventtype = platform::eventtype;

std::shared_ptr<CustomActionShortcutManager> CustomActionShortcutManager::make(TavikShortcutAction action) {
  return std::shared_ptr<CustomActionShortcutManager>(new CustomActionShortcutManager(action));
}

CustomActionShortcutManager::CustomActionShortcutManager(TavikShortcutAction action)
    : action_(action),
      modifierLastTapAt_(kDistantPast),
      modifierLastTapEventAt_(kDistantPast),
      lastTriggerAt_(kDistantPast) {}

CustomActionShortcutManager::~CustomActionShortcutManager() {
  hotKey_.reset();
  stop();
}

uint32_t CustomActionShortcutManager::hotKeyIdentifier() const {
  return 101 + static_cast<uint32_t>(action_);
}

std::string CustomActionShortcutManager::display() const {
  return shortcut_ ? shortcut_->displayText() : std::string();
}

void CustomActionShortcutManager::installCarbonHandler() {
  if (handler_) return;
  std::weak_ptr<CustomActionShortcutManager> weak = weak_from_this();
  handler_ = platform::HotKeyHandler::install([weak](const platform::HotKeyEvent* event) {
    auto self = weak.lock();
    return self ? self->carbonEventHandler(event) : platform::kEventNotHandledErr;
  });
}

void CustomActionShortcutManager::reload() {
  shortcut_ = action_.effectiveShortcut();
  hotKey_.reset();
  stop();
  const std::string action(action_.rawValue());
  if (action_ == TavikShortcutAction::style) {
    debugLog("custom action shortcut skipped action=style handled-by-style-monitor");
    return;
  }
  if (!shortcut_) {
    debugLog("custom action shortcut disabled action=" + action);
    return;
  }
  if (shortcut_->modifiersRaw & TavikDictationShortcut::kFunction) {
    debugLog("custom action Fn shortcut delegated to system Fn owner action=" + action +
             " shortcut=" + display());
    return;
  }
  if (shortcut_->kind == TavikDictationShortcut::Kind::keyCombo) {
    registerCarbonHotKey(*shortcut_);
    startKeyComboMonitors(*shortcut_);
  } else {
    startModifierMonitors(*shortcut_);
  }
}

void CustomActionShortcutManager::stop() {
  stopHeadTap(eventTap_);
  globalMonitor_.reset();
  localMonitor_.reset();
  press_.reset();
  resetModifierTapState();
}

void CustomActionShortcutManager::registerCarbonHotKey(const TavikDictationShortcut& shortcut) {
  if (!shortcut.keyCode) return;
  auto registration = platform::HotKey::registerHotKey(
      *shortcut.keyCode, platform::carbonModifiersFromFlags(shortcut.modifiersRaw),
      {kHotKeySignature, hotKeyIdentifier()});
  const std::string action(action_.rawValue());
  if (registration.status == platform::kNoErr) {
    hotKey_ = std::move(registration.hotKey);
    debugLog("custom action shortcut registered action=" + action + " shortcut=" + display());
  } else {
    debugLog("custom action shortcut failed action=" + action + " shortcut=" + display() +
             " status=" + std::to_string(registration.status));
  }
}

void CustomActionShortcutManager::startKeyComboMonitors(const TavikDictationShortcut& shortcut) {
  installEventTap(shortcut);
  std::weak_ptr<CustomActionShortcutManager> weak = weak_from_this();
  const uint64_t mask = platform::eventMaskBit(eventtype::keyDown);
  globalMonitor_ = platform::EventMonitor::addGlobal(mask, [weak](const platform::AppKitEvent& event) {
    if (auto self = weak.lock()) self->handleKeyComboMonitorEvent(event);
  });
  localMonitor_ = platform::EventMonitor::addLocal(
      mask, [weak](const platform::AppKitEvent& event) -> std::optional<platform::AppKitEvent> {
        auto self = weak.lock();
        if (self && self->handleKeyComboMonitorEvent(event)) return std::nullopt;
        return event;
      });
  debugLog("custom key combo monitor started action=" + std::string(action_.rawValue()) +
           " shortcut=" + display());
}

void CustomActionShortcutManager::startModifierMonitors(const TavikDictationShortcut& shortcut) {
  const uint64_t family = modifierFamily(shortcut);
  // A Command-only tap would fire on every Command shortcut.
  if (family == 0 || family == TavikDictationShortcut::kCommand) return;
  installEventTap(shortcut);
  std::weak_ptr<CustomActionShortcutManager> weak = weak_from_this();
  globalMonitor_ =
      platform::EventMonitor::addGlobal(kEventMask, [weak, family](const platform::AppKitEvent& event) {
        if (auto self = weak.lock()) self->handleModifierMonitorEvent(event, family);
      });
  localMonitor_ = platform::EventMonitor::addLocal(
      kEventMask, [weak, family](const platform::AppKitEvent& event) -> std::optional<platform::AppKitEvent> {
        if (auto self = weak.lock()) self->handleModifierMonitorEvent(event, family);
        return event;
      });
  debugLog("custom modifier shortcut monitor started action=" + std::string(action_.rawValue()) +
           " shortcut=" + display());
}

void CustomActionShortcutManager::installEventTap(const TavikDictationShortcut&) {
  if (eventTap_) return;
  const std::string action(action_.rawValue());
  // The tap lives no longer than the detector (stop and the destructor release it), so it may hold `this`.
  auto callback = [this](uint32_t type, platform::KeyboardEvent& event) {
    return handleEventTapEvent(type, event);
  };
  HeadTap made = startHeadTap(platform::EventTapLocation::hid, kEventMask, callback);
  if (!made.tap) {
    debugLog("custom action HID event tap failed action=" + action + " shortcut=" + display() +
             "; falling back to session tap");
    made = startHeadTap(platform::EventTapLocation::session, kEventMask, callback);
  }
  if (!made.tap) {
    debugLog("custom action event tap failed action=" + action + " shortcut=" + display());
    return;
  }
  eventTap_ = std::move(made.tap);
  debugLog("custom action event tap started action=" + action + " shortcut=" + display() +
           " location=" + tapLocationLabel(eventTap_->location()));
}

platform::TapVerdict CustomActionShortcutManager::handleEventTapEvent(uint32_t type,
                                                                      platform::KeyboardEvent& event) {
  HandledInputEvent handled(event.timestamp);
  const bool modifierShortcut = shortcut_ && shortcut_->kind != TavikDictationShortcut::Kind::keyCombo;
  // A flags change moves the press on (which notes it). During a capture the press is still fed: the
  // journal learns that its gesture was the capture's.
  if (type == eventtype::flagsChanged && modifierShortcut) {
    if (trackModifierPress(ShortcutInput::of(type, event), modifierFamily(*shortcut_)) &&
        !isRecordingShortcut()) {
      std::weak_ptr<CustomActionShortcutManager> weak = weak_from_this();
      platform::DispatchQueue::main().async([weak, press = press_.pressed(), at = event.timestamp] {
        HandledInputEvent handled(at);
        if (auto self = weak.lock()) self->handleModifierTap("-tap-cg", press);
      });
    }
    return platform::TapVerdict::pass;
  }
  // Noted whatever the shortcut: a combination's key this tap swallows is input of the gesture going on.
  noteInput(type, event);
  if (isTapDisabledEvent(type)) {
    if (eventTap_) eventTap_->setEnabled(true);
    debugLog("custom action event tap re-enabled action=" + std::string(action_.rawValue()));
    return platform::TapVerdict::pass;
  }
  if (!shortcut_ || modifierShortcut) return platform::TapVerdict::pass;
  return handleKeyComboTapEvent(type, event) ? platform::TapVerdict::swallow : platform::TapVerdict::pass;
}

bool CustomActionShortcutManager::handleKeyComboTapEvent(uint32_t type,
                                                         const platform::KeyboardEvent& event) {
  if (type != eventtype::keyDown || !shortcut_->keyCode) return false;
  const auto keyCode =
      static_cast<uint16_t>(event.integerValueField(platform::EventField::keyboardEventKeycode));
  // During the capture of a new shortcut the combination is the recorder's.
  if (keyCode != *shortcut_->keyCode || heldModifiers(event.flags) != modifierFamily(*shortcut_) ||
      isRecordingShortcut())
    return false;
  if (isOnboardingShortcutPracticeActive()) {
    if (event.autoRepeat) return false;
    debugLog("custom action key combo event tap ignored onboarding demo action=" +
             std::string(action_.rawValue()));
    notifyOnboardingShortcutTriggered(action_);
    return false;
  }
  // A held combination repeats its key-down: keep the repeats from the front application, but never trigger
  // again (a second trigger would stop what the first one started).
  if (event.autoRepeat) return true;
  if (stopGestureCombination()) return true;
  std::weak_ptr<CustomActionShortcutManager> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, press = ShortcutPress(event.timestamp), at = event.timestamp] {
    auto self = weak.lock();
    if (!self) return;
    HandledInputEvent handled(at);
    self->suppressModifierFamilyAfterKeyCombo();
    self->trigger("key-combo-event-tap", press);
  });
  return true;
}

bool CustomActionShortcutManager::handleKeyComboMonitorEvent(const platform::AppKitEvent& event) {
  HandledInputEvent handled(event.timestamp);
  if (isRecordingShortcut()) return false;
  if (!shortcut_ || shortcut_->kind != TavikDictationShortcut::Kind::keyCombo || !shortcut_->keyCode)
    return false;
  if (event.isARepeat || event.keyCode != *shortcut_->keyCode ||
      heldModifiers(event.modifierFlags) != modifierFamily(*shortcut_)) {
    return false;
  }
  if (isOnboardingShortcutPracticeActive()) {
    debugLog("custom action key combo ignored onboarding demo action=" + std::string(action_.rawValue()));
    notifyOnboardingShortcutTriggered(action_);
    return false;
  }
  if (stopGestureCombination()) return true;
  suppressModifierFamilyAfterKeyCombo();
  trigger("key-combo-monitor", ShortcutPress(event.timestamp));
  return true;
}

void CustomActionShortcutManager::handleModifierMonitorEvent(const platform::AppKitEvent& event,
                                                             uint64_t family) {
  HandledInputEvent handled(event.timestamp);
  noteInput(event);
  if (event.type != eventtype::flagsChanged) return;
  if (trackModifierPress(ShortcutInput::of(event), family)) handleModifierTap("-tap", press_.pressed());
}

bool CustomActionShortcutManager::trackModifierPress(const ShortcutInput& input, uint64_t family) {
  if (press_.feed(input, family) != ModifierPress::Step::ended || !press_.tapped()) return false;
  if (press_.belongsToStop(family)) {
    debugLog("custom action modifier tap ignored stop release action=" + std::string(action_.rawValue()));
    return false;
  }
  return true;
}

int32_t CustomActionShortcutManager::carbonEventHandler(const platform::HotKeyEvent* event) {
  if (!event || !event->hotKeyID || event->hotKeyID->signature != kHotKeySignature ||
      event->hotKeyID->id != hotKeyIdentifier()) {
    return platform::kEventNotHandledErr;
  }
  // The hot key took its key-down before any monitor saw it: the journal must still hear of it.
  noteInput(ShortcutInput::hotKeyPressed());
  const ShortcutPress press(event->timestamp);
  noteHotKeyPress(press.hostTime());
  std::weak_ptr<CustomActionShortcutManager> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, press, flags = event->flags] {
    HandledInputEvent handled(press.hostTime());
    if (auto self = weak.lock()) self->handleCarbonHotKey(press, flags);
  });
  return platform::kNoErr;
}

void CustomActionShortcutManager::handleCarbonHotKey(ShortcutPress press, uint64_t flags) {
  const std::string action(action_.rawValue());
  if (isOnboardingShortcutPracticeActive()) {
    debugLog("custom action Carbon hotkey ignored onboarding demo action=" + action);
    notifyOnboardingShortcutTriggered(action_);
    return;
  }
  if (shortcut_ && shortcut_->kind == TavikDictationShortcut::Kind::keyCombo && shortcut_->keyCode &&
      heldModifiers(flags) == modifierFamily(*shortcut_)) {
    if (stopGestureCombination()) return;
    suppressModifierFamilyAfterKeyCombo();
    trigger("key-combo", press);
    return;
  }
  debugLog("custom action Carbon hotkey ignored non-exact modifiers action=" + action);
}

bool CustomActionShortcutManager::stopGestureCombination() const {
  if (!belongsToStopGesture(modifierFamily(*shortcut_))) return false;
  debugLog("custom action key combo ignored stop gesture action=" + std::string(action_.rawValue()));
  return true;
}

void CustomActionShortcutManager::suppressModifierFamilyAfterKeyCombo() {
  if (!shortcut_ || shortcut_->kind != TavikDictationShortcut::Kind::keyCombo) return;
  const uint64_t family = modifierFamily(*shortcut_);
  if (family == 0) return;
  const double until = shortcutNow() + kAfterComboSuppressionSeconds;
  setCustomActionModifierSuppression(family, until);
  setStyleKeyModifierSuppression(family, until);
}

void CustomActionShortcutManager::trigger(const std::string& reason, ShortcutPress press) {
  const std::string action(action_.rawValue());
  if (isRecordingShortcut()) {
    debugLog("custom action shortcut ignored shortcut recording action=" + action + " reason=" + reason);
    return;
  }
  if (isOnboardingShortcutPracticeActive()) {
    debugLog("custom action shortcut ignored onboarding demo action=" + action + " reason=" + reason);
    notifyOnboardingShortcutTriggered(action_);
    return;
  }
  const double now = shortcutNow();
  if (now - lastTriggerAt_ <= kDebounceSeconds) {
    debugLog("custom action shortcut ignored debounce action=" + action + " reason=" + reason);
    return;
  }
  lastTriggerAt_ = now;
  debugLog("custom action shortcut triggered action=" + action + " reason=" + reason);
  if (onShortcut) onShortcut(action_, press);
}

std::shared_ptr<platform::WorkItem> CustomActionShortcutManager::scheduleWorkItem(
    std::function<void(CustomActionShortcutManager&)> body) {
  std::weak_ptr<CustomActionShortcutManager> weak = weak_from_this();
  auto item = platform::WorkItem::make([weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  });
  platform::DispatchQueue::main().asyncAfter(modifierTapWindow_, item);
  return item;
}

}  // namespace tavik
