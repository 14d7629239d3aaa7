// The speech side of the capture: from the media pause to the running engine, speech started, the silence
// watch and the delayed stop.
#include "app/dictation_turn.h"

#include <algorithm>
#include <cmath>

#include "audio/tavik_asr_pipeline_mode.h"
#include "core/log.h"
#include "core/turn_vocabulary.h"

namespace tavik {

namespace {

constexpr const char* kNoAudioHint = "好像没听到声音";
constexpr const char* kAutoStopTitle = "已自动结束录制";
constexpr const char* kAutoStopMessage = "检测到 15 秒没有声音输入，正在整理这次录音。";
constexpr double kEnergyThreshold = 0.005;

}  // namespace

// --- Speech start ---

bool DictationTurn::passesTurnTest(const std::string& sessionID) const {
  return sessionID == state_.sessionID && state_.isStartingRecording && !state_.isRecording &&
         !state_.isProcessing;
}

void DictationTurn::continueStartAfterMediaPause(const std::string& sessionID, const RecordingMode& mode) {
  if (!passesTurnTest(sessionID)) {
    logState("speech_start_skipped_state_changed", DiagnosticLevel::warning,
             {{"startedSessionID", sessionID}, {"requestedMode", mode.taskName()}});
    return;
  }
  later(kSpeechQueueDelay, [sessionID, mode](DictationTurn& t) { t.enqueueSpeechStart(sessionID, mode); });
}

void DictationTurn::enqueueSpeechStart(const std::string& sessionID, const RecordingMode& mode) {
  if (!passesTurnTest(sessionID)) {
    logState("speech_start_skipped_state_changed_after_pause", DiagnosticLevel::warning,
             {{"startedSessionID", sessionID}, {"requestedMode", mode.taskName()}});
    return;
  }
  mark(turn_mark::speechQueueEnqueued);
  logState("speech_queue_enqueued", DiagnosticLevel::info, {{"requestedMode", mode.taskName()}});
  log_.publish();
  std::weak_ptr<DictationTurn> weak = weak_from_this();
  services_.speechQueue->async(
      [weak, sessionID, mode, metrics = state_.currentMetrics, account = state_.turnAccount] {
        if (auto self = weak.lock()) self->startSpeechEngineOnQueue(sessionID, mode, metrics, account);
      });
}

// Speech queue: reads only the speech hooks and the copies it carries (the metrics object locks itself; the
// event uses the state snapshot the enqueue step published).
void DictationTurn::startSpeechEngineOnQueue(const std::string& sessionID, const RecordingMode& mode,
                                             const std::shared_ptr<TurnMetrics>& metrics,
                                             const std::optional<TavikAccountSession>& account) {
  std::weak_ptr<DictationTurn> weak = weak_from_this();
  if (metrics) metrics->mark(turn_mark::speechQueueDequeued);
  logState("speech_queue_dequeued", DiagnosticLevel::info, {{"requestedMode", mode.taskName()}});
  InputContext context = frontmostAppContext();
  std::vector<std::string> hotwords =
      services_.recognitionTerms ? services_.recognitionTerms(kHotwordLimit) : std::vector<std::string>{};
  platform::DispatchQueue::main().async([weak, sessionID, context] {
    if (auto self = weak.lock()) self->handleHotwordContext(sessionID, context);
  });
  platform::Expected<void> started =
      services_.startSpeech ? services_.startSpeech(hotwords, context, account)
                            : platform::Expected<void>(platform::Error{"Tavik", 0, "语音引擎不可用。"});
  if (started) {
    platform::DispatchQueue::main().async([weak, sessionID, mode] {
      if (auto self = weak.lock()) self->handleSpeechStarted(sessionID, mode);
    });
  } else {
    platform::DispatchQueue::main().async([weak, sessionID, error = started.error(), mode] {
      if (auto self = weak.lock()) self->handleSpeechStartError(sessionID, error, mode);
    });
  }
}

void DictationTurn::handleSpeechStartError(const std::string& sessionID, const platform::Error& error,
                                           const RecordingMode& mode) {
  if (sessionID != state_.sessionID) {
    logState("speech_start_error_stale_ignored", DiagnosticLevel::warning,
             {{"error", error.message}, {"startedSessionID", sessionID}});
    return;
  }
  debugLog("start error " + error.message);
  logState("start_failed", DiagnosticLevel::error,
           {{"error", error.message}, {"requestedMode", mode.taskName()}});
  leaveCapture();
  state_.pendingAutoStopNotice.reset();
  state_.speechStartedAt.reset();
  if (services_.scheduleMediaResume) services_.scheduleMediaResume();
  views_.hideOverlay();
  views_.hideInputBadge();
  state_.latestStreamingTranscript.clear();
  // The failed turn still gets its record in turns.jsonl.
  finishTurnRecord("start-failed");
  turnEnded();
  views_.beep();
}

// --- Speech started ---

void DictationTurn::handleSpeechStarted(const std::string& sessionID, const RecordingMode& requestedMode) {
  const std::string requested = requestedMode.taskName();
  if (sessionID != state_.sessionID) {
    logState("speech_start_callback_stale_ignored", DiagnosticLevel::warning,
             {{"startedSessionID", sessionID}, {"requestedMode", requested}});
    return;
  }
  const std::string provider = services_.speechProvider ? services_.speechProvider() : "";
  if (!state_.isStartingRecording || state_.isProcessing) {
    logState("speech_started_after_stop_ignored", DiagnosticLevel::warning,
             {{"provider", provider}, {"requestedMode", requested}});
    return;
  }

  const RecordingMode visible = state_.currentRecordingMode;
  const std::string visibleTask = visible.taskName();
  if (visible == RecordingMode::quickAsk() && views_.isQuickAskPanelVisible()) {
    views_.hideOverlay();
    views_.showQuickAskListening(state_.currentTargetScreen);
    value(turn_value::quickAskPanelRecording, true);
  } else {
    views_.showOverlayRecording(visible);
  }
  mark(turn_mark::recordingShown);
  debugLog("recording shown mode=" + visibleTask + " requested=" + requested);
  logState("recording_hud_show_requested", DiagnosticLevel::info,
           {{"requestedMode", requested}, {"visibleMode", visibleTask}});
  if (state_.currentMetrics) {
    scheduleRecordingHUDWatchdog(state_.currentMetrics->id, sessionID);
    mark(turn_mark::speechStarted);
  }
  state_.speechStartedAt = platform::Clock::monotonic();
  state_.isStartingRecording = false;
  state_.isRecording = true;

  const bool played = views_.playMicrophoneReadyCue();
  mark(turn_mark::micReadyCuePlayed);
  value(turn_value::micReadyCuePlayed, played);
  value(turn_value::micReadyCueAsset, "mic-ready.mp3");
  logState("mic_ready_cue_played", DiagnosticLevel::info,
           {{"played", played}, {"asset", "mic-ready.mp3"}, {"blocking", false}});

  startSilenceAutoStop(sessionID);
  if (services_.advanceMicrophoneProbeWindow) services_.advanceMicrophoneProbeWindow(sessionID);
  state_.microphoneNoAudioNoticeShown = false;
  logState("speech_started", DiagnosticLevel::info,
           {{"provider", provider}, {"requestedMode", requested}, {"visibleMode", visibleTask}});
  state_.latestStreamingTranscript.clear();

  if (visible == RecordingMode::dictation()) {
    const std::string reason = TavikASRPipelineMode::current() == TavikASRPipelineMode::chunkedNonstream
                                   ? "chunked-nonstream-pipeline"
                                   : "full-final-cloud-only";
    value(turn_value::streamingRefineEnabled, false);
    value(turn_value::streamingPreviewEnabled, false);
    value(turn_value::streamingRefineDisabledReason, reason);
    value(turn_value::streamingPreviewDisabledReason, reason);
    logState("streaming_refine_disabled", DiagnosticLevel::info, {{"reason", reason}, {"mode", "dictation"}});
  } else {
    value(turn_value::streamingRefineEnabled, false);
    value(turn_value::streamingRefineDisabledReason, "mode-" + visibleTask);
  }

  if (state_.pendingStopBeforeSpeechStart) {
    state_.pendingStopBeforeSpeechStart = false;
    scheduleDelayedStop(AppDelegateState::minimumActualCaptureDuration, sessionID,
                        "stop-before-speech-started");
  }
}

// --- Silence watch ---

void DictationTurn::handleAudioInputActivity(bool active, double rms, std::optional<double> measuredAt) {
  if (!state_.isBusy()) return;
  const double at = measuredAt.value_or(platform::Clock::monotonic());
  // A report measured before the watch (re)started must not move its times back.
  auto stamp = [at](std::optional<double>& field) { field = std::max(field.value_or(at), at); };
  if (active) stamp(state_.lastAudioInputActivityAt);
  if (rms >= kEnergyThreshold) stamp(state_.lastAudioInputEnergyAt);
}

void DictationTurn::startSilenceAutoStop(const std::string& sessionID) {
  if (silenceTimer_) silenceTimer_->invalidate();
  const double now = platform::Clock::monotonic();
  state_.lastAudioInputActivityAt = now;
  state_.lastAudioInputEnergyAt = now;
  if (services_.resetAudioInputActivity) services_.resetAudioInputActivity();
  state_.pendingAutoStopNotice.reset();
  const auto timeoutMs = static_cast<int64_t>(AppDelegateState::silenceAutoStopSeconds * 1000);
  value(turn_value::silenceAutoStopEnabled, true);
  value(turn_value::silenceAutoStopMs, timeoutMs);
  logState("silence_auto_stop_started", DiagnosticLevel::info,
           {{"timeoutMs", timeoutMs}, {"sessionID", sessionID}});
  std::weak_ptr<DictationTurn> weak = weak_from_this();
  silenceTimer_ = platform::Timer::scheduledTimer(
      kSilenceCheckInterval, true,
      [weak, sessionID](platform::Timer&) {
        if (auto self = weak.lock()) self->checkSilenceAutoStop(sessionID);
      },
      platform::kMainThreadRideSeconds);  // a check may come that much late
}

std::optional<double> DictationTurn::lastAudioInputSignalAt() const {
  if (!state_.lastAudioInputActivityAt) return state_.lastAudioInputEnergyAt;
  if (!state_.lastAudioInputEnergyAt) return state_.lastAudioInputActivityAt;
  return std::max(*state_.lastAudioInputActivityAt, *state_.lastAudioInputEnergyAt);
}

void DictationTurn::checkSilenceAutoStop(const std::string& sessionID) {
  if (sessionID != state_.sessionID) return stopSilenceAutoStop();
  if (state_.isRecording && !state_.isProcessing) {
    const double now = platform::Clock::monotonic();
    const double reference = lastAudioInputSignalAt().value_or(state_.speechStartedAt.value_or(now));
    const double silent = now - reference;
    const int64_t silentMs = wholeMilliseconds(silent);
    value(turn_value::silenceSilentMs, silentMs);
    showNoAudioNoticeIfNeeded(silent);
    if (silent < AppDelegateState::silenceAutoStopSeconds) return;
    value(turn_value::autoStopReason, "no-sound-input");
    mark(turn_mark::silenceAutoStopTriggered);
    state_.pendingAutoStopNotice = std::make_pair(std::string(kAutoStopTitle), std::string(kAutoStopMessage));
    logState("silence_auto_stop_triggered", DiagnosticLevel::warning,
             {{"silentMs", silentMs},
              {"timeoutMs", static_cast<int64_t>(AppDelegateState::silenceAutoStopSeconds * 1000)},
              {"sessionID", sessionID}});
    stopSilenceAutoStop();
    stopRecording(true);
    return;
  }
  if (state_.isStartingRecording) return;
  stopSilenceAutoStop();
}

void DictationTurn::showNoAudioNoticeIfNeeded(double silentSeconds) {
  if (state_.microphoneNoAudioNoticeShown || silentSeconds < kNoAudioHintAfter) return;
  const double now = platform::Clock::monotonic();
  if (state_.microphoneNoAudioLastNoticeAt &&
      now - *state_.microphoneNoAudioLastNoticeAt < kNoAudioHintInterval)
    return;
  state_.microphoneNoAudioNoticeShown = true;
  state_.microphoneNoAudioLastNoticeAt = now;
  value(turn_value::microphoneNoAudioNoticeShown, true);
  logState("microphone_no_audio_notice_shown", DiagnosticLevel::warning,
           {{"silentMs", wholeMilliseconds(silentSeconds)}});
  views_.showOverlayHint(kNoAudioHint, kNoAudioHintDuration);
}

void DictationTurn::stopSilenceAutoStop() {
  if (silenceTimer_) silenceTimer_->invalidate();
  silenceTimer_.reset();
  state_.lastAudioInputActivityAt.reset();
  state_.lastAudioInputEnergyAt.reset();
  if (services_.resetAudioInputActivity) services_.resetAudioInputActivity();
}

// --- Delayed stop ---

void DictationTurn::scheduleDelayedStop(double delay, const std::string& sessionID,
                                        const std::string& reason) {
  double clamped = std::isnan(delay) ? kMinimumDelayedStop : std::max(delay, kMinimumDelayedStop);
  clamped = std::min(clamped, AppDelegateState::maximumDelayedStopWait);
  const int64_t delayMs = wholeMilliseconds(clamped);
  if (state_.delayedStopWorkItem) {
    value(turn_value::stopDelayDuplicateIgnored, true);
    logState("stop_delay_duplicate_ignored", DiagnosticLevel::warning,
             {{"reason", reason}, {"delayMs", delayMs}});
    return;
  }
  const auto minimumMs =
      static_cast<int64_t>(std::llround(AppDelegateState::minimumActualCaptureDuration * 1000));
  value(turn_value::stopDelayed, true);
  value(turn_value::stopDelayReason, reason);
  value(turn_value::stopDelayMs, delayMs);
  value(turn_value::minimumActualCaptureMs, minimumMs);
  logState("stop_delayed", DiagnosticLevel::warning,
           {{"reason", reason}, {"delayMs", delayMs}, {"minimumActualCaptureMs", minimumMs}});
  state_.delayedStopWorkItem =
      laterItem(clamped, [sessionID, reason](DictationTurn& t) { t.delayedStopFired(sessionID, reason); });
}

void DictationTurn::delayedStopFired(const std::string& sessionID, const std::string& reason) {
  state_.delayedStopWorkItem.reset();
  if (sessionID != state_.sessionID) {
    logState("delayed_stop_stale_ignored", DiagnosticLevel::warning,
             {{"reason", reason}, {"watchedSessionID", sessionID}});
    return;
  }
  mark(turn_mark::delayedStopFired);
  logState("delayed_stop_fired", DiagnosticLevel::info, {{"reason", reason}});
  stopRecording(true);
}

}  // namespace tavik
