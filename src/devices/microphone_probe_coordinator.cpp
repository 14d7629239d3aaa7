#include "devices/microphone_probe_coordinator.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/turn_vocabulary.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"

namespace tavik {

namespace {

constexpr double kWeakEnergyLevel = 0.005;
constexpr double kQuietAfterSpeechStart = 3.0;
constexpr double kQuietStretch = 2.5;
constexpr double kQuietRMSFactor = 0.7;
constexpr int kWindowProbes = 2;
constexpr double kScheduledProbeDelay = 0.9;
constexpr double kWindowInterval = 300;
constexpr int kWindowTurnCount = 15;
constexpr size_t kMaxCandidates = 3;
constexpr float kMinimumProbeThreshold = 0.008f;

double now() {
  return platform::Clock::now();
}
// The turn's gaps (since speech started, since the input was last heard, between probe windows) are measured
// on the monotonic clock, as the turn stamps them: a wall clock set back would hold them off for its step.
double elapsedNow() {
  return platform::Clock::monotonic();
}

}  // namespace

// ---- Cooldown store

void TavikMicrophoneSuggestionStore::dismiss(const std::string& uid) {
  if (uid.empty()) return;
  auto& defaults = platform::UserDefaults::standard();
  auto stored = defaults.numberDictionary(kKey).value_or(std::map<std::string, double>{});
  stored[uid] = now() + kCooldownSeconds;
  defaults.setNumberDictionary(kKey, stored);
}

std::optional<double> TavikMicrophoneSuggestionStore::dismissedUntil(const std::string& uid) {
  const auto stored = platform::UserDefaults::standard().numberDictionary(kKey);
  if (!stored) return std::nullopt;
  auto it = stored->find(uid);
  if (it == stored->end()) return std::nullopt;
  return it->second;
}

// ---- Coordinator

std::shared_ptr<MicrophoneProbeCoordinator> MicrophoneProbeCoordinator::make(
    MicrophoneProbeCollaborators collaborators) {
  return std::shared_ptr<MicrophoneProbeCoordinator>(
      new MicrophoneProbeCoordinator(std::move(collaborators)));
}

MicrophoneProbeCoordinator::MicrophoneProbeCoordinator(MicrophoneProbeCollaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

void MicrophoneProbeCoordinator::logState(const std::string& event, DiagnosticLevel level,
                                          const DiagnosticValues& values) {
  if (collaborators_.logState) collaborators_.logState(event, level, values);
}

bool MicrophoneProbeCoordinator::recordingRuns() const {
  return collaborators_.isRecording && collaborators_.isRecording() &&
         !(collaborators_.isProcessing && collaborators_.isProcessing());
}

std::string MicrophoneProbeCoordinator::selectionMode() const {
  return TavikMicrophoneStore::isManualSelection() ? "manual" : "automatic";
}

void MicrophoneProbeCoordinator::handleAudioInputActivity(bool active, double rms, double threshold) {
  const bool starting = collaborators_.isStartingRecording && collaborators_.isStartingRecording();
  const bool recording = collaborators_.isRecording && collaborators_.isRecording();
  if (!starting && !recording) return;
  microphoneProbeCurrentThreshold = static_cast<float>(threshold);
  TurnMetrics* metrics = collaborators_.currentMetrics ? collaborators_.currentMetrics() : nullptr;
  auto mark = [metrics](const char* name) {
    if (metrics) metrics->mark(name);
  };
  auto setValue = [metrics](const char* name) {
    if (metrics) metrics->setValue(name, true);
  };

  const bool energetic = rms >= kWeakEnergyLevel;
  if (!energetic) {
    if (lastAudioInputEnergyActive) {
      mark(turn_mark::audioInputWeakEnergyEnded);
      logState("audio_input_weak_energy_quiet", DiagnosticLevel::info, {});
    }
  } else {
    lastAudioInputEnergyAt = elapsedNow();
    if (!lastAudioInputEnergyActive) {
      mark(turn_mark::audioInputWeakEnergyStarted);
      setValue(turn_value::audioInputWeakEnergyDetected);
      logState("audio_input_weak_energy_detected", DiagnosticLevel::info,
               {{"rms", rms}, {"threshold", kWeakEnergyLevel}, {"activityThreshold", threshold}});
    }
  }
  lastAudioInputEnergyActive = energetic;

  if (!active) {
    if (lastAudioInputActivityActive) {
      mark(turn_mark::audioInputActivityEnded);
      logState("audio_input_activity_quiet", DiagnosticLevel::info, {});
    }
  } else {
    lastAudioInputActivityAt = elapsedNow();
    if (!lastAudioInputActivityActive) {
      mark(turn_mark::audioInputActivityStarted);
      setValue(turn_value::audioInputActivityDetected);
      logState("audio_input_activity_detected", DiagnosticLevel::info,
               {{"rms", rms}, {"threshold", threshold}});
    }
  }
  lastAudioInputActivityActive = active;

  handleQuietInputProbeTrigger(active, rms, threshold);
}

void MicrophoneProbeCoordinator::handleRawRMS(float rms) {
  if (microphoneProbeCollectingCurrent && std::isfinite(rms) && rms >= 0)
    microphoneProbeCurrentSamples.push_back(rms);
}

void MicrophoneProbeCoordinator::handleQuietInputProbeTrigger(bool active, double rms, double threshold) {
  if (!recordingRuns()) return;
  const auto speechStartedAt =
      collaborators_.speechStartedAt ? collaborators_.speechStartedAt() : std::nullopt;
  if (!speechStartedAt || elapsedNow() - *speechStartedAt < kQuietAfterSpeechStart) return;
  if (active || rms >= kQuietRMSFactor * threshold) {
    microphoneSuggestionQuietSince.reset();
    return;
  }
  if (!microphoneSuggestionQuietSince) {
    microphoneSuggestionQuietSince = elapsedNow();
    return;
  }
  if (elapsedNow() - *microphoneSuggestionQuietSince < kQuietStretch) return;
  microphoneSuggestionQuietSince.reset();
  if (microphoneProbeWindowRemaining == 0) openMicrophoneProbeWindow("quiet-input", std::nullopt);
  logState("microphone_probe_quiet_triggered", DiagnosticLevel::warning,
           {{"rms", rms}, {"threshold", threshold}});
  startMicrophoneProbe("quiet-input");
}

void MicrophoneProbeCoordinator::advanceMicrophoneProbeWindow(const std::string& sessionID) {
  microphoneNoAudioNoticeShown = false;
  ++microphoneProbeTurnsSinceWindow;
  microphoneProbeWindowPolicy();
  if (microphoneProbeWindowRemaining < 1) return;
  --microphoneProbeWindowRemaining;
  std::weak_ptr<MicrophoneProbeCoordinator> weak = weak_from_this();
  platform::DispatchQueue::main().asyncAfter(kScheduledProbeDelay, [weak, sessionID] {
    if (auto self = weak.lock()) self->runScheduledMicrophoneProbe(sessionID);
  });
}

void MicrophoneProbeCoordinator::microphoneProbeWindowPolicy() {
  const std::string signature = TavikMicrophoneManager::deviceSignature();
  if (!microphoneProbeLastWindowAt) {
    openMicrophoneProbeWindow("first-recording", signature);
  } else if (signature != microphoneProbeLastDeviceSignature) {
    openMicrophoneProbeWindow("device-change", signature);
  } else if (elapsedNow() - *microphoneProbeLastWindowAt >= kWindowInterval) {
    openMicrophoneProbeWindow("time-interval", signature);
  } else if (microphoneProbeTurnsSinceWindow >= kWindowTurnCount) {
    openMicrophoneProbeWindow("turn-count", signature);
  }
}

void MicrophoneProbeCoordinator::openMicrophoneProbeWindow(const std::string& reason,
                                                           std::optional<std::string> signature) {
  microphoneProbeWindowRemaining = kWindowProbes;
  microphoneProbeTurnsSinceWindow = 0;
  microphoneProbeLastWindowAt = elapsedNow();
  microphoneProbeLastDeviceSignature = signature ? *signature : TavikMicrophoneManager::deviceSignature();
  microphoneProbePendingCandidateUID.clear();
  microphoneProbePendingCandidateName.clear();
  microphoneProbePendingHits = 0;
  logState("microphone_probe_window_opened", DiagnosticLevel::info,
           {{"reason", reason}, {"remaining", kWindowProbes}, {"selectionMode", selectionMode()}});
}

void MicrophoneProbeCoordinator::runScheduledMicrophoneProbe(const std::string& sessionID) {
  const std::string current = collaborators_.sessionID ? collaborators_.sessionID() : std::string();
  if (current != sessionID || !recordingRuns()) return;
  startMicrophoneProbe("scheduled-window");
}

void MicrophoneProbeCoordinator::startMicrophoneProbe(const std::string& reason) {
  if (microphoneProbeSession) return;
  const std::string mode = selectionMode();
  const std::string activeUID =
      collaborators_.activeMicrophoneUID ? collaborators_.activeMicrophoneUID() : "";
  const std::string activeName =
      collaborators_.activeMicrophoneName ? collaborators_.activeMicrophoneName() : "";
  std::vector<TavikMicrophoneDevice> candidates;
  for (TavikMicrophoneDevice& device : TavikMicrophoneManager::listInputDevices()) {
    if (device.uid != activeUID && !device.isContinuityDevice()) candidates.push_back(std::move(device));
  }
  if (activeUID.empty() || candidates.empty()) {
    logState("microphone_probe_skipped", DiagnosticLevel::info,
             {{"reason", reason},
              {"activeUID", activeUID},
              {"candidateCount", static_cast<int64_t>(candidates.size())},
              {"selectionMode", mode}});
    return;
  }
  const auto candidateCount = static_cast<int64_t>(candidates.size());
  if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
  microphoneProbeCurrentSamples.clear();
  microphoneProbeCollectingCurrent = true;
  std::weak_ptr<MicrophoneProbeCoordinator> weak = weak_from_this();
  microphoneProbeSession = TavikMicrophoneProbeSession::make(
      activeUID, std::move(candidates), TavikMicrophoneProbeSession::kDuration,
      std::max(microphoneProbeCurrentThreshold, kMinimumProbeThreshold),
      [weak, reason](std::vector<TavikMicrophoneProbeResult> results) {
        if (auto self = weak.lock()) self->evaluateMicrophoneProbeResults(reason, results);
      });
  logState("microphone_probe_start_requested", DiagnosticLevel::info,
           {{"reason", reason},
            {"activeMicrophone", activeName},
            {"activeUID", activeUID},
            {"candidateCount", candidateCount},
            {"selectionMode", mode}});
  // The session may finish (and clear itself through the completion) only on the main queue, later.
  auto session = microphoneProbeSession;
  session->start();
}

std::optional<TavikMicrophoneProbeResult> MicrophoneProbeCoordinator::bestCandidate(
    const TavikMicrophoneRMSStats& current, const std::vector<TavikMicrophoneProbeResult>& results) {
  if (current.sampleCount < 4) return std::nullopt;
  const float curP75 = std::max(current.p75RMS, 0.001f);
  const float minActive = std::max(0.12f, 0.6f * current.activeRatio);
  const bool currentWeak = current.activeRatio < 0.18f || current.p75RMS < 0.014f;
  std::optional<TavikMicrophoneProbeResult> best;
  for (const TavikMicrophoneProbeResult& result : results) {
    if (result.stats.sampleCount < 8 || result.stats.activeRatio < minActive) continue;
    const float ratio = result.stats.p75RMS / curP75;
    const bool qualifies = currentWeak && result.stats.p75RMS >= 0.018f
                               ? (result.stats.activeRatio >= 0.18f || ratio >= 1.5f)
                               : ratio >= 1.5f;
    if (!qualifies) continue;
    if (!best || result.stats.p75RMS > best->stats.p75RMS) best = result;
  }
  return best;
}

void MicrophoneProbeCoordinator::evaluateMicrophoneProbeResults(
    const std::string& reason, const std::vector<TavikMicrophoneProbeResult>& results) {
  microphoneProbeCollectingCurrent = false;
  microphoneProbeSession.reset();
  const TavikMicrophoneRMSStats current =
      microphoneRMSStats(microphoneProbeCurrentSamples, microphoneProbeCurrentThreshold);
  microphoneProbeCurrentSamples.clear();
  if (!recordingRuns()) {
    logState("microphone_probe_result_ignored", DiagnosticLevel::info, {{"reason", "not-recording"}});
    return;
  }
  const auto best = bestCandidate(current, results);
  if (!best) {
    logState("microphone_probe_no_better_candidate", DiagnosticLevel::info,
             {{"reason", reason},
              {"currentP75", static_cast<double>(current.p75RMS)},
              {"currentActiveRatio", static_cast<double>(current.activeRatio)},
              {"candidateCount", static_cast<int64_t>(results.size())}});
    return;
  }
  if (best->device.uid == microphoneProbePendingCandidateUID) {
    ++microphoneProbePendingHits;
  } else {
    microphoneProbePendingCandidateUID = best->device.uid;
    microphoneProbePendingCandidateName = best->device.name;
    microphoneProbePendingHits = 1;
  }
  logState("microphone_probe_candidate_hit", DiagnosticLevel::info,
           {{"candidate", best->device.name},
            {"hits", microphoneProbePendingHits},
            {"currentP75", static_cast<double>(current.p75RMS)},
            {"candidateP75", static_cast<double>(best->stats.p75RMS)},
            {"currentActiveRatio", static_cast<double>(current.activeRatio)},
            {"candidateActiveRatio", static_cast<double>(best->stats.activeRatio)}});
  if (microphoneProbePendingHits >= 2) suggestBetterMicrophone(*best);
}

void MicrophoneProbeCoordinator::suggestBetterMicrophone(const TavikMicrophoneProbeResult& best) {
  if (microphoneSuggestionShown) return;
  const std::string uid = best.device.uid;
  const std::string name = best.device.name;
  if (auto until = TavikMicrophoneSuggestionStore::dismissedUntil(uid); until && *until > now()) {
    logState("microphone_suggestion_suppressed", DiagnosticLevel::info,
             {{"candidate", name}, {"cooldown", "dismissed-1h"}});
    return;
  }
  microphoneSuggestionShown = true;
  const std::string activeName =
      collaborators_.activeMicrophoneName ? collaborators_.activeMicrophoneName() : "";
  logState("microphone_better_candidate_prompted", DiagnosticLevel::warning,
           {{"candidate", name}, {"activeMicrophone", activeName}, {"cooldown", "1h-on-dismiss"}});
  if (!collaborators_.showConfirmCard) return;
  std::weak_ptr<MicrophoneProbeCoordinator> weak = weak_from_this();
  TavikConfirmCard card;
  card.title = "建议下次使用 " + name;
  card.message = "这个麦克风收音更清楚，本次录音不受影响。";
  card.primaryTitle = "下次使用";
  card.secondaryTitle = "稍后";
  card.confirmAction = [weak, uid, name] {
    TavikMicrophoneStore::saveManualSelection(uid);
    auto self = weak.lock();
    if (!self) return;
    if (self->collaborators_.refreshDashboard) self->collaborators_.refreshDashboard();
    if (self->collaborators_.showNotice)
      self->collaborators_.showNotice("下次使用 " + name, "本次录音继续使用当前麦克风。");
    self->logState("microphone_suggestion_accepted", DiagnosticLevel::info,
                   {{"candidate", name}, {"effective", "next-recording"}});
  };
  card.dismissAction = [uid, name] {
    TavikMicrophoneSuggestionStore::dismiss(uid);
    recordDiagnosticEvent("microphone_suggestion_dismissed", DiagnosticLevel::info, std::nullopt,
                          {{"candidate", name}, {"cooldownSeconds", 3600}});
  };
  collaborators_.showConfirmCard(std::move(card));
}

void MicrophoneProbeCoordinator::cancelMicrophoneProbe(const std::string& reason) {
  microphoneProbeCollectingCurrent = false;
  microphoneProbeCurrentSamples.clear();
  if (microphoneProbeSession) {
    recordDiagnosticEvent("microphone_probe_cancelled", DiagnosticLevel::info, std::nullopt,
                          {{"reason", reason}});
    microphoneProbeSession->finish(false);
  }
  microphoneProbeSession.reset();
}

void MicrophoneProbeCoordinator::resetRecordingFlags() {
  microphoneSuggestionQuietSince.reset();
  microphoneSuggestionShown = false;
  microphoneNoAudioNoticeShown = false;
}

void MicrophoneProbeCoordinator::clearActivity() {
  lastAudioInputActivityAt.reset();
  lastAudioInputEnergyAt.reset();
  lastAudioInputActivityActive = false;
  lastAudioInputEnergyActive = false;
}

}  // namespace tavik
