#include "shortcuts/system_fn_shortcut_suppressor.h"

#include "core/diagnostics.h"
#include "core/event_diagnostics.h"
#include "core/log.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

namespace eventtype = platform::eventtype;

namespace {

constexpr uint64_t kFn = TavikDictationShortcut::kFunction;

bool isFnTapShortcut(const TavikDictationShortcut& shortcut) {
  return shortcut.kind != TavikDictationShortcut::Kind::keyCombo && (shortcut.modifiersRaw & kFn);
}

DiagnosticValues withEvent(uint32_t type, const platform::KeyboardEvent& event, const std::string& source) {
  DiagnosticValues values;
  for (auto& [key, value] : cgEventDiagnosticValues(type, event, source)) values[key] = value;
  return values;
}

}  // namespace

bool containsFnTapShortcut(const std::map<TavikShortcutAction, TavikDictationShortcut>& shortcuts) {
  for (const auto& [action, shortcut] : shortcuts) {
    if (isFnTapShortcut(shortcut)) return true;
  }
  return false;
}

SystemFnShortcutSuppressor::ModifierShortcutState::ModifierShortcutState() : lastTapAt(kDistantPast) {}

std::shared_ptr<SystemFnShortcutSuppressor> SystemFnShortcutSuppressor::make() {
  return std::shared_ptr<SystemFnShortcutSuppressor>(new SystemFnShortcutSuppressor());
}

SystemFnShortcutSuppressor::~SystemFnShortcutSuppressor() {
  stop();
}

void SystemFnShortcutSuppressor::configure(
    std::map<TavikShortcutAction, TavikDictationShortcut> activeShortcuts) {
  shortcuts = std::move(activeShortcuts);
  resetModifierStates();
  if (containsFnTapShortcut(shortcuts)) {
    start();
  } else {
    stop();
  }
}

bool SystemFnShortcutSuppressor::installTap(platform::EventTapLocation location, const std::string& label) {
  auto context = std::make_shared<EventTapContext>();
  context->suppressor = weak_from_this();
  context->locationLabel = label;
  // The context is kept alive by eventTapContexts_ for as long as the tap exists.
  EventTapContext* raw = context.get();
  std::weak_ptr<SystemFnShortcutSuppressor> weak = weak_from_this();
  HeadTap made =
      startHeadTap(location, kEventMask, [weak, raw](uint32_t type, platform::KeyboardEvent& event) {
        auto self = weak.lock();
        return self ? self->eventTapCallback(raw, type, event) : platform::TapVerdict::pass;
      });
  if (made.sourceFailed) {
    debugLog("system Fn suppressor run loop source failed location=" + label);
    return false;
  }
  if (!made.tap) {
    debugLog("system Fn suppressor event tap failed location=" + label);
    return false;
  }
  eventTapContexts_.push_back(std::move(context));
  eventTaps_.push_back(std::move(made.tap));
  return true;
}

void SystemFnShortcutSuppressor::start() {
  if (!eventTaps_.empty()) return;
  resetModifierStates();
  if (!installTap(platform::EventTapLocation::hid, "hid-head") &&
      !installTap(platform::EventTapLocation::session, "session-head")) {
    debugLog("system Fn suppressor event tap failed");
    recordDiagnosticEvent("system_fn_suppressor_failed", DiagnosticLevel::warning);
    return;
  }
  std::string labels;
  for (const auto& context : eventTapContexts_)
    labels += (labels.empty() ? "" : "+") + context->locationLabel;
  debugLog("system Fn suppressor event taps started location=" + labels);
  recordDiagnosticEvent("system_fn_suppressor_started", DiagnosticLevel::info, std::nullopt,
                        {{"location", labels}, {"scope", "fn-flags-only"}});
}

void SystemFnShortcutSuppressor::stop() {
  for (auto& tap : eventTaps_) stopHeadTap(tap);
  eventTaps_.clear();
  eventTapContexts_.clear();
  resetModifierStates();
}

void SystemFnShortcutSuppressor::resetModifierStates() {
  for (auto& [action, state] : modifierStates_) {
    if (state.resetWorkItem) state.resetWorkItem->cancel();
  }
  modifierStates_.clear();
}

platform::TapVerdict SystemFnShortcutSuppressor::eventTapCallback(EventTapContext* context, uint32_t type,
                                                                  platform::KeyboardEvent& event) {
  HandledInputEvent handled(event.timestamp);
  // Typing and clicking, by far the most of what passes here, are noted (a compare between gestures) and
  // passed: only a flags change or a system-defined event can be Fn's.
  if (type != eventtype::flagsChanged && type != eventtype::systemDefined && !isTapDisabledEvent(type)) {
    noteInput(type, event);
    return platform::TapVerdict::pass;
  }
  return handleFnTapEvent(context, type, event);
}

platform::TapVerdict SystemFnShortcutSuppressor::handleFnTapEvent(EventTapContext* context, uint32_t type,
                                                                  platform::KeyboardEvent& event) {
  // Noted before this tap swallows anything (or, disabled, missed anything): the detectors behind it must
  // still learn of every input.
  noteInput(type, event);
  if (!context || context->suppressor.expired()) return platform::TapVerdict::pass;
  if (isTapDisabledEvent(type)) {
    for (auto& tap : eventTaps_) tap->setEnabled(true);
    debugLog("system Fn suppressor event taps re-enabled source=" + context->locationLabel);
    return platform::TapVerdict::pass;
  }
  return handleFnEvent(*context, type, event, ShortcutInput::of(type, event));
}

platform::TapVerdict SystemFnShortcutSuppressor::handleFnEvent(EventTapContext& context, uint32_t type,
                                                               platform::KeyboardEvent& event,
                                                               const ShortcutInput& input) {
  const std::string& label = context.locationLabel;
  if (input.kind == ShortcutInput::Kind::modifier) {
    const uint64_t current = heldModifiers(event.flags);
    // What was held before is read from the event where its key says it (the key's bit is all that changed):
    // the tap's own record misses the changes another tap swallowed, and would take a Control press after
    // Control and Fn were released unseen for a change out of Fn.
    const uint64_t key = modifierKeyBit(event.keyCode);
    const uint64_t previous = key ? current ^ key : context.lastFlags;
    context.lastFlags = current;
    if (!isRecordingShortcut()) {
      for (const auto& [action, shortcut] : shortcuts) {
        if (action == TavikShortcutAction::style || !isFnTapShortcut(shortcut)) continue;
        handleFnFlags(action, shortcut, input);
      }
    }
    if (!(previous & kFn) && !(current & kFn)) return platform::TapVerdict::pass;
    const bool suppressed = containsFnTapShortcut(shortcuts);
    DiagnosticValues values = withEvent(type, event, label);
    values["previousFlags"] = std::to_string(previous);
    values["modifierFlags"] = std::to_string(current);
    values["suppressed"] = suppressed;
    recordDiagnosticEvent(suppressed ? "fn_owner_event_suppressed" : "fn_owner_event_seen",
                          suppressed ? DiagnosticLevel::info : DiagnosticLevel::warning, std::nullopt,
                          values);
    if (!suppressed) return platform::TapVerdict::pass;
    debugLog("system Fn shortcut event intercepted source=" + label + " flags=" + std::to_string(current) +
             " previous=" + std::to_string(previous));
    recordDiagnosticEvent("system_fn_shortcut_suppressed", DiagnosticLevel::info, std::nullopt,
                          {{"flags", std::to_string(current)},
                           {"previous", std::to_string(previous)},
                           {"source", label},
                           {"type", "flagsChanged"}});
    return platform::TapVerdict::swallow;
  }
  // Only Fn's own system-defined events are swallowed: a media, volume or brightness key pressed with Fn
  // held (Fn+F1 on a keyboard whose F-keys are standard keys) is the user's input, and reaches the system.
  if (type == eventtype::systemDefined && !isSystemDefinedInput(event.subtype)) {
    const uint64_t flags = heldModifiers(event.flags);
    if (!containsFnTapShortcut(shortcuts) || !(flags & kFn)) return platform::TapVerdict::pass;
    DiagnosticValues values = withEvent(type, event, label);
    values["modifierFlags"] = std::to_string(flags);
    values["suppressed"] = true;
    recordDiagnosticEvent("fn_owner_event_suppressed", DiagnosticLevel::info, std::nullopt, values);
    debugLog("system Fn system-defined event intercepted source=" + label +
             " flags=" + std::to_string(flags));
    return platform::TapVerdict::swallow;
  }
  return platform::TapVerdict::pass;
}

void SystemFnShortcutSuppressor::handleFnFlags(TavikShortcutAction action,
                                               const TavikDictationShortcut& shortcut,
                                               const ShortcutInput& input) {
  const uint64_t required = heldModifiers(shortcut.modifiersRaw);
  if (!(required & kFn)) return;
  ModifierPress& press = modifierStates_[action].press;
  if (press.feed(input, required) != ModifierPress::Step::ended || !press.tapped()) return;
  if (press.belongsToStop(required)) {
    const std::string name(action.rawValue());
    debugLog("system Fn shortcut tap ignored stop release action=" + name);
    recordDiagnosticEvent("system_fn_shortcut_ignored_stop_release", DiagnosticLevel::info, std::nullopt,
                          {{"action", name}});
    return;
  }
  registerFnTap(action, shortcut, press.pressed());
}

void SystemFnShortcutSuppressor::registerFnTap(TavikShortcutAction action,
                                               const TavikDictationShortcut& shortcut, ShortcutPress press) {
  const double now = shortcutNow();
  ModifierShortcutState& state = modifierStates_[action];
  if (state.resetWorkItem) state.resetWorkItem->cancel();
  state.resetWorkItem.reset();
  state.tapCount = now - state.lastTapAt <= modifierTapWindow_ ? state.tapCount + 1 : 1;
  state.lastTapAt = now;
  const int64_t required = shortcut.tapCount && *shortcut.tapCount >= 1 ? *shortcut.tapCount : 1;
  std::weak_ptr<SystemFnShortcutSuppressor> weak = weak_from_this();
  if (state.tapCount >= required) {
    const bool report = state.tapCount == required;
    state.tapCount = 0;
    state.lastTapAt = kDistantPast;
    if (report) {
      platform::DispatchQueue::main().async([weak, action, press] {
        auto self = weak.lock();
        if (self && self->onShortcut) self->onShortcut(action, press);
      });
    }
    return;
  }
  state.resetWorkItem = platform::WorkItem::make([weak, action, now] {
    auto self = weak.lock();
    if (!self) return;
    auto found = self->modifierStates_.find(action);
    if (found == self->modifierStates_.end() || found->second.lastTapAt != now) return;
    found->second.tapCount = 0;
    found->second.lastTapAt = kDistantPast;
    found->second.resetWorkItem.reset();
  });
  platform::DispatchQueue::main().asyncAfter(modifierTapWindow_, state.resetWorkItem);
}

}  // namespace tavik
