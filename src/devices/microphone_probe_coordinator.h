// Probe windows and the better-microphone suggestion: when the system may probe the other microphones during
// a recording, how what they heard compares with the current microphone in the same 2 s, and the one card per
// recording that suggests a clearly better device; plus the per-recording record of audio activity (speech
// and weak energy) that the turn's metrics and the silence auto-stop read.
//
// The application delegate owns one coordinator and calls its entry points at fixed moments of a turn:
// `handleAudioInputActivity` for every activity report of the speech engine, `advanceMicrophoneProbeWindow`
// at every speech start, `handleRawRMS` for every buffer's RMS, `cancelMicrophoneProbe` at the turn start
// ("new-recording"), a cancel ("cancel"), the stop ("stop-recording") and the Quick Ask close
// ("quick-ask-panel-close"), `resetRecordingFlags` before three of those, and `clearActivity` whenever it
// starts or stops the silence timer. What the coordinator needs of the delegate comes in as callbacks
// (`MicrophoneProbeCollaborators`).
//
// A window opens on the first recording after launch, when the device list changes, after 300 s, after 15
// speech starts, or on 2.5 s of quiet input; it gives one probe to each of the next two recordings, 0.9 s
// after their speech start. A candidate wins a probe when it is active often enough and its 75th-percentile
// loudness is at least 1.5 times the current microphone's (softer when the current microphone is weak); two
// wins of the same device in a row show the card, once per recording, unless the device was declined within
// the hour
// ("tavik.microphone.suggestion.dismissedUntilByUID"). Only a click stores anything: accepting makes the
// device the manual choice from the next recording on, declining silences it for an hour.
//
// Thread: main thread only; the 0.9 s schedule and the probe completion run on the main queue and hold the
// coordinator weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/any_value.h"
#include "core/diagnostics.h"
#include "core/turn_metrics.h"
#include "devices/microphone_probe.h"
#include "learning/confirm_card.h"

namespace tavik {

// The stored cooldowns of declined suggestions (device uid → seconds since 1970).
class TavikMicrophoneSuggestionStore {
 public:
  static constexpr const char* kKey = "tavik.microphone.suggestion.dismissedUntilByUID";
  static constexpr double kCooldownSeconds = 3600;
  static void dismiss(const std::string& uid);
  // The end of the device's cooldown, when one is stored.
  static std::optional<double> dismissedUntil(const std::string& uid);
};

struct MicrophoneProbeCollaborators {
  std::function<bool()> isStartingRecording;
  std::function<bool()> isRecording;
  std::function<bool()> isProcessing;
  std::function<std::string()> sessionID;
  std::function<std::optional<double>()> speechStartedAt;  // monotonic seconds (platform::Clock::monotonic)
  std::function<TurnMetrics*()> currentMetrics;            // null outside a turn
  // `AppDelegate.logState`: the event with the turn and the delegate's state snapshot.
  std::function<void(const std::string&, DiagnosticLevel, const DiagnosticValues&)> logState;
  std::function<std::string()> activeMicrophoneUID;
  std::function<std::string()> activeMicrophoneName;
  // The delegate's learning panel on the turn's target screen.
  std::function<void(TavikConfirmCard)> showConfirmCard;
  std::function<void(const std::string&, const std::string&)> showNotice;
  // `TavikDashboardWindowController.refresh`, creating the dashboard when needed.
  std::function<void()> refreshDashboard;
};

class MicrophoneProbeCoordinator : public std::enable_shared_from_this<MicrophoneProbeCoordinator> {
 public:
  static std::shared_ptr<MicrophoneProbeCoordinator> make(MicrophoneProbeCollaborators collaborators);
  const MicrophoneProbeCollaborators& collaborators() const { return collaborators_; }

  // --- Entry points ---
  void handleAudioInputActivity(bool active, double rms, double threshold);
  void handleRawRMS(float rms);
  void advanceMicrophoneProbeWindow(const std::string& sessionID);
  void cancelMicrophoneProbe(const std::string& reason);
  // The turn start, a cancel and the Quick Ask close: the quiet stretch and the per-recording flags.
  void resetRecordingFlags();
  // The silence timer started or stopped: the four activity fields back to their initial values.
  void clearActivity();

  // --- State (read by the turn orchestration and by tests) ---
  std::optional<double> lastAudioInputActivityAt;
  std::optional<double> lastAudioInputEnergyAt;
  bool lastAudioInputActivityActive = false;
  bool lastAudioInputEnergyActive = false;
  std::optional<double> microphoneSuggestionQuietSince;
  bool microphoneSuggestionShown = false;
  bool microphoneNoAudioNoticeShown = false;
  std::shared_ptr<TavikMicrophoneProbeSession> microphoneProbeSession;
  int microphoneProbeWindowRemaining = 0;
  int microphoneProbeTurnsSinceWindow = 999;
  std::optional<double> microphoneProbeLastWindowAt;
  std::string microphoneProbeLastDeviceSignature;
  std::string microphoneProbePendingCandidateUID;
  std::string microphoneProbePendingCandidateName;
  int microphoneProbePendingHits = 0;
  std::vector<float> microphoneProbeCurrentSamples;
  bool microphoneProbeCollectingCurrent = false;
  float microphoneProbeCurrentThreshold = 0.016f;

  // The winner among `results` against the current microphone's statistics, if any qualifies.
  static std::optional<TavikMicrophoneProbeResult> bestCandidate(
      const TavikMicrophoneRMSStats& current, const std::vector<TavikMicrophoneProbeResult>& results);

 private:
  explicit MicrophoneProbeCoordinator(MicrophoneProbeCollaborators collaborators);

  void handleQuietInputProbeTrigger(bool active, double rms, double threshold);
  void microphoneProbeWindowPolicy();
  void openMicrophoneProbeWindow(const std::string& reason, std::optional<std::string> signature);
  void runScheduledMicrophoneProbe(const std::string& sessionID);
  void startMicrophoneProbe(const std::string& reason);
  void evaluateMicrophoneProbeResults(const std::string& reason,
                                      const std::vector<TavikMicrophoneProbeResult>& results);
  void suggestBetterMicrophone(const TavikMicrophoneProbeResult& best);
  void logState(const std::string& event, DiagnosticLevel level, const DiagnosticValues& values);
  bool recordingRuns() const;
  std::string selectionMode() const;

  MicrophoneProbeCollaborators collaborators_;
};

}  // namespace tavik
