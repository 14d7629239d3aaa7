#include "audio/streaming_pcm16_mono_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/any_value.h"  // doubleDescription: the platform's text of a rate
#include "core/log.h"

namespace tavik {

namespace {

using platform::AudioCommonFormat;
using platform::AudioConverter;
using platform::PCMBuffer;

// Room the converter may need beyond the rate ratio in one run: its filter can hand over a little more than
// the buffer's own share when history from earlier buffers completes.
constexpr double kOutputSlackFrames = 256;
constexpr uint32_t kDrainFrames = 4096;
constexpr int kDrainRounds = 8;
// Further runs of one conversion while the converter has not taken the buffer: each hands over a whole
// output buffer of held-back audio, which a working converter never holds more than a few of.
constexpr int kMaxRunsPerBuffer = 64;

void appendSample(std::string& out, int16_t sample) {
  char bytes[sizeof sample];
  std::memcpy(bytes, &sample, sizeof sample);  // native order, little-endian on every target we build
  out.append(bytes, sizeof sample);
}

}  // namespace

int16_t floatToPCM16(float sample) {
  if (std::isnan(sample) || sample >= 1.0f) return 32767;
  const float scaled = std::max(sample, -1.0f) * 32767.0f;
  const auto truncated = static_cast<int32_t>(scaled);  // toward zero
  return static_cast<int16_t>(std::clamp(truncated, -32767, 32767));
}

void appendPCM16Data(std::string& out, const PCMBuffer& buffer) {
  const uint32_t frames = buffer.frameLength();
  if (frames == 0) return;
  const size_t at = out.size();
  if (const int16_t* const* data = buffer.int16ChannelData(); data && buffer.stride() == 1) {
    // Channel 0 lies in one piece: its native-order samples are the bytes.
    out.append(reinterpret_cast<const char*>(data[0]), static_cast<size_t>(frames) * 2);
    return;
  }
  out.resize(at + static_cast<size_t>(frames) * 2);
  char* into = out.data() + at;
  auto put = [&into](int16_t sample) {
    std::memcpy(into, &sample, sizeof sample);  // native order, little-endian on every target we build
    into += sizeof sample;
  };
  if (buffer.int16ChannelData()) {
    for (uint32_t frame = 0; frame < frames; ++frame) put(buffer.int16Sample(0, frame));
  } else if (buffer.floatChannelData()) {
    for (uint32_t frame = 0; frame < frames; ++frame) put(floatToPCM16(buffer.floatSample(0, frame)));
  } else {
    out.resize(at);
  }
}

std::string pcm16Data(const PCMBuffer& buffer) {
  std::string out;
  appendPCM16Data(out, buffer);
  return out;
}

float monoSample(const PCMBuffer& buffer, uint32_t frame) {
  const uint32_t channels = std::max<uint32_t>(buffer.format().channelCount, 1);
  if (buffer.floatChannelData()) {
    float sum = 0;
    for (uint32_t channel = 0; channel < channels; ++channel) sum += buffer.floatSample(channel, frame);
    return sum / static_cast<float>(channels);
  }
  if (buffer.int16ChannelData()) {
    int32_t sum = 0;
    for (uint32_t channel = 0; channel < channels; ++channel) sum += buffer.int16Sample(channel, frame);
    return static_cast<float>(sum / static_cast<int32_t>(channels)) / 32768.0f;
  }
  return 0;
}

std::string linearResamplePCM16(const PCMBuffer& buffer, double targetSampleRate) {
  const uint32_t frames = buffer.frameLength();
  std::string out;
  if (frames == 0 || !(targetSampleRate > 0)) return out;
  const double rate = std::max(buffer.format().sampleRate, 1.0);
  const double step = rate / targetSampleRate;
  const auto reserve = std::max<int64_t>(static_cast<int64_t>(targetSampleRate * frames / rate) + 2, 1);
  out.reserve(static_cast<size_t>(reserve) * 2);
  double position = 0;
  do {
    const auto index =
        static_cast<uint32_t>(std::clamp(std::floor(position), 0.0, static_cast<double>(frames - 1)));
    float sample = monoSample(buffer, index);
    if (index + 1 < frames) {
      const auto fraction = static_cast<float>(std::clamp(position - index, 0.0, 1.0));
      sample = sample + (monoSample(buffer, index + 1) - sample) * fraction;
    }
    appendSample(out, floatToPCM16(sample));
    position += step;
  } while (position < frames);
  return out;
}

std::string audioFormatKey(const platform::AudioFormat& format) {
  return std::to_string(static_cast<int>(format.commonFormat)) + "-" +
         std::to_string(std::llround(format.sampleRate)) + "-" + std::to_string(format.channelCount) + "-" +
         (format.interleaved ? "true" : "false");
}

StreamingPCM16MonoResampler::StreamingPCM16MonoResampler() = default;
StreamingPCM16MonoResampler::~StreamingPCM16MonoResampler() = default;

std::string StreamingPCM16MonoResampler::fallback(const PCMBuffer& buffer, double targetSampleRate,
                                                  const std::string& line) {
  if (!didLogConverterFailure_) {
    didLogConverterFailure_ = true;
    debugLog(line);
  }
  return linearResamplePCM16(buffer, targetSampleRate);
}

std::string StreamingPCM16MonoResampler::convert(const PCMBuffer& buffer, double targetSampleRate,
                                                 std::optional<int64_t> inputEndMs) {
  const uint32_t frames = buffer.frameLength();
  // The fallback's samples are the buffer's own, held back by nothing.
  heldBackMs_ = 0;
  if (frames == 0 || !(targetSampleRate > 0)) return {};
  const platform::AudioFormat& format = buffer.format();
  // The key of a tap's buffers is built once, not for each of them.
  if (!keyedFormat_ || !(*keyedFormat_ == format)) {
    keyedFormat_ = format;
    keyedFormatKey_ = audioFormatKey(format);
  }
  const std::string& key = keyedFormatKey_;

  const bool keep = converter_ && outputFormat_ && key == inputFormatKey_ &&
                    std::abs(targetSampleRate_ - targetSampleRate) <= 1.0;
  if (!keep) {
    auto output = platform::AudioFormat::make(AudioCommonFormat::pcmInt16, targetSampleRate, 1, false);
    std::unique_ptr<AudioConverter> converter = output ? AudioConverter::make(format, *output) : nullptr;
    if (!converter) {
      return fallback(buffer, targetSampleRate,
                      "audio resampler configure failed inputRate=" + doubleDescription(format.sampleRate) +
                          " targetRate=" + doubleDescription(targetSampleRate));
    }
    converter->setSampleRateConverterQuality(platform::AudioQuality::high);
    // The old converter's buffered samples go with it: they belong to the old format.
    converter_ = std::move(converter);
    convertedInputSeconds_ = convertedOutputSeconds_ = 0;
    outputFormat_ = output;
    inputFormatKey_ = key;
    targetSampleRate_ = targetSampleRate;
  }

  const double capacity =
      std::ceil(targetSampleRate / std::max(format.sampleRate, 1.0) * frames) + kOutputSlackFrames;
  if (capacity > std::numeric_limits<uint32_t>::max()) return linearResamplePCM16(buffer, targetSampleRate);
  const auto frameCapacity = static_cast<uint32_t>(std::max(capacity, 1.0));
  // One output buffer serves every run of the same size (a tap's buffers all have one size).
  if (!output_ || output_->frameCapacity() != frameCapacity || !(output_->format() == *outputFormat_)) {
    output_ = PCMBuffer::make(*outputFormat_, frameCapacity);
    if (!output_) return linearResamplePCM16(buffer, targetSampleRate);
  }

  // The converter must take the buffer in this conversion. One whose output buffer is already full of audio
  // held back from earlier buffers may return without asking for it; it is run again, each run handing over
  // more of that audio, until it has taken the buffer, so no tap buffer is ever skipped.
  bool handedOver = false;
  auto input = [&](uint32_t, AudioConverter::InputStatus& status) -> const PCMBuffer* {
    if (handedOver) {
      status = AudioConverter::InputStatus::noDataNow;
      return nullptr;
    }
    handedOver = true;
    status = AudioConverter::InputStatus::haveData;
    return &buffer;
  };
  std::string converted;
  converted.reserve(static_cast<size_t>(frameCapacity) * 2);
  for (int run = 0; run < kMaxRunsPerBuffer && !handedOver; ++run) {
    const AudioConverter::Result result = converter_->convert(*output_, input);
    // A failing run yields the fallback's samples for this buffer after what earlier runs handed over.
    if (result.error) {
      return converted +
             fallback(buffer, targetSampleRate, "audio resampler convert error " + result.error->message);
    }
    if (result.status == AudioConverter::OutputStatus::error) {
      return converted + fallback(buffer, targetSampleRate, "audio resampler convert returned error status");
    }
    appendPCM16Data(converted, *output_);
  }
  if (!handedOver) {
    return converted + fallback(buffer, targetSampleRate,
                                "audio resampler convert error the converter did not take the buffer");
  }
  convertedInputSeconds_ += frames / std::max(format.sampleRate, 1.0);
  convertedOutputSeconds_ += static_cast<double>(converted.size() / 2) / targetSampleRate;
  heldBackMs_ = std::max(convertedInputSeconds_ - convertedOutputSeconds_, 0.0) * 1000;
  if (inputEndMs) lastConvertedEndMs_ = inputEndMs;
  return converted;
}

ResamplerTail StreamingPCM16MonoResampler::finish() {
  ResamplerTail tail;
  if (!converter_ || !outputFormat_) return tail;
  tail.endMs = lastConvertedEndMs_;
  for (int round = 0; round < kDrainRounds; ++round) {
    std::optional<PCMBuffer> output = PCMBuffer::make(*outputFormat_, kDrainFrames);
    if (!output) break;
    AudioConverter::Result result =
        converter_->convert(*output, [](uint32_t, AudioConverter::InputStatus& status) -> const PCMBuffer* {
          status = AudioConverter::InputStatus::endOfStream;
          return nullptr;
        });
    if (result.error) {
      if (!didLogConverterFailure_) {
        didLogConverterFailure_ = true;
        debugLog("audio resampler finish error " + result.error->message);
      }
      break;
    }
    appendPCM16Data(tail.bytes, *output);
    if (result.status == AudioConverter::OutputStatus::endOfStream || output->frameLength() == 0) break;
  }
  return tail;
}

void StreamingPCM16MonoResampler::reset() {
  converter_.reset();
  outputFormat_.reset();
  output_.reset();
  inputFormatKey_.clear();
  targetSampleRate_ = 0;
  didLogConverterFailure_ = false;
  lastConvertedEndMs_.reset();
  heldBackMs_ = 0;
  convertedInputSeconds_ = convertedOutputSeconds_ = 0;
}

}  // namespace tavik
