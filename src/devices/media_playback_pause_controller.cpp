#include "devices/media_playback_pause_controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.h"
#include "core/diagnostics.h"
#include "platform/media_remote.h"

namespace tavik {

namespace {

namespace mr = platform::media_remote;

constexpr double kMonitorFirstFire = 0.5;
constexpr double kMonitorInterval = 0.9;
constexpr int kMonitorTimeoutMs = 320;
constexpr int kRecordingStartTimeoutMs = 260;
constexpr int kConfirmPollTimeoutMs = 160;
constexpr double kConfirmPollPause = 0.08;
constexpr double kFirstConfirmation = 0.45;
constexpr double kSecondConfirmation = 0.35;
constexpr double kCachedObservationMaxAge = 2.5;
constexpr int kRampSteps = 5;
constexpr double kRampStepPause = 0.1;
constexpr int kPlayCommand = 0;
constexpr int kPauseCommand = 1;
constexpr int64_t kPlayPauseKeyDown = 0x100a00;
constexpr int64_t kPlayPauseKeyUp = 0x100b00;
constexpr const char* kSetVolumePrefix = "set volume output volume ";

void pauseFor(double seconds) {
  platform::Semaphore never(0);
  (void)never.wait(seconds);
}

// Whether a live answer says something about the player: playing, or stopped by its state, its rate or the
// is-playing query. Only an answer that says nothing ("unavailable", a report without state or rate) leaves
// room for what the monitor saw a moment ago.
bool isConclusive(const NowPlayingState& state) {
  return state.isPlaying || (state.source != "unavailable" && !text::endsWith(state.source, "-no-rate"));
}

}  // namespace

std::shared_ptr<MediaPlaybackPauseController> MediaPlaybackPauseController::make() {
  std::shared_ptr<MediaPlaybackPauseController> controller(new MediaPlaybackPauseController());
  controller->startNowPlayingMonitor();
  return controller;
}

MediaPlaybackPauseController::MediaPlaybackPauseController() = default;
MediaPlaybackPauseController::~MediaPlaybackPauseController() = default;

// ---- Monitor

void MediaPlaybackPauseController::startNowPlayingMonitor() {
  scheduleMonitorTick(kMonitorFirstFire);
}

void MediaPlaybackPauseController::scheduleMonitorTick(double delay) {
  std::weak_ptr<MediaPlaybackPauseController> weak = weak_from_this();
  const double due = platform::Clock::monotonic() + delay;
  mediaQueue_.asyncAfter(delay, [weak, due] {
    auto self = weak.lock();
    if (!self) return;
    self->recordPlaybackObservation();
    // A repeating source: the next fire is due one interval after this one was, however long the tick took.
    self->scheduleMonitorTick(std::max(due + kMonitorInterval - platform::Clock::monotonic(), 0.0));
  });
}

void MediaPlaybackPauseController::recordPlaybackObservation() {
  NowPlayingState state = currentPlaybackState(kMonitorTimeoutMs, false);
  if (state.source == "unavailable") return;
  std::lock_guard lock(observationLock_);
  lastPlaybackObservation_ = PlaybackObservation{std::move(state), platform::Clock::monotonic()};
}

std::optional<NowPlayingState> MediaPlaybackPauseController::cachedPlaybackState() {
  std::lock_guard lock(observationLock_);
  if (!lastPlaybackObservation_ || !lastPlaybackObservation_->state.isPlaying) return std::nullopt;
  if (platform::Clock::monotonic() - lastPlaybackObservation_->observedAt > kCachedObservationMaxAge)
    return std::nullopt;
  return NowPlayingState{true, "cached-" + lastPlaybackObservation_->state.source,
                         lastPlaybackObservation_->state.title};
}

// ---- Decision at recording start

void MediaPlaybackPauseController::pauseForRecording(std::function<void()> recordMediaPauseDone) {
  // A resume still waiting for its delay belongs to media that is paused right now: cancel it and owe it to
  // this recording instead, or the media would start playing while the user speaks.
  {
    std::lock_guard lock(scheduledLock_);
    if (scheduledResume_) {
      resumeAction_ = scheduledResume_->action;
      scheduledResume_.reset();
      recordDiagnosticEvent("media_resume_cancelled_new_recording", DiagnosticLevel::info, std::nullopt,
                            {{"delayMs", 280}});
    }
  }
  if (resumeAction_) {
    recordMediaPauseDone();
    return;
  }
  const std::optional<int> volume = readOutputVolume();
  const NowPlayingState live = currentPlaybackState(kRecordingStartTimeoutMs, true);
  const std::optional<NowPlayingState> cached = cachedPlaybackState();
  // The state at the tap wins: a player the user has just paused must stay paused, even though the monitor
  // saw it playing less than a tick ago (pausing it again would owe it a play command after the turn).
  std::optional<NowPlayingState> acting;
  if (live.isPlaying) {
    acting = live;
  } else if (cached && !isConclusive(live)) {
    acting = cached;
  }
  if (!acting) {
    recordDiagnosticEvent("media_pause_skipped_not_confirmed_before_recording", DiagnosticLevel::info,
                          std::nullopt,
                          {{"stateSource", live.source},
                           {"title", live.title.value_or("")},
                           {"originalVolume", volume.value_or(-1)},
                           {"liveStateSource", live.source},
                           {"cachedStateSource", cached ? cached->source : ""},
                           {"willResumeAfterRecording", false}});
    recordMediaPauseDone();
    return;
  }
  auto outcome = std::make_shared<PauseOutcome>();
  resumeAction_ = ResumeAction{volume, outcome};
  recordDiagnosticEvent("media_pause_for_recording", DiagnosticLevel::info, std::nullopt,
                        {{"method", "mediaremote-pause-command"},
                         {"stateSource", acting->source},
                         {"title", acting->title.value_or("")},
                         {"originalVolume", volume.value_or(-1)}});
  std::weak_ptr<MediaPlaybackPauseController> weak = weak_from_this();
  mediaQueue_.async(
      [weak, volume, state = *acting, outcome, done = std::move(recordMediaPauseDone)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->pauseMedia(volume, state, outcome, std::move(done));
      });
}

// ---- Pause sequence

NowPlayingState MediaPlaybackPauseController::waitUntilPlaybackStopped(double timeoutSeconds) {
  const double deadline = platform::Clock::monotonic() + timeoutSeconds;
  NowPlayingState state = currentPlaybackState(kConfirmPollTimeoutMs, true);
  if (!state.isPlaying) return state;
  while (true) {
    if (platform::Clock::monotonic() >= deadline) return state;
    pauseFor(kConfirmPollPause);
    if (auto info = nowPlayingInfoState(kConfirmPollTimeoutMs, true)) {
      if (!info->isPlaying) return *info;
      state = *info;
      continue;
    }
    const auto playing = isNowPlayingApplicationPlaying(kConfirmPollTimeoutMs);
    if (!playing) return NowPlayingState{false, "unavailable", std::nullopt};
    if (!*playing) return NowPlayingState{false, "application-is-playing-false", std::nullopt};
    state = NowPlayingState{true, "application-is-playing-fallback", std::nullopt};
  }
}

void MediaPlaybackPauseController::pauseMedia(std::optional<int> volume, const NowPlayingState& state,
                                              std::shared_ptr<PauseOutcome> outcome,
                                              std::function<void()> done) {
  if (volume) rampOutputVolume(*volume, 0);
  const bool commandSent = sendMediaCommand(kPauseCommand, true);
  const NowPlayingState afterCommand = waitUntilPlaybackStopped(kFirstConfirmation);
  bool fallbackSent = false;
  NowPlayingState afterFallback = afterCommand;
  if (afterCommand.isPlaying) {
    postMediaPlayPauseKey();
    fallbackSent = true;
    afterFallback = waitUntilPlaybackStopped(kSecondConfirmation);
  }
  const bool confirmed = !afterFallback.isPlaying;
  // Confirmed or not, the user's output comes back now: an unconfirmed pause must not leave them without
  // sound for the whole recording.
  if (volume) setOutputVolume(*volume);
  outcome->finished = true;
  outcome->confirmed = confirmed;
  recordDiagnosticEvent("media_pause_command_sent", DiagnosticLevel::info, std::nullopt,
                        {{"commandSent", commandSent},
                         {"fallbackSent", fallbackSent},
                         {"pauseConfirmed", confirmed},
                         {"stateSource", state.source},
                         {"afterCommandSource", afterCommand.source},
                         {"afterFallbackSource", afterFallback.source},
                         {"heldMutedDuringRecording", false}});
  platform::DispatchQueue::main().async(std::move(done));
}

bool MediaPlaybackPauseController::sendMediaCommand(int command, bool keyFallbackAllowed) {
  bool sent = false;
  if (mr::hasFunction("MRMediaRemoteSendCommand")) {
    if (mr::sendCommand(command)) {
      sent = true;
    } else {
      recordDiagnosticEvent("media_remote_command_failed", DiagnosticLevel::warning, std::nullopt,
                            {{"command", command}});
    }
  }
  if (auto result = runMediaRemoteAdapter({"send", std::to_string(command)})) {
    if (result->status == 0) {
      sent = true;
    } else {
      recordDiagnosticEvent(
          "media_remote_adapter_command_failed", DiagnosticLevel::warning, std::nullopt,
          {{"command", command}, {"status", result->status}, {"stderr", result->standardError}});
    }
  }
  if (!sent && keyFallbackAllowed) postMediaPlayPauseKey();
  return sent;
}

void MediaPlaybackPauseController::postMediaPlayPauseKey() {
  for (const int64_t data : {kPlayPauseKeyDown, kPlayPauseKeyUp}) {
    platform::SystemDefinedEvent event;
    event.data1 = data;
    platform::postSystemDefinedEvent(event);
  }
}

// ---- Resume

void MediaPlaybackPauseController::scheduleResumeAfterAudioInputStopped() {
  if (!resumeAction_) return;
  ResumeAction action = std::move(*resumeAction_);
  resumeAction_.reset();
  uint64_t id = 0;
  {
    std::lock_guard lock(scheduledLock_);
    id = nextResumeID_++;
    scheduledResume_ = ScheduledResume{id, std::move(action)};
  }
  std::weak_ptr<MediaPlaybackPauseController> weak = weak_from_this();
  mediaQueue_.asyncAfter(kResumeAfterAudioInputStoppedDelay, [weak, id] {
    if (auto self = weak.lock()) self->runScheduledResume(id);
  });
}

void MediaPlaybackPauseController::runScheduledResume(uint64_t id) {
  std::optional<ResumeAction> action;
  {
    std::lock_guard lock(scheduledLock_);
    if (!scheduledResume_ || scheduledResume_->id != id) return;  // a new recording took it over
    action = std::move(scheduledResume_->action);
    scheduledResume_.reset();
  }
  resumeAfterRecording(*action);
}

void MediaPlaybackPauseController::resumeAfterRecording(const ResumeAction& action) {
  // The pause sequence ran before this on the same serial queue.
  const bool confirmed = action.pause && action.pause->finished && action.pause->confirmed;
  bool commandSent = false;
  if (action.originalVolume && confirmed) {
    runAppleScript(kSetVolumePrefix + std::to_string(0));
    commandSent = sendMediaCommand(kPlayCommand, true);
    rampOutputVolume(0, *action.originalVolume);
  } else {
    // Without a confirmed pause the player may never have stopped: the toggling key could start media the
    // user had not playing, and the volume was never held down.
    commandSent = sendMediaCommand(kPlayCommand, confirmed);
  }
  recordDiagnosticEvent(
      "media_resume_after_recording", DiagnosticLevel::info, std::nullopt,
      {{"method", "mediaremote-play-command"}, {"commandSent", commandSent}, {"delayMs", 280}});
}

std::optional<int> MediaPlaybackPauseController::owedResumeVolume() const {
  if (!resumeAction_) return std::nullopt;
  return resumeAction_->originalVolume.value_or(-1);
}

// ---- Output volume

std::optional<std::string> MediaPlaybackPauseController::runAppleScript(const std::string& source) {
  const platform::AppleScriptOutcome outcome = platform::runAppleScript(source);
  if (!outcome.compiled) return std::nullopt;
  if (outcome.errorDescription) {
    recordDiagnosticEvent("media_applescript_failed", DiagnosticLevel::warning, std::nullopt,
                          {{"message", *outcome.errorDescription}});
    return std::nullopt;
  }
  return outcome.stringValue.value_or("");
}

std::optional<int> MediaPlaybackPauseController::readOutputVolume() {
  const auto answer = runAppleScript("output volume of (get volume settings)");
  if (!answer) return std::nullopt;
  const std::string value = text::trim(*answer);
  size_t at = 0;
  if (at < value.size() && (value[at] == '+' || value[at] == '-')) ++at;
  if (at == value.size()) return std::nullopt;
  for (size_t i = at; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
  }
  if (value.size() - at > 9) return std::nullopt;
  return std::stoi(value);
}

void MediaPlaybackPauseController::setOutputVolume(int volume) {
  runAppleScript(kSetVolumePrefix + std::to_string(std::clamp(volume, 0, 100)));
}

void MediaPlaybackPauseController::rampOutputVolume(int from, int to) {
  if (from == to) {
    setOutputVolume(to);
    return;
  }
  for (int step = 1; step <= kRampSteps; ++step) {
    const double value = from + (to - from) * static_cast<double>(step) / kRampSteps;
    setOutputVolume(std::clamp(static_cast<int>(std::lround(value)), 0, 100));
    pauseFor(kRampStepPause);
  }
  setOutputVolume(to);
}

}  // namespace tavik
