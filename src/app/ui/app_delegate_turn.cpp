// The delegate's dictation turn: the two halves made and joined, their services filled from the environment,
// the delegate's own components and the platform's defaults.
#include "app/ui/app_delegate.h"

#include "audio/asr_relay_prewarm_scheduler.h"
#include "audio/speech_engine.h"
#include "core/account_session_store.h"
#include "devices/media_playback_pause_controller.h"
#include "refine/turn_refinement_controller.h"
#include "shortcuts/escape_cancel_monitor.h"
#include "shortcuts/recording_stop_shortcut_monitor.h"

namespace tavik {

namespace {

// Takes `fallback` where `target` is empty.
template <typename F>
void fill(F& target, const F& fallback) {
  if (!target) target = fallback;
}

void fillCaptureServices(TurnCaptureServices& s, const TurnCaptureServices& d) {
  fill(s.startSpeech, d.startSpeech);
  fill(s.stopSpeech, d.stopSpeech);
  fill(s.cancelCapture, d.cancelCapture);
  fill(s.speechProvider, d.speechProvider);
  fill(s.recognitionFailedSoFar, d.recognitionFailedSoFar);
  fill(s.speechQueue, d.speechQueue);
  fill(s.recordingContextQueue, d.recordingContextQueue);
  fill(s.pauseMedia, d.pauseMedia);
  fill(s.scheduleMediaResume, d.scheduleMediaResume);
  fill(s.ensureLoggedIn, d.ensureLoggedIn);
  fill(s.ensurePermissions, d.ensurePermissions);
  fill(s.hasSignedInSession, d.hasSignedInSession);
  fill(s.showLoginRequired, d.showLoginRequired);
  fill(s.inputDevices, d.inputDevices);
  fill(s.isManualMicrophoneSelection, d.isManualMicrophoneSelection);
  fill(s.manualMicrophoneUID, d.manualMicrophoneUID);
  fill(s.hasRecommendedMicrophone, d.hasRecommendedMicrophone);
  fill(s.cancelMicrophoneProbe, d.cancelMicrophoneProbe);
  fill(s.advanceMicrophoneProbeWindow, d.advanceMicrophoneProbeWindow);
  fill(s.resetAudioInputActivity, d.resetAudioInputActivity);
  fill(s.frontmostApplication, d.frontmostApplication);
  fill(s.screenUnderMouse, d.screenUnderMouse);
  fill(s.collectRecordingContext, d.collectRecordingContext);
  fill(s.collectFrontmostContext, d.collectFrontmostContext);
  fill(s.focusedWindowScreen, d.focusedWindowScreen);
  fill(s.recognitionTerms, d.recognitionTerms);
  fill(s.dictionaryTermsJSON, d.dictionaryTermsJSON);
  fill(s.isPrimaryAccount, d.isPrimaryAccount);
  fill(s.recordTranslationTargetValues, d.recordTranslationTargetValues);
  fill(s.schedulePrewarm, d.schedulePrewarm);
  fill(s.cancelPendingPrewarm, d.cancelPendingPrewarm);
  fill(s.startEscapeCancelMonitor, d.startEscapeCancelMonitor);
  fill(s.stopEscapeCancelMonitor, d.stopEscapeCancelMonitor);
  fill(s.startRecordingStopShortcutMonitor, d.startRecordingStopShortcutMonitor);
  fill(s.stopRecordingStopShortcutMonitor, d.stopRecordingStopShortcutMonitor);
  fill(s.clearCustomShortcutRuntimeState, d.clearCustomShortcutRuntimeState);
  fill(s.advanceQuickAskStreamGeneration, d.advanceQuickAskStreamGeneration);
  fill(s.cancelQuickAskProcessing, d.cancelQuickAskProcessing);
  fill(s.handleSpeechStopped, d.handleSpeechStopped);
  fill(s.onTurnEnded, d.onTurnEnded);
  fill(s.endProcessingForQuit, d.endProcessingForQuit);
  fill(s.keepProcessingForQuit, d.keepProcessingForQuit);
}

}  // namespace

void AppDelegate::buildTurn() {
  if (env_.turn) {
    turn_ = env_.turn;
    return;
  }
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  if (env_.speech) {
    auto environment = ASRRelayPrewarmScheduler::Environment::defaults([weak] {
      auto self = weak.lock();
      return self && !self->state_.isIdle();
    });
    environment.currentSession = [weak]() -> std::optional<TavikAccountSession> {
      auto self = weak.lock();
      return self ? self->sessions().currentSession() : std::nullopt;
    };
    prewarm_ = ASRRelayPrewarmScheduler::create(env_.speech, speechQueue_, std::move(environment));
  }
  turnResult_ = TurnResult::create(state_, *stateLog_, *this, resultServices());
  dictationTurn_ = DictationTurn::make(state_, *stateLog_, *this, captureServices());
  turn_ = dictationTurn_;

  StateEventWriter writer = [weak](const std::string& event, DiagnosticLevel level,
                                   const DiagnosticValues& values) {
    if (auto self = weak.lock()) self->logState(event, level, values);
  };
  if (env_.escapeMonitor) {
    env_.escapeMonitor->logState = writer;
    env_.escapeMonitor->escapeCancelRequested = [weak](const std::string& source, uint64_t pressedAt) {
      if (auto self = weak.lock()) self->routing_->escapeCancelRequested(source, pressedAt);
    };
  }
  if (env_.stopShortcutMonitor) {
    env_.stopShortcutMonitor->logState = writer;
    env_.stopShortcutMonitor->turnState = [weak] {
      RecordingTurnState turnState;
      if (auto self = weak.lock()) {
        const AppDelegateState& s = self->state_;
        turnState.isStartingRecording = s.isStartingRecording;
        turnState.isRecording = s.isRecording;
        turnState.isProcessing = s.isProcessing;
        turnState.activeCustomShortcut = s.activeCustomShortcut;
        turnState.activeCustomShortcutAction = s.activeCustomShortcutAction;
        turnState.activeCustomShortcutActivatedAt = s.activeCustomShortcutActivatedAt;
      }
      return turnState;
    };
    env_.stopShortcutMonitor->stopRecording = [weak] {
      if (auto self = weak.lock()) self->turn_->stopRecording(false);
    };
  }
}

TurnCaptureServices AppDelegate::captureServices() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  TurnCaptureServices own;
  if (env_.speech) own.bindSpeechEngine(env_.speech);
  own.speechQueue = speechQueue_;
  own.recordingContextQueue = recordingContextQueue_;
  if (auto media = env_.mediaPlayback) {
    own.pauseMedia = [media](std::function<void()> done) { media->pauseForRecording(std::move(done)); };
    own.scheduleMediaResume = [media] { media->scheduleResumeAfterAudioInputStopped(); };
  }
  own.ensureLoggedIn = [weak](const std::string& reason) {
    auto self = weak.lock();
    return self && self->gates_->ensureLoggedIn(reason);
  };
  own.ensurePermissions = [weak](const std::string& reason) {
    auto self = weak.lock();
    return self && self->gates_->ensurePermissions(reason);
  };
  own.hasSignedInSession = [weak] {
    auto self = weak.lock();
    return self && self->sessions().currentSession().has_value();
  };
  own.showLoginRequired = [weak](const std::string& reason) {
    if (auto self = weak.lock()) self->gates_->showLoginRequired(reason);
  };
  own.recordTranslationTargetValues = env_.writeTranslationTargetValues;
  if (auto prewarm = prewarm_) {
    own.schedulePrewarm = [prewarm](const std::string& reason, double delay) {
      prewarm->scheduleASRRelayPrewarm(reason, delay);
    };
    own.cancelPendingPrewarm = [prewarm] {
      const bool pending = prewarm->hasPendingPrewarm();
      prewarm->cancelPendingPrewarm();
      return pending;
    };
  }
  if (auto escape = env_.escapeMonitor) {
    own.startEscapeCancelMonitor = [escape](uint64_t since) { escape->start(since); };
    own.stopEscapeCancelMonitor = [escape] { escape->stop(); };
  }
  if (auto stop = env_.stopShortcutMonitor) {
    // The routing's residual-start rule reads the monitor's arm time from the turn state.
    // Both arm from the press that started the turn: a stop tap made after the delay stops the turn however
    // late the main thread got to the start.
    own.startRecordingStopShortcutMonitor = [stop, weak] {
      auto self = weak.lock();
      const double startedAt = inputEventTime(self ? self->state_.recordingStartPressAt : 0);
      stop->start(startedAt);
      if (self)
        self->state_.recordingStopShortcutArmAt = startedAt + RecordingStopShortcutMonitor::kArmDelaySeconds;
    };
    own.stopRecordingStopShortcutMonitor = [stop, weak] {
      stop->stop();
      if (auto self = weak.lock()) self->state_.recordingStopShortcutArmAt = kAppDistantPast;
    };
  }
  // A cancelled Quick Ask recording drops every late callback of its answer stream.
  if (auto refinement = env_.result.refinement)
    own.advanceQuickAskStreamGeneration = [refinement] { refinement->cancelQuickAskStream(); };
  own.clearCustomShortcutRuntimeState = [weak] {
    if (auto self = weak.lock()) self->routing_->clearCustomShortcutRuntimeState();
  };
  own.cancelQuickAskProcessing = [weak](const std::string& reason) {
    if (auto self = weak.lock()) self->turnResult_->cancelQuickAskProcessing(reason);
  };
  own.handleSpeechStopped = [weak](const std::string& sessionID, std::string transcript, RecordingMode mode) {
    if (auto self = weak.lock())
      self->turnResult_->handleSpeechStopped(sessionID, std::move(transcript), mode);
  };
  own.onTurnEnded = [weak] {
    if (auto self = weak.lock()) {
      self->routing_->turnEnded();
      self->scheduleStatusMenuRebuild();
    }
  };
  own.endProcessingForQuit = [weak] {
    if (auto self = weak.lock()) self->turnResult_->endForQuit();
  };
  own.keepProcessingForQuit = [weak] {
    if (auto self = weak.lock()) self->turnResult_->keepForQuit();
  };

  TurnCaptureServices services = env_.capture;
  fillCaptureServices(services, own);
  fillCaptureServices(services, TurnCaptureServices::defaults());
  return services;
}

TurnResultServices AppDelegate::resultServices() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  TurnResultServices services = env_.result;
  if (auto engine = env_.speech) {
    std::weak_ptr<SpeechEngine> speech = engine;
    fill(services.speechFacts, std::function<SpeechStopFacts()>([speech] {
           SpeechStopFacts facts;
           if (auto target = speech.lock()) {
             facts.provider = target->provider();
             facts.relayCloudTextApplied = target->lastASRRelayCloudTextApplied();
             facts.relayRawTranscript = target->lastASRRelayRawTranscript();
             facts.relayDiscardedTranscript = target->lastASRRelayDiscardedTranscript();
             facts.relayCloudTextStatus = target->lastASRRelayCloudTextStatus();
             facts.recognitionFailure = target->lastRecognitionFailure();
           }
           return facts;
         }));
    // The archive's figures go into the turn's metrics at once: a turn that ends without a paste finishes
    // its record before anything posted to the main queue could reach it.
    fill(services.writeAudioArchive, std::function<std::optional<platform::Path>(const std::string&)>(
                                         [speech, weak](const std::string& id) {
                                           auto target = speech.lock();
                                           if (!target) return std::optional<platform::Path>();
                                           return target->writeAudioArchive(
                                               id, [weak](const std::string& key, int64_t value) {
                                                 auto self = weak.lock();
                                                 if (self && self->state_.currentMetrics)
                                                   self->state_.currentMetrics->setValue(key, value);
                                               });
                                         }));
  }
  fill(services.scheduleASRRelayPrewarm,
       std::function<void(double, const std::string&)>([weak](double delay, const std::string& reason) {
         if (auto self = weak.lock()) self->turn_->scheduleASRRelayPrewarm(delay, reason);
       }));
  fill(services.resetStreamingRefineState, std::function<void()>([weak] {
         if (auto self = weak.lock()) self->state_.latestStreamingTranscript.clear();
       }));
  fill(services.stopCaptureWatchers,
       std::function<void(const std::string&)>([weak](const std::string& reason) {
         auto self = weak.lock();
         if (self && self->dictationTurn_) self->dictationTurn_->stopCaptureWatchers(reason);
       }));
  fill(services.historyAppended, std::function<void()>([weak] {
         auto self = weak.lock();
         if (self && self->hasDashboard()) self->dashboard().historyDidChange();
       }));
  fill(services.onTurnEnded, std::function<void()>([weak] {
         auto self = weak.lock();
         if (!self) return;
         self->routing_->turnEnded();
         self->scheduleStatusMenuRebuild();
         self->showDashboardAfterRejection();
       }));
  using EndedSession = TurnResultServices::EndedSession;
  fill(services.endedSession, std::function<std::optional<EndedSession>()>([weak] {
         auto self = weak.lock();
         if (!self || self->sessions().currentSession()) return std::optional<EndedSession>();
         if (self->sessions().currentSignInTicket() != self->sessionRejectedTicket_)
           return std::optional<EndedSession>();
         return self->sessionRejected_;
       }));
  return services;
}

}  // namespace tavik
