// Conversion to 16 kHz mono PCM16: the float rule, the linear fallback, the converter's lifecycle and failure
// lines, the drained tail with its true end time, and the quality of the soxr path.
#include "audio/streaming_pcm16_mono_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "audio/audio_test_support.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

using platform::AudioCommonFormat;
using testing::floatMono;
using testing::makeBuffer;
using testing::samplesOf;

TEST(FloatToPCM16Test, ClampsTruncatesAndNeverGivesMinus32768) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {
      {1.0f, 32767},
      {1.5f, 32767},
      {-1.0f, -32767},
      {-2.0f, -32767},
      {0.5f, 16383},
      {-0.5f, -16383},
      {0.0f, 0},
      {-1e-6f, 0},
      {0.99999f, 32766},
      {std::numeric_limits<float>::quiet_NaN(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
  };
  for (const Case& c : cases) EXPECT_EQ(floatToPCM16(c.in), c.out) << c.in;
}

TEST(LinearResampleTest, TakesEveryStepOfTheChannelMeanWithoutState) {
  // A 48 kHz ramp of 480 frames: 160 samples, the frames 0, 3, …, 477 themselves (no fraction at a 3:1 step).
  std::vector<float> ramp(480);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000.0f;
  const auto out = samplesOf(linearResamplePCM16(floatMono(48000, ramp), 16000));
  ASSERT_EQ(out.size(), 160u);
  for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k], floatToPCM16(ramp[3 * k])) << k;

  // 44.1 kHz: the second sample sits at 2.75625 frames, between frame 2 and 3.
  std::vector<float> ramp44(441);
  for (size_t i = 0; i < ramp44.size(); ++i) ramp44[i] = static_cast<float>(i) * 0.01f;
  const auto out44 = samplesOf(linearResamplePCM16(floatMono(44100, ramp44), 16000));
  ASSERT_EQ(out44.size(), 160u);
  EXPECT_EQ(out44[1], floatToPCM16(0.02f + (0.03f - 0.02f) * 0.75625f));

  // Stereo 16-bit: the integer mean of (1000, 1001) is 1000, read as 1000 / 32768.
  const auto stereo = makeBuffer(AudioCommonFormat::pcmInt16, 16000, 2, 1,
                                 [](uint32_t c, uint32_t) { return c == 0 ? 1000.0f : 1001.0f; });
  EXPECT_FLOAT_EQ(monoSample(stereo, 0), 1000.0f / 32768.0f);
  EXPECT_EQ(samplesOf(linearResamplePCM16(stereo, 16000)),
            (std::vector<int16_t>{floatToPCM16(1000.0f / 32768)}));

  EXPECT_TRUE(linearResamplePCM16(floatMono(48000, {}), 16000).empty());
  EXPECT_TRUE(linearResamplePCM16(floatMono(48000, ramp), 0).empty());
}

TEST(PCM16DataTest, ChannelZeroAsBytes) {
  const auto ints = makeBuffer(
      AudioCommonFormat::pcmInt16, 16000, 2, 3,
      [](uint32_t c, uint32_t i) { return c == 0 ? static_cast<float>(i) * 100 - 7 : 999.0f; },
      /*interleaved=*/true);
  EXPECT_EQ(samplesOf(pcm16Data(ints)), (std::vector<int16_t>{-7, 93, 193}));
  EXPECT_EQ(samplesOf(pcm16Data(floatMono(16000, {1.0f, -1.0f, 0.25f}))),
            (std::vector<int16_t>{32767, -32767, 8191}));
  EXPECT_TRUE(pcm16Data(floatMono(16000, {})).empty());
}

TEST(FormatKeyTest, FourValuesJoinedByDashes) {
  using platform::AudioFormat;
  EXPECT_EQ(audioFormatKey(AudioFormat{AudioCommonFormat::pcmFloat32, 48000, 1, false}), "1-48000-1-false");
  EXPECT_EQ(audioFormatKey(AudioFormat{AudioCommonFormat::pcmInt16, 44100.5, 2, true}), "3-44101-2-true");
}

class ResamplerTest : public testing::SimMacTest {
 protected:
  platform::PCMBuffer sine(double rate, uint32_t frames, uint32_t offset, double frequency = 1000) {
    return makeBuffer(AudioCommonFormat::pcmFloat32, rate, 1, frames, [&](uint32_t, uint32_t i) {
      return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * (offset + i) / rate));
    });
  }

  testing::PlainLogCapture log;
  StreamingPCM16MonoResampler resampler;
};

TEST_F(ResamplerTest, BuildsTheConverterOncePerFormatAndTarget) {
  EXPECT_TRUE(resampler.convert(floatMono(48000, {}), 16000).empty());
  EXPECT_TRUE(resampler.convert(sine(48000, 1024, 0), 0).empty());
  EXPECT_FALSE(resampler.hasConverter());

  resampler.convert(sine(48000, 1024, 0), 16000);
  EXPECT_TRUE(resampler.hasConverter());
  EXPECT_EQ(resampler.inputFormatKey(), "1-48000-1-false");
  resampler.convert(sine(48000, 1024, 1024), 16000.5);  // within 1 Hz: kept
  EXPECT_EQ(resampler.targetSampleRate(), 16000);
  resampler.convert(sine(48000, 1024, 2048), 16002);  // 2 Hz away: rebuilt
  EXPECT_EQ(resampler.targetSampleRate(), 16002);
  resampler.convert(sine(44100, 1024, 0), 16002);
  EXPECT_EQ(resampler.inputFormatKey(), "1-44100-1-false");

  resampler.reset();
  EXPECT_FALSE(resampler.hasConverter());
  EXPECT_EQ(resampler.inputFormatKey(), "");
  EXPECT_EQ(resampler.targetSampleRate(), 0);
  EXPECT_TRUE(resampler.finish().bytes.empty());
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(ResamplerTest, ConverterFailuresFallBackWithOneLinePerCapture) {
  struct Case {
    std::string name;
    sim::Audio::ConverterFaults faults;
    std::string line;
  };
  std::vector<Case> cases(3);
  cases[0].name = "configure";
  cases[0].faults.failCreation = true;
  cases[0].line = "audio resampler configure failed inputRate=48000.0 targetRate=16000.0";
  cases[1].name = "error";
  cases[1].faults.convertError = platform::Error{"Sim", 1, "converter broke"};
  cases[1].line = "audio resampler convert error converter broke";
  cases[2].name = "status";
  cases[2].faults.convertErrorStatus = true;
  cases[2].line = "audio resampler convert returned error status";

  size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resampler.reset();
    mac.audio().setConverterFaults(c.faults);
    for (uint32_t k = 0; k < 3; ++k) {
      const auto buffer = sine(48000, 480, k * 480);
      EXPECT_EQ(resampler.convert(buffer, 16000), linearResamplePCM16(buffer, 16000));
    }
    EXPECT_TRUE(resampler.didLogConverterFailure());
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), ++lines);
    EXPECT_EQ(messages.back(), c.line);
  }
}

TEST_F(ResamplerTest, FinishDrainsTheTailWithTheEndOfTheLastConvertedBuffer) {
  size_t bytes = 0;
  for (uint32_t k = 0; k < 10; ++k) {
    bytes += resampler.convert(sine(48000, 1024, k * 1024), 16000, 1'000'000 + 64 * k).size();
  }
  const ResamplerTail tail = resampler.finish();
  ASSERT_FALSE(tail.bytes.empty());
  ASSERT_TRUE(tail.endMs);
  EXPECT_EQ(*tail.endMs, 1'000'000 + 64 * 9);
  // Everything that went in comes out: 10240 frames at 48 kHz are 3413 samples at 16 kHz.
  EXPECT_NEAR(static_cast<double>(bytes + tail.bytes.size()) / 2, 10240 / 3.0, 1.0);
  // The converter stays until the next reset; a second drain has nothing left.
  EXPECT_TRUE(resampler.hasConverter());
  EXPECT_TRUE(resampler.finish().bytes.empty());

  // A drain error is logged once and what was gathered is returned.
  resampler.reset();
  resampler.convert(sine(48000, 1024, 0), 16000);
  sim::Audio::ConverterFaults faults;
  faults.drainError = platform::Error{"Sim", 2, "drain broke"};
  mac.audio().setConverterFaults(faults);
  EXPECT_TRUE(resampler.finish().bytes.empty());
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"audio resampler finish error drain broke"}));
}

TEST_F(ResamplerTest, ASineAt48kHzComesOutAt16kHzWithItsFrequencyAndAbove60dB) {
  std::vector<int16_t> out;
  for (uint32_t k = 0; k < 47; ++k) {
    const auto samples = samplesOf(resampler.convert(sine(48000, 1024, k * 1024), 16000));
    out.insert(out.end(), samples.begin(), samples.end());
  }
  const auto tail = samplesOf(resampler.finish().bytes);
  out.insert(out.end(), tail.begin(), tail.end());
  ASSERT_NEAR(static_cast<double>(out.size()), 47 * 1024 / 3.0, 1.0);

  // Away from the edges, where the filter starts and ends.
  const size_t from = 800;
  const size_t to = out.size() - 800;
  // Frequency from the rising zero crossings, interpolated between samples.
  std::vector<double> crossings;
  for (size_t i = from; i + 1 < to; ++i) {
    if (out[i] < 0 && out[i + 1] >= 0)
      crossings.push_back(i + static_cast<double>(-out[i]) / (out[i + 1] - out[i]));
  }
  ASSERT_GT(crossings.size(), 100u);
  const double frequency = (crossings.size() - 1) * 16000.0 / (crossings.back() - crossings.front());
  EXPECT_NEAR(frequency, 1000.0, 0.5);

  // Least-squares fit of a·sin + b·cos at that frequency; what remains is noise and distortion.
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = from; i < to; ++i) {
    const double phase = 2 * std::numbers::pi * frequency * i / 16000.0;
    const double s = std::sin(phase), c = std::cos(phase), y = out[i] / 32768.0;
    ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  double signal = 0, residual = 0;
  for (size_t i = from; i < to; ++i) {
    const double phase = 2 * std::numbers::pi * frequency * i / 16000.0;
    const double fit = a * std::sin(phase) + b * std::cos(phase);
    signal += fit * fit;
    const double error = out[i] / 32768.0 - fit;
    residual += error * error;
  }
  EXPECT_NEAR(std::hypot(a, b), 0.5, 0.01);
  EXPECT_GT(10 * std::log10(signal / residual), 60.0);
}

}  // namespace
}  // namespace tavik
