// The streaming sample-rate and format converter on soxr.
//
// soxr resamples interleaved float frames of the output's channel count and keeps its filter history between
// calls; everything it produces goes into `pending` first and from there into the caller's buffers, so output
// that did not fit one buffer is handed over by the next call instead of being lost. An end of stream flushes
// soxr's delay line; the next input after it starts a fresh stream on the same configuration.
#include "platform/audio.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/machine.h"

namespace tavik::platform {

namespace {

// The machine may make the converter fail; without one it never does.
AudioConverterFaults converterFaults() {
  auto audio = machineBackend(&Machine::audio);
  return audio ? audio->converterFaults() : AudioConverterFaults{};
}

constexpr const char* kConverterErrorDomain = "TavikAudioConverter";

unsigned long soxrRecipe(AudioQuality quality) {
  switch (quality) {
    case AudioQuality::min:
      return SOXR_QQ;
    case AudioQuality::low:
      return SOXR_LQ;
    case AudioQuality::medium:
      return SOXR_MQ;
    case AudioQuality::high:
      return SOXR_HQ;
    case AudioQuality::max:
      return SOXR_VHQ;
  }
  return SOXR_HQ;
}

int16_t toInt16(float sample) {
  const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<int16_t>(std::lrint(scaled));
}

float inputSample(const PCMBuffer& buffer, uint32_t channel, uint32_t frame) {
  if (buffer.format().commonFormat == AudioCommonFormat::pcmInt16) {
    return static_cast<float>(buffer.int16Sample(channel, frame)) / 32768.0f;
  }
  return buffer.floatSample(channel, frame);
}

AudioConverter::Result convertError(std::string message) {
  return AudioConverter::Result{AudioConverter::OutputStatus::error,
                                Error{kConverterErrorDomain, 1, std::move(message)}};
}

// The same sample layout at (to the hertz) the same rate: the converter's filter was designed for that rate.
bool compatible(const AudioFormat& a, const AudioFormat& b) {
  return a.commonFormat == b.commonFormat && a.channelCount == b.channelCount &&
         a.interleaved == b.interleaved && std::llround(a.sampleRate) == std::llround(b.sampleRate);
}

}  // namespace

struct AudioConverter::Impl {
  AudioFormat from;
  AudioFormat to;
  AudioQuality quality = AudioQuality::high;
  AudioQuality builtQuality = AudioQuality::high;
  soxr_t soxr = nullptr;
  bool ended = false;  // the current stream was drained
  std::vector<float>
      pending;             // converted interleaved frames of `to.channelCount` channels not yet handed over
  size_t pendingRead = 0;  // samples of `pending` already handed over
  std::vector<float> in;
  std::vector<float> out;

  ~Impl() {
    if (soxr) soxr_delete(soxr);
  }

  uint32_t channels() const { return to.channelCount; }
  size_t pendingFrames() const { return (pending.size() - pendingRead) / channels(); }

  // A fresh stream: (re)builds soxr when missing or when the quality changed, else clears its history.
  std::optional<Error> beginStream() {
    if (soxr && builtQuality != quality) {
      soxr_delete(soxr);
      soxr = nullptr;
    }
    if (!soxr) {
      soxr_error_t error = nullptr;
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t q = soxr_quality_spec(soxrRecipe(quality), 0);
      soxr = soxr_create(from.sampleRate, to.sampleRate, channels(), &error, &io, &q, nullptr);
      if (!soxr || error) {
        if (soxr) soxr_delete(soxr);
        soxr = nullptr;
        return Error{kConverterErrorDomain, 1, error ? error : "cannot create the resampler"};
      }
      builtQuality = quality;
    } else if (ended) {
      soxr_clear(soxr);
    }
    ended = false;
    return std::nullopt;
  }

  void appendOutput(size_t frames) {
    pending.insert(pending.end(), out.begin(), out.begin() + frames * channels());
  }

  std::optional<Error> feed(const PCMBuffer& buffer) {
    const uint32_t frames = buffer.frameLength();
    in.resize(static_cast<size_t>(frames) * channels());
    for (uint32_t frame = 0; frame < frames; ++frame) {
      for (uint32_t channel = 0; channel < channels(); ++channel) {
        in[static_cast<size_t>(frame) * channels() + channel] = inputSample(buffer, channel, frame);
      }
    }
    const size_t room = static_cast<size_t>(std::ceil(frames * to.sampleRate / from.sampleRate)) + 1024;
    out.resize(room * channels());
    size_t consumed = 0;
    while (consumed < frames) {
      size_t used = 0;
      size_t produced = 0;
      soxr_error_t error = soxr_process(soxr, in.data() + consumed * channels(), frames - consumed, &used,
                                        out.data(), room, &produced);
      if (error) return Error{kConverterErrorDomain, 2, error};
      appendOutput(produced);
      consumed += used;
      if (used == 0 && produced == 0) break;  // soxr took nothing and gave nothing: do not spin
    }
    return std::nullopt;
  }

  std::optional<Error> drain() {
    if (!soxr || ended) return std::nullopt;
    constexpr size_t kRoom = 4096;
    out.resize(kRoom * channels());
    while (true) {
      size_t produced = 0;
      soxr_error_t error = soxr_process(soxr, nullptr, 0, nullptr, out.data(), kRoom, &produced);
      if (error) return Error{kConverterErrorDomain, 3, error};
      appendOutput(produced);
      if (produced == 0) break;
    }
    ended = true;
    return std::nullopt;
  }

  uint32_t handOver(PCMBuffer& output, uint32_t written) {
    const auto frames =
        static_cast<uint32_t>(std::min<size_t>(pendingFrames(), output.frameCapacity() - written));
    for (uint32_t frame = 0; frame < frames; ++frame) {
      for (uint32_t channel = 0; channel < channels(); ++channel) {
        const float sample = pending[pendingRead + static_cast<size_t>(frame) * channels() + channel];
        if (to.commonFormat == AudioCommonFormat::pcmInt16) {
          output.setInt16Sample(channel, written + frame, toInt16(sample));
        } else {
          output.setFloatSample(channel, written + frame, sample);
        }
      }
    }
    pendingRead += static_cast<size_t>(frames) * channels();
    if (pendingRead == pending.size()) {
      pending.clear();
      pendingRead = 0;
    }
    return written + frames;
  }
};

std::unique_ptr<AudioConverter> AudioConverter::make(const AudioFormat& from, const AudioFormat& to) {
  if (converterFaults().failCreation) return nullptr;
  if (!from.isValid() || !to.isValid() || to.channelCount > from.channelCount) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->from = from;
  impl->to = to;
  return std::unique_ptr<AudioConverter>(new AudioConverter(std::move(impl)));
}

AudioConverter::AudioConverter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioConverter::~AudioConverter() = default;

const AudioFormat& AudioConverter::inputFormat() const {
  return impl_->from;
}
const AudioFormat& AudioConverter::outputFormat() const {
  return impl_->to;
}
void AudioConverter::setSampleRateConverterQuality(AudioQuality quality) {
  impl_->quality = quality;
}
AudioQuality AudioConverter::sampleRateConverterQuality() const {
  return impl_->quality;
}

AudioConverter::Result AudioConverter::convert(PCMBuffer& output, const InputBlock& input) {
  const AudioConverterFaults faults = converterFaults();
  if (faults.convertError) return Result{OutputStatus::error, faults.convertError};
  if (faults.convertErrorStatus) return Result{OutputStatus::error, std::nullopt};
  if (!(output.format() == impl_->to)) return convertError("the output buffer is not in the output format");

  Impl& d = *impl_;
  uint32_t written = d.handOver(output, 0);
  output.setFrameLength(written);
  while (written < output.frameCapacity()) {
    InputStatus status = InputStatus::noDataNow;
    const double remaining = output.frameCapacity() - written;
    const auto framesNeeded =
        static_cast<uint32_t>(std::ceil(remaining * d.from.sampleRate / d.to.sampleRate));
    const PCMBuffer* buffer = input(framesNeeded, status);
    if (status == InputStatus::haveData && buffer && buffer->frameLength() > 0) {
      if (!compatible(buffer->format(), d.from))
        return convertError("the input buffer is not in the input format");
      if (!d.soxr || d.ended) {
        if (auto error = d.beginStream()) return Result{OutputStatus::error, error};
      }
      if (auto error = d.feed(*buffer)) return Result{OutputStatus::error, error};
      written = d.handOver(output, written);
      output.setFrameLength(written);
      continue;
    }
    if (status == InputStatus::endOfStream) {
      if (faults.drainError) return Result{OutputStatus::error, faults.drainError};
      if (auto error = d.drain()) return Result{OutputStatus::error, error};
      written = d.handOver(output, written);
      output.setFrameLength(written);
      return Result{d.pendingFrames() == 0 ? OutputStatus::endOfStream : OutputStatus::haveData,
                    std::nullopt};
    }
    // No data now (an empty buffer counts as none, so a block that keeps answering one cannot loop forever).
    return Result{OutputStatus::inputRanDry, std::nullopt};
  }
  return Result{OutputStatus::haveData, std::nullopt};
}

void AudioConverter::reset() {
  Impl& d = *impl_;
  if (d.soxr) soxr_clear(d.soxr);
  d.ended = false;
  d.pending.clear();
  d.pendingRead = 0;
}

}  // namespace tavik::platform
