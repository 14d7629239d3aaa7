// The Escape cancel monitors of a running turn: a raw HID monitor of the physical key (it only observes) and
// an active session-level tap that reports and swallows an Escape press; when that tap cannot be made, a
// global and a local event monitor take its place. A turn's start comes late under load (the press that
// starts it handled half a second after it was made): an Escape made meanwhile passed before any of these
// was armed, so `start` first reads the Escape presses the shortcut detectors' input journal heard since the
// press that started the turn. Every path reports to `escapeCancelRequested` with its source name and the
// press's host time; the receiver (the one check, `ShortcutRouting::escapeCancelRequested`) counts each press
// once by that time, so the several reports of one press give one cancel.
//
// `EscapeCancelMonitor` holds the application delegate's part (tap, fallback monitors, the two handlers that
// the recording stop-shortcut monitor uses too); `RawEscapeCancelMonitor` the HID part. Main thread only;
// tap reports reach the receiver asynchronously on the main queue, HID and monitor reports at once. Made
// through `make`. A refused tap falls back to the monitors; a HID manager that does not open is reported and
// the other path still works.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/any_value.h"
#include "core/diagnostics.h"
#include "platform/keyboard.h"

namespace tavik {

// The delegate's state-event writer (level and fields); absent, events go straight to the diagnostics
// journal.
using StateEventWriter =
    std::function<void(const std::string& event, DiagnosticLevel level, const DiagnosticValues&)>;
void writeStateEvent(const StateEventWriter& writer, const std::string& event, DiagnosticLevel level,
                     const DiagnosticValues& values = {});

class RawEscapeCancelMonitor : public std::enable_shared_from_this<RawEscapeCancelMonitor> {
 public:
  static constexpr uint32_t kEscapeUsage = 41;

  static std::shared_ptr<RawEscapeCancelMonitor> make();
  ~RawEscapeCancelMonitor();

  std::function<void(uint64_t pressedAt)> onEscapeDown;  // the press's host time

  void start();
  void stop();
  void handleInputValue(int32_t result, const platform::HIDValue& value);
  bool isRunning() const { return manager_ != nullptr; }

 private:
  RawEscapeCancelMonitor() = default;
  std::unique_ptr<platform::HIDManager> manager_;
};

class EscapeCancelMonitor : public std::enable_shared_from_this<EscapeCancelMonitor> {
 public:
  static constexpr uint16_t kEscapeKeyCode = 53;

  static std::shared_ptr<EscapeCancelMonitor> make(std::shared_ptr<RawEscapeCancelMonitor> rawMonitor);

  // An Escape press (its host time in nanoseconds) heard by `source`.
  std::function<void(const std::string& source, uint64_t pressedAt)> escapeCancelRequested;
  StateEventWriter logState;

  // `AppDelegate.startEscapeCancelMonitor` / `stopEscapeCancelMonitor`. `since`: the host time of the press
  // that started the turn; the journal's Escape presses from then on are reported ("input-journal") on the
  // main queue before the monitors report any live one.
  void start(uint64_t since);
  void stop();
  // True for an Escape press (not a repeat), which has then been reported; the caller swallows it.
  bool handleEscapeTapEvent(uint32_t type, const platform::KeyboardEvent& event, const std::string& source);
  bool handleEscapeMonitorEvent(const platform::AppKitEvent& event, const std::string& source);

  bool hasEventTap() const { return escapeCancelEventTap_ != nullptr; }
  bool hasFallbackMonitors() const { return escapeCancelFallbackGlobalMonitor_ != nullptr; }
  RawEscapeCancelMonitor& rawMonitor() { return *rawEscapeCancelMonitor_; }

 private:
  explicit EscapeCancelMonitor(std::shared_ptr<RawEscapeCancelMonitor> rawMonitor)
      : rawEscapeCancelMonitor_(std::move(rawMonitor)) {}
  void startFallbackMonitors();

  std::shared_ptr<RawEscapeCancelMonitor> rawEscapeCancelMonitor_;
  std::unique_ptr<platform::EventTap> escapeCancelEventTap_;
  std::unique_ptr<platform::EventMonitor> escapeCancelFallbackGlobalMonitor_;
  std::unique_ptr<platform::EventMonitor> escapeCancelFallbackLocalMonitor_;
};

}  // namespace tavik
