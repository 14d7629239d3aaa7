// Conversion of whole captures from the simulated microphone: every frame the tap delivers reaches the PCM16
// stream, whatever the microphone's rate, its channel count and the tap's buffer size, also when the
// converter holds input back once its output is full (as the platform's converter may).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/streaming_pcm16_mono_resampler.h"
#include "platform/audio.h"
#include "platform/sim/mac.h"

namespace tavik {
namespace {

using platform::AudioCommonFormat;
using platform::AudioEngine;
using platform::AudioFormat;
using platform::PCMBuffer;

struct Capture {
  uint64_t frames = 0;   // delivered by the tap
  uint64_t samples = 0;  // PCM16 samples out of the resampler, tail included
};

// Records `seconds` (at least a few whole buffers) from a microphone of that rate and channel count through a
// tap of `bufferSize` frames, converting every buffer on the render queue as the speech engine does.
// `holdBack`: the converter takes no input in a run whose output is already full of earlier output.
Capture capture(double rate, uint32_t channels, uint32_t bufferSize, bool holdBack) {
  sim::Mac mac;  // a fresh machine for every case
  sim::Audio::ConverterFaults faults;
  faults.holdBackInputWhenOutputFull = holdBack;
  mac.audio().setConverterFaults(faults);
  const AudioFormat format = *AudioFormat::make(AudioCommonFormat::pcmFloat32, rate, channels, false);
  mac.audio().setMicrophone(format, {sim::SignalSegment::sine(440, 0.5)});
  StreamingPCM16MonoResampler resampler;
  Capture result;
  AudioEngine engine;
  EXPECT_FALSE(
      engine.inputNode().installTap(0, bufferSize, format, [&](const PCMBuffer& buffer, const auto&) {
        result.frames += buffer.frameLength();
        result.samples += resampler.convert(buffer, 16000).size() / 2;
      }));
  EXPECT_TRUE(engine.start());
  sim::runFor(std::max(0.4, 5.0 * bufferSize / rate));
  engine.stop();
  EXPECT_FALSE(engine.inputNode().removeTap(0));
  result.samples += resampler.finish().bytes.size() / 2;
  return result;
}

TEST(ResamplerCaptureSimTest, EveryRateChannelCountAndBufferSizeKeepsEveryFrame) {
  const double rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};
  const uint32_t bufferSizes[] = {1, 7, 64, 256, 333, 1024, 4096};
  for (const bool holdBack : {false, true}) {
    for (const double rate : rates) {
      for (const uint32_t channels : {1u, 2u}) {
        for (const uint32_t bufferSize : bufferSizes) {
          SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channel(s), " << bufferSize
                                          << "-frame buffers" << (holdBack ? ", input held back" : ""));
          const Capture result = capture(rate, channels, bufferSize, holdBack);
          ASSERT_GT(result.frames, 0u);
          // The filter's delay line comes out with the tail, so the whole capture is exact to the sample.
          EXPECT_NEAR(static_cast<double>(result.samples), result.frames * 16000.0 / rate, 1.0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavik
