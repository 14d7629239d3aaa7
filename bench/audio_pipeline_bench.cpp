// The capture path's per-buffer work, measured per second of audio:
//   - the whole capture path at 44.1 and 48 kHz: stereo float tap buffers (1024 frames, as the input node
//     delivers them) converted to 16 kHz mono PCM16, appended to the recording archive and enqueued on the
//     delay queue, whose timed releases (under virtual time, so only their own work is measured) feed the
//     packet aggregator; the "realtime" counter is the real-time factor, seconds of audio carried per second
//     of CPU (a value of 1000 means one core keeps up with a thousand microphones);
//   - the conversion alone, the delay queue feeding the packet aggregator, and the aggregator alone;
//   - stitching the chunk texts of a long chunked dictation, which the session does again after every
//     answer: the time should grow with the number of chunks, not with its square.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio/audio_archive.h"
#include "audio/chunk_transcript_stitching.h"
#include "audio/pcm16_packet_aggregator.h"
#include "audio/streaming_pcm16_mono_resampler.h"
#include "audio/timestamped_pcm_delay_queue.h"
#include "base/text.h"
#include "platform/audio.h"
#include "platform/dispatch.h"
#include "platform/sim/mac.h"

namespace {

using tavik::platform::AudioCommonFormat;
using tavik::platform::AudioFormat;
using tavik::platform::PCMBuffer;

constexpr uint32_t kFrames = 1024;
constexpr double kInputRate = 48000;
// 47 tap buffers of 1024 frames are 1.003 s at 48 kHz: "one second of audio" below.
constexpr int kBuffersPerSecond = 47;
constexpr double kSecondsPerRound = kBuffersPerSecond * kFrames / kInputRate;
// One tap buffer after conversion: 1024 / 3 samples of 16-bit.
constexpr size_t kConvertedBytes = 682;

// The tap buffers of about one second of speech-like stereo audio at `rate`.
std::vector<PCMBuffer> stereoSpeechLikeBuffers(double rate = kInputRate) {
  const AudioFormat format = *AudioFormat::make(AudioCommonFormat::pcmFloat32, rate, 2, false);
  const auto count = static_cast<int>(std::lround(rate / kFrames));
  std::vector<PCMBuffer> buffers;
  for (int k = 0; k < count; ++k) {
    PCMBuffer buffer = *PCMBuffer::make(format, kFrames);
    buffer.setFrameLength(kFrames);
    for (uint32_t c = 0; c < 2; ++c) {
      for (uint32_t i = 0; i < kFrames; ++i) {
        const double t = (k * kFrames + i) / rate;
        buffer.setFloatSample(c, i,
                              static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                                 0.1 * std::sin(2 * std::numbers::pi * 1870 * t + c)));
      }
    }
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

void BM_CapturePathPerSecondOfAudio(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  const std::vector<PCMBuffer> buffers = stereoSpeechLikeBuffers(rate);
  const double seconds = static_cast<double>(buffers.size()) * kFrames / rate;
  tavik::sim::Mac mac;
  tavik::StreamingPCM16MonoResampler resampler;
  tavik::AudioArchive archive;
  tavik::PCM16PacketAggregator aggregator;
  tavik::TimestampedPCMDelayQueue queue;
  size_t packets = 0;
  queue.start(80, 16000, [&](const std::string& bytes) {
    aggregator.append(bytes);
    packets += aggregator.takeFullPackets().size();
  });
  for (auto _ : state) {
    // One round is one capture of about a second, as the speech engine runs it from its tap.
    archive.reset();
    const int64_t startMs = tavik::platform::Clock::nowMs();
    for (size_t k = 0; k < buffers.size(); ++k) {
      const int64_t endMs = startMs + std::llround((k + 1) * kFrames * 1000.0 / rate);
      std::string pcm = resampler.convert(buffers[k], 16000, endMs);
      archive.append(pcm, endMs);
      queue.enqueue(std::move(pcm), endMs);
    }
    tavik::sim::runFor(seconds + 0.1);
  }
  benchmark::DoNotOptimize(packets);
  queue.stop();
  tavik::sim::runUntilIdle();
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CapturePathPerSecondOfAudio)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

void BM_ConvertStereoFloat48kToPCM16(benchmark::State& state) {
  const std::vector<PCMBuffer> buffers = stereoSpeechLikeBuffers();
  tavik::StreamingPCM16MonoResampler resampler;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const PCMBuffer& buffer : buffers) bytes += resampler.convert(buffer, 16000).size();
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSecondsPerRound,
                                                  benchmark::Counter::kIsRate);
  state.counters["buffers"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBuffersPerSecond,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertStereoFloat48kToPCM16)->Unit(benchmark::kMicrosecond);

void BM_DelayQueueAndAggregatorPerSecondOfAudio(benchmark::State& state) {
  tavik::sim::Mac mac;
  tavik::PCM16PacketAggregator aggregator;
  size_t packets = 0;
  tavik::TimestampedPCMDelayQueue queue;
  queue.start(80, 16000, [&](const std::string& bytes) {
    aggregator.append(bytes);
    packets += aggregator.takeFullPackets().size();
  });
  const std::string chunk(kConvertedBytes, '\x11');
  for (auto _ : state) {
    const int64_t start = tavik::platform::Clock::nowMs();
    for (int k = 0; k < kBuffersPerSecond; ++k) queue.enqueue(chunk, start + (k + 1) * 21);
    tavik::sim::runFor(kSecondsPerRound + 0.1);
  }
  benchmark::DoNotOptimize(packets);
  queue.stop();
  tavik::sim::runUntilIdle();
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSecondsPerRound,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DelayQueueAndAggregatorPerSecondOfAudio)->Unit(benchmark::kMicrosecond);

void BM_PacketAggregatorPerSecondOfAudio(benchmark::State& state) {
  tavik::PCM16PacketAggregator aggregator;
  const std::string chunk(kConvertedBytes, '\x11');
  size_t packets = 0;
  for (auto _ : state) {
    for (int k = 0; k < kBuffersPerSecond; ++k) {
      aggregator.append(chunk);
      packets += aggregator.takeFullPackets().size();
    }
  }
  benchmark::DoNotOptimize(packets);
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSecondsPerRound,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PacketAggregatorPerSecondOfAudio)->Unit(benchmark::kMicrosecond);

// `count` chunk texts of 14 Han characters whose first 3 repeat the end of the one before, as the 600 ms
// lead-in of every chunk makes them.
std::vector<std::string> overlappingChunkTexts(int count) {
  std::vector<std::string> texts;
  char32_t next = 0x4E00;
  std::string previousTail;
  for (int i = 0; i < count; ++i) {
    std::string text = previousTail;
    std::string tail;
    for (int k = 0; k < 11; ++k) {
      const std::string character = tavik::text::fromCodePoint(next++);
      text += character;
      if (k >= 8) tail += character;
    }
    texts.push_back(std::move(text));
    previousTail = std::move(tail);
  }
  return texts;
}

void BM_StitchChunkTexts(benchmark::State& state) {
  const std::vector<std::string> texts = overlappingChunkTexts(static_cast<int>(state.range(0)));
  size_t length = 0;
  for (auto _ : state) length += tavik::stitchChunkTexts(texts).size();
  benchmark::DoNotOptimize(length);
  state.SetComplexityN(state.range(0));
}
// 25 chunks are about a minute of speech, 250 about ten.
BENCHMARK(BM_StitchChunkTexts)->Arg(25)->Arg(250)->Complexity()->Unit(benchmark::kMicrosecond);

}  // namespace
