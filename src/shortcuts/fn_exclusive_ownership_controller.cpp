#include "shortcuts/fn_exclusive_ownership_controller.h"

#include <charconv>

#include "core/diagnostics.h"
#include "core/log.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/notifications.h"

namespace tavik {

namespace {

std::string valueText(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "none";
}

std::optional<int64_t> decimalInteger(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits.size() == 1 && digits.front() == '-')) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Writes the value (or removes the key) and synchronises; posts the change notifications whatever happened.
bool writeAppleFnUsageType(const std::optional<int64_t>& value) {
  platform::PreferenceDomain domain(kHIToolboxDomain);
  domain.setValue(kAppleFnUsageTypeKey, value ? std::optional<nlohmann::json>(*value) : std::nullopt);
  const bool synchronized = domain.synchronize();
  postAppleFnUsageTypeChanged();
  return synchronized;
}

void saveUsageForCrashRecovery(const StoredUsage& usage) {
  nlohmann::json saved = {{"exists", usage.exists}};
  if (usage.value) saved["value"] = *usage.value;
  platform::UserDefaults::standard().setObject(kFnOwnershipSavedUsageKey, saved);
}

std::optional<StoredUsage> savedUsageForCrashRecovery() {
  auto saved = platform::UserDefaults::standard().object(kFnOwnershipSavedUsageKey);
  if (!saved || !saved->is_object() || !saved->contains("exists") || !(*saved)["exists"].is_boolean()) {
    return std::nullopt;
  }
  StoredUsage usage;
  usage.exists = (*saved)["exists"].get<bool>();
  if (saved->contains("value") && (*saved)["value"].is_number_integer())
    usage.value = (*saved)["value"].get<int64_t>();
  return usage;
}

void forgetUsageForCrashRecovery() {
  platform::UserDefaults::standard().remove(kFnOwnershipSavedUsageKey);
}

}  // namespace

StoredUsage readAppleFnUsageType() {
  auto value = platform::PreferenceDomain(kHIToolboxDomain).copyValue(kAppleFnUsageTypeKey);
  if (!value || value->is_null()) return {};
  if (value->is_number_integer()) return {true, value->get<int64_t>()};
  if (value->is_number_float()) return {true, static_cast<int64_t>(value->get<double>())};
  if (value->is_string()) return {true, decimalInteger(value->get<std::string>())};
  return {true, std::nullopt};
}

void postAppleFnUsageTypeChanged() {
  platform::postDistributedNotification("AppleSelectedInputSourcesChangedNotification");
  platform::postDistributedNotification("com.apple.HIToolbox.AppleFnUsageTypeChanged",
                                        platform::bundleIdentifier());
}

std::shared_ptr<FnExclusiveOwnershipController> FnExclusiveOwnershipController::make() {
  return std::shared_ptr<FnExclusiveOwnershipController>(new FnExclusiveOwnershipController());
}

FnExclusiveOwnershipController::~FnExclusiveOwnershipController() {
  release("deinit");
}

void FnExclusiveOwnershipController::recoverAbandonedOwnership(const std::string& reason) {
  auto saved = savedUsageForCrashRecovery();
  if (!saved) return;
  forgetUsageForCrashRecovery();
  StoredUsage current = readAppleFnUsageType();
  if (current.value != std::optional<int64_t>(0)) {
    recordDiagnosticEvent(
        "fn_exclusive_crash_restore_skipped_user_changed", DiagnosticLevel::warning, std::nullopt,
        {{"reason", reason}, {"currentExists", current.exists}, {"currentValue", valueText(current.value)}});
    return;
  }
  const bool synchronized = writeAppleFnUsageType(saved->exists ? saved->value : std::nullopt);
  StoredUsage readBack = readAppleFnUsageType();
  recordDiagnosticEvent(synchronized ? "fn_exclusive_crash_restored" : "fn_exclusive_crash_restore_failed",
                        synchronized ? DiagnosticLevel::warning : DiagnosticLevel::error, std::nullopt,
                        {{"reason", reason},
                         {"originalExists", saved->exists},
                         {"originalValue", valueText(saved->value)},
                         {"readBackExists", readBack.exists},
                         {"readBackValue", valueText(readBack.value)}});
}

void FnExclusiveOwnershipController::acquire(
    const std::map<TavikShortcutAction, TavikDictationShortcut>& shortcuts, const std::string& reason) {
  if (!acquired_ && !settingsRead(reason)) return;
  if (!acquired_) recoverAbandonedOwnership(reason);
  bool needsFn = false;
  for (const auto& [action, shortcut] : shortcuts) {
    if (shortcut.modifiersRaw & TavikDictationShortcut::kFunction) needsFn = true;
  }
  if (!needsFn) {
    release(reason + "-no-fn-shortcuts");
    return;
  }
  if (acquired_) {
    reenforce(reason + "-already-acquired");
    return;
  }
  const StoredUsage original = readAppleFnUsageType();
  originalUsage_ = original;
  recordDiagnosticEvent("fn_exclusive_acquire_start", DiagnosticLevel::info, std::nullopt,
                        {{"reason", reason},
                         {"domain", kHIToolboxDomain},
                         {"key", kAppleFnUsageTypeKey},
                         {"originalExists", original.exists},
                         {"originalValue", valueText(original.value)}});
  // Kept before writing: should the process die while owning the key, the next launch gives it back.
  saveUsageForCrashRecovery(original);
  const bool synchronized = writeAppleFnUsageType(0);
  StoredUsage readBack = readAppleFnUsageType();
  acquired_ = synchronized && readBack.value == std::optional<int64_t>(0);
  recordDiagnosticEvent(acquired_ ? "fn_exclusive_acquired" : "fn_exclusive_acquire_failed",
                        acquired_ ? DiagnosticLevel::info : DiagnosticLevel::error, std::nullopt,
                        {{"reason", reason},
                         {"desiredValue", "0"},
                         {"readBackExists", readBack.exists},
                         {"readBackValue", valueText(readBack.value)},
                         {"writeSucceeded", synchronized}});
  if (!acquired_) {
    // The 0 may have landed although the synchronisation failed: put back what was there, unless the
    // preference already holds it.
    if (readBack != original) {
      const bool restored = writeAppleFnUsageType(original.exists ? original.value : std::nullopt);
      StoredUsage after = readAppleFnUsageType();
      recordDiagnosticEvent("fn_exclusive_acquire_rolled_back",
                            restored ? DiagnosticLevel::warning : DiagnosticLevel::error, std::nullopt,
                            {{"reason", reason},
                             {"originalExists", original.exists},
                             {"originalValue", valueText(original.value)},
                             {"readBackExists", after.exists},
                             {"readBackValue", valueText(after.value)}});
    }
    forgetUsageForCrashRecovery();
    return;
  }
  if (enforceTimer_) enforceTimer_->invalidate();
  std::weak_ptr<FnExclusiveOwnershipController> weak = weak_from_this();
  enforceTimer_ = platform::Timer::scheduledTimer(
      kEnforceIntervalSeconds, true,
      [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->reenforce("timer");
      },
      kEnforceToleranceSeconds);
}

bool FnExclusiveOwnershipController::settingsRead(const std::string& reason) {
  // Our record of a crashed run's value and the system's value both have to be read before anything is
  // written: unread, they read as absent, and the record (or the user's value) would be lost for good.
  if (platform::UserDefaults::standard().valuesKnown() &&
      platform::PreferenceDomain(kHIToolboxDomain).valuesKnown()) {
    if (retryTimer_) retryTimer_->invalidate();
    retryTimer_.reset();
    return true;
  }
  // Said once for a wait (a file that stays unreadable is tried every 2 s).
  if (!retryTimer_) debugLog("fn exclusive acquire deferred, settings not read reason=" + reason);
  if (retryTimer_) retryTimer_->invalidate();
  std::weak_ptr<FnExclusiveOwnershipController> weak = weak_from_this();
  retryTimer_ =
      platform::Timer::scheduledTimer(kEnforceIntervalSeconds, false, [weak, reason](platform::Timer&) {
        // The shortcuts as the settings say once they read.
        if (auto self = weak.lock(); self && !self->acquired_)
          self->acquire(activeShortcutsByAction(), reason);
      });
  return false;
}

void FnExclusiveOwnershipController::reenforce(const std::string& reason) {
  if (!acquired_) return;
  StoredUsage previous = readAppleFnUsageType();
  if (previous.value == std::optional<int64_t>(0)) return;
  const bool synchronized = writeAppleFnUsageType(0);
  StoredUsage readBack = readAppleFnUsageType();
  const bool reenforced = synchronized && readBack.value == std::optional<int64_t>(0);
  recordDiagnosticEvent(reenforced ? "fn_exclusive_reenforced" : "fn_exclusive_reenforce_failed",
                        synchronized ? DiagnosticLevel::warning : DiagnosticLevel::error, std::nullopt,
                        {{"reason", reason},
                         {"previousExists", previous.exists},
                         {"previousValue", valueText(previous.value)},
                         {"desiredValue", "0"},
                         {"readBackExists", readBack.exists},
                         {"readBackValue", valueText(readBack.value)}});
}

void FnExclusiveOwnershipController::release(const std::string& reason) {
  if (retryTimer_) retryTimer_->invalidate();  // an acquisition waiting for the settings is not wanted now
  retryTimer_.reset();
  if (!acquired_) {
    recordDiagnosticEvent("fn_exclusive_release_skipped", DiagnosticLevel::info, std::nullopt,
                          {{"reason", reason}, {"state", "not-acquired"}});
    return;
  }
  if (enforceTimer_) enforceTimer_->invalidate();
  enforceTimer_.reset();
  StoredUsage current = readAppleFnUsageType();
  if (current.value != std::optional<int64_t>(0)) {
    recordDiagnosticEvent("fn_exclusive_restore_skipped_user_changed", DiagnosticLevel::warning, std::nullopt,
                          {{"reason", reason},
                           {"currentExists", current.exists},
                           {"currentValue", valueText(current.value)},
                           {"forcedValue", "0"}});
  } else {
    std::optional<int64_t> restore;
    if (originalUsage_ && originalUsage_->exists) restore = originalUsage_->value;
    const bool synchronized = writeAppleFnUsageType(restore);
    StoredUsage readBack = readAppleFnUsageType();
    recordDiagnosticEvent(
        synchronized ? "fn_exclusive_restored" : "fn_exclusive_restore_failed",
        synchronized ? DiagnosticLevel::info : DiagnosticLevel::error, std::nullopt,
        {{"reason", reason},
         {"originalExists", originalUsage_ ? originalUsage_->exists : false},
         {"originalValue", valueText(originalUsage_ ? originalUsage_->value : std::nullopt)},
         {"readBackExists", readBack.exists},
         {"readBackValue", valueText(readBack.value)}});
  }
  forgetUsageForCrashRecovery();
  acquired_ = false;
  originalUsage_.reset();
}

}  // namespace tavik
