#include "shortcuts/escape_cancel_monitor.h"

#include "core/event_diagnostics.h"
#include "core/log.h"
#include "platform/audio.h"
#include "platform/dispatch.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

namespace eventtype = platform::eventtype;

void writeStateEvent(const StateEventWriter& writer, const std::string& event, DiagnosticLevel level,
                     const DiagnosticValues& values) {
  if (writer) {
    writer(event, level, values);
  } else {
    recordDiagnosticEvent(event, level, std::nullopt, values);
  }
}

std::shared_ptr<RawEscapeCancelMonitor> RawEscapeCancelMonitor::make() {
  return std::shared_ptr<RawEscapeCancelMonitor>(new RawEscapeCancelMonitor());
}

RawEscapeCancelMonitor::~RawEscapeCancelMonitor() {
  stop();
}

void RawEscapeCancelMonitor::start() {
  if (manager_) return;
  const int32_t access = platform::checkListenEventAccess();
  const bool granted = access == platform::kHIDAccessGranted;
  recordDiagnosticEvent("escape_cancel_raw_hid_access", DiagnosticLevel::info, std::nullopt,
                        {{"access", std::to_string(access)}, {"granted", granted}});
  if (!granted) {
    const bool requested = platform::requestListenEventAccess();
    recordDiagnosticEvent("escape_cancel_raw_hid_access_requested",
                          requested ? DiagnosticLevel::info : DiagnosticLevel::warning, std::nullopt,
                          {{"access", std::to_string(access)}, {"requested", requested}});
  }
  auto manager = platform::HIDManager::create();
  manager->setDeviceMatchingMultiple({{platform::kHIDPageGenericDesktop, platform::kHIDUsageKeyboard},
                                      {platform::kHIDPageGenericDesktop, platform::kHIDUsageKeypad}});
  std::weak_ptr<RawEscapeCancelMonitor> weak = weak_from_this();
  manager->registerInputValueCallback([weak](int32_t result, const platform::HIDValue& value) {
    if (auto self = weak.lock()) self->handleInputValue(result, value);
  });
  manager->scheduleWithMainRunLoop();
  const int32_t status = manager->open();
  if (status != platform::kIOReturnSuccess) {
    manager->unscheduleFromMainRunLoop();
    recordDiagnosticEvent("escape_cancel_raw_hid_failed", DiagnosticLevel::warning, std::nullopt,
                          {{"status", std::to_string(status)}});
    debugLog("escape cancel raw HID monitor failed status=" + std::to_string(status));
    return;
  }
  manager_ = std::move(manager);
  recordDiagnosticEvent("escape_cancel_raw_hid_started", DiagnosticLevel::info, std::nullopt,
                        {{"scope", "physical-escape-only"}});
  debugLog("escape cancel raw HID monitor started");
}

void RawEscapeCancelMonitor::stop() {
  if (!manager_) return;
  manager_->unscheduleFromMainRunLoop();
  manager_->close();
  manager_.reset();
  debugLog("escape cancel raw HID monitor stopped");
}

void RawEscapeCancelMonitor::handleInputValue(int32_t result, const platform::HIDValue& value) {
  if (result != platform::kIOReturnSuccess) return;
  if (value.usagePage != platform::kHIDPageKeyboardOrKeypad || value.usage != kEscapeUsage) return;
  const bool pressed = value.integerValue != 0;
  recordDiagnosticEvent("escape_cancel_raw_hid_key_event", DiagnosticLevel::info, std::nullopt,
                        {{"usagePage", "7"}, {"usage", "41"}, {"pressed", pressed}});
  if (!pressed) return;
  // The manager is scheduled on the main run loop, so this already runs on the main thread.
  const uint64_t pressedAt = value.timestamp ? value.timestamp : platform::currentHostTime();
  if (platform::isMainThread() || platform::DispatchQueue::main().isCurrent()) {
    if (onEscapeDown) onEscapeDown(pressedAt);
    return;
  }
  std::weak_ptr<RawEscapeCancelMonitor> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, pressedAt] {
    auto self = weak.lock();
    if (self && self->onEscapeDown) self->onEscapeDown(pressedAt);
  });
}

std::shared_ptr<EscapeCancelMonitor> EscapeCancelMonitor::make(
    std::shared_ptr<RawEscapeCancelMonitor> rawMonitor) {
  return std::shared_ptr<EscapeCancelMonitor>(new EscapeCancelMonitor(std::move(rawMonitor)));
}

void EscapeCancelMonitor::start(uint64_t since) {
  std::weak_ptr<EscapeCancelMonitor> weak = weak_from_this();
  // Queued before any live report can be: a press the journal heard comes first, as it came first.
  for (uint64_t pressedAt : escapePressesSince(since)) {
    recordDiagnosticEvent("escape_cancel_key_event", DiagnosticLevel::info, std::nullopt,
                          {{"path", "input-journal"}, {"timestamp", std::to_string(pressedAt)}});
    platform::DispatchQueue::main().async([weak, pressedAt] {
      auto self = weak.lock();
      if (self && self->escapeCancelRequested) self->escapeCancelRequested("input-journal", pressedAt);
    });
  }
  if (escapeCancelEventTap_ || escapeCancelFallbackGlobalMonitor_ || escapeCancelFallbackLocalMonitor_)
    return;
  rawEscapeCancelMonitor_->start();
  HeadTap made = startHeadTap(platform::EventTapLocation::session, platform::eventMaskBit(eventtype::keyDown),
                              [weak](uint32_t type, platform::KeyboardEvent& event) {
                                auto self = weak.lock();
                                if (!self) return platform::TapVerdict::pass;
                                if (isTapDisabledEvent(type)) {
                                  if (self->escapeCancelEventTap_) {
                                    self->escapeCancelEventTap_->setEnabled(true);
                                    debugLog("escape cancel event tap re-enabled");
                                  }
                                  return platform::TapVerdict::pass;
                                }
                                return self->handleEscapeTapEvent(type, event, "escape-event-tap")
                                           ? platform::TapVerdict::swallow
                                           : platform::TapVerdict::pass;
                              });
  if (!made.tap) {
    startFallbackMonitors();
    return;
  }
  escapeCancelEventTap_ = std::move(made.tap);
  debugLog("escape cancel event tap started location=session");
  writeStateEvent(logState, "escape_cancel_monitor_started", DiagnosticLevel::info,
                  {{"method", "event-tap-session"}, {"scope", "escape-key-only"}});
}

void EscapeCancelMonitor::startFallbackMonitors() {
  if (escapeCancelFallbackGlobalMonitor_ || escapeCancelFallbackLocalMonitor_) return;
  debugLog("escape cancel event tap failed; falling back to NSEvent monitors");
  writeStateEvent(logState, "escape_cancel_monitor_fallback", DiagnosticLevel::warning);
  std::weak_ptr<EscapeCancelMonitor> weak = weak_from_this();
  const uint64_t mask = platform::eventMaskBit(eventtype::keyDown);
  escapeCancelFallbackGlobalMonitor_ =
      platform::EventMonitor::addGlobal(mask, [weak](const platform::AppKitEvent& event) {
        if (auto self = weak.lock()) self->handleEscapeMonitorEvent(event, "global-monitor");
      });
  escapeCancelFallbackLocalMonitor_ = platform::EventMonitor::addLocal(
      mask, [weak](const platform::AppKitEvent& event) -> std::optional<platform::AppKitEvent> {
        auto self = weak.lock();
        if (self && self->handleEscapeMonitorEvent(event, "local-monitor")) return std::nullopt;
        return event;
      });
}

void EscapeCancelMonitor::stop() {
  rawEscapeCancelMonitor_->stop();
  stopHeadTap(escapeCancelEventTap_);
  escapeCancelFallbackGlobalMonitor_.reset();
  escapeCancelFallbackLocalMonitor_.reset();
}

bool EscapeCancelMonitor::handleEscapeTapEvent(uint32_t type, const platform::KeyboardEvent& event,
                                               const std::string& source) {
  if (type != eventtype::keyDown ||
      event.integerValueField(platform::EventField::keyboardEventAutorepeat) != 0 ||
      event.integerValueField(platform::EventField::keyboardEventKeycode) != kEscapeKeyCode) {
    return false;
  }
  DiagnosticValues values;
  for (auto& [key, value] : cgEventDiagnosticValues(type, event, source)) values[key] = value;
  values["path"] = source;
  recordDiagnosticEvent("escape_cancel_key_event", DiagnosticLevel::info, std::nullopt, values);
  std::weak_ptr<EscapeCancelMonitor> weak = weak_from_this();
  const uint64_t pressedAt = event.timestamp ? event.timestamp : platform::currentHostTime();
  platform::DispatchQueue::main().async([weak, source, pressedAt] {
    auto self = weak.lock();
    if (self && self->escapeCancelRequested) self->escapeCancelRequested(source, pressedAt);
  });
  return true;
}

bool EscapeCancelMonitor::handleEscapeMonitorEvent(const platform::AppKitEvent& event,
                                                   const std::string& source) {
  if (event.type != eventtype::keyDown || event.isARepeat || event.keyCode != kEscapeKeyCode) return false;
  DiagnosticValues values;
  for (auto& [key, value] : nsEventDiagnosticValues(event, source, source)) values[key] = value;
  recordDiagnosticEvent("escape_cancel_key_event", DiagnosticLevel::info, std::nullopt, values);
  if (escapeCancelRequested)
    escapeCancelRequested(source, event.timestamp ? event.timestamp : platform::currentHostTime());
  return true;
}

}  // namespace tavik
