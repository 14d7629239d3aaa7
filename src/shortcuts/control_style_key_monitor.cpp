#include "shortcuts/control_style_key_monitor.h"

#include <utility>

#include "core/log.h"
#include "platform/dispatch.h"
#include "shortcuts/shortcut_action.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

namespace eventtype = platform::eventtype;

namespace {

bool ask(const std::function<bool()>& decision) {
  return decision && decision();
}

}  // namespace

std::shared_ptr<ControlStyleKeyMonitor> ControlStyleKeyMonitor::make() {
  return std::shared_ptr<ControlStyleKeyMonitor>(new ControlStyleKeyMonitor());
}

ControlStyleKeyMonitor::ControlStyleKeyMonitor() : lastTriggerAt_(kDistantPast), lastTapAt_(kDistantPast) {}

ControlStyleKeyMonitor::~ControlStyleKeyMonitor() {
  stopHeadTap(eventTap_);
}

std::optional<int64_t> ControlStyleKeyMonitor::styleDigit(uint16_t keyCode) {
  return styleDigitOfKey(keyCode);
}

std::string ControlStyleKeyMonitor::displayText() const {
  TavikShortcutAction style = TavikShortcutAction::style;
  if (style.isDisabled()) return "已禁用";
  if (auto shortcut = style.effectiveShortcut()) return shortcut->styleDisplayText();
  return "⌥ + 1-8";
}

void ControlStyleKeyMonitor::reloadShortcut() {
  if (auto shortcut = TavikShortcutAction(TavikShortcutAction::style).effectiveShortcut()) {
    expectedModifierFlags_ = modifierFamily(*shortcut);
    shortcutEnabled_ = true;
  } else {
    pendingStyleDigit_.reset();
    pendingStyleKey_.reset();
    expectedModifierFlags_ = 0;
    shortcutEnabled_ = standaloneTapAllowed_ = false;
    press_.reset();
    hidePaletteIfVisible();
  }
  debugLog("style key monitor reloaded shortcut=" + displayText());
}

void ControlStyleKeyMonitor::start() {
  reloadShortcut();
  if (!eventTap_) {
    auto callback = [this](uint32_t type, platform::KeyboardEvent& event) {
      return handleEventTapEvent(type, event);
    };
    HeadTap made = startHeadTap(platform::EventTapLocation::hid, kEventMask, callback);
    if (!made.tap) {
      debugLog("style key HID event tap failed; falling back to session tap");
      made = startHeadTap(platform::EventTapLocation::session, kEventMask, callback);
    }
    if (made.tap) {
      eventTap_ = std::move(made.tap);
      debugLog(std::string("style key event tap started location=") +
               tapLocationLabel(eventTap_->location()));
    } else {
      debugLog("style key event tap unavailable; Option digit may rely on local monitor suppression");
    }
  }
  std::weak_ptr<ControlStyleKeyMonitor> weak = weak_from_this();
  globalMonitor_ = platform::EventMonitor::addGlobal(kEventMask, [weak](const platform::AppKitEvent& event) {
    if (auto self = weak.lock()) self->handleMonitorEvent(event, nullptr);
  });
  localMonitor_ = platform::EventMonitor::addLocal(
      kEventMask, [weak](const platform::AppKitEvent& event) -> std::optional<platform::AppKitEvent> {
        bool withhold = false;
        if (auto self = weak.lock()) self->handleMonitorEvent(event, &withhold);
        if (withhold) return std::nullopt;
        return event;
      });
  debugLog("style key monitor started");
}

platform::TapVerdict ControlStyleKeyMonitor::handleEventTapEvent(uint32_t type,
                                                                 platform::KeyboardEvent& event) {
  HandledInputEvent handled(event.timestamp);
  noteInput(type, event);
  if (isTapDisabledEvent(type)) {
    if (eventTap_) eventTap_->setEnabled(true);
    debugLog("style key event tap re-enabled");
    return platform::TapVerdict::pass;
  }
  if (type == eventtype::flagsChanged) {
    releaseStyleDigit(ShortcutInput::of(type, event));
    return platform::TapVerdict::pass;
  }
  if (type != eventtype::keyDown) return platform::TapVerdict::pass;
  const auto keyCode =
      static_cast<uint16_t>(event.integerValueField(platform::EventField::keyboardEventKeycode));
  const bool repeat = event.integerValueField(platform::EventField::keyboardEventAutorepeat) != 0;
  return selectStyleDigit(keyCode, heldModifiers(event.flags), repeat, event.timestamp, false, "event-tap")
             ? platform::TapVerdict::swallow
             : platform::TapVerdict::pass;
}

void ControlStyleKeyMonitor::handleMonitorEvent(const platform::AppKitEvent& event, bool* withhold) {
  HandledInputEvent handled(event.timestamp);
  noteInput(event);
  if (event.type == eventtype::flagsChanged) return releaseStyleDigit(ShortcutInput::of(event));
  if (!shortcutEnabled_ || expectedModifierFlags_ == 0 || event.type != eventtype::keyDown) return;
  const bool selected = selectStyleDigit(event.keyCode, heldModifiers(event.modifierFlags), event.isARepeat,
                                         event.timestamp, true, "monitor");
  if (withhold) *withhold = selected;
}

bool ControlStyleKeyMonitor::selectStyleDigit(uint16_t keyCode, uint64_t held, bool isRepeat,
                                              uint64_t pressedAt, bool fromMonitor, const char* source) {
  const uint64_t expected = expectedModifierFlags_;
  if (!shortcutEnabled_ || expected == 0) return false;
  if (fromMonitor && !press_.isDown()) return false;
  const uint64_t fn = TavikDictationShortcut::kFunction;
  const bool modifiersMatch = held == expected || ((expected & fn) && press_.isDown() &&
                                                   !(held & ~expected) && ((held ^ expected) & ~fn) == 0);
  if (!modifiersMatch) return false;
  auto digit = styleDigit(keyCode);
  if (!digit) return false;
  // The repeats of the key withheld in this press are withheld as well; they choose nothing again.
  if (isRepeat) return pendingStyleKey_ == keyCode;
  const bool idle = ask(shouldHandle);
  if (!idle && !ask(isTurnRunning)) return false;
  // The digit is the gesture's own key: it makes the press no tap, but it spoils no digit chosen in it.
  press_.claimKey(keyCode);
  pendingStyleKey_ = keyCode;
  if (!idle) {
    pendingStyleDigit_.reset();
    debugLog("style digit withheld turn running digit=" + std::to_string(*digit) + " source=" + source);
    if (onStyleDigitIgnored) onStyleDigitIgnored(*digit);
    return true;
  }
  pendingStyleDigit_ = digit;
  pendingStylePressAt_ = pressedAt;
  if (onStyleDigitPreview) onStyleDigitPreview(digit);
  debugLog("style digit selected=" + std::to_string(*digit) + " shortcut=" + displayText() +
           " source=" + source);
  return true;
}

void ControlStyleKeyMonitor::releaseStyleDigit(const ShortcutInput& input) {
  const uint64_t expected = expectedModifierFlags_;
  if (!shortcutEnabled_ || expected == 0) return noteInput(input);
  const ModifierPress::Step step = press_.feed(input, expected);
  if (step == ModifierPress::Step::began) {
    const bool suppressed = isStyleKeyModifierFamilySuppressed(expected, shortcutNow());
    if (suppressed) press_.spoil();
    standaloneTapAllowed_ = !suppressed && ask(shouldTriggerStandaloneTap);
    pendingStyleDigit_.reset();
    pendingStyleKey_.reset();
    if (ask(shouldHandle) && !paletteVisible_) {
      paletteVisible_ = true;
      if (onStyleDigitPreview) onStyleDigitPreview(std::nullopt);
      if (onModePaletteShow) onModePaletteShow();
    }
    return;
  }
  if (step != ModifierPress::Step::ended) return;
  hidePaletteIfVisible();
  pendingStyleKey_.reset();
  if (auto digit = std::exchange(pendingStyleDigit_, std::nullopt)) {
    // Anything else pressed in the gesture (another key, a click, a media key, a capture) makes it no choice
    // of a style: nothing starts.
    if (press_.joinedByOtherInput()) {
      debugLog("style digit dropped other input digit=" + std::to_string(*digit));
    } else {
      debugLog("style digit released=" + std::to_string(*digit) + " shortcut=" + displayText());
      if (onStyleDigit) onStyleDigit(*digit, ShortcutPress(pendingStylePressAt_));
    }
  } else if (press_.tapped() && standaloneTapAllowed_) {
    // The release of keys that stopped a turn is no tap at all.
    if (press_.belongsToStop(expected)) {
      debugLog("left control tap ignored stop release");
    } else {
      handleLeftControlTap(press_.pressed());
    }
  }
  standaloneTapAllowed_ = false;
}

void ControlStyleKeyMonitor::handleLeftControlTap(ShortcutPress press) {
  const double now = shortcutNow();
  if (isStyleKeyModifierFamilySuppressed(expectedModifierFlags_, now)) {
    debugLog("left control tap ignored suppressed shortcut family");
    tapCount_ = 0;
    lastTapAt_ = kDistantPast;
    return;
  }
  if (now - lastTriggerAt_ <= kDebounceSeconds) {
    debugLog("left control tap ignored debounce");
    return;
  }
  lastTriggerAt_ = now;
  tapCount_ = now - lastTapAt_ <= tapWindow_ ? tapCount_ + 1 : 1;
  lastTapAt_ = now;
  if (tapCount_ == 1) {
    debugLog("left control key single tap");
    if (onSingleTap) onSingleTap(press);
  } else if (tapCount_ == 2) {
    debugLog("left control key double tap");
    if (onDoubleTap) onDoubleTap(press);
  } else {
    debugLog("left control key triple tap");
    tapCount_ = 0;
    lastTapAt_ = kDistantPast;
    if (onTripleTap) onTripleTap(press);
  }
  std::weak_ptr<ControlStyleKeyMonitor> weak = weak_from_this();
  platform::DispatchQueue::main().asyncAfter(tapWindow_, [weak, tapAt = now] {
    auto self = weak.lock();
    if (!self || self->lastTapAt_ != tapAt) return;
    self->tapCount_ = 0;
    self->lastTapAt_ = kDistantPast;
  });
}

void ControlStyleKeyMonitor::hidePaletteIfVisible() {
  if (!paletteVisible_) return;
  paletteVisible_ = false;
  if (onStyleDigitPreview) onStyleDigitPreview(std::nullopt);
  if (onModePaletteHide) onModePaletteHide();
}

}  // namespace tavik
