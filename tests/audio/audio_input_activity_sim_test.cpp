// Activity and level of every microphone buffer: the thresholds, the adapting floor, the quiet-report
// throttle in virtual time, channel handling, and the main-queue delivery to callbacks that may be absent.
#include "audio/audio_input_activity_detector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_test_support.h"
#include "platform/dispatch.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

using platform::AudioCommonFormat;
using testing::makeBuffer;

platform::PCMBuffer constant(float value, uint32_t frames = 1024) {
  return makeBuffer(AudioCommonFormat::pcmFloat32, 48000, 1, frames,
                    [=](uint32_t, uint32_t) { return value; });
}

TEST(AudioInputActivityDetectorTest, ThresholdsAndTheAdaptingFloor) {
  AudioInputActivityDetector detector;
  // A silent buffer: RMS 0 below the gate of 0.018, the floor decays by 0.98.
  auto quiet = detector.update(constant(0));
  EXPECT_FALSE(quiet.active);
  EXPECT_EQ(quiet.rms, 0);
  EXPECT_FLOAT_EQ(detector.noiseFloorRMS, 0.0015f * 0.98f);

  // RMS 0.004 with one sample at 0.007: active by its peak.
  detector.reset();
  auto peaky = detector.update(makeBuffer(AudioCommonFormat::pcmFloat32, 48000, 1, 1000,
                                          [](uint32_t, uint32_t i) { return i == 0 ? 0.007f : 0.0040f; }));
  EXPECT_TRUE(peaky.active);
  EXPECT_NEAR(peaky.rms, 0.004, 1e-4);
  EXPECT_FALSE(detector.update(constant(0.004f)).active);
  EXPECT_TRUE(detector.update(constant(0.0051f)).active);

  // With the floor at 0.02 the gate is 0.04: a buffer of RMS 0.03 still moves the floor towards itself.
  detector.noiseFloorRMS = 0.02f;
  detector.update(constant(0.03f));
  EXPECT_FLOAT_EQ(detector.noiseFloorRMS, 0.02f * 0.98f + 0.03f * 0.02f);
  detector.noiseFloorRMS = 0.0015f;
  detector.update(constant(0.5f));  // loud: the floor is left alone
  EXPECT_FLOAT_EQ(detector.noiseFloorRMS, 0.0015f);

  // No frames: quiet with RMS 0.
  auto empty = detector.update(constant(0.5f, 0));
  EXPECT_FALSE(empty.active);
  EXPECT_EQ(empty.rms, 0);
}

TEST(AudioInputActivityDetectorTest, ChannelsAreAveragedForActivityButTheLevelUsesTheLeftOne) {
  AudioInputActivityDetector detector;
  const auto stereo = makeBuffer(AudioCommonFormat::pcmFloat32, 48000, 2, 480,
                                 [](uint32_t c, uint32_t) { return c == 0 ? 0.01f : -0.01f; });
  EXPECT_FALSE(detector.update(stereo).active);  // the mean of the two channels is silence
  auto level = measureAudioLevel(stereo);
  ASSERT_TRUE(level);
  EXPECT_NEAR(level->rms, 0.01, 1e-6);
  EXPECT_NEAR(level->level, 0.18, 1e-5);
  EXPECT_DOUBLE_EQ(measureAudioLevel(constant(0.2f))->level, 1.0);

  // 16-bit input: activity from the samples scaled by 1/32767, no level at all.
  const auto ints =
      makeBuffer(AudioCommonFormat::pcmInt16, 16000, 1, 160, [](uint32_t, uint32_t) { return 3277.0f; });
  auto measured = detector.update(ints);
  EXPECT_TRUE(measured.active);
  EXPECT_NEAR(measured.rms, 3277.0 / 32767.0, 1e-6);
  EXPECT_FALSE(measureAudioLevel(ints));
  EXPECT_FALSE(measureAudioLevel(constant(0.2f, 0)));
}

class AudioInputMonitorTest : public testing::SimMacTest {
 protected:
  void SetUp() override {
    monitor->setCallbacks({
        [this](bool active, double rms, double threshold) {
          EXPECT_TRUE(platform::DispatchQueue::main().isCurrent());
          EXPECT_DOUBLE_EQ(threshold, static_cast<double>(0.005f));
          activity.push_back({active, rms, sim::elapsed()});
        },
        [this](float rms) { order.push_back("rms " + std::to_string(rms)); },
        [this](double level) { order.push_back("level " + std::to_string(level)); },
    });
  }

  // Feeds one buffer the way the tap does, `seconds` after the previous one.
  void feed(const platform::PCMBuffer& buffer, double seconds = 0.02) {
    sim::runFor(seconds);
    monitor->recordAudioActivity(buffer);
    monitor->emitAudioLevel(buffer);
  }

  struct Report {
    bool active;
    double rms;
    double at;
  };
  std::shared_ptr<AudioInputMonitor> monitor = AudioInputMonitor::create();
  std::vector<Report> activity;
  std::vector<std::string> order;
};

TEST_F(AudioInputMonitorTest, QuietInputIsReportedAtMostEveryQuarterSecond) {
  for (int i = 0; i < 10; ++i) feed(constant(0));  // 200 ms of quiet, 20 ms apart
  feed(constant(0.1f));
  feed(constant(0.1f));
  feed(constant(0));  // the first quiet buffer after activity, 20 ms later: reported
  feed(constant(0));  // then quiet again: throttled
  sim::runFor(0);
  ASSERT_EQ(activity.size(), 4u);
  EXPECT_FALSE(activity[0].active);  // the very first buffer: nothing reported for 250 ms before it
  EXPECT_TRUE(activity[1].active);
  EXPECT_NEAR(activity[1].rms, 0.1, 1e-6);
  EXPECT_TRUE(activity[2].active);
  EXPECT_FALSE(activity[3].active);
  EXPECT_NEAR(activity[3].at - activity[2].at, 0.02, 1e-9);

  // Quiet for a second after the report at 0.26 s: the first buffer at least 250 ms after each report.
  activity.clear();
  for (int i = 0; i < 50; ++i) feed(constant(0));  // buffers at 0.30 … 1.28 s
  sim::runFor(0);
  ASSERT_EQ(activity.size(), 3u);
  EXPECT_NEAR(activity[0].at, 0.52, 1e-9);
  EXPECT_NEAR(activity[1].at, 0.78, 1e-9);
  EXPECT_NEAR(activity[2].at, 1.04, 1e-9);
}

TEST_F(AudioInputMonitorTest, LevelReportsComeInOneBlockAndNotForIntegerSamples) {
  feed(constant(0.01f));
  feed(makeBuffer(AudioCommonFormat::pcmInt16, 16000, 1, 160, [](uint32_t, uint32_t) { return 1000.0f; }));
  sim::runFor(0);
  const AudioLevelMeasurement expected = *measureAudioLevel(constant(0.01f));
  EXPECT_EQ(order, (std::vector<std::string>{"rms " + std::to_string(expected.rms),
                                             "level " + std::to_string(expected.level)}));
  EXPECT_EQ(activity.size(), 2u);

  monitor->reset();
  EXPECT_FLOAT_EQ(monitor->noiseFloorRMS(), 0.0015f);
  EXPECT_FALSE(monitor->lastAudioInputActivityState());
  EXPECT_EQ(monitor->lastAudioInputActivityEmitMs(), 0);
}

TEST_F(AudioInputMonitorTest, ReportsOfAGoneMonitorOrWithoutCallbacksAreDropped) {
  monitor->recordAudioActivity(constant(0.1f));
  monitor->emitAudioLevel(constant(0.1f));
  monitor.reset();
  sim::runFor(0);
  EXPECT_TRUE(activity.empty());
  EXPECT_TRUE(order.empty());

  auto silent = AudioInputMonitor::create();
  silent->recordAudioActivity(constant(0.1f));
  silent->emitAudioLevel(constant(0.1f));
  sim::runFor(0);  // nothing installed: nothing to call, nothing breaks
}

}  // namespace
}  // namespace tavik
