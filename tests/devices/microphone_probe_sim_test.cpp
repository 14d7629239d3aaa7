// Microphone probe sessions over the simulated Mac's Audio Queue inputs, and the probe windows with the
// better-microphone suggestion.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/microphone_probe.h"
#include "devices/microphone_probe_coordinator.h"
#include "devices_fixture.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"

namespace tavik {
namespace {

using platform::AudioQueueStep;
using platform::kAudioDeviceTransportTypeBuiltIn;
using platform::kAudioDeviceTransportTypeUSB;
using sim::SignalSegment;

TEST(MicrophoneRMSStatsTest, PercentilesAndStatistics) {
  EXPECT_FLOAT_EQ(rmsPercentile({0.1f}, 0.9), 0.1f);
  EXPECT_FLOAT_EQ(rmsPercentile({0.1f, 0.2f}, 0.5), 0.2f);
  EXPECT_FLOAT_EQ(rmsPercentile({0.1f, 0.2f}, 0.75), 0.2f);
  std::vector<float> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<float>(i));
  EXPECT_FLOAT_EQ(rmsPercentile(fifteen, 0.75), 11.0f);
  const auto stats = microphoneRMSStats({0.02f, std::nanf(""), 0.001f, 0.03f, -1.0f}, 0.008f);
  EXPECT_EQ(stats.sampleCount, 3);
  EXPECT_FLOAT_EQ(stats.medianRMS, 0.02f);
  EXPECT_FLOAT_EQ(stats.p75RMS, 0.03f);
  EXPECT_FLOAT_EQ(stats.activeRatio, 2.0f / 3.0f);
  EXPECT_EQ(microphoneRMSStats({}, 0.01f).sampleCount, 0);
}

TEST(MicrophoneBestCandidateTest, QualifyingRules) {
  auto result = [](const std::string& uid, int count, float p75, float active) {
    TavikMicrophoneProbeResult r;
    r.device.uid = uid;
    r.stats = {count, p75, p75, active};
    return r;
  };
  const TavikMicrophoneRMSStats weak{10, 0.016f, 0.016f, 0.10f};
  EXPECT_TRUE(MicrophoneProbeCoordinator::bestCandidate(weak, {result("a", 10, 0.020f, 0.20f)}));
  EXPECT_FALSE(MicrophoneProbeCoordinator::bestCandidate(weak, {result("a", 10, 0.017f, 0.20f)}));
  EXPECT_FALSE(MicrophoneProbeCoordinator::bestCandidate(weak, {result("a", 7, 0.5f, 1.0f)}));
  const TavikMicrophoneRMSStats active{10, 0.05f, 0.05f, 0.5f};
  EXPECT_FALSE(MicrophoneProbeCoordinator::bestCandidate(active, {result("a", 10, 1.0f, 0.25f)}));
  const TavikMicrophoneRMSStats silent{10, 0, 0, 0};
  EXPECT_TRUE(MicrophoneProbeCoordinator::bestCandidate(silent, {result("a", 10, 0.0015f, 0.5f)}));
  EXPECT_FALSE(MicrophoneProbeCoordinator::bestCandidate({3, 0, 0, 0}, {result("a", 10, 1.0f, 1.0f)}));
  const auto best = MicrophoneProbeCoordinator::bestCandidate(
      active,
      {result("first", 10, 0.2f, 0.9f), result("second", 10, 0.2f, 0.9f), result("low", 10, 0.1f, 0.9f)});
  EXPECT_EQ(best->device.uid, "first");
}

class ProbeTest : public testing::DevicesTest {
 protected:
  ProbeTest() {
    auto loud = device("loud", "Yeti", kAudioDeviceTransportTypeUSB);
    loud.signal = {SignalSegment::sine(440, 0.2)};
    auto quiet = device("quiet", "Desk Mic", kAudioDeviceTransportTypeUSB);
    quiet.signal = {SignalSegment::sine(440, 0.02)};
    setDevices({device("builtin", "MacBook Pro麦克风", kAudioDeviceTransportTypeBuiltIn), loud, quiet,
                device("phone", "iPhone 麦克风", kAudioDeviceTransportTypeUSB)},
               "builtin");
  }

  std::vector<TavikMicrophoneDevice> candidates() {
    std::vector<TavikMicrophoneDevice> list;
    for (auto& d : TavikMicrophoneManager::listInputDevices()) {
      if (d.uid == "loud" || d.uid == "quiet") list.push_back(d);
    }
    return list;
  }
};

TEST_F(ProbeTest, SessionMeasuresEveryCandidateFor2Seconds) {
  std::optional<std::vector<TavikMicrophoneProbeResult>> delivered;
  auto session = TavikMicrophoneProbeSession::make("builtin", candidates(), 2.0, 0.008f,
                                                   [&](auto results) { delivered = std::move(results); });
  session->start();
  mac.clock().runFor(1.9);
  EXPECT_FALSE(delivered);
  mac.clock().runFor(0.2);
  ASSERT_TRUE(delivered);
  ASSERT_EQ(delivered->size(), 2u);
  const auto& loud = (*delivered)[0].device.uid == "loud" ? (*delivered)[0] : (*delivered)[1];
  const auto& quiet = (*delivered)[0].device.uid == "quiet" ? (*delivered)[0] : (*delivered)[1];
  EXPECT_EQ(loud.bufferCount, 15);  // one buffer per 128 ms
  EXPECT_EQ(loud.stats.sampleCount, 15);
  EXPECT_NEAR(loud.stats.p75RMS, 0.2 / std::sqrt(2.0), 0.005);
  EXPECT_NEAR(quiet.stats.p75RMS, 0.02 / std::sqrt(2.0), 0.001);
  EXPECT_EQ(loud.firstBufferLatencyMs, 128);
  EXPECT_EQ(events("microphone_probe_started")[0]["candidates"], "Desk Mic, Yeti");
  EXPECT_EQ(events("microphone_probe_candidate_result").size(), 2u);
  // Every queue was stopped.
  EXPECT_EQ(mac.audio().events(sim::AudioEvent::Kind::audioQueueStopped).size(), 2u);
}

TEST_F(ProbeTest, DevicesThatFailAreSkippedAndAnEmptySessionDeliversAtOnce) {
  mac.audio().setAudioQueueStatus("loud", AudioQueueStep::setDevice, -66680);
  mac.audio().setAudioQueueStatus("quiet", AudioQueueStep::start, -50);
  std::optional<std::vector<TavikMicrophoneProbeResult>> delivered;
  auto session = TavikMicrophoneProbeSession::make("builtin", candidates(), 2.0, 0.008f,
                                                   [&](auto results) { delivered = std::move(results); });
  session->start();
  mac.clock().runFor(0.01);
  ASSERT_TRUE(delivered);
  EXPECT_TRUE(delivered->empty());
  const auto skipped = events("microphone_probe_device_skipped");
  ASSERT_EQ(skipped.size(), 2u);
  // Ranked order: Desk Mic, then Yeti.
  EXPECT_EQ(skipped[0]["reason"], "audio-queue-start-failed");
  EXPECT_EQ(skipped[0]["status"], -50);
  EXPECT_EQ(skipped[1]["reason"], "audio-queue-device-failed");
  EXPECT_EQ(events("microphone_probe_started")[0]["candidateCount"], 0);
}

TEST_F(ProbeTest, CancelledSessionDeliversNothingAndSilentDeviceHasNoResult) {
  bool called = false;
  auto session =
      TavikMicrophoneProbeSession::make("builtin", candidates(), 2.0, 0.008f, [&](auto) { called = true; });
  session->start();
  mac.clock().runFor(1.0);
  session->finish(false);
  mac.clock().runFor(2.0);
  EXPECT_FALSE(called);
  EXPECT_TRUE(events("microphone_probe_candidate_result").empty());

  // A device removed before its first buffer delivers nothing.
  std::optional<std::vector<TavikMicrophoneProbeResult>> delivered;
  auto second = TavikMicrophoneProbeSession::make("builtin", candidates(), 2.0, 0.008f,
                                                  [&](auto results) { delivered = std::move(results); });
  second->start();
  mac.audio().removeInputDevice("quiet");
  mac.clock().runFor(2.1);
  ASSERT_TRUE(delivered);
  ASSERT_EQ(delivered->size(), 1u);
  EXPECT_EQ(events("microphone_probe_candidate_no_buffer")[0]["uid"], "quiet");
}

class SuggestionTest : public ProbeTest {
 protected:
  SuggestionTest() {
    MicrophoneProbeCollaborators c;
    c.isStartingRecording = [] { return false; };
    c.isRecording = [this] { return recording_; };
    c.isProcessing = [] { return false; };
    c.sessionID = [this] { return session_; };
    c.speechStartedAt = [this] { return speechStartedAt_; };
    c.currentMetrics = [] { return nullptr; };
    c.logState = [this](const std::string& event, DiagnosticLevel level, const DiagnosticValues& values) {
      recordDiagnosticEvent(event, level, std::nullopt, values);
    };
    c.activeMicrophoneUID = [] { return std::string("builtin"); };
    c.activeMicrophoneName = [] { return std::string("MacBook Pro麦克风"); };
    c.showConfirmCard = [this](TavikConfirmCard card) { cards_.push_back(std::move(card)); };
    c.showNotice = [this](const std::string& title, const std::string&) { notices_.push_back(title); };
    c.refreshDashboard = [this] { ++refreshes_; };
    coordinator_ = MicrophoneProbeCoordinator::make(std::move(c));
  }

  // One recording whose speech starts now; the current microphone hears a whisper during its probe.
  void recordOnce() {
    coordinator_->resetRecordingFlags();
    coordinator_->cancelMicrophoneProbe("new-recording");
    session_ = "s" + std::to_string(++turns_);
    recording_ = true;
    speechStartedAt_ = platform::Clock::monotonic();
    coordinator_->advanceMicrophoneProbeWindow(session_);
    mac.clock().runFor(1.0);
    feedCurrent();
    mac.clock().runFor(2.0);
    recording_ = false;
    coordinator_->cancelMicrophoneProbe("stop-recording");
  }
  void feedCurrent() {
    for (int i = 0; i < 15; ++i) coordinator_->handleRawRMS(0.004f);
  }
  // 2.5 s of quiet input 3 s into a running recording starts a probe at once.
  void quietProbe() {
    recording_ = true;
    speechStartedAt_ = platform::Clock::monotonic() - 3;
    coordinator_->handleAudioInputActivity(false, 0.001, 0.005);
    mac.clock().runFor(2.5);
    coordinator_->handleAudioInputActivity(false, 0.001, 0.005);
    feedCurrent();
    mac.clock().runFor(2.1);
  }

  std::shared_ptr<MicrophoneProbeCoordinator> coordinator_;
  bool recording_ = false;
  std::string session_;
  int turns_ = 0;
  std::optional<double> speechStartedAt_;
  std::vector<TavikConfirmCard> cards_;
  std::vector<std::string> notices_;
  int refreshes_ = 0;
};

TEST_F(SuggestionTest, BetterDeviceTwiceInAWindowShowsTheCardOnceAndAcceptStoresTheChoice) {
  recordOnce();
  EXPECT_EQ(events("microphone_probe_window_opened")[0]["reason"], "first-recording");
  ASSERT_EQ(events("microphone_probe_candidate_hit").size(), 1u);
  EXPECT_EQ(events("microphone_probe_candidate_hit")[0]["candidate"], "Yeti");
  // The phone is never probed.
  EXPECT_EQ(events("microphone_probe_start_requested")[0]["candidateCount"], 2);
  EXPECT_TRUE(cards_.empty());

  recordOnce();
  EXPECT_EQ(events("microphone_probe_window_opened").size(), 1u);
  ASSERT_EQ(cards_.size(), 1u);
  EXPECT_EQ(cards_[0].title, "建议下次使用 Yeti");
  EXPECT_EQ(cards_[0].message, "这个麦克风收音更清楚，本次录音不受影响。");
  EXPECT_EQ(cards_[0].primaryTitle, "下次使用");
  EXPECT_EQ(cards_[0].secondaryTitle, "稍后");
  // Two more wins in the same recording (quiet input opens a fresh window) show nothing more.
  quietProbe();
  quietProbe();
  EXPECT_EQ(events("microphone_probe_window_opened").back()["reason"], "quiet-input");
  EXPECT_EQ(events("microphone_probe_candidate_hit").back()["hits"], 2);
  EXPECT_EQ(cards_.size(), 1u);
  // Nothing is stored until the user clicks.
  EXPECT_FALSE(TavikMicrophoneStore::isManualSelection());
  EXPECT_FALSE(platform::UserDefaults::standard().contains(TavikMicrophoneSuggestionStore::kKey));

  cards_[0].confirmAction();
  EXPECT_TRUE(TavikMicrophoneStore::isManualSelection());
  EXPECT_EQ(TavikMicrophoneStore::manualUID(), "loud");
  EXPECT_EQ(notices_, (std::vector<std::string>{"下次使用 Yeti"}));
  EXPECT_EQ(refreshes_, 1);
  EXPECT_FALSE(platform::UserDefaults::standard().contains(TavikMicrophoneSuggestionStore::kKey));
}

TEST_F(SuggestionTest, DeclinedDeviceIsSilencedForAnHour) {
  recordOnce();
  recordOnce();
  ASSERT_EQ(cards_.size(), 1u);
  cards_[0].dismissAction();
  const auto until = TavikMicrophoneSuggestionStore::dismissedUntil("loud");
  ASSERT_TRUE(until);
  EXPECT_NEAR(*until - platform::Clock::now(), 3600, 1);
  EXPECT_EQ(events("microphone_suggestion_dismissed")[0]["cooldownSeconds"], 3600);

  // The next recording's quiet probes open a window and win twice: suppressed.
  coordinator_->resetRecordingFlags();
  quietProbe();
  quietProbe();
  EXPECT_EQ(cards_.size(), 1u);
  EXPECT_EQ(events("microphone_suggestion_suppressed")[0]["cooldown"], "dismissed-1h");

  // An hour later (and in a new launch) it is suggested again.
  mac.clock().runFor(3600);
  cards_.clear();
  MicrophoneProbeCollaborators c;  // a fresh launch: nothing in memory, the cooldown in the user defaults
  c.isRecording = [this] { return recording_; };
  c.sessionID = [this] { return session_; };
  c.speechStartedAt = [this] { return speechStartedAt_; };
  c.activeMicrophoneUID = [] { return std::string("builtin"); };
  c.showConfirmCard = [this](TavikConfirmCard card) { cards_.push_back(std::move(card)); };
  coordinator_ = MicrophoneProbeCoordinator::make(std::move(c));
  recordOnce();
  recordOnce();
  EXPECT_EQ(cards_.size(), 1u);
}

TEST_F(SuggestionTest, WindowPolicyAndStopCancelsTheScheduledProbe) {
  recordOnce();
  recordOnce();
  // The window is used up: a third recording does not probe.
  const size_t starts = events("microphone_probe_start_requested").size();
  recordOnce();
  EXPECT_EQ(events("microphone_probe_start_requested").size(), starts);
  // A new device opens a window at the next speech start.
  mac.audio().addInputDevice(device("new", "Headset", kAudioDeviceTransportTypeUSB));
  recordOnce();
  EXPECT_EQ(events("microphone_probe_window_opened").back()["reason"], "device-change");
  // A recording stopped 2 s after its speech start cancels its probe and counts no hit.
  const size_t hits = events("microphone_probe_candidate_hit").size();
  session_ = "stop";
  recording_ = true;
  coordinator_->advanceMicrophoneProbeWindow(session_);
  mac.clock().runFor(2.0);
  recording_ = false;
  coordinator_->cancelMicrophoneProbe("stop-recording");
  mac.clock().runFor(2.0);
  EXPECT_EQ(events("microphone_probe_cancelled").back()["reason"], "stop-recording");
  EXPECT_EQ(events("microphone_probe_candidate_hit").size(), hits);
  // Fourteen speech starts after the one that opened the window (the stopped recording's was the first) open
  // nothing on the count; the fifteenth opens "turn-count".
  const size_t windows = events("microphone_probe_window_opened").size();
  for (int i = 0; i < 13; ++i) coordinator_->advanceMicrophoneProbeWindow("other");
  EXPECT_EQ(events("microphone_probe_window_opened").size(), windows);
  coordinator_->advanceMicrophoneProbeWindow("other");
  EXPECT_EQ(events("microphone_probe_window_opened").back()["reason"], "turn-count");
}

}  // namespace
}  // namespace tavik
