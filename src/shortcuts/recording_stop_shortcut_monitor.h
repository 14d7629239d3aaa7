// The recording stop-shortcut monitor: while a turn is starting or recording, pressing the shortcut that
// started it again stops the turn from any application. It watches modifier changes and key-downs with an
// active tap (HID level, else session level; failing both, application event monitors) and arms only after
// 0.75 s and once every watched modifier of the start gesture has been seen released. A stop request blocks
// the stopping gesture's modifier families in the other detectors for 0.75 s. Escape goes to the Escape
// monitor's handlers; Escape and the arrow keys are logged as protected keys. The turn's capture ends with
// `stop` (the turn stopped, was cancelled or failed, whoever asked): a gesture going on then was begun
// during the turn, and nothing completed in it starts a turn (`noteRecordingEnded`).
//
// This is the application delegate's part: the turn's state comes from `turnState`, the stop goes to
// `stopRecording` (force false), state events to `logState`. Main thread only; the global fallback monitor
// hands its events to the main queue. Made through `make`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/keyboard.h"
#include "shortcuts/dictation_shortcut.h"
#include "shortcuts/escape_cancel_monitor.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {

// What the monitor reads of the delegate's turn and routing state.
struct RecordingTurnState {
  bool isStartingRecording = false;
  bool isRecording = false;
  bool isProcessing = false;
  std::optional<TavikDictationShortcut> activeCustomShortcut;
  std::optional<TavikShortcutAction> activeCustomShortcutAction;
  double activeCustomShortcutActivatedAt;  // the distant past when no shortcut started the turn
  RecordingTurnState();
};

class RecordingStopShortcutMonitor : public std::enable_shared_from_this<RecordingStopShortcutMonitor> {
 public:
  static constexpr uint64_t kEventMask = 0x1400;
  static constexpr double kArmDelaySeconds = 0.75;
  static constexpr double kReentrySuppressionSeconds = 0.75;

  static std::shared_ptr<RecordingStopShortcutMonitor> make(
      std::shared_ptr<EscapeCancelMonitor> escapeMonitor);

  std::function<RecordingTurnState()> turnState;
  std::function<void()> stopRecording;
  StateEventWriter logState;

  // `startedAt`: the time of the press that started the turn (`inputEventTime`), from which the arm delay
  // runs; absent: now.
  void start(std::optional<double> startedAt = std::nullopt);
  void stop();
  platform::TapVerdict recordingStopTapCallback(uint32_t type, platform::KeyboardEvent& event);
  bool handleRecordingStopMonitorEvent(const platform::AppKitEvent& event);
  bool armRecordingStopShortcut(uint64_t flags, const std::string& source, bool isPress);
  bool canStopFromShortcut();
  bool handleRecordingStopKeyCombo(uint16_t keyCode, uint64_t flags, const std::string& source);
  void requestStopFromShortcut(const std::string& source);
  void suppressShortcutReentry(const std::string& source);

  static std::string protectedKeyName(uint16_t keyCode);
  bool armed() const { return armed_; }
  bool hasEventTap() const { return eventTap_ != nullptr; }
  bool hasFallbackMonitors() const { return fallbackGlobalMonitor_ != nullptr; }

 private:
  explicit RecordingStopShortcutMonitor(std::shared_ptr<EscapeCancelMonitor> escapeMonitor);
  RecordingTurnState state() const;
  uint64_t watchedSet() const;
  void startFallbackMonitors();
  void logProtectedKey(bool fromMonitor, const std::string& phase, uint16_t keyCode,
                       const platform::KeyboardEvent* tapEvent, const platform::AppKitEvent* monitorEvent);

  std::shared_ptr<EscapeCancelMonitor> escapeMonitor_;
  std::unique_ptr<platform::EventTap> eventTap_;
  std::unique_ptr<platform::EventMonitor> fallbackGlobalMonitor_;
  std::unique_ptr<platform::EventMonitor> fallbackLocalMonitor_;
  uint64_t lastFlags_ = 0;
  bool watching_ = false;  // between `start` and `stop`
  bool armed_ = false;
  bool startGestureReleased_ = false;
  double armAt_;
  double lastArmLogAt_;
  std::string lastArmLogReason_;
};

}  // namespace tavik
