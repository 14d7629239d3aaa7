// The streaming converter on soxr: state across calls, output that does not fit is kept, the drain, channel
// selection, fresh streams after an end, and the faults the sim can inject.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/audio.h"
#include "support/sim_mac.h"

namespace tavik::platform {
namespace {

using Status = AudioConverter::OutputStatus;

AudioFormat format(AudioCommonFormat common, double rate, uint32_t channels, bool interleaved = false) {
  return *AudioFormat::make(common, rate, channels, interleaved);
}

// A buffer of `frames` frames; channel c holds a sine of (440 + 220·c) Hz starting at frame `offset`.
PCMBuffer sineBuffer(const AudioFormat& f, uint32_t frames, uint32_t offset) {
  PCMBuffer buffer = *PCMBuffer::make(f, frames);
  buffer.setFrameLength(frames);
  for (uint32_t c = 0; c < f.channelCount; ++c) {
    for (uint32_t i = 0; i < frames; ++i) {
      const double t = (offset + i) / f.sampleRate;
      const float value = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * (440 + 220 * c) * t));
      if (f.commonFormat == AudioCommonFormat::pcmInt16) {
        buffer.setInt16Sample(c, i, static_cast<int16_t>(value * 32767));
      } else {
        buffer.setFloatSample(c, i, value);
      }
    }
  }
  return buffer;
}

// Feeds the buffers one per run (like a tap), then drains; returns every output sample.
std::vector<int16_t> run(AudioConverter& converter, const std::vector<PCMBuffer>& buffers,
                         uint32_t capacity) {
  std::vector<int16_t> out;
  auto collect = [&](const PCMBuffer& output) {
    for (uint32_t i = 0; i < output.frameLength(); ++i) out.push_back(output.int16Sample(0, i));
  };
  for (const PCMBuffer& buffer : buffers) {
    bool given = false;
    while (true) {
      PCMBuffer output = *PCMBuffer::make(converter.outputFormat(), capacity);
      auto result =
          converter.convert(output, [&](uint32_t, AudioConverter::InputStatus& status) -> const PCMBuffer* {
            status = given ? AudioConverter::InputStatus::noDataNow : AudioConverter::InputStatus::haveData;
            const PCMBuffer* handed = given ? nullptr : &buffer;
            given = true;
            return handed;
          });
      EXPECT_NE(result.status, Status::error);
      collect(output);
      if (result.status == Status::inputRanDry) break;
    }
  }
  while (true) {
    PCMBuffer output = *PCMBuffer::make(converter.outputFormat(), capacity);
    auto result =
        converter.convert(output, [](uint32_t, AudioConverter::InputStatus& status) -> const PCMBuffer* {
          status = AudioConverter::InputStatus::endOfStream;
          return nullptr;
        });
    EXPECT_NE(result.status, Status::error);
    collect(output);
    if (result.status == Status::endOfStream) break;
  }
  return out;
}

std::vector<PCMBuffer> sineBuffers(const AudioFormat& f, int count, uint32_t frames) {
  std::vector<PCMBuffer> buffers;
  for (int k = 0; k < count; ++k) buffers.push_back(sineBuffer(f, frames, k * frames));
  return buffers;
}

class AudioConverterTest : public testing::SimMacTest {
 protected:
  AudioFormat pcm16k = format(AudioCommonFormat::pcmInt16, 16000, 1);
};

TEST_F(AudioConverterTest, StreamsAcrossCallsAndDrainsToTheFullLength) {
  auto converter = AudioConverter::make(format(AudioCommonFormat::pcmFloat32, 48000, 1), pcm16k);
  ASSERT_TRUE(converter);
  converter->setSampleRateConverterQuality(AudioQuality::high);
  // Ten 1024-frame buffers (10240 frames at 48 kHz) come out as one third, 3413 frames, once drained.
  const auto generous = run(*converter, sineBuffers(converter->inputFormat(), 10, 1024), 1024 / 3 + 256);
  EXPECT_NEAR(static_cast<double>(generous.size()), 10240 / 3.0, 1.0);

  // The same audio through output buffers far too small: nothing is lost, the samples are the same.
  auto small = AudioConverter::make(format(AudioCommonFormat::pcmFloat32, 48000, 1), pcm16k);
  const auto squeezed = run(*small, sineBuffers(small->inputFormat(), 10, 1024), 50);
  EXPECT_EQ(squeezed, generous);
}

TEST_F(AudioConverterTest, EveryCallTakesItsBufferEvenWhenHeldBackOutputFillsTheOutput) {
  // 96 kHz in 1024-frame buffers into outputs of their share plus 256 frames, as the capture's resampler
  // sizes them: soxr hands over its output in blocks larger than that, so some calls start with the output
  // already full of held-back audio.
  const AudioFormat input = format(AudioCommonFormat::pcmFloat32, 96000, 1);
  auto converter = AudioConverter::make(input, pcm16k);
  const std::vector<PCMBuffer> buffers = sineBuffers(input, 60, 1024);
  int fullAtStart = 0;
  size_t frames = 0;
  for (const PCMBuffer& buffer : buffers) {
    PCMBuffer output = *PCMBuffer::make(pcm16k, 1024 / 6 + 1 + 256);
    int asked = 0;
    auto result =
        converter->convert(output, [&](uint32_t, AudioConverter::InputStatus& status) -> const PCMBuffer* {
          fullAtStart += asked == 0 && output.frameLength() == output.frameCapacity();
          status = asked++ ? AudioConverter::InputStatus::noDataNow : AudioConverter::InputStatus::haveData;
          return asked == 1 ? &buffer : nullptr;
        });
    EXPECT_NE(result.status, Status::error);
    EXPECT_GE(asked, 1);
    frames += output.frameLength();
  }
  EXPECT_GT(fullAtStart, 0);
  // What was not handed over yet is held, and comes out with the drain: 60 × 1024 frames at 96 kHz → 10240.
  PCMBuffer tail = *PCMBuffer::make(pcm16k, 8192);
  converter->convert(tail, [](uint32_t, AudioConverter::InputStatus& status) -> const PCMBuffer* {
    status = AudioConverter::InputStatus::endOfStream;
    return nullptr;
  });
  EXPECT_NEAR(static_cast<double>(frames + tail.frameLength()), 10240, 1.0);
}

TEST_F(AudioConverterTest, FewerOutputChannelsTakeTheFirstInputChannels) {
  const AudioFormat stereo = format(AudioCommonFormat::pcmFloat32, 48000, 2, true);
  const AudioFormat mono = format(AudioCommonFormat::pcmFloat32, 48000, 1);
  auto fromStereo = AudioConverter::make(stereo, pcm16k);
  auto fromMono = AudioConverter::make(mono, pcm16k);
  ASSERT_TRUE(fromStereo && fromMono);
  EXPECT_EQ(run(*fromStereo, sineBuffers(stereo, 4, 1024), 600),
            run(*fromMono, sineBuffers(mono, 4, 1024), 600));

  EXPECT_FALSE(AudioConverter::make(mono, format(AudioCommonFormat::pcmInt16, 16000, 2)));
  EXPECT_FALSE(AudioConverter::make(AudioFormat{AudioCommonFormat::pcmFloat64, 48000, 1, false}, pcm16k));
}

TEST_F(AudioConverterTest, AStreamAfterAnEndStartsFreshAndResetForgetsTheHistory) {
  const AudioFormat input = format(AudioCommonFormat::pcmInt16, 44100, 1);
  auto converter = AudioConverter::make(input, pcm16k);
  const auto first = run(*converter, sineBuffers(input, 3, 1024), 700);
  const auto second = run(*converter, sineBuffers(input, 3, 1024), 700);
  EXPECT_EQ(first, second);

  // Half a stream, a reset, then the whole stream: the same as a fresh converter.
  auto reused = AudioConverter::make(input, pcm16k);
  PCMBuffer output = *PCMBuffer::make(pcm16k, 700);
  const PCMBuffer half = sineBuffer(input, 1024, 0);
  bool given = false;
  reused->convert(output, [&](uint32_t, AudioConverter::InputStatus& status) -> const PCMBuffer* {
    status = given ? AudioConverter::InputStatus::noDataNow : AudioConverter::InputStatus::haveData;
    const PCMBuffer* handed = given ? nullptr : &half;
    given = true;
    return handed;
  });
  reused->reset();
  EXPECT_EQ(run(*reused, sineBuffers(input, 3, 1024), 700), first);
}

TEST_F(AudioConverterTest, WrongInputAndSimulatedFaultsAreReported) {
  auto converter = AudioConverter::make(format(AudioCommonFormat::pcmFloat32, 48000, 1), pcm16k);
  PCMBuffer output = *PCMBuffer::make(pcm16k, 600);
  const PCMBuffer wrong = sineBuffer(format(AudioCommonFormat::pcmFloat32, 44100, 1), 1024, 0);
  auto result =
      converter->convert(output, [&](uint32_t, AudioConverter::InputStatus& status) -> const PCMBuffer* {
        status = AudioConverter::InputStatus::haveData;
        return &wrong;
      });
  EXPECT_EQ(result.status, Status::error);
  ASSERT_TRUE(result.error);

  const PCMBuffer right = sineBuffer(converter->inputFormat(), 1024, 0);
  auto haveData = [&](uint32_t, AudioConverter::InputStatus& status) -> const PCMBuffer* {
    status = AudioConverter::InputStatus::haveData;
    return &right;
  };
  sim::Audio::ConverterFaults faults;
  faults.convertError = Error{"Sim", 7, "converter broke"};
  mac.audio().setConverterFaults(faults);
  result = converter->convert(output, haveData);
  EXPECT_EQ(result.status, Status::error);
  EXPECT_EQ(result.error, (Error{"Sim", 7, "converter broke"}));
  faults = {};
  faults.convertErrorStatus = true;
  mac.audio().setConverterFaults(faults);
  result = converter->convert(output, haveData);
  EXPECT_EQ(result.status, Status::error);
  EXPECT_FALSE(result.error);
  faults = {};
  faults.failCreation = true;
  mac.audio().setConverterFaults(faults);
  EXPECT_FALSE(AudioConverter::make(format(AudioCommonFormat::pcmFloat32, 48000, 1), pcm16k));
}

}  // namespace
}  // namespace tavik::platform
