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
        [this](bool active, double rms, double threshold, double measuredAt) {
          EXPECT_TRUE(platform::DispatchQueue::main().isCurrent());
          EXPECT_DOUBLE_EQ(threshold, static_cast<double>(0.005f));
          activity.push_back({active, rms, measuredAt - monotonicOrigin(), sim::elapsed()});
        },
        [this](float rms) {
          rawRMS.push_back(rms);
          order.push_back("rms " + std::to_string(rms));
        },
        [this](double level) {
          levels.push_back({level, sim::elapsed()});
          order.push_back("level " + std::to_string(level));
        },
    });
  }

  // Monotonic seconds of virtual time 0 (measured times are monotonic seconds, exact to about 1e-7).
  static double monotonicOrigin() { return platform::Clock::monotonic() - sim::elapsed(); }

  // Feeds one buffer the way the tap does, `seconds` after the previous one.
  void feed(const platform::PCMBuffer& buffer, double seconds = 0.02) {
    sim::runFor(seconds);
    monitor->reportBuffer(buffer);
  }

  struct Report {
    bool active;
    double rms;
    double measuredAt;   // virtual seconds
    double deliveredAt;  // virtual seconds
  };
  struct Level {
    double level;
    double deliveredAt;
  };
  std::shared_ptr<AudioInputMonitor> monitor = AudioInputMonitor::create();
  std::vector<Report> activity;
  std::vector<float> rawRMS;
  std::vector<Level> levels;
  std::vector<std::string> order;
};

TEST_F(AudioInputMonitorTest, QuietInputIsReportedAtMostEveryQuarterSecond) {
  for (int i = 0; i < 10; ++i) feed(constant(0));  // 200 ms of quiet, 20 ms apart
  feed(constant(0.1f));
  feed(constant(0.1f));
  feed(constant(0));  // the first quiet buffer after activity, 20 ms later: reported
  feed(constant(0));  // then quiet again: throttled
  monitor->flush();
  sim::runFor(0);
  ASSERT_EQ(activity.size(), 4u);
  EXPECT_FALSE(activity[0].active);  // the very first buffer: nothing reported for 250 ms before it
  EXPECT_TRUE(activity[1].active);
  EXPECT_NEAR(activity[1].rms, 0.1, 1e-6);
  EXPECT_TRUE(activity[2].active);
  EXPECT_FALSE(activity[3].active);
  EXPECT_NEAR(activity[3].measuredAt - activity[2].measuredAt, 0.02, 1e-6);

  // Quiet for a second after the report at 0.26 s: the first buffer at least 250 ms after each report.
  activity.clear();
  for (int i = 0; i < 50; ++i) feed(constant(0));  // buffers at 0.30 … 1.28 s
  monitor->flush();
  sim::runFor(0);
  ASSERT_EQ(activity.size(), 3u);
  EXPECT_NEAR(activity[0].measuredAt, 0.52, 1e-6);
  EXPECT_NEAR(activity[1].measuredAt, 0.78, 1e-6);
  EXPECT_NEAR(activity[2].measuredAt, 1.04, 1e-6);
}

// The main thread is woken once per three buffers at 48 kHz, yet every activity report arrives with the time
// its buffer was measured, every raw RMS arrives, the level shown is the latest, and a change of activity
// (or of the RMS against the threshold) is not held back at all.
TEST_F(AudioInputMonitorTest, ReportsWaitForAFewBuffersButChangesGoOutAtOnce) {
  const double spacing = 1024 / 48000.0;
  const auto loud = constant(0.1f);
  const auto silent = constant(0);
  // Active by its one peak while its RMS stays below the threshold.
  const auto peaky = makeBuffer(AudioCommonFormat::pcmFloat32, 48000, 1, 1024,
                                [](uint32_t, uint32_t i) { return i == 0 ? 0.007f : 0.004f; });
  struct Step {
    const platform::PCMBuffer* buffer;
    bool reportsActivity;
    bool sentNow;  // this buffer's report and all before it have reached the main thread
  };
  const std::vector<Step> steps = {
      {&loud, true, true},                                                    // quiet → active
      {&loud, true, false},    {&loud, true, false},    {&loud, true, true},  // three buffers a block
      {&loud, true, false},    {&loud, true, false},    {&loud, true, true},
      {&silent, true, true},                                                      // active → quiet
      {&silent, false, false}, {&silent, false, false}, {&silent, false, false},  // throttled: levels only
      {&loud, true, true},                                                        // quiet → active again
      {&peaky, true, true},                          // still active, but the RMS fell below the threshold
      {&peaky, true, false},   {&loud, true, true},  // and back above it
  };
  std::vector<double> fedAt;
  size_t expectedReports = 0;
  for (const Step& step : steps) {
    feed(*step.buffer, spacing);
    fedAt.push_back(sim::elapsed());
    if (!step.reportsActivity) continue;
    ++expectedReports;
    sim::runFor(0);
    ASSERT_EQ(activity.size() == expectedReports, step.sentNow)
        << "buffer " << fedAt.size() << " at " << fedAt.back();
  }
  monitor->flush();
  sim::runFor(0);

  ASSERT_EQ(activity.size(), expectedReports);
  size_t report = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i].reportsActivity) continue;
    EXPECT_NEAR(activity[report].measuredAt, fedAt[i], 1e-6) << "buffer " << i + 1;
    EXPECT_LE(activity[report].deliveredAt - fedAt[i], 0.05 + 1e-9);
    ++report;
  }
  EXPECT_EQ(rawRMS.size(), steps.size());
  EXPECT_NEAR(rawRMS[7], 0, 1e-9);
  EXPECT_NEAR(rawRMS[12], 0.004, 1e-4);
  // One level per wake-up, the latest buffer's: 15 buffers, 8 wake-ups.
  ASSERT_EQ(levels.size(), 8u);
  EXPECT_DOUBLE_EQ(levels.back().level, measureAudioLevel(loud)->level);
  EXPECT_DOUBLE_EQ(levels[4].level, 0);  // the three quiet buffers after the change, in one block
  for (size_t i = 1; i < levels.size(); ++i) EXPECT_GT(levels[i].deliveredAt, levels[i - 1].deliveredAt);
}

TEST_F(AudioInputMonitorTest, ReportsOfTheRemovedTapAreFlushedAndThoseBeforeAResetDropped) {
  // 16 kHz buffers last 64 ms: each is reported as it comes.
  const auto ints =
      makeBuffer(AudioCommonFormat::pcmInt16, 16000, 1, 1024, [](uint32_t, uint32_t) { return 1000.0f; });
  feed(ints);
  feed(ints);
  sim::runFor(0);
  EXPECT_EQ(activity.size(), 2u);
  EXPECT_TRUE(order.empty()) << "no level for integer samples";

  // Short float buffers wait; the removed tap's flush sends them, once.
  feed(constant(0.01f, 160));
  feed(constant(0.01f, 160));
  sim::runFor(0);
  EXPECT_EQ(activity.size(), 2u);
  monitor->flush();
  monitor->flush();
  sim::runFor(0);
  EXPECT_EQ(activity.size(), 4u);
  const AudioLevelMeasurement expected = *measureAudioLevel(constant(0.01f, 160));
  EXPECT_EQ(order, (std::vector<std::string>{"rms " + std::to_string(expected.rms),
                                             "rms " + std::to_string(expected.rms),
                                             "level " + std::to_string(expected.level)}));

  // A reset (the next capture, or a cancel) drops what waits, and a block already on its way finds nothing.
  feed(constant(0.01f, 160));
  feed(constant(0.01f, 160));
  monitor->flush();
  monitor->reset();
  sim::runFor(0);
  EXPECT_EQ(activity.size(), 4u);
  EXPECT_FLOAT_EQ(monitor->noiseFloorRMS(), 0.0015f);
  EXPECT_FALSE(monitor->lastAudioInputActivityState());
  EXPECT_EQ(monitor->lastAudioInputActivityEmitMs(), 0);
  monitor->flush();
  sim::runFor(0);
  EXPECT_EQ(activity.size(), 4u);
}

TEST_F(AudioInputMonitorTest, ReportsOfAGoneMonitorOrWithoutCallbacksAreDropped) {
  monitor->reportBuffer(constant(0.1f));
  monitor.reset();
  sim::runFor(0);
  EXPECT_TRUE(activity.empty());
  EXPECT_TRUE(order.empty());

  auto silent = AudioInputMonitor::create();
  silent->reportBuffer(constant(0.1f));
  silent->reportBuffer(constant(0.1f, 160));
  silent->flush();
  sim::runFor(0);  // nothing installed: nothing to call, nothing breaks
}

}  // namespace
}  // namespace tavik
