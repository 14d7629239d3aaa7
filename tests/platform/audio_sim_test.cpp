// The audio engine over the simulated microphone: buffer size, timing and host times under virtual time, the
// signal script, sample layouts, and every fault the sim can be told to produce.
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "support/sim_mac.h"

namespace tavik::platform {
namespace {

using sim::AudioEvent;
using sim::SignalSegment;

struct Delivered {
  PCMBuffer buffer;
  AudioTime time;
  double at;  // virtual seconds
  std::string queue;
};

class AudioSimTest : public testing::SimMacTest {
 protected:
  std::vector<Delivered> delivered;

  AudioInputNode::TapBlock recorder() {
    return [this](const PCMBuffer& buffer, const AudioTime& when) {
      DispatchQueue* queue = DispatchQueue::current();
      delivered.push_back(Delivered{buffer, when, sim::elapsed(), queue ? queue->label() : ""});
    };
  }

  static float maxMagnitude(const PCMBuffer& buffer) {
    float largest = 0;
    for (uint32_t i = 0; i < buffer.frameLength(); ++i)
      largest = std::max(largest, std::abs(buffer.floatSample(0, i)));
    return largest;
  }

  static AudioFormat mono48k() { return *AudioFormat::make(AudioCommonFormat::pcmFloat32, 48000, 1, false); }
};

TEST_F(AudioSimTest, RunningEngineDeliversConsecutiveBuffersWhenTheirLastFrameIsCaptured) {
  AudioEngine engine;
  ASSERT_FALSE(engine.inputNode().installTap(0, 1024, mono48k(), recorder()));
  engine.prepare();
  const double startMonotonic = Clock::monotonic();
  ASSERT_TRUE(engine.start());
  sim::runFor(1.0);
  // 1 s at 48 kHz holds 46.875 buffers of 1024 frames: 46 have been completed.
  ASSERT_EQ(delivered.size(), 46u);
  const double period = 1024.0 / 48000.0;
  for (size_t k = 0; k < delivered.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(delivered[k].buffer.frameLength(), 1024u);
    EXPECT_EQ(delivered[k].buffer.format(), mono48k());
    EXPECT_NEAR(delivered[k].at, (k + 1) * period, 1e-6);
    EXPECT_NEAR(secondsForHostTime(delivered[k].time.hostTime), startMonotonic + k * period, 1e-6);
    EXPECT_EQ(delivered[k].queue, "tavik.sim.audio-render");
  }
  EXPECT_EQ(mac.audio().deliveredBufferCount(), 46u);

  engine.stop();
  sim::runFor(1.0);
  EXPECT_EQ(delivered.size(), 46u);
  EXPECT_FALSE(engine.isRunning());
}

TEST_F(AudioSimTest, TheScriptPlaysFromTheFirstStartAndRunsOnLikeTheWorld) {
  mac.audio().setSignal({SignalSegment::silence(0.1), SignalSegment::sine(1000, 0.5, 0.2)});
  AudioEngine engine;
  ASSERT_FALSE(engine.inputNode().installTap(0, 480, mono48k(), recorder()));
  ASSERT_TRUE(engine.start());
  sim::runFor(0.355);
  ASSERT_EQ(delivered.size(), 35u);  // 10 ms buffers
  // 0-100 ms silence, 100-300 ms the sine (its phase starts with the segment), then silence again.
  for (size_t k = 0; k < delivered.size(); ++k) {
    const PCMBuffer& buffer = delivered[k].buffer;
    for (uint32_t i = 0; i < buffer.frameLength(); i += 37) {
      const double t = (k * 480.0 + i) / 48000.0;
      const double expected =
          t >= 0.1 && t < 0.3 ? 0.5 * std::sin(2 * std::numbers::pi * 1000 * (t - 0.1)) : 0;
      ASSERT_NEAR(buffer.floatSample(0, i), expected, 1e-4) << "buffer " << k << " frame " << i;
    }
  }

  // Audio played while nobody records is not heard: the script runs on while the engine is stopped.
  engine.stop();
  mac.audio().setSignal({SignalSegment::silence(0.5), SignalSegment::sine(500, 0.25)});
  delivered.clear();
  ASSERT_TRUE(engine.start());
  sim::runFor(0.1005);
  engine.stop();
  for (const Delivered& d : delivered) EXPECT_EQ(maxMagnitude(d.buffer), 0.0f);
  sim::runFor(0.5);
  delivered.clear();
  ASSERT_TRUE(engine.start());
  sim::runFor(0.0105);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_NEAR(maxMagnitude(delivered[0].buffer), 0.25, 0.001);
}

TEST_F(AudioSimTest, MicrophoneFormatsShapeTheBuffers) {
  const AudioFormat stereoInt16 = *AudioFormat::make(AudioCommonFormat::pcmInt16, 44100, 2, true);
  mac.audio().setMicrophone(stereoInt16, {SignalSegment::sine(441, 1.0)});
  AudioEngine engine;
  EXPECT_EQ(engine.inputNode().outputFormatForBus(0), stereoInt16);
  ASSERT_FALSE(engine.inputNode().installTap(0, 1024, stereoInt16, recorder()));
  ASSERT_TRUE(engine.start());
  sim::runFor(1024.0 / 44100.0 + 1e-4);
  ASSERT_EQ(delivered.size(), 1u);
  const PCMBuffer& buffer = delivered[0].buffer;
  ASSERT_NE(buffer.int16ChannelData(), nullptr);
  EXPECT_EQ(buffer.floatChannelData(), nullptr);
  EXPECT_EQ(buffer.stride(), 2u);
  // A quarter period of 441 Hz is 25 frames: full scale, on both channels.
  EXPECT_EQ(buffer.int16Sample(0, 25), 32767);
  EXPECT_EQ(buffer.int16Sample(1, 25), 32767);
  EXPECT_EQ(buffer.int16ChannelData()[0][2 * 25 + 1], 32767);
}

TEST_F(AudioSimTest, NoiseIsBoundedAndRepeatableAndWavFilesPlayAtTheirOwnRate) {
  // A 16 kHz 16-bit WAV of a ramp, heard through the 48 kHz microphone: interpolated, same duration.
  std::string wav = "RIFF----WAVEfmt ";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    for (int i = 0; i < 2; ++i) wav.push_back(static_cast<char>(v >> (8 * i)));
  };
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  wav += "data";
  u32(2 * 160);
  for (int i = 0; i < 160; ++i) u16(static_cast<uint16_t>(i * 100));
  const Path file = mac.home().path() / "ramp.wav";
  ASSERT_TRUE(files::atomicReplace(file, wav));
  auto segment = SignalSegment::wav(file);
  ASSERT_TRUE(segment) << segment.error().message;
  EXPECT_NEAR(segment->seconds, 0.01, 1e-12);
  EXPECT_FALSE(SignalSegment::wav(mac.home().path() / "missing.wav"));

  mac.audio().setSignal({*segment, SignalSegment::noise(0.1, 0, 7)});
  AudioEngine engine;
  ASSERT_FALSE(engine.inputNode().installTap(0, 960, mono48k(), recorder()));
  ASSERT_TRUE(engine.start());
  sim::runFor(0.045);
  ASSERT_EQ(delivered.size(), 2u);
  const PCMBuffer& first = delivered[0].buffer;
  EXPECT_NEAR(first.floatSample(0, 30), 1000 / 32768.0, 1e-6);  // 48 kHz frame 30 is 16 kHz sample 10
  EXPECT_NEAR(first.floatSample(0, 31), 1033.333 / 32768.0, 1e-5);
  float largest = 0;
  for (uint32_t i = 480; i < 960; ++i) largest = std::max(largest, std::abs(first.floatSample(0, i)));
  EXPECT_LE(largest, 0.1f);
  EXPECT_GT(largest, 0.05f);

  // The same seed gives the same noise in a second run.
  std::vector<float> noise;
  for (uint32_t i = 480; i < 960; ++i) noise.push_back(first.floatSample(0, i));
  engine.stop();
  mac.audio().setSignal({*segment, SignalSegment::noise(0.1, 0, 7)});
  delivered.clear();
  ASSERT_TRUE(engine.start());
  sim::runFor(0.0205);
  ASSERT_EQ(delivered.size(), 1u);
  for (uint32_t i = 480; i < 960; ++i) ASSERT_EQ(delivered[0].buffer.floatSample(0, i), noise[i - 480]);
}

TEST_F(AudioSimTest, TapInstallationRaisesOnCueAndOnMisuse) {
  AudioEngine engine;
  AudioInputNode& node = engine.inputNode();
  mac.audio().failNextTapInstalls(1);
  auto raised = node.installTap(0, 1024, mono48k(), recorder());
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->text(), "AudioEngineException: simulated tap installation failure");
  EXPECT_FALSE(node.hasTap(0));

  EXPECT_FALSE(node.installTap(0, 1024, mono48k(), recorder()));
  auto twice = node.installTap(0, 1024, mono48k(), recorder());
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->reason, "a tap is already installed on bus 0");

  EXPECT_FALSE(node.removeTap(0));
  EXPECT_FALSE(node.removeTap(0));  // removing nothing is no error
  const AudioFormat wrongRate = *AudioFormat::make(AudioCommonFormat::pcmFloat32, 44100, 1, false);
  EXPECT_TRUE(node.installTap(0, 1024, wrongRate, recorder()));

  mac.audio().failNextTapRemovals(1, {"Boom", ""});
  ASSERT_FALSE(node.installTap(0, 1024, mono48k(), recorder()));
  auto removal = node.removeTap(0);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->text(), "Boom");
  EXPECT_TRUE(node.hasTap(0));

  std::vector<AudioEvent::Kind> kinds;
  for (const AudioEvent& event : mac.audio().events()) kinds.push_back(event.kind);
  using K = AudioEvent::Kind;
  EXPECT_EQ(kinds, (std::vector<K>{K::tapInstallFailed, K::tapInstalled, K::tapInstallFailed, K::tapRemoved,
                                   K::tapRemoved, K::tapInstallFailed, K::tapInstalled, K::tapRemoveFailed}));
}

TEST_F(AudioSimTest, StartFailsOnCueAndWithoutAnInputDevice) {
  AudioEngine engine;
  mac.audio().failNextStarts(1, Error{"Sim", 42, "busy"});
  auto failed = engine.start();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (Error{"Sim", 42, "busy"}));
  EXPECT_FALSE(engine.isRunning());
  EXPECT_TRUE(engine.start());
  engine.stop();

  mac.audio().removeMicrophone();
  EXPECT_EQ(engine.inputNode().outputFormatForBus(0).channelCount, 0u);
  EXPECT_TRUE(engine.inputNode().installTap(0, 1024, mono48k(), recorder()));
  auto noDevice = engine.start();
  ASSERT_FALSE(noDevice);
  EXPECT_EQ(noDevice.error().domain, kAudioEngineErrorDomain);
  EXPECT_EQ(mac.audio().events(AudioEvent::Kind::engineStartFailed).size(), 2u);
}

TEST_F(AudioSimTest, HostTimesAndVoiceProcessingCanBeUnavailable) {
  mac.audio().setHostTimesAvailable(false);
  mac.audio().setVoiceProcessingAvailable(false);
  AudioEngine engine;
  auto voice = engine.inputNode().setVoiceProcessingEnabled(true);
  ASSERT_FALSE(voice);
  EXPECT_FALSE(engine.inputNode().isVoiceProcessingEnabled());
  ASSERT_FALSE(engine.inputNode().installTap(0, 1024, mono48k(), recorder()));
  ASSERT_TRUE(engine.start());
  sim::runFor(0.1);
  ASSERT_FALSE(delivered.empty());
  EXPECT_FALSE(delivered[0].time.isHostTimeValid());

  mac.audio().setVoiceProcessingAvailable(true);
  EXPECT_TRUE(engine.inputNode().setVoiceProcessingEnabled(true));
  EXPECT_TRUE(engine.inputNode().isVoiceProcessingEnabled());
}

TEST_F(AudioSimTest, DestroyingARunningEngineStopsItsDeliveries) {
  {
    AudioEngine engine;
    ASSERT_FALSE(engine.inputNode().installTap(0, 1024, mono48k(), recorder()));
    ASSERT_TRUE(engine.start());
    sim::runFor(0.05);
  }
  const size_t before = delivered.size();
  sim::runFor(1.0);
  EXPECT_EQ(delivered.size(), before);
}

class AudioRealTimeTest : public testing::SimMacTest {
 protected:
  AudioRealTimeTest() : SimMacTest(testing::realTime()) {}
};

TEST_F(AudioRealTimeTest, BuffersArriveOnTheRenderThreadWithoutVirtualTime) {
  AudioEngine engine;
  Semaphore three;
  std::atomic<int> count{0};
  std::atomic<bool> offCaller{true};
  const auto caller = std::this_thread::get_id();
  ASSERT_FALSE(engine.inputNode().installTap(
      0, 256, *AudioFormat::make(AudioCommonFormat::pcmFloat32, 48000, 1, false),
      [&](const PCMBuffer&, const AudioTime& when) {
        if (std::this_thread::get_id() == caller || !when.isHostTimeValid()) offCaller = false;
        if (++count == 3) three.signal();
      }));
  ASSERT_TRUE(engine.start());
  ASSERT_TRUE(three.wait(20));
  engine.stop();
  EXPECT_TRUE(offCaller);
}

// The capture code finishes its converter right after stopping the engine and removing the tap, without a
// lock: neither may return while a tap block is still running on the render thread.
TEST_F(AudioRealTimeTest, StopAndRemoveTapWaitForTheRunningTapBlock) {
  for (const bool removeTap : {false, true}) {
    SCOPED_TRACE(removeTap ? "removeTap" : "stop");
    AudioEngine engine;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blockFinished{false};
    std::atomic<bool> first{true};
    ASSERT_FALSE(engine.inputNode().installTap(
        0, 256, *AudioFormat::make(AudioCommonFormat::pcmFloat32, 48000, 1, false),
        [&](const PCMBuffer&, const AudioTime&) {
          if (!first.exchange(false)) return;
          entered.set_value();
          released.wait();
          blockFinished = true;
        }));
    ASSERT_TRUE(engine.start());
    entered.get_future().wait();

    std::atomic<bool> finishedWhenReturned{false};
    auto returned = std::async(std::launch::async, [&] {
      if (removeTap) {
        EXPECT_FALSE(engine.inputNode().removeTap(0));
      } else {
        engine.stop();
      }
      finishedWhenReturned = blockFinished.load();
    });
    // A call that does not wait returns during this pause (a busy machine can only hide that, never fail
    // a correct engine); one that waits cannot return before the block is released.
    EXPECT_EQ(returned.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    returned.get();
    EXPECT_TRUE(finishedWhenReturned);
    engine.stop();
  }
}

}  // namespace
}  // namespace tavik::platform
