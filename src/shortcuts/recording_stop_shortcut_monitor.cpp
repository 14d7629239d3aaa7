#include "shortcuts/recording_stop_shortcut_monitor.h"

#include <cmath>
#include <utility>
#include <vector>

#include "core/event_diagnostics.h"
#include "core/log.h"
#include "platform/dispatch.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

namespace eventtype = platform::eventtype;
using S = TavikDictationShortcut;

RecordingTurnState::RecordingTurnState() : activeCustomShortcutActivatedAt(kDistantPast) {}

std::shared_ptr<RecordingStopShortcutMonitor> RecordingStopShortcutMonitor::make(
    std::shared_ptr<EscapeCancelMonitor> escapeMonitor) {
  return std::shared_ptr<RecordingStopShortcutMonitor>(
      new RecordingStopShortcutMonitor(std::move(escapeMonitor)));
}

RecordingStopShortcutMonitor::RecordingStopShortcutMonitor(std::shared_ptr<EscapeCancelMonitor> escapeMonitor)
    : escapeMonitor_(std::move(escapeMonitor)), armAt_(kDistantPast), lastArmLogAt_(kDistantPast) {}

RecordingTurnState RecordingStopShortcutMonitor::state() const {
  return turnState ? turnState() : RecordingTurnState{};
}

uint64_t RecordingStopShortcutMonitor::watchedSet() const {
  uint64_t watched = S::kFunction;
  if (auto shortcut = state().activeCustomShortcut) {
    watched |= shortcut->modifiersRaw & (S::kShift | S::kControl | S::kOption | S::kCommand);
  }
  return watched;
}

std::string RecordingStopShortcutMonitor::protectedKeyName(uint16_t keyCode) {
  switch (keyCode) {
    case 53:
      return "escape";
    case 123:
      return "left-arrow";
    case 124:
      return "right-arrow";
    case 125:
      return "down-arrow";
    case 126:
      return "up-arrow";
  }
  return "key-" + std::to_string(keyCode);
}

namespace {
bool isProtectedKey(uint16_t keyCode) {
  return keyCode == 53 || (keyCode >= 123 && keyCode <= 126);
}
}  // namespace

void RecordingStopShortcutMonitor::start(std::optional<double> startedAt) {
  if (eventTap_ || fallbackGlobalMonitor_ || fallbackLocalMonitor_) return;
  watching_ = true;
  const double now = startedAt.value_or(shortcutNow());
  lastFlags_ = heldModifiers(platform::eventSourceFlagsState());
  armed_ = false;
  startGestureReleased_ = (lastFlags_ & watchedSet()) == 0;
  armAt_ = now + kArmDelaySeconds;
  lastArmLogAt_ = kDistantPast;
  lastArmLogReason_.clear();
  auto active = state().activeCustomShortcut;
  writeStateEvent(logState, "recording_stop_shortcut_arm_waiting", DiagnosticLevel::info,
                  {{"initialFlags", std::to_string(lastFlags_)},
                   {"startGestureReleased", startGestureReleased_},
                   {"armDelayMs", int64_t{750}},
                   {"activeShortcut", active ? active->displayText() : "none"}});
  auto callback = [this](uint32_t type, platform::KeyboardEvent& event) {
    return recordingStopTapCallback(type, event);
  };
  HeadTap made = startHeadTap(platform::EventTapLocation::hid, kEventMask, callback);
  if (!made.tap) {
    debugLog("recording stop shortcut HID event tap failed; falling back to session tap");
    made = startHeadTap(platform::EventTapLocation::session, kEventMask, callback);
  }
  if (!made.tap) {
    startFallbackMonitors();
    return;
  }
  eventTap_ = std::move(made.tap);
  const std::string location = tapLocationLabel(eventTap_->location());
  debugLog("recording stop shortcut event tap started location=" + location);
  writeStateEvent(logState, "recording_stop_shortcut_monitor_started", DiagnosticLevel::info,
                  {{"method", "event-tap-" + location}});
}

void RecordingStopShortcutMonitor::startFallbackMonitors() {
  debugLog("recording stop shortcut event tap failed; falling back to NSEvent monitors");
  writeStateEvent(logState, "recording_stop_shortcut_monitor_fallback", DiagnosticLevel::warning);
  std::weak_ptr<RecordingStopShortcutMonitor> weak = weak_from_this();
  fallbackGlobalMonitor_ =
      platform::EventMonitor::addGlobal(kEventMask, [weak](const platform::AppKitEvent& event) {
        // forwardEventToMainQueue: the answer is lost, nothing is swallowed in other applications.
        platform::DispatchQueue::main().async([weak, event] {
          if (auto self = weak.lock()) self->handleRecordingStopMonitorEvent(event);
        });
      });
  fallbackLocalMonitor_ = platform::EventMonitor::addLocal(
      kEventMask, [weak](const platform::AppKitEvent& event) -> std::optional<platform::AppKitEvent> {
        auto self = weak.lock();
        if (self && self->handleRecordingStopMonitorEvent(event)) return std::nullopt;
        return event;
      });
}

void RecordingStopShortcutMonitor::stop() {
  // However the turn was stopped (its shortcut's tap after a delay, the menu, Escape, silence), keys held
  // now were pressed while it recorded: their release starts nothing.
  if (std::exchange(watching_, false)) noteRecordingEnded();
  stopHeadTap(eventTap_);
  fallbackGlobalMonitor_.reset();
  fallbackLocalMonitor_.reset();
  lastFlags_ = 0;
  armed_ = startGestureReleased_ = false;
  armAt_ = lastArmLogAt_ = kDistantPast;
  lastArmLogReason_.clear();
}

void RecordingStopShortcutMonitor::logProtectedKey(bool fromMonitor, const std::string& phase,
                                                   uint16_t keyCode, const platform::KeyboardEvent* tapEvent,
                                                   const platform::AppKitEvent* monitorEvent) {
  DiagnosticValues values;
  if (fromMonitor) {
    for (auto& [key, value] : nsEventDiagnosticValues(*monitorEvent, "recording-stop-monitor"))
      values[key] = value;
  } else {
    for (auto& [key, value] :
         cgEventDiagnosticValues(eventtype::keyDown, *tapEvent, "recording-stop-event-tap")) {
      values[key] = value;
    }
    values["keyCode"] = std::to_string(keyCode);
  }
  values["phase"] = phase;
  values["protectedKey"] = protectedKeyName(keyCode);
  recordDiagnosticEvent("recording_protected_key_event", DiagnosticLevel::info, std::nullopt, values);
}

platform::TapVerdict RecordingStopShortcutMonitor::recordingStopTapCallback(uint32_t type,
                                                                            platform::KeyboardEvent& event) {
  HandledInputEvent handled(event.timestamp);
  noteInput(type, event);
  if (isTapDisabledEvent(type)) {
    if (eventTap_) {
      eventTap_->setEnabled(true);
      debugLog("recording stop shortcut event tap re-enabled");
    }
    return platform::TapVerdict::pass;
  }
  if (type == eventtype::flagsChanged) {
    const uint64_t flags = heldModifiers(event.flags);
    const uint64_t previous = lastFlags_;
    lastFlags_ = flags;
    const uint64_t newPress = flags & watchedSet() & ~previous;
    const std::string source = "event-tap-modifier";
    if (armRecordingStopShortcut(flags, source, newPress != 0) && canStopFromShortcut() && newPress != 0) {
      requestStopFromShortcut(source + "-modifier");
    }
    return platform::TapVerdict::pass;
  }
  if (type != eventtype::keyDown ||
      event.integerValueField(platform::EventField::keyboardEventAutorepeat) != 0) {
    return platform::TapVerdict::pass;
  }
  const auto keyCode =
      static_cast<uint16_t>(event.integerValueField(platform::EventField::keyboardEventKeycode));
  const bool protectedKey = isProtectedKey(keyCode);
  if (protectedKey) logProtectedKey(false, "seen", keyCode, &event, nullptr);
  if (escapeMonitor_ && escapeMonitor_->handleEscapeTapEvent(type, event, "recording-stop-event-tap")) {
    return platform::TapVerdict::swallow;
  }
  const bool consumed = handleRecordingStopKeyCombo(keyCode, heldModifiers(event.flags), "event-tap-key");
  if (protectedKey) logProtectedKey(false, consumed ? "consumed" : "passed", keyCode, &event, nullptr);
  return consumed ? platform::TapVerdict::swallow : platform::TapVerdict::pass;
}

bool RecordingStopShortcutMonitor::handleRecordingStopMonitorEvent(const platform::AppKitEvent& event) {
  HandledInputEvent handled(event.timestamp);
  if (event.type == eventtype::flagsChanged) {
    const uint64_t flags = heldModifiers(event.modifierFlags);
    const uint64_t previous = lastFlags_;
    lastFlags_ = flags;
    const uint64_t newPress = flags & watchedSet() & ~previous;
    const std::string source = "monitor-modifier";
    if (armRecordingStopShortcut(flags, source, newPress != 0) && canStopFromShortcut() && newPress != 0) {
      requestStopFromShortcut(source + "-modifier");
    }
    return false;
  }
  if (event.type != eventtype::keyDown || event.isARepeat) return false;
  const bool protectedKey = isProtectedKey(event.keyCode);
  if (protectedKey) logProtectedKey(true, "seen", event.keyCode, nullptr, &event);
  if (escapeMonitor_ && escapeMonitor_->handleEscapeMonitorEvent(event, "recording-stop-monitor"))
    return true;
  const bool consumed =
      handleRecordingStopKeyCombo(event.keyCode, heldModifiers(event.modifierFlags), "monitor-key");
  if (protectedKey) logProtectedKey(true, consumed ? "consumed" : "passed", event.keyCode, nullptr, &event);
  return consumed;
}

bool RecordingStopShortcutMonitor::handleRecordingStopKeyCombo(uint16_t keyCode, uint64_t flags,
                                                               const std::string& source) {
  auto active = state().activeCustomShortcut;
  if (!active || active->kind != S::Kind::keyCombo || active->keyCode != keyCode) return false;
  if (armRecordingStopShortcut(flags, source, true) && canStopFromShortcut()) {
    requestStopFromShortcut(source + "-combo-key");
    return true;
  }
  return false;
}

bool RecordingStopShortcutMonitor::armRecordingStopShortcut(uint64_t flags, const std::string& source,
                                                            bool isPress) {
  if (armed_) return true;
  const uint64_t watched = watchedSet();
  if ((flags & watched) == 0) startGestureReleased_ = true;
  const double now = shortcutNow();
  if (startGestureReleased_ && now >= armAt_) {
    armed_ = true;
    writeStateEvent(logState, "recording_stop_shortcut_armed", DiagnosticLevel::info,
                    {{"source", source},
                     {"flags", std::to_string(flags)},
                     {"watched", std::to_string(watched)},
                     {"candidate", isPress}});
    return true;
  }
  const std::string reason = startGestureReleased_ ? "waiting-arm-delay" : "waiting-start-gesture-release";
  if (!isPress && reason == lastArmLogReason_ && now - lastArmLogAt_ <= 0.5) return false;
  lastArmLogAt_ = now;
  lastArmLogReason_ = reason;
  const int64_t remainingMs = now < armAt_ ? static_cast<int64_t>(std::trunc((armAt_ - now) * 1000)) : 0;
  writeStateEvent(logState, "recording_stop_shortcut_not_armed", DiagnosticLevel::info,
                  {{"reason", reason},
                   {"source", source},
                   {"flags", std::to_string(flags)},
                   {"watched", std::to_string(watched)},
                   {"candidate", isPress},
                   {"startGestureReleased", startGestureReleased_},
                   {"remainingMs", remainingMs}});
  return false;
}

bool RecordingStopShortcutMonitor::canStopFromShortcut() {
  RecordingTurnState turn = state();
  if (turn.isProcessing) return false;
  if (!turn.isStartingRecording && !turn.isRecording) return false;
  return shortcutNow() - turn.activeCustomShortcutActivatedAt > 0.3;
}

void RecordingStopShortcutMonitor::requestStopFromShortcut(const std::string& source) {
  RecordingTurnState turn = state();
  if (!turn.isStartingRecording && !turn.isRecording) return;
  debugLog("recording stop shortcut requested source=" + source);
  writeStateEvent(
      logState, "recording_stop_shortcut_requested", DiagnosticLevel::info,
      {{"source", source},
       {"activeAction",
        turn.activeCustomShortcutAction ? std::string(turn.activeCustomShortcutAction->rawValue()) : "none"},
       {"activeShortcut", turn.activeCustomShortcut ? turn.activeCustomShortcut->displayText() : "none"}});
  suppressShortcutReentry(source);
  if (stopRecording) stopRecording();
}

void RecordingStopShortcutMonitor::suppressShortcutReentry(const std::string& source) {
  const double now = shortcutNow();
  const double until = now + kReentrySuppressionSeconds;
  std::vector<uint64_t> families;
  auto insertReentryFamily = [&families](uint64_t candidate) {
    const uint64_t family = heldModifiers(candidate);
    if (family == 0) return;
    for (uint64_t existing : families) {
      if (existing == family) return;
    }
    families.push_back(family);
  };
  if (auto active = state().activeCustomShortcut) insertReentryFamily(active->modifiersRaw);
  insertReentryFamily(lastFlags_);
  const uint64_t watched = watchedSet();
  for (uint64_t single : {S::kCommand, S::kControl, S::kOption, S::kShift, S::kFunction}) {
    if (watched & single) insertReentryFamily(single);
  }
  // Only the keys held at the stop have a release to come; expecting one of a key not held would swallow the
  // user's next tap of it.
  expectStopGestureRelease(lastFlags_);
  std::string joined;
  for (uint64_t family : families) {
    setCustomActionModifierSuppression(family, until);
    setStyleKeyModifierSuppression(family, until);
    joined += (joined.empty() ? "" : ",") + std::to_string(family);
  }
  writeStateEvent(logState, "shortcut_reentry_suppressed_after_stop", DiagnosticLevel::info,
                  {{"source", source},
                   {"families", joined},
                   {"durationMs", static_cast<int64_t>(std::trunc((until - now) * 1000))}});
}

}  // namespace tavik
