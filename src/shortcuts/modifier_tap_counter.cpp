// The tap counter of `CustomActionShortcutManager`: turns a sequence of completed modifier taps into at most
// one trigger, and arbitrates between actions of one modifier family (the action needing fewer taps waits one
// tap window while another action of the family needs more).
#include <algorithm>
#include <string>
#include <utility>

#include "core/log.h"
#include "shortcuts/custom_action_shortcut_manager.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

namespace {

// The largest effective tap count among the modifier-tap shortcuts of `family` (style and switched-off
// actions left out); `required` when none.
int64_t sharedMaximumTapCount(uint64_t family, int64_t required) {
  int64_t maximum = required;
  for (TavikShortcutAction action : TavikShortcutAction::allCases()) {
    if (action == TavikShortcutAction::style || action.isDisabled()) continue;
    TavikDictationShortcut shortcut = action.storedShortcut().value_or(action.defaultShortcut());
    if (shortcut.kind == TavikDictationShortcut::Kind::keyCombo || modifierFamily(shortcut) != family)
      continue;
    maximum = std::max(maximum, shortcut.effectiveTapCount());
  }
  return maximum;
}

}  // namespace

void CustomActionShortcutManager::resetModifierTapState() {
  if (modifierDelayedTriggerWorkItem_) modifierDelayedTriggerWorkItem_->cancel();
  modifierDelayedTriggerWorkItem_.reset();
  if (modifierTapResetWorkItem_) modifierTapResetWorkItem_->cancel();
  modifierTapResetWorkItem_.reset();
  modifierTapCount_ = 0;
  modifierLastTapAt_ = kDistantPast;
  modifierLastTapEventAt_ = kDistantPast;
}

void CustomActionShortcutManager::handleModifierTap(const std::string& reasonSuffix, ShortcutPress press) {
  if (!shortcut_) return;
  const std::string action(action_.rawValue());
  const std::string prefix = "modifier" + reasonSuffix;
  if (isOnboardingShortcutPracticeActive()) {
    debugLog("custom action modifier tap ignored onboarding demo action=" + action + " reason=" + prefix);
    notifyOnboardingShortcutTriggered(action_);
    resetModifierTapState();
    return;
  }
  const double now = shortcutNow();
  const uint64_t family = modifierFamily(*shortcut_);
  if (isCustomActionModifierFamilySuppressed(family, now)) {
    debugLog("custom action modifier tap ignored suppressed family action=" + action + " reason=" + prefix);
    resetModifierTapState();
    return;
  }
  // A second report of the same tap (the tap and a monitor both saw it) is dropped before anything changes:
  // it must not cancel the delayed trigger that the first report scheduled, or that tap would be lost.
  if (now - modifierLastTapEventAt_ <= kDuplicateWindowSeconds) {
    debugLog("custom action modifier tap duplicate ignored action=" + action + " reason=" + prefix);
    return;
  }
  if (auto pending = std::exchange(modifierDelayedTriggerWorkItem_, nullptr)) {
    // The window runs from the tap's own time, its work item from when the tap was handled: a tap made after
    // the window ended but handled before the item ran (both queued behind a busy main thread) does not drop
    // the report the window owed. It is made now, before this tap counts.
    if (now - modifierLastTapAt_ > modifierTapWindow_) pending->perform();
    pending->cancel();
  }
  modifierLastTapEventAt_ = now;
  const int64_t required = shortcut_->effectiveTapCount();
  modifierTapCount_ = now - modifierLastTapAt_ <= modifierTapWindow_ ? modifierTapCount_ + 1 : 1;
  modifierLastTapAt_ = now;
  const int64_t count = modifierTapCount_;
  const int64_t sharedMaximum = shortcut_->kind == TavikDictationShortcut::Kind::keyCombo
                                    ? required
                                    : sharedMaximumTapCount(family, required);
  debugLog("custom action modifier multi-tap action=" + action + " count=" + std::to_string(count) +
           " required=" + std::to_string(required) + " maxShared=" + std::to_string(sharedMaximum));
  if (modifierTapResetWorkItem_) modifierTapResetWorkItem_->cancel();

  if (count != required) {
    if (count > required) {
      debugLog("custom action modifier tap waiting for higher-priority shortcut action=" + action +
               " count=" + std::to_string(count) + " required=" + std::to_string(required));
    }
    modifierTapResetWorkItem_ =
        scheduleWorkItem([](CustomActionShortcutManager& self) { self.resetModifierTapState(); });
    return;
  }
  if (ask(shouldSkipModifierTrigger)) {
    debugLog("custom action modifier tap skipped by runtime policy action=" + action + " reason=" + prefix);
    resetModifierTapState();
    return;
  }
  const std::string counted = prefix + "-" + std::to_string(required) + "x";
  if (required < sharedMaximum) {
    if (ask(shouldTriggerImmediately) && ask(shouldSuppressAfterImmediateTrigger)) {
      if (family != 0) setCustomActionModifierSuppression(family, now + kImmediateStopSuppressionSeconds);
      resetModifierTapState();
      trigger(counted + "-immediate-stop", press);
      return;
    }
    if (action_ == TavikShortcutAction::dictation && required == 1 && ask(shouldTriggerImmediately)) {
      resetModifierTapState();
      trigger(prefix + "-1x-optimistic", press);
      return;
    }
    // Reported when the window ends, as the press of this tap: keys typed meanwhile (an Escape, then a
    // capital's Shift) are not the press the turn starts from.
    modifierDelayedTriggerWorkItem_ =
        scheduleWorkItem([count, press, reason = counted + "-delayed"](CustomActionShortcutManager& self) {
          if (self.modifierTapCount_ != count) return;
          self.resetModifierTapState();
          self.trigger(reason, press);
        });
    modifierTapResetWorkItem_ = modifierDelayedTriggerWorkItem_;
    return;
  }
  if (ask(shouldTriggerImmediately)) {
    if (ask(shouldSuppressAfterImmediateTrigger) && family != 0) {
      setCustomActionModifierSuppression(family, now + kImmediateStopSuppressionSeconds);
    }
    resetModifierTapState();
    trigger(counted + "-immediate", press);
    return;
  }
  resetModifierTapState();
  trigger(counted, press);
}

}  // namespace tavik
