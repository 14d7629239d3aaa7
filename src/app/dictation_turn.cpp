#include "app/dictation_turn.h"

#include <cmath>

#include "audio/speech_engine.h"
#include "base/text.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/turn_vocabulary.h"
#include "platform/audio.h"
#include "refine/translation_target_store.h"

namespace tavik {

namespace {

constexpr const char* kPreparingText = "麦克风准备中";
constexpr const char* kNoDeviceMessage = "没有检测到可用麦克风，请连接或选择一个麦克风。";
constexpr const char* kNoBuiltInMessage = "未找到可用的 Mac 内置麦克风，请手动选择一个麦克风。";
constexpr const char* kManualMissingMessage = "你选择的麦克风当前不可用，请重新选择。";
constexpr const char* kMicrophoneNoticeTitle = "请选择麦克风";

const char* flag(bool value) {
  return value ? "true" : "false";
}

int64_t charCount(std::string_view text) {
  return static_cast<int64_t>(text::graphemeCount(text));
}

}  // namespace

int64_t wholeMilliseconds(double seconds) {
  return static_cast<int64_t>(std::trunc(std::round(seconds * 1e6) / 1e3));
}

// --- Services ---

void TurnCaptureServices::bindSpeechEngine(const std::shared_ptr<SpeechEngine>& engine) {
  std::weak_ptr<SpeechEngine> weak = engine;
  startSpeech = [weak](const std::vector<std::string>& hotwords, const InputContext& context,
                       const std::optional<TavikAccountSession>& account) -> platform::Expected<void> {
    auto target = weak.lock();
    if (!target) return platform::Error{kCaptureErrorDomain, 0, "语音引擎不可用。"};
    return target->startRecording(hotwords, context, account);
  };
  stopSpeech = [weak](const InputContext& context, std::optional<ASRInterpretPayload> payload, double tail,
                      std::function<void(const std::string&)> completion) {
    auto target = weak.lock();
    if (!target) return completion("");
    target->stopRecording(context, std::move(payload), tail, std::move(completion));
  };
  cancelCapture = [weak] {
    if (auto target = weak.lock()) target->cancelCapture();
  };
  speechProvider = [weak] {
    auto target = weak.lock();
    return target ? target->provider() : std::string();
  };
  recognitionFailedSoFar = [weak] {
    auto target = weak.lock();
    return target && target->recognitionFailedSoFar();
  };
}

// --- Construction ---

std::shared_ptr<DictationTurn> DictationTurn::make(AppDelegateState& state, TurnStateLog& log,
                                                   TurnCaptureViews& views, TurnCaptureServices services) {
  auto turn = std::make_shared<DictationTurn>(state, log, views, std::move(services));
  turn->refresh_ =
      std::make_unique<RecordingContextRefresh>(std::weak_ptr<RecordingContextHost>(std::shared_ptr(turn)));
  return turn;
}

DictationTurn::DictationTurn(AppDelegateState& state, TurnStateLog& log, TurnCaptureViews& views,
                             TurnCaptureServices services)
    : state_(state), log_(log), views_(views), services_(std::move(services)) {
  if (!services_.speechQueue)
    services_.speechQueue = std::make_shared<platform::DispatchQueue>("com.dorvanthel.app.speech");
  if (!services_.recordingContextQueue) {
    services_.recordingContextQueue =
        std::make_shared<platform::DispatchQueue>("com.dorvanthel.app.recording-context");
  }
}

DictationTurn::~DictationTurn() {
  if (silenceTimer_) silenceTimer_->invalidate();
}

// --- Helpers ---

void DictationTurn::mark(const char* name) {
  if (state_.currentMetrics) state_.currentMetrics->mark(name);
}

void DictationTurn::value(const std::string& key, AnyValue v) {
  if (state_.currentMetrics) state_.currentMetrics->setValue(key, std::move(v));
}

void DictationTurn::logState(std::string_view event, DiagnosticLevel level, const DiagnosticValues& fields) {
  log_.logState(event, level, fields);
}

void DictationTurn::later(double delay, std::function<void(DictationTurn&)> body) {
  std::weak_ptr<DictationTurn> weak = weak_from_this();
  platform::DispatchQueue::main().asyncAfter(delay, [weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  });
}

std::shared_ptr<platform::WorkItem> DictationTurn::laterItem(double delay,
                                                             std::function<void(DictationTurn&)> body) {
  std::weak_ptr<DictationTurn> weak = weak_from_this();
  auto item = platform::WorkItem::make([weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  });
  platform::DispatchQueue::main().asyncAfter(delay, item);
  return item;
}

void DictationTurn::turnEnded() {
  if (services_.onTurnEnded) services_.onTurnEnded();
}

void DictationTurn::cancelDelayedStop() {
  if (state_.delayedStopWorkItem) state_.delayedStopWorkItem->cancel();
  state_.delayedStopWorkItem.reset();
}

void DictationTurn::resetRecordingContext() {
  refresh_->cancelRecordingContextRefreshes();
  state_.bestRecordingContext = InputContext::empty();
  state_.bestRecordingContextUpdatedAt.reset();
}

void DictationTurn::clearMicrophoneNotices(const std::string& probeReason) {
  state_.pendingAutoStopNotice.reset();
  state_.microphoneNoAudioNoticeShown = false;
  if (services_.cancelMicrophoneProbe) services_.cancelMicrophoneProbe(probeReason);
  state_.speechStartedAt.reset();
}

InputContext DictationTurn::frontmostAppContext() const {
  auto front = services_.frontmostApplication ? services_.frontmostApplication() : std::nullopt;
  InputContext context = InputContext::empty();
  if (!front) return context;
  auto capped = [](std::string_view raw) {
    std::string trimmed = text::trim(raw);
    return text::graphemeCount(trimmed) > 1200 ? text::prefixGraphemes(trimmed, 1200) : trimmed;
  };
  context.appName = capped(front->localizedName);
  context.bundleIdentifier = capped(front->bundleIdentifier);
  context.source = "frontmost-app-fast";
  return context;
}

// --- Toggle ---

void DictationTurn::toggleRecording(const RecordingMode& mode) {
  const std::string requested = mode.taskName();
  logState("toggle_requested", DiagnosticLevel::info, {{"requestedMode", requested}});
  const double now = state_.reportedPressTime();
  const double elapsed = std::round((now - state_.lastToggleAt) * 1e6) / 1e6;
  // A press made before the last toggle's (handled after it) is no repeat of it.
  if (elapsed >= 0 && elapsed < kToggleDebounce) {
    debugLog("hotkey ignored debounce");
    logState("toggle_ignored_debounce", DiagnosticLevel::warning,
             {{"requestedMode", requested}, {"sinceLastMs", wholeMilliseconds(elapsed)}});
    return;
  }
  state_.lastToggleAt = now;

  if (state_.isProcessing) {
    debugLog("hotkey ignored processing");
    if (!views_.isOverlayVisible() || views_.overlayAlpha() < 0.08) {
      views_.positionOverlay(state_.currentTargetScreen);
      views_.showOverlayProcessing(state_.currentRecordingMode);
      logState("processing_hud_recovered_on_hotkey", DiagnosticLevel::warning,
               {{"requestedMode", requested}});
    }
    logState("toggle_ignored_processing", DiagnosticLevel::warning, {{"requestedMode", requested}});
    return;
  }

  if (views_.isOverlayVisible() && views_.overlayAlpha() > 0.05 && !state_.isBusy()) {
    const double alpha = views_.overlayAlpha();
    debugLog("stale overlay cleared before new recording");
    logState("stale_overlay_cleared_before_start", DiagnosticLevel::warning,
             {{"requestedMode", requested}, {"overlayAlpha", alpha}});
    views_.hideOverlay();
    views_.hideInputBadge();
  }

  if (state_.isBusy()) {
    logState("toggle_to_stop", DiagnosticLevel::info, {{"requestedMode", requested}});
    stopRecording(false);
    return;
  }

  const std::string reason = "toggle-" + requested;
  if ((services_.ensureLoggedIn && !services_.ensureLoggedIn(reason)) ||
      (services_.ensurePermissions && !services_.ensurePermissions(reason))) {
    // The shortcut that asked for this turn must not watch the next one.
    turnEnded();
    return;
  }

  state_.currentRecordingMode = mode;
  state_.currentMetrics = std::make_shared<TurnMetrics>();
  mark(turn_mark::hotkey);
  value(turn_value::recordingMode, requested);
  if (mode == RecordingMode::englishTranslation()) {
    if (services_.recordTranslationTargetValues) {
      services_.recordTranslationTargetValues();
    } else {
      const auto target = TavikTranslationTargetStore::current();
      recordTranslationTargetValues(state_.currentMetrics.get(), target.rawValue(), target.languageName());
    }
  }
  logState("toggle_to_start", DiagnosticLevel::info, {{"requestedMode", requested}});
  startRecording(mode);
}

// --- Start ---

void DictationTurn::leaveCapture() {
  state_.isStartingRecording = false;
  state_.isRecording = false;
  state_.isProcessing = false;
  state_.pendingStopBeforeSpeechStart = false;
  cancelDelayedStop();
  stopSilenceAutoStop();
  if (services_.stopEscapeCancelMonitor) services_.stopEscapeCancelMonitor();
  if (services_.stopRecordingStopShortcutMonitor) services_.stopRecordingStopShortcutMonitor();
}

void DictationTurn::finishTurnRecord(const std::string& status) {
  if (state_.currentMetrics) {
    state_.currentMetrics->finish(status);
    state_.currentMetrics.reset();
  }
  state_.currentRecordingMode = RecordingMode::dictation();
  state_.explicitEditStartContext.reset();
}

std::optional<std::string> DictationTurn::microphonePreflightMessage(bool manual) {
  std::vector<TurnMicrophone> devices =
      services_.inputDevices ? services_.inputDevices() : std::vector<TurnMicrophone>{};
  if (devices.empty()) return kNoDeviceMessage;
  if (!manual) {
    bool recommended = !services_.hasRecommendedMicrophone || services_.hasRecommendedMicrophone();
    return recommended ? std::nullopt : std::optional<std::string>(kNoBuiltInMessage);
  }
  const std::string uid = services_.manualMicrophoneUID ? services_.manualMicrophoneUID() : "";
  for (const auto& device : devices)
    if (device.uid == uid) return std::nullopt;
  std::string names;
  for (const auto& device : devices) names += (names.empty() ? "" : ", ") + device.name;
  recordDiagnosticEvent("microphone_manual_unavailable", DiagnosticLevel::warning, std::nullopt,
                        {{"manualUID", uid}, {"availableDevices", names}});
  return kManualMissingMessage;
}

void DictationTurn::refuseMicrophone(const std::string& message, bool manual) {
  logState("microphone_preflight_blocked", DiagnosticLevel::warning,
           {{"mode", manual ? "manual" : "recommended"}, {"message", message}});
  value(turn_value::microphonePreflightBlocked, true);
  value(turn_value::microphonePreflightMessage, message);
  finishTurnRecord("blocked-microphone-unavailable");
  debugLog("microphone unavailable message=" + message);
  views_.showMicrophoneUnavailable(message);
  views_.showNotice(kMicrophoneNoticeTitle, message, state_.currentTargetScreen);
  views_.beep();
}

void DictationTurn::startRecording(const RecordingMode& mode) {
  const std::string task = mode.taskName();
  debugLog(std::string("start requested ready=") + flag(state_.isReady) + " mode=" + task);
  logState("start_requested", DiagnosticLevel::info, {{"requestedMode", task}});
  mark(turn_mark::startRequested);

  if (state_.quitting) {
    logState("start_ignored_quitting", DiagnosticLevel::warning, {{"requestedMode", task}});
    finishTurnRecord("blocked-quitting");
    turnEnded();
    return;
  }
  if (!state_.isIdle()) {
    debugLog(std::string("start ignored starting=") + flag(state_.isStartingRecording) +
             " recording=" + flag(state_.isRecording) + " processing=" + flag(state_.isProcessing));
    logState("start_ignored_state", DiagnosticLevel::warning, {{"requestedMode", task}});
    return;
  }
  if (services_.hasSignedInSession && !services_.hasSignedInSession()) {
    finishTurnRecord("blocked-login-required");
    if (services_.showLoginRequired) services_.showLoginRequired("start-recording");
    turnEnded();
    return;
  }
  if (services_.ensurePermissions && !services_.ensurePermissions("start-recording")) {
    finishTurnRecord("blocked-permission-required");
    turnEnded();
    return;
  }
  const bool manual = services_.isManualMicrophoneSelection && services_.isManualMicrophoneSelection();
  if (auto message = microphonePreflightMessage(manual)) {
    refuseMicrophone(*message, manual);
    turnEnded();
    return;
  }

  // Commit: from here on the start is not refused.
  state_.sessionID = makeUUIDString();
  // The turn is this account's from now on, whoever signs in or out before it ends.
  state_.turnAccount = TavikDataStore::shared().sessionNow();
  state_.isStartingRecording = true;
  // Every Escape from the press that started this turn cancels it, also one made before the turn's start
  // got to run; a start from the menu has no press, and counts from now.
  state_.recordingStartPressAt = state_.reportedStartPressAt.value_or(platform::currentHostTime());
  state_.reportedStartPressAt.reset();
  state_.pendingStopBeforeSpeechStart = false;
  cancelDelayedStop();
  stopSilenceAutoStop();
  clearMicrophoneNotices("new-recording");
  state_.currentContext = InputContext::empty();
  state_.explicitEditStartContext.reset();
  state_.turnStartField.reset();
  resetRecordingContext();
  state_.currentTargetScreen = services_.screenUnderMouse ? services_.screenUnderMouse() : std::nullopt;

  // A follow-up asks on the conversation the panel shows, only of the account that conversation is: after a
  // sign-out or another account's sign-in it is a new question, and the other account's words stay out of it.
  const bool followUp = mode == RecordingMode::quickAsk() && views_.isQuickAskPanelVisible() &&
                        state_.quickAskAnswerProfile == profileIDOf(state_.turnAccount);
  if (!followUp) {
    state_.pendingQuickAskFollowUpContext.clear();
    if (mode == RecordingMode::editExisting()) {
      InputContext start = frontmostAppContext();
      state_.explicitEditStartContext = start;
      state_.currentContext = start;
      const int64_t selected = charCount(start.selectedText);
      const int64_t field = charCount(start.nearCursorText());
      value(turn_value::editModeRequested, true);
      value(turn_value::editStartSelectedTextChars, selected);
      value(turn_value::editStartFieldChars, field);
      value(turn_value::editStartContextSource, start.source);
      logState("edit_mode_start_context_captured", DiagnosticLevel::info,
               {{"selectedTextChars", selected},
                {"fieldChars", field},
                {"source", start.source},
                {"hasPasteTarget", start.pasteTargetReason().has_value()}});
    }
  }

  if (services_.cancelPendingPrewarm && services_.cancelPendingPrewarm()) {
    value(turn_value::asrRelayPendingPrewarmCancelledForStart, true);
    logState("asr_relay_pending_prewarm_cancelled_for_start", DiagnosticLevel::info,
             {{"requestedMode", task}});
  }

  views_.hideShortcutNudge();
  views_.hideInputBadge();
  views_.positionOverlay(state_.currentTargetScreen);
  if (state_.currentTargetScreen && state_.currentMetrics) {
    const std::string frame = RecordingContextRefresh::frameText(state_.currentTargetScreen->frame);
    value(turn_value::hudScreen, frame);
    value(turn_value::hudScreenInitial, frame);
  }
  if (followUp) {
    views_.hideOverlay();
    views_.showQuickAskListening(state_.currentTargetScreen);
    value(turn_value::quickAskPanelRecording, true);
  } else {
    views_.showOverlayPreparing(kPreparingText);
  }

  if (services_.startEscapeCancelMonitor) services_.startEscapeCancelMonitor(state_.recordingStartPressAt);
  if (services_.startRecordingStopShortcutMonitor) services_.startRecordingStopShortcutMonitor();

  mark(turn_mark::micPreparingShown);
  debugLog("mic preparing shown mode=" + task);
  logState("mic_preparing_hud_show_requested", DiagnosticLevel::info, {{"requestedMode", task}});

  mark(turn_mark::mediaPauseStart);
  logState("media_pause_start", DiagnosticLevel::info, {{"requestedMode", task}});
  std::weak_ptr<DictationTurn> weak = weak_from_this();
  auto done = [weak, session = state_.sessionID, mode] {
    auto self = weak.lock();
    if (!self) return;
    self->mark(turn_mark::mediaPauseDone);
    self->logState("media_pause_done", DiagnosticLevel::info, {{"requestedMode", mode.taskName()}});
    self->continueStartAfterMediaPause(session, mode);
  };
  if (services_.pauseMedia) {
    services_.pauseMedia(std::move(done));
  } else {
    done();
  }
}

// --- Cancel ---

void DictationTurn::cancelRecording(const std::string& source) {
  if (!state_.isBusy()) {
    debugLog("cancel ignored not recording source=" + source);
    logState("cancel_ignored_not_recording", DiagnosticLevel::warning, {{"source", source}});
    return;
  }
  debugLog("recording cancelled source=" + source);
  logState("recording_cancelled", DiagnosticLevel::info, {{"source", source}});
  if (services_.clearCustomShortcutRuntimeState) services_.clearCustomShortcutRuntimeState();
  resetRecordingContext();
  leaveCapture();
  clearMicrophoneNotices("cancel");
  if (state_.currentRecordingMode == RecordingMode::quickAsk() && services_.advanceQuickAskStreamGeneration)
    services_.advanceQuickAskStreamGeneration();
  state_.sessionID = makeUUIDString();
  std::weak_ptr<DictationTurn> weak = weak_from_this();
  services_.speechQueue->async([weak] {
    auto self = weak.lock();
    if (self && self->services_.cancelCapture) self->services_.cancelCapture();
  });
  views_.hideOverlay();
  views_.hideInputBadge();
  state_.pendingQuickAskFollowUpContext.clear();
  state_.latestStreamingTranscript.clear();
  finishTurnRecord("cancelled");
  turnEnded();
  scheduleASRRelayPrewarm(kAfterCancelPrewarmDelay, "after-cancel");
}

void DictationTurn::stopCaptureWatchers(const std::string& reason) {
  if (services_.clearCustomShortcutRuntimeState) services_.clearCustomShortcutRuntimeState();
  resetRecordingContext();
  cancelDelayedStop();
  stopSilenceAutoStop();
  if (services_.cancelMicrophoneProbe) services_.cancelMicrophoneProbe(reason);
  if (services_.stopEscapeCancelMonitor) services_.stopEscapeCancelMonitor();
  if (services_.stopRecordingStopShortcutMonitor) services_.stopRecordingStopShortcutMonitor();
  views_.hideInputBadge();
}

void DictationTurn::cancelQuickAskProcessing(const std::string& reason) {
  if (services_.cancelQuickAskProcessing) services_.cancelQuickAskProcessing(reason);
}

void DictationTurn::scheduleASRRelayPrewarm(double delay, const std::string& reason) {
  // The application is ending: no next turn to keep a relay warm for.
  if (state_.quitting) return;
  if (services_.schedulePrewarm) services_.schedulePrewarm(reason, delay);
}

// --- Quit ---

void DictationTurn::endForQuit(double bound, std::function<void()> done) {
  // Taken as the quit begins (its first call that waits): a failure the recognition met before it is the
  // turn's own end, not the quit's (`TurnResult::endedByTheQuit`). An end that cannot wait records the turn as
  // the quit's whatever came.
  if (!state_.recognitionFailedAtQuit && bound > 0) {
    const bool failed =
        !state_.isIdle() && services_.recognitionFailedSoFar && services_.recognitionFailedSoFar();
    state_.recognitionFailedAtQuit = failed ? state_.sessionID : std::string();
  }
  state_.quitting = true;
  if (bound <= 0) {
    // An end that cannot wait (the main loop has ended): nothing queued runs any more, so nothing is asked of
    // the speech engine; a recording is kept as far as it got, a start that heard nothing yet is dropped.
    if (state_.isRecording) {
      logState("quit_keeps_recording_at_once", DiagnosticLevel::info);
      leaveCapture();
      state_.isProcessing = true;
    } else if (state_.isStartingRecording) {
      leaveCapture();
      finishTurnRecord("cancelled");
    }
  } else if (state_.isStartingRecording && !state_.isRecording) {
    logState("quit_cancels_turn_start", DiagnosticLevel::info);
    cancelRecording("quit");
  } else if (state_.isRecording) {
    logState("quit_stops_recording", DiagnosticLevel::info);
    stopRecording(true);
  }
  if (!state_.isProcessing) return done();
  // Before the quit waits for anything, the turn as it stands is on disk and owed: whatever ends the process
  // during the wait (a supervisor's KILL after a grace shorter than the wait) finds it there. What comes
  // during the wait updates it.
  if (bound > 0 && services_.keepProcessingForQuit) services_.keepProcessingForQuit();
  logState("quit_waits_for_turn", DiagnosticLevel::info,
           {{"mode", state_.currentRecordingMode.taskName()}, {"boundMs", wholeMilliseconds(bound)}});
  waitForTurnAtQuit(platform::Clock::monotonic() + bound, std::move(done));
}

void DictationTurn::waitForTurnAtQuit(double deadline, std::function<void()> done) {
  if (!state_.isProcessing) return done();
  if (platform::Clock::monotonic() >= deadline) {
    if (services_.endProcessingForQuit) services_.endProcessingForQuit();
    // Whatever did not end it (no result half) must not hold the quit up.
    state_.isProcessing = false;
    return done();
  }
  later(kQuitPollInterval,
        [deadline, done = std::move(done)](DictationTurn& t) { t.waitForTurnAtQuit(deadline, done); });
}

// --- Stop ---

void DictationTurn::stopRecording(bool force) {
  if (!state_.isBusy()) {
    debugLog("stop ignored not recording");
    logState("stop_ignored_not_recording", DiagnosticLevel::warning);
    return;
  }
  if (services_.clearCustomShortcutRuntimeState) services_.clearCustomShortcutRuntimeState();
  mark(turn_mark::userStopRequested);
  state_.practiceAtStop = WriteGuard::readOwnView();

  if (!force) {
    if (state_.isStartingRecording && !state_.isRecording) {
      state_.pendingStopBeforeSpeechStart = true;
      value(turn_value::stopRequestedBeforeSpeechStarted, true);
      logState("stop_requested_before_speech_started", DiagnosticLevel::warning);
      return;
    }
    if (state_.speechStartedAt) {
      const double elapsed = std::round((platform::Clock::monotonic() - *state_.speechStartedAt) * 1e6) / 1e6;
      value(turn_value::actualCaptureBeforeUserStopMs, wholeMilliseconds(elapsed));
      if (elapsed < AppDelegateState::minimumActualCaptureDuration) {
        scheduleDelayedStop(AppDelegateState::minimumActualCaptureDuration - elapsed, state_.sessionID,
                            "minimum-actual-capture");
        return;
      }
    }
  }

  debugLog("stop requested");
  logState("stop_requested", DiagnosticLevel::info);
  mark(turn_mark::stopRequested);
  cancelDelayedStop();
  stopSilenceAutoStop();
  if (services_.cancelMicrophoneProbe) services_.cancelMicrophoneProbe("stop-recording");
  refresh_->cancelRecordingContextRefreshes();
  state_.pendingStopBeforeSpeechStart = false;
  value(turn_value::tailCaptureMs, 0);
  state_.isStartingRecording = false;
  state_.isRecording = false;
  state_.isProcessing = true;
  if (services_.stopEscapeCancelMonitor) services_.stopEscapeCancelMonitor();
  if (services_.stopRecordingStopShortcutMonitor) services_.stopRecordingStopShortcutMonitor();

  const std::string session = state_.sessionID;
  const RecordingMode mode = state_.currentRecordingMode;
  value(turn_value::recordingMode, mode.taskName());
  mark(turn_mark::processingShown);
  views_.positionOverlay(state_.currentTargetScreen);
  if (mode == RecordingMode::quickAsk()) {
    views_.hideOverlay();
    views_.showQuickAskPending(state_.currentTargetScreen);
    mark(turn_mark::quickAskPanelPendingShown);
    value(turn_value::pasteFallback, "quick-ask-panel-pending");
    logState("quick_ask_pending_panel_shown", DiagnosticLevel::info, {{"stage", "stop-requested"}});
  } else {
    views_.showOverlayProcessing(mode);
    logState("processing_hud_shown", DiagnosticLevel::info, {{"mode", mode.taskName()}});
  }

  if (state_.pendingAutoStopNotice) {
    auto [title, message] = *state_.pendingAutoStopNotice;
    state_.pendingAutoStopNotice.reset();
    views_.showNotice(title, message, state_.currentTargetScreen);
    value(turn_value::autoStopNoticeShown, true);
    value(turn_value::autoStopNoticeTitle, title);
    value(turn_value::autoStopNoticeMessage, message);
    logState("auto_stop_notice_shown", DiagnosticLevel::info, {{"title", title}, {"message", message}});
  }

  if (state_.currentMetrics) startProcessingWatchdogs(state_.currentMetrics->id, session);
  views_.hideInputBadge();
  state_.currentContext = applyBestRecordingContextAtStop(state_.currentContext);
  std::optional<int64_t> recordingMs;
  if (state_.currentMetrics)
    recordingMs = state_.currentMetrics->duration(turn_mark::recordingShown, turn_mark::stopRequested);

  std::optional<ASRInterpretPayload> payload = interpretPayload(state_.currentContext, mode, recordingMs);
  value(turn_value::asrRelayCloudTextPayloadPrepared, payload.has_value());

  std::weak_ptr<DictationTurn> weak = weak_from_this();
  services_.speechQueue->async([weak, context = state_.currentContext, payload, session, mode] {
    auto self = weak.lock();
    if (!self) return;
    // The completion only posts to the main queue: the speech-stopped step tests the session itself.
    auto completion = [weak, session, mode](const std::string& text) {
      platform::DispatchQueue::main().async([weak, session, mode, text] {
        auto turn = weak.lock();
        if (turn && turn->services_.handleSpeechStopped)
          turn->services_.handleSpeechStopped(session, text, mode);
      });
    };
    if (self->services_.stopSpeech) {
      self->services_.stopSpeech(context, payload, 0, std::move(completion));
    } else {
      completion("");
    }
  });
}

// --- Watchdogs ---

bool DictationTurn::watchdogApplies(const std::string& turnID, const std::string& sessionID) const {
  return state_.sessionID == sessionID && state_.currentMetrics && state_.currentMetrics->id == turnID;
}

void DictationTurn::scheduleRecordingHUDWatchdog(const std::string& turnID, const std::string& sessionID) {
  later(kRecordingHUDCheckDelay,
        [turnID, sessionID](DictationTurn& t) { t.checkRecordingHUDAfterShow(turnID, sessionID); });
}

void DictationTurn::checkRecordingHUDAfterShow(const std::string& turnID, const std::string& sessionID) {
  if (!watchdogApplies(turnID, sessionID)) return;
  if (!state_.isBusy() || state_.isProcessing) return;
  // A Quick Ask follow-up records in the answer panel, which is then the turn's HUD: the overlay stays
  // hidden.
  const bool panelListening =
      state_.currentRecordingMode == RecordingMode::quickAsk() && views_.isQuickAskPanelVisible();
  if (panelListening || (views_.isOverlayVisible() && views_.overlayAlpha() >= 0.05)) {
    logState("recording_hud_visible_after_show", DiagnosticLevel::info, {{"watchedTurnID", turnID}});
    return;
  }
  views_.positionOverlay(state_.currentTargetScreen);
  views_.showOverlayRecording(state_.currentRecordingMode);
  logState("recording_hud_recovered_after_show", DiagnosticLevel::error, {{"watchedTurnID", turnID}});
}

void DictationTurn::startProcessingWatchdogs(const std::string& turnID, const std::string& sessionID) {
  for (double delay : kProcessingWatchdogDelays) {
    later(delay, [turnID, sessionID, delay](DictationTurn& t) {
      t.checkProcessingStillActive(turnID, sessionID, delay);
    });
  }
}

void DictationTurn::checkProcessingStillActive(const std::string& turnID, const std::string& sessionID,
                                               double delay) {
  if (!watchdogApplies(turnID, sessionID) || !state_.isProcessing) return;
  const bool first = delay < kProcessingWatchdogDelays[1];
  logState(first ? "processing_still_active_after_8s" : "processing_still_active_after_18s",
           first ? DiagnosticLevel::warning : DiagnosticLevel::error, {{"watchedTurnID", turnID}});
}

}  // namespace tavik
