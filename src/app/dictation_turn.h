// `DictationTurn`: the capture half of a dictation turn, from the shortcut to the final transcript. It owns
// the toggle with its debounce and gates, the turn start (login, permissions, microphone preflight, media
// pause), the speech start on the speech queue, speech started with the silence watch, the stop with its
// delayed stop and the hop to the speech engine, the cancel, the HUD and processing watchdogs, the relay
// prewarm hand-off and the recording-time context collection. The final transcript leaves through
// `TurnCaptureServices::handleSpeechStopped` (the result half).
//
// The turn state lives in `AppDelegateState`; panels are reached through `TurnCaptureViews`, everything
// else through `TurnCaptureServices` (each hook optional: a missing one does nothing, or answers as stated).
// Every asynchronous step carries the session identifier it was made for and drops itself when the turn has
// changed; whenever a turn ends here (cancel, refused or failed start) `onTurnEnded` is called.
//
// Thread: main thread, except the speech-queue steps (which read only copies and the speech hooks) and the
// recording-context collections (which run on the recording-context queue and post back). Made through
// `make`; every deferred step holds the turn weakly and does nothing once it is gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate_state.h"
#include "app/turn_capture_views.h"
#include "app/turn_entries.h"
#include "app/turn_state_log.h"
#include "audio/asr_relay_protocol.h"
#include "base/json.h"
#include "context/recording_context_refresh.h"
#include "platform/applications.h"
#include "platform/dispatch.h"
#include "platform/error.h"

namespace tavik {

class SpeechEngine;

// An input device as the start's microphone check sees it.
struct TurnMicrophone {
  std::string uid;
  std::string name;
};

struct TurnCaptureServices {
  // --- Speech engine (called on the speech queue) ---
  // With the turn's account (`AppDelegateState::turnAccount`), whose session alone the capture opens with.
  std::function<platform::Expected<void>(const std::vector<std::string>& hotwords,
                                         const InputContext& context,
                                         const std::optional<TavikAccountSession>& account)>
      startSpeech;  // missing: the start fails
  std::function<void(const InputContext& context, std::optional<ASRInterpretPayload> payload,
                     double tailSeconds,
                     std::function<void(const std::string& text)> completion)>
      stopSpeech;  // missing: completes at once with ""
  std::function<void()> cancelCapture;
  std::function<std::string()> speechProvider;
  // Whether the recognition of the recording under way has failed so far (missing: it has not).
  std::function<bool()> recognitionFailedSoFar;
  std::shared_ptr<platform::DispatchQueue> speechQueue;            // a private serial queue when missing
  std::shared_ptr<platform::DispatchQueue> recordingContextQueue;  // likewise

  // --- Media playback ---
  // Pauses other applications' media and calls `done` once on the main thread (missing: at once).
  std::function<void(std::function<void()> done)> pauseMedia;
  std::function<void()> scheduleMediaResume;

  // --- Gates ---
  std::function<bool(const std::string& reason)> ensureLoggedIn;     // missing: true
  std::function<bool(const std::string& reason)> ensurePermissions;  // missing: true
  std::function<bool()> hasSignedInSession;                          // missing: true
  std::function<void(const std::string& reason)> showLoginRequired;

  // --- Microphones ---
  std::function<std::vector<TurnMicrophone>()> inputDevices;  // in ranking order
  std::function<bool()> isManualMicrophoneSelection;
  std::function<std::string()> manualMicrophoneUID;
  // Whether the automatic choice finds a usable device (it logs its own absence); missing: true.
  std::function<bool()> hasRecommendedMicrophone;
  std::function<void(const std::string& reason)> cancelMicrophoneProbe;
  std::function<void(const std::string& sessionID)> advanceMicrophoneProbeWindow;
  // The silence watch starts or stops: the probe's edge detection of audio activity starts afresh, so each
  // recording marks and logs its own first activity and weak energy.
  std::function<void()> resetAudioInputActivity;

  // --- Context ---
  std::function<std::optional<platform::RunningApplication>()> frontmostApplication;
  std::function<std::optional<platform::Screen>()> screenUnderMouse;
  // On the recording-context queue: the context of the application with that bundle identifier (recording
  // options), none when no such application runs; and the frontmost application's (none without one).
  std::function<std::optional<InputContext>(const std::string& bundle)> collectRecordingContext;
  std::function<std::optional<InputContext>()> collectFrontmostContext;
  std::function<std::optional<platform::Screen>()> focusedWindowScreen;

  // --- Stores and settings ---
  std::function<std::vector<std::string>(size_t limit)> recognitionTerms;
  // The dictionary's terms, most recently updated first, as the JSON array the interpret payload sends
  // (shared per content of the dictionary; missing or none: an empty list is sent).
  std::function<std::shared_ptr<const std::string>()> dictionaryTermsJSON;
  std::function<bool()> isPrimaryAccount;
  // Writes the stored translation target into the turn's metrics (missing: the store's target is written).
  std::function<void()> recordTranslationTargetValues;

  // --- Relay prewarm ---
  std::function<void(const std::string& reason, double delay)> schedulePrewarm;
  // Cancels the pending prewarm; whether one was pending.
  std::function<bool()> cancelPendingPrewarm;

  // --- Shortcuts, refiner, result ---
  // `since`: the host time of the press that started the turn (Escape presses from then on cancel it).
  std::function<void(uint64_t since)> startEscapeCancelMonitor;
  std::function<void()> stopEscapeCancelMonitor;
  std::function<void()> startRecordingStopShortcutMonitor, stopRecordingStopShortcutMonitor;
  std::function<void()> clearCustomShortcutRuntimeState;
  std::function<void()> advanceQuickAskStreamGeneration;
  std::function<void(const std::string& reason)> cancelQuickAskProcessing;
  // The stop hop's completion on the main thread.
  std::function<void(const std::string& sessionID, std::string transcript, RecordingMode mode)>
      handleSpeechStopped;
  // A turn ended on this side (cancel, refused or failed start).
  std::function<void()> onTurnEnded;
  // The quit's bound ran out while the turn still waited for the service (its final, a chunk, its text task,
  // Quick Ask's answer): the result half records it with what came and closes it.
  std::function<void()> endProcessingForQuit;
  // The quit is about to wait for the turn still processing: the result half writes its record as it stands
  // ("ended-by-quit", its recording, the words so far) and owes it, before anything waits.
  std::function<void()> keepProcessingForQuit;

  // The platform's and the stores' answers for everything that has one (speech, media, gates, prewarm and
  // the result side stay empty).
  static TurnCaptureServices defaults();
  // The speech hooks bound to an engine.
  void bindSpeechEngine(const std::shared_ptr<SpeechEngine>& engine);
};

// A span in whole milliseconds, truncated after rounding to the microsecond (so the 0.4 s between two wall
// readings is 400 ms, not 399).
int64_t wholeMilliseconds(double seconds);

class DictationTurn final : public TurnEntries,
                            public RecordingContextHost,
                            public std::enable_shared_from_this<DictationTurn> {
 public:
  static constexpr double kToggleDebounce = 0.12;
  static constexpr double kSpeechQueueDelay = 0.035;
  static constexpr double kRecordingHUDCheckDelay = 0.18;
  static constexpr double kProcessingWatchdogDelays[2] = {8.0, 18.0};
  static constexpr double kSilenceCheckInterval = 0.5;
  static constexpr double kNoAudioHintAfter = 5.0;
  static constexpr double kNoAudioHintInterval = 600.0;
  static constexpr double kNoAudioHintDuration = 1.45;
  static constexpr double kMinimumDelayedStop = 0.05;
  static constexpr double kAfterCancelPrewarmDelay = 0.2;
  static constexpr size_t kHotwordLimit = 300;
  // How often the quit looks whether the turn it waits for has ended.
  static constexpr double kQuitPollInterval = 0.05;

  static std::shared_ptr<DictationTurn> make(AppDelegateState& state, TurnStateLog& log,
                                             TurnCaptureViews& views, TurnCaptureServices services);
  DictationTurn(AppDelegateState& state, TurnStateLog& log, TurnCaptureViews& views,
                TurnCaptureServices services);
  // The services as the turn got them (the wiring test reads them).
  const TurnCaptureServices& services() const { return services_; }
  ~DictationTurn() override;

  // --- TurnEntries ---
  void toggleRecording(const RecordingMode& mode) override;
  void startRecording(const RecordingMode& mode) override;
  void stopRecording(bool force) override;
  void cancelRecording(const std::string& source) override;
  void cancelQuickAskProcessing(const std::string& reason) override;
  void scheduleASRRelayPrewarm(double delay, const std::string& reason) override;
  // Every phase of the turn goes through here: a start that has not yet shown the recording HUD is cancelled
  // (nothing was heard), a recording is stopped at once (no minimum capture), and every phase after the stop
  // runs on towards its answer, which lands nowhere (`AppDelegateState::quitting`) but in the record; once
  // `bound` has passed, `endProcessingForQuit` records and closes what is still processing. A `bound` of 0 is
  // an end that cannot wait: the turn is recorded at once with what it has, the speech engine left alone.
  void endForQuit(double bound, std::function<void()> done) override;

  // --- Speech start and the silence watch ---
  void continueStartAfterMediaPause(const std::string& sessionID, const RecordingMode& mode);
  void handleSpeechStarted(const std::string& sessionID, const RecordingMode& mode);
  void handleSpeechStartError(const std::string& sessionID, const platform::Error& error,
                              const RecordingMode& mode);
  // The engine's activity report (main thread): stamps the silence watch's audio times with when the buffer
  // was measured (now when not given).
  void handleAudioInputActivity(bool active, double rms, std::optional<double> measuredAt = std::nullopt);
  void stopSilenceAutoStop();
  // A Quick Ask cancelled while processing: the shortcut state, the recording-context refreshes and snapshot,
  // the delayed stop, the silence watch, the microphone probe (cancelled with `reason`), the Escape and
  // stop-shortcut monitors and the input badge.
  void stopCaptureWatchers(const std::string& reason);
  bool hasSilenceTimer() const { return silenceTimer_ != nullptr; }

  // --- Delayed stop ---
  void scheduleDelayedStop(double delay, const std::string& sessionID, const std::string& reason);

  // --- Watchdogs ---
  void scheduleRecordingHUDWatchdog(const std::string& turnID, const std::string& sessionID);
  void startProcessingWatchdogs(const std::string& turnID, const std::string& sessionID);

  // --- Recording-time context ---
  void handleHotwordContext(const std::string& sessionID, const InputContext& context);
  void handleRecordingContextCollected(const std::string& sessionID, const InputContext& context,
                                       const std::string& reason,
                                       const std::optional<platform::Screen>& screen, bool isInitial,
                                       const std::string& bundle);
  InputContext mergeRecordingContext(const InputContext& collected, const std::string& reason);
  InputContext preserveConversationSnapshot(const InputContext& collected, const InputContext& snapshot,
                                            const std::string& reason);
  InputContext applyBestRecordingContextAtStop(const InputContext& context);
  InputContext applyQuickAskFollowUpContext(const InputContext& context);
  // The interpret payload the relay cleans the text with; none for edit, cipher and Quick Ask.
  std::optional<ASRInterpretPayload> interpretPayload(const InputContext& context, const RecordingMode& mode,
                                                      std::optional<int64_t> recordingMs);

  // --- RecordingContextHost ---
  std::string sessionID() override { return state_.sessionID; }
  bool isRecordingOrStarting() override { return state_.isBusy(); }
  InputContext currentContext() override { return state_.currentContext; }
  void setCurrentContext(const InputContext& context) override { state_.currentContext = context; }
  TurnMetrics* currentMetrics() override { return state_.currentMetrics.get(); }
  void enqueueRecordingContextCollection(const std::string& sessionID, const std::string& bundleIdentifier,
                                         const std::string& appName, const std::string& reason,
                                         bool initial) override;

  // The frontmost application's name and bundle identifier only (source "frontmost-app-fast").
  InputContext frontmostAppContext() const;

 private:
  void mark(const char* name);
  void value(const std::string& key, AnyValue v);
  void logState(std::string_view event, DiagnosticLevel level, const DiagnosticValues& fields = {});
  // Every turn flag false, no delayed stop, no silence watch, no Escape or stop-shortcut monitor.
  void leaveCapture();
  // Finishes and drops the turn's metrics with `status`; the mode back to dictation, no edit start context.
  void finishTurnRecord(const std::string& status);
  void refuseMicrophone(const std::string& message, bool manual);
  std::optional<std::string> microphonePreflightMessage(bool manual);
  void turnEnded();
  void cancelDelayedStop();
  void resetRecordingContext();
  void clearMicrophoneNotices(const std::string& probeReason);
  void enqueueSpeechStart(const std::string& sessionID, const RecordingMode& mode);
  void startSpeechEngineOnQueue(const std::string& sessionID, const RecordingMode& mode,
                                const std::shared_ptr<TurnMetrics>& metrics,
                                const std::optional<TavikAccountSession>& account);
  bool passesTurnTest(const std::string& sessionID) const;
  void startSilenceAutoStop(const std::string& sessionID);
  void checkSilenceAutoStop(const std::string& sessionID);
  std::optional<double> lastAudioInputSignalAt() const;
  void showNoAudioNoticeIfNeeded(double silentSeconds);
  void delayedStopFired(const std::string& sessionID, const std::string& reason);
  void checkRecordingHUDAfterShow(const std::string& turnID, const std::string& sessionID);
  void checkProcessingStillActive(const std::string& turnID, const std::string& sessionID, double delay);
  bool watchdogApplies(const std::string& turnID, const std::string& sessionID) const;
  void waitForTurnAtQuit(double deadline, std::function<void()> done);
  // Runs `body` on the main queue after `delay` while the turn exists.
  void later(double delay, std::function<void(DictationTurn&)> body);
  std::shared_ptr<platform::WorkItem> laterItem(double delay, std::function<void(DictationTurn&)> body);

  AppDelegateState& state_;
  TurnStateLog& log_;
  TurnCaptureViews& views_;
  TurnCaptureServices services_;
  std::unique_ptr<RecordingContextRefresh> refresh_;
  std::unique_ptr<platform::Timer> silenceTimer_;
};

}  // namespace tavik
