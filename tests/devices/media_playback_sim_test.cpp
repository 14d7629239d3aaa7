// Now-playing detection and the media pause around a recording, against the simulated Mac's player,
// MediaRemote, adapter and output volume.
#include <gtest/gtest.h>

#include <filesystem>

#include "devices/media_playback_pause_controller.h"
#include "devices_fixture.h"
#include "platform/bundle.h"
#include "platform/dispatch.h"

namespace tavik {
namespace {

using sim::MediaPlayer;
using sim::MediaRecord;

class MediaPlaybackTest : public testing::DevicesTest {
 protected:
  MediaPlaybackTest() {
    auto folder = platform::files::makeTemporaryDirectory("tavik-bundle");
    bundle_ = *folder;
    platform::setBundlePathForTesting(bundle_);
  }
  ~MediaPlaybackTest() override {
    platform::setBundlePathForTesting({});
    std::error_code ignored;
    std::filesystem::remove_all(bundle_, ignored);
  }

  void installAdapter() { mac.media().installAdapter(platform::resourceDirectory()); }

  static MediaPlayer playing(std::string title = "Song") {
    MediaPlayer player;
    player.title = std::move(title);
    player.playing = true;
    return player;
  }

  // Starts a recording's pause and counts how often the turn was handed back.
  void pause(const std::shared_ptr<MediaPlaybackPauseController>& controller) {
    controller->pauseForRecording([this] { ++handedBack_; });
  }

  int handedBack_ = 0;
  platform::Path bundle_;
};

TEST_F(MediaPlaybackTest, NothingAvailableIsUnavailableWithoutEvents) {
  mac.media().setMediaRemoteLoadable(false);
  const NowPlayingState state = MediaPlaybackPauseController::currentPlaybackState(260, true);
  EXPECT_FALSE(state.isPlaying);
  EXPECT_EQ(state.source, "unavailable");
  EXPECT_TRUE(events().empty());
}

TEST_F(MediaPlaybackTest, FrameworkThatNeverAnswersTimesOutTwiceAndRunsNoAdapter) {
  installAdapter();
  mac.media().setPlayer(playing());
  mac.media().setNowPlayingInfoLatency(std::nullopt);
  mac.media().setIsPlayingLatency(std::nullopt);
  const double before = mac.clock().elapsed();
  const NowPlayingState state = MediaPlaybackPauseController::currentPlaybackState(260, true);
  EXPECT_EQ(state.source, "unavailable");
  EXPECT_NEAR(mac.clock().elapsed() - before, 0.52, 1e-6);
  EXPECT_EQ(eventNames(),
            (std::vector<std::string>{"media_now_playing_info_timeout", "media_now_playing_timeout"}));
  EXPECT_TRUE(mac.media().records(MediaRecord::Kind::adapterRun).empty());
}

TEST_F(MediaPlaybackTest, DecisionsFromTheNowPlayingDictionary) {
  struct Case {
    nlohmann::json info;
    bool playing;
    std::string source;
  } cases[] = {
      {{{"kMRMediaRemoteNowPlayingInfoPlaybackState", 2}, {"kMRMediaRemoteNowPlayingInfoPlaybackRate", 1.0}},
       false,
       "now-playing-info-mediaremote-state-2"},
      {{{"PlaybackState", 1}}, true, "now-playing-info-mediaremote-state-playing"},
      {{{"PlaybackRate", "1.5"}, {"PlaybackState", 7}}, false, "now-playing-info-mediaremote-no-rate"},
      {{{"PlaybackRate", 0.5}, {"PlaybackState", 7}}, true, "now-playing-info-mediaremote-rate-0.50"},
      {{{"Title", "t"}}, false, "now-playing-info-mediaremote-no-rate"},
      // An elapsed time without a title or an item identifier skips the advance test, without an event.
      {{{"ElapsedTime", 3.0}, {"PlaybackRate", 0}}, false, "now-playing-info-mediaremote-rate-0.00"},
  };
  for (const Case& c : cases) {
    mac.media().setNowPlayingInfoOverride(c.info);
    const NowPlayingState state = MediaPlaybackPauseController::currentPlaybackState(260, false);
    EXPECT_EQ(state.isPlaying, c.playing) << c.info.dump();
    EXPECT_EQ(state.source, c.source) << c.info.dump();
  }
  EXPECT_TRUE(events("media_now_playing_elapsed_static").empty());
  // The key the framework exports wins over the constant's name.
  mac.media().setStringConstant("kMRMediaRemoteNowPlayingInfoTitle", "kTitle");
  mac.media().setNowPlayingInfoOverride(
      nlohmann::json{{"kTitle", "exported"}, {"kMRMediaRemoteNowPlayingInfoTitle", "named"}});
  EXPECT_EQ(MediaPlaybackPauseController::nowPlayingInfo(100, false)->title, "exported");
}

// A Mac in real time answers the framework's queries at once, on the asking thread: the same decisions, no
// time spent waiting, and the monitor's observation still serves the decision at recording start.
TEST_F(MediaPlaybackTest, FrameworkAnsweringAtOnceGivesTheSameDecisions) {
  mac.media().setNowPlayingInfoLatency(0);
  mac.media().setIsPlayingLatency(0);
  MediaPlayer paused = playing();
  paused.playing = false;
  paused.reportsState = true;
  struct Case {
    std::optional<MediaPlayer> player;
    bool playing;
    std::string source;
  } cases[] = {
      {std::nullopt, false, "application-is-playing-false"},
      {playing(), true, "now-playing-info-mediaremote-rate-1.00"},
      {paused, false, "now-playing-info-mediaremote-state-2"},
  };
  for (const Case& c : cases) {
    mac.media().setPlayer(c.player);
    const double before = mac.clock().elapsed();
    const NowPlayingState state = MediaPlaybackPauseController::currentPlaybackState(320, false);
    EXPECT_EQ(state.isPlaying, c.playing) << c.source;
    EXPECT_EQ(state.source, c.source);
    EXPECT_EQ(mac.clock().elapsed(), before) << c.source;
  }

  mac.media().setPlayer(playing());
  auto controller = MediaPlaybackPauseController::make();
  mac.clock().runFor(0.6);  // the monitor's first tick sees playback
  mac.media().setMediaRemoteLoadable(false);
  pause(controller);
  mac.clock().runFor(3);
  ASSERT_EQ(events("media_pause_for_recording").size(), 1u);
  EXPECT_EQ(events("media_pause_for_recording")[0]["stateSource"],
            "cached-now-playing-info-mediaremote-rate-1.00");
  EXPECT_EQ(handedBack_, 1);
}

TEST_F(MediaPlaybackTest, AdvancingElapsedTimeCountsAsPlayingOnlyForTheSameItem) {
  MediaPlayer player = playing("Podcast");
  player.reportedRate = 0;  // a player that reports no rate while it plays
  mac.media().setPlayer(player);
  NowPlayingState state = MediaPlaybackPauseController::currentPlaybackState(260, false);
  EXPECT_TRUE(state.isPlaying);
  EXPECT_EQ(state.source, "now-playing-info-mediaremote-elapsed-advancing");
  EXPECT_EQ(state.title, "Podcast");

  // The item changes between the two snapshots.
  platform::DispatchQueue other("test.player");
  other.asyncAfter(0.1, [this] {
    MediaPlayer next = playing("Next Episode");
    next.reportedRate = 0;
    mac.media().setPlayer(next);
  });
  state = MediaPlaybackPauseController::currentPlaybackState(260, false);
  EXPECT_FALSE(state.isPlaying);
  EXPECT_EQ(state.source, "now-playing-info-mediaremote-rate-0.00");
  const auto staticEvents = events("media_now_playing_elapsed_static");
  ASSERT_EQ(staticEvents.size(), 1u);
  EXPECT_EQ(staticEvents[0]["title"], "Podcast");
  EXPECT_EQ(staticEvents[0]["playbackRate"], 0.0);
}

TEST_F(MediaPlaybackTest, AdapterAnswersAndFailures) {
  mac.media().setMediaRemoteLoadable(false);
  installAdapter();
  mac.media().setPlayer(playing("From Adapter"));
  auto snapshot = MediaPlaybackPauseController::adapterNowPlayingSnapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->source, "adapter");
  EXPECT_EQ(snapshot->title, "From Adapter");
  EXPECT_EQ(snapshot->playbackState, 1);

  for (const char* output : {"null\n", "", "  \n", "[1, 2]", "not json"}) {
    mac.media().queueAdapterAnswer({false, 0, output, "", 0.05});
    EXPECT_FALSE(MediaPlaybackPauseController::adapterNowPlayingSnapshot()) << output;
  }
  mac.media().queueAdapterAnswer({false, 0, R"({"playing": false, "elapsedTime": "12.5"})", "", 0.05});
  NowPlayingState state = MediaPlaybackPauseController::currentPlaybackState(260, true);
  EXPECT_EQ(state.source, "now-playing-info-adapter-state-2");
  mac.media().queueAdapterAnswer({false, 3, "", "boom", 0.05});
  EXPECT_FALSE(MediaPlaybackPauseController::adapterNowPlayingSnapshot());
  ASSERT_EQ(events("media_remote_adapter_get_failed").size(), 1u);
  EXPECT_EQ(events("media_remote_adapter_get_failed")[0]["status"], 3);
  EXPECT_EQ(events("media_remote_adapter_get_failed")[0]["stderr"], "boom");

  // Killed after 0.9 s; the event names only the given arguments.
  mac.media().queueAdapterAnswer({false, 0, "{}", "", 5.0});
  const double before = mac.clock().elapsed();
  EXPECT_FALSE(MediaPlaybackPauseController::adapterNowPlayingSnapshot());
  EXPECT_NEAR(mac.clock().elapsed() - before, 0.9, 1e-6);
  ASSERT_EQ(events("media_remote_adapter_timeout").size(), 1u);
  EXPECT_EQ(events("media_remote_adapter_timeout")[0]["arguments"], "get --now --no-artwork");
  EXPECT_EQ(mac.media().records(MediaRecord::Kind::adapterTerminated).size(), 1u);

  mac.media().queueAdapterAnswer({true, 0, "", "", 0});
  EXPECT_FALSE(MediaPlaybackPauseController::adapterNowPlayingSnapshot());
  EXPECT_EQ(events("media_remote_adapter_launch_failed").size(), 1u);
}

TEST_F(MediaPlaybackTest, AdapterIsFoundUnderTheWorkingDirectoryResources) {
  platform::setBundlePathForTesting(bundle_ / "empty.app");
  EXPECT_FALSE(MediaPlaybackPauseController::locateMediaRemoteAdapter());
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(bundle_);
  mac.media().installAdapter(bundle_ / "Resources");
  const auto paths = MediaPlaybackPauseController::locateMediaRemoteAdapter();
  std::filesystem::current_path(previous);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->script.filename(), "mediaremote-adapter.pl");
  EXPECT_EQ(paths->framework.filename(), "MediaRemoteAdapter.framework");
}

TEST_F(MediaPlaybackTest, VolumeRamps) {
  mac.media().setOutputVolume(7);
  EXPECT_EQ(MediaPlaybackPauseController::readOutputVolume(), 7);
  const double before = mac.clock().elapsed();
  MediaPlaybackPauseController::rampOutputVolume(7, 0);
  EXPECT_NEAR(mac.clock().elapsed() - before, 0.5, 1e-6);
  EXPECT_EQ(mac.media().volumeSets(), (std::vector<int>{6, 4, 3, 1, 0, 0}));
  mac.media().setOutputVolume(std::nullopt);
  EXPECT_FALSE(MediaPlaybackPauseController::readOutputVolume());
  mac.media().setAppleScriptError("not allowed");
  EXPECT_FALSE(MediaPlaybackPauseController::readOutputVolume());
  EXPECT_EQ(events("media_applescript_failed")[0]["message"], "not allowed");
}

TEST_F(MediaPlaybackTest, ConfirmedPauseRampsDownRestoresAndResumesOnce) {
  mac.media().setPlayer(playing());
  auto controller = MediaPlaybackPauseController::make();
  pause(controller);
  EXPECT_EQ(handedBack_, 0);  // the pause sequence runs first
  mac.clock().runFor(2);
  EXPECT_EQ(handedBack_, 1);
  EXPECT_FALSE(mac.media().player()->playing);
  EXPECT_EQ(mac.media().volumeSets(), (std::vector<int>{40, 30, 20, 10, 0, 0, 50}));
  const auto sent = events("media_pause_command_sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["pauseConfirmed"], true);
  EXPECT_EQ(sent[0]["fallbackSent"], false);
  EXPECT_EQ(sent[0]["stateSource"], "now-playing-info-mediaremote-rate-1.00");
  EXPECT_EQ(events("media_pause_for_recording")[0]["originalVolume"], 50);

  controller->scheduleResumeAfterAudioInputStopped();
  mac.clock().runFor(0.27);
  EXPECT_FALSE(mac.media().player()->playing);
  mac.clock().runFor(1);
  EXPECT_TRUE(mac.media().player()->playing);
  EXPECT_EQ(mac.media().volumeSets(),
            (std::vector<int>{40, 30, 20, 10, 0, 0, 50, 0, 10, 20, 30, 40, 50, 50}));
  EXPECT_EQ(events("media_resume_after_recording").size(), 1u);
  // Nothing more is owed.
  controller->scheduleResumeAfterAudioInputStopped();
  mac.clock().runFor(1);
  EXPECT_EQ(events("media_resume_after_recording").size(), 1u);
  EXPECT_EQ(handedBack_, 1);
}

TEST_F(MediaPlaybackTest, NothingPlayingHandsBackAtOnce) {
  auto controller = MediaPlaybackPauseController::make();
  pause(controller);
  EXPECT_EQ(handedBack_, 1);
  const auto skipped = events("media_pause_skipped_not_confirmed_before_recording");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["willResumeAfterRecording"], false);
  EXPECT_EQ(skipped[0]["originalVolume"], 50);
  controller->scheduleResumeAfterAudioInputStopped();
  mac.clock().runFor(2);
  EXPECT_TRUE(mac.media().volumeSets().empty());
  EXPECT_TRUE(mac.media().records(MediaRecord::Kind::mediaRemoteCommand).empty());
}

TEST_F(MediaPlaybackTest, IsPlayingFallbackStartsThePausePath) {
  mac.media().setPlayer(playing());
  mac.media().removeMediaRemoteSymbol("MRMediaRemoteGetNowPlayingInfo");
  auto controller = MediaPlaybackPauseController::make();
  pause(controller);
  mac.clock().runFor(2);
  EXPECT_EQ(events("media_pause_for_recording")[0]["stateSource"], "application-is-playing-fallback");
  EXPECT_EQ(handedBack_, 1);
}

TEST_F(MediaPlaybackTest, RecentMonitorObservationCountsForTwoAndAHalfSeconds) {
  // Seen 2 s before the decision: used; seen 3 s before: ignored. The age is the time that passed, whatever the
  // wall clock did meanwhile: set back an hour, an observation 3 s old read as fresh, and the recording paused
  // (and afterwards played) media that was not playing.
  const std::pair<double, double> cases[] = {{2.0, 0}, {3.0, 0}, {3.0, -3600}, {2.0, 3600}};
  for (const auto& [age, wallStep] : cases) {
    SCOPED_TRACE(std::to_string(age) + " s old, the wall clock stepped " + std::to_string(wallStep) + " s");
    mac.media().setPlayer(playing());
    mac.media().setMediaRemoteLoadable(true);
    auto controller = MediaPlaybackPauseController::make();
    const double origin = mac.clock().elapsed();
    mac.clock().runFor(0.55);  // the monitor's first tick (0.5 s, answered 10 ms later) sees playback
    // From now on nothing answers, so the live check is inconclusive ("unavailable").
    mac.media().setMediaRemoteLoadable(false);
    mac.clock().stepWallClock(wallStep);
    mac.clock().runFor(origin + 0.51 + age - mac.clock().elapsed());
    const size_t before = events("media_pause_for_recording").size();
    pause(controller);
    mac.clock().runFor(3);
    if (age == 2.0) {
      ASSERT_EQ(events("media_pause_for_recording").size(), before + 1);
      EXPECT_EQ(events("media_pause_for_recording").back()["stateSource"],
                "cached-now-playing-info-mediaremote-rate-1.00");
    } else {
      EXPECT_EQ(events("media_pause_for_recording").size(), before);
      EXPECT_EQ(events("media_pause_skipped_not_confirmed_before_recording").back()["liveStateSource"],
                "unavailable");
    }
  }
}

TEST_F(MediaPlaybackTest, UnconfirmedPausePostsTheKeyAndGivesTheVolumeBackAtOnce) {
  MediaPlayer stubborn = playing();
  stubborn.obeysCommands = false;
  stubborn.obeysMediaKey = false;
  mac.media().setPlayer(stubborn);
  auto controller = MediaPlaybackPauseController::make();
  pause(controller);
  mac.clock().runFor(3);
  EXPECT_EQ(handedBack_, 1);
  const auto sent = events("media_pause_command_sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["commandSent"], true);
  EXPECT_EQ(sent[0]["fallbackSent"], true);
  EXPECT_EQ(sent[0]["pauseConfirmed"], false);
  EXPECT_EQ(sent[0]["heldMutedDuringRecording"], false);
  EXPECT_EQ(mac.media().records(MediaRecord::Kind::mediaKey).size(), 2u);  // down and up
  // The user hears their media at its volume during the recording.
  EXPECT_EQ(mac.media().outputVolume(), 50);
  EXPECT_EQ(mac.media().volumeSets().back(), 50);

  // Nothing can send play at resume: the key is not posted for a pause that never took.
  mac.media().setSendCommandAccepted(false);
  controller->scheduleResumeAfterAudioInputStopped();
  mac.clock().runFor(2);
  EXPECT_EQ(mac.media().records(MediaRecord::Kind::mediaKey).size(), 2u);
  EXPECT_EQ(events("media_resume_after_recording")[0]["commandSent"], false);
  EXPECT_EQ(mac.media().volumeSets().back(), 50);  // no dip to 0 and ramp
}

TEST_F(MediaPlaybackTest, ConfirmedPauseFallsBackToTheKeyWhenPlayCannotBeSent) {
  mac.media().setPlayer(playing());
  auto controller = MediaPlaybackPauseController::make();
  pause(controller);
  mac.clock().runFor(2);
  mac.media().setSendCommandAccepted(false);
  controller->scheduleResumeAfterAudioInputStopped();
  mac.clock().runFor(2);
  EXPECT_EQ(mac.media().records(MediaRecord::Kind::mediaKey).size(), 2u);
  EXPECT_EQ(events("media_remote_command_failed")[0]["command"], 0);
  EXPECT_TRUE(mac.media().player()->playing);  // the key toggled it back
}

TEST_F(MediaPlaybackTest, RecordingStartingBeforeTheDelayedResumeKeepsTheMediaPaused) {
  mac.media().setPlayer(playing());
  auto controller = MediaPlaybackPauseController::make();
  pause(controller);
  mac.clock().runFor(2);
  ASSERT_FALSE(mac.media().player()->playing);
  controller->scheduleResumeAfterAudioInputStopped();
  mac.clock().runFor(0.2);
  pause(controller);  // 0.2 s after the first recording's audio stopped
  EXPECT_EQ(handedBack_, 2);
  mac.clock().runFor(3);  // the new recording runs
  EXPECT_FALSE(mac.media().player()->playing);
  EXPECT_TRUE(events("media_resume_after_recording").empty());
  EXPECT_EQ(events("media_resume_cancelled_new_recording").size(), 1u);
  controller->scheduleResumeAfterAudioInputStopped();
  mac.clock().runFor(2);
  EXPECT_TRUE(mac.media().player()->playing);
  EXPECT_EQ(events("media_resume_after_recording").size(), 1u);
  EXPECT_EQ(mac.media().outputVolume(), 50);
}

TEST_F(MediaPlaybackTest, SecondRecordingBeforeAudioStopPausesNothing) {
  mac.media().setPlayer(playing());
  auto controller = MediaPlaybackPauseController::make();
  pause(controller);
  mac.clock().runFor(2);
  const size_t scripts = mac.media().records(MediaRecord::Kind::appleScript).size();
  pause(controller);
  EXPECT_EQ(handedBack_, 2);
  EXPECT_EQ(mac.media().records(MediaRecord::Kind::appleScript).size(), scripts);
  controller->scheduleResumeAfterAudioInputStopped();
  mac.clock().runFor(2);
  EXPECT_EQ(events("media_resume_after_recording").size(), 1u);
}

}  // namespace
}  // namespace tavik
