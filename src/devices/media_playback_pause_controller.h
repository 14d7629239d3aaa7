// Pausing other applications' media while the user dictates, and playing it again afterwards; and the
// now-playing detection it decides with.
//
// Detection (the static operations; they use no state of the controller and block the calling thread until
// they have an answer or their time-out has passed): the private MediaRemote framework's now-playing
// information, its is-playing query and its now-playing request class, and the media-remote adapter (a script
// of the bundle's resources run with the system's perl, killed after 0.9 s). `currentPlaybackState` always
// answers; the sources it rests on are named in `NowPlayingState::source`.
//
// The controller: the turn start calls `pauseForRecording` on the main thread before the speech engine
// starts; the end of audio input and a failed speech start call `scheduleResumeAfterAudioInputStopped`. It
// ramps the output volume down before the pause command and up again after the play command 0.28 s after
// audio input stopped, remembers what the now-playing monitor saw (every 0.9 s) for 2.5 s, and hands the turn
// back exactly once through the caller's `recordMediaPauseDone` (at once when nothing is paused, on the main
// queue after the pause sequence otherwise).
//
// Beyond the plain sequence:
//   - a recording that starts while the previous recording's resume is still waiting for its 0.28 s cancels
//     that resume and takes the owed resume over, so media never starts playing during the new recording;
//   - at resume, when no play command could be sent, the toggling media key is posted only when the pause was
//     confirmed (an unconfirmed pause may mean nothing was playing, and the key would start it);
//   - a pause that is not confirmed puts the output volume back at once instead of keeping the user's output
//     at 0 for the whole recording, and its resume then only sends play.
//
// Threads: `pauseForRecording` and `scheduleResumeAfterAudioInputStopped` on the main thread; the monitor,
// the pause sequence and the resume on the serial queue "com.dorvanthel.app.media-playback". Every failure
// ends in no answer and a diagnostics event; nothing here stops a recording.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch.h"
#include "platform/files.h"

namespace tavik {

struct NowPlayingInfoSnapshot {
  std::string source;  // "mediaremote", "now-playing-request" or "adapter"
  std::optional<std::string> title;
  std::optional<std::string> contentID;
  std::optional<double> playbackState;  // 1 playing, 2 paused, 3 stopped
  std::optional<double> playbackRate;
  std::optional<double> elapsedTime;
};

struct NowPlayingState {
  bool isPlaying = false;
  std::string source;
  std::optional<std::string> title;
};

struct MediaRemoteAdapterPaths {
  platform::Path script;
  platform::Path framework;
};

struct MediaRemoteAdapterResult {
  int32_t status = 0;
  std::string standardOutput;  // "" when not valid UTF-8
  std::string standardError;
};

// A number as a double; a text that parses completely as a floating-point number (no leading blank); else
// nothing.
std::optional<double> anyToDouble(const nlohmann::json& value);
NowPlayingInfoSnapshot nowPlayingSnapshotFromInfo(const nlohmann::json& info, const std::string& source);
std::optional<NowPlayingInfoSnapshot> nowPlayingRequestSnapshot();

class MediaPlaybackPauseController : public std::enable_shared_from_this<MediaPlaybackPauseController> {
 public:
  static constexpr double kResumeAfterAudioInputStoppedDelay = 0.28;

  // --- Now-playing detection ---
  static NowPlayingState currentPlaybackState(int timeoutMs, bool adapterAllowed);
  static std::optional<NowPlayingState> nowPlayingInfoState(int timeoutMs, bool adapterAllowed);
  static std::optional<NowPlayingInfoSnapshot> nowPlayingInfo(int timeoutMs, bool adapterAllowed);
  static std::optional<bool> isNowPlayingApplicationPlaying(int timeoutMs);
  static std::optional<MediaRemoteAdapterPaths> locateMediaRemoteAdapter();
  static std::optional<MediaRemoteAdapterResult> runMediaRemoteAdapter(
      const std::vector<std::string>& arguments);
  static std::optional<NowPlayingInfoSnapshot> adapterNowPlayingSnapshot();

  // --- The controller ---
  // Created with its monitor started (first tick 0.5 s later, then every 0.9 s).
  static std::shared_ptr<MediaPlaybackPauseController> make();
  ~MediaPlaybackPauseController();

  // `recordMediaPauseDone` is the turn's `AppDelegate.recordMediaPauseDone` bound to the delegate (weakly),
  // the requested mode and the continuation; it runs exactly once, on the main thread.
  void pauseForRecording(std::function<void()> recordMediaPauseDone);
  void scheduleResumeAfterAudioInputStopped();

  // The resume owed to media this controller paused, for inspection: the volume read before the pause
  // (-1 when unread), or nullopt when nothing is owed.
  std::optional<int> owedResumeVolume() const;

  // --- Output volume (0 to 100) through AppleScript ---
  static std::optional<std::string> runAppleScript(const std::string& source);
  static std::optional<int> readOutputVolume();
  static void setOutputVolume(int volume);
  static void rampOutputVolume(int from, int to);
  // The play/pause key pair at the HID tap (it toggles the player).
  static void postMediaPlayPauseKey();

 private:
  MediaPlaybackPauseController();

  // What a pause sequence learned, read by the resume that follows it on the media queue.
  struct PauseOutcome {
    bool finished = false;
    bool confirmed = false;
  };
  struct ResumeAction {
    std::optional<int> originalVolume;
    std::shared_ptr<PauseOutcome> pause;
  };
  struct PlaybackObservation {
    NowPlayingState state;
    double observedAt = 0;  // `platform::Clock::monotonic`: an age, not a date
  };
  struct ScheduledResume {
    uint64_t id = 0;
    ResumeAction action;
  };

  void startNowPlayingMonitor();
  void scheduleMonitorTick(double delay);
  void recordPlaybackObservation();
  std::optional<NowPlayingState> cachedPlaybackState();
  static NowPlayingState waitUntilPlaybackStopped(double timeoutSeconds);
  void pauseMedia(std::optional<int> volume, const NowPlayingState& state,
                  std::shared_ptr<PauseOutcome> outcome, std::function<void()> done);
  // Sends play (0) or pause (1); the media key is the last resort only when `keyFallbackAllowed`. Whether the
  // command was sent (the key does not count).
  static bool sendMediaCommand(int command, bool keyFallbackAllowed);
  void runScheduledResume(uint64_t id);
  void resumeAfterRecording(const ResumeAction& action);

  platform::DispatchQueue mediaQueue_{"com.dorvanthel.app.media-playback"};
  mutable std::mutex observationLock_;
  std::optional<PlaybackObservation> lastPlaybackObservation_;
  // Main thread only.
  std::optional<ResumeAction> resumeAction_;
  // The resume waiting for its delay: taken (under the lock) either by its run on the media queue or by a new
  // pause that cancels it, never by both.
  std::mutex scheduledLock_;
  std::optional<ScheduledResume> scheduledResume_;
  uint64_t nextResumeID_ = 1;
};

}  // namespace tavik
