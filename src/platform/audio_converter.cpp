// The streaming sample-rate and format converter on soxr.
//
// soxr resamples interleaved float frames of the output's channel count and keeps its filter history between
// calls; everything it produces goes into `pending` first and from there into the caller's buffers, so output
// that did not fit one buffer is handed over by the next call instead of being lost. An end of stream flushes
// soxr's delay line; the next input after it starts a fresh stream on the same configuration.
//
// Every call asks for input at least once, even when held-back output alone fills the caller's buffer, and
// every buffer it is given goes into soxr whole. soxr releases its output in blocks, so a run may hand over
// more than the buffer's share and leave the rest held back; a caller that gives one tap buffer per call
// (the capture's resampler) would otherwise see some of its buffers never taken, and that audio lost.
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

// Rounds to the nearest integer, halves to even (as lrint does in the default rounding mode), without a call
// into the maths library: adding 1.5 · 2^23 leaves no fraction bits in a float of this range, so the addition
// itself rounds. This runs for every output sample.
int16_t toInt16(float sample) {
  constexpr float kRoundingBias = 12582912.0f;
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
  const float rounded = (scaled + kRoundingBias) - kRoundingBias;
  return static_cast<int16_t>(static_cast<int32_t>(rounded));
}

// Copies the first `channels` channels of the buffer's valid frames into `in` as interleaved floats, reading
// the channel data directly (one pointer per channel, or every `stride`-th sample of the interleaved block).
void interleave(const PCMBuffer& buffer, uint32_t channels, std::vector<float>& in) {
  const uint32_t frames = buffer.frameLength();
  const uint32_t stride = buffer.stride();
  const bool interleaved = buffer.format().interleaved;
  in.resize(static_cast<size_t>(frames) * channels);
  float* to = in.data();
  if (const float* const* data = buffer.floatChannelData(); data && channels == 1 && !interleaved) {
    std::copy(data[0], data[0] + frames, to);  // the common case: channel 0 of a microphone, in one piece
  } else if (data) {
    for (uint32_t channel = 0; channel < channels; ++channel) {
      const float* from = interleaved ? data[0] + channel : data[channel];
      for (uint32_t frame = 0; frame < frames; ++frame) to[frame * channels + channel] = from[frame * stride];
    }
  } else if (const int16_t* const* data = buffer.int16ChannelData()) {
    for (uint32_t channel = 0; channel < channels; ++channel) {
      const int16_t* from = interleaved ? data[0] + channel : data[channel];
      for (uint32_t frame = 0; frame < frames; ++frame)
        to[frame * channels + channel] = static_cast<float>(from[frame * stride]) / 32768.0f;
    }
  }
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

  // Puts every frame of the buffer into soxr (an error when soxr stops taking input, never a silent loss).
  std::optional<Error> feed(const PCMBuffer& buffer) {
    const uint32_t frames = buffer.frameLength();
    interleave(buffer, channels(), in);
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
      // soxr took nothing and gave nothing: do not spin, and do not pretend the rest was converted.
      if (used == 0 && produced == 0) break;
    }
    if (consumed < frames)
      return Error{kConverterErrorDomain, 2, "the resampler did not take all of its input"};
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
    const uint32_t stride = output.stride();
    const bool interleaved = to.interleaved;
    const float* from = pending.data() + pendingRead;
    for (uint32_t channel = 0; channel < channels(); ++channel) {
      if (to.commonFormat == AudioCommonFormat::pcmInt16) {
        int16_t* const* data = output.int16ChannelData();
        int16_t* into =
            (interleaved ? data[0] + channel : data[channel]) + static_cast<size_t>(written) * stride;
        if (channels() == 1 && stride == 1) {
          for (uint32_t frame = 0; frame < frames; ++frame) into[frame] = toInt16(from[frame]);
          continue;
        }
        for (uint32_t frame = 0; frame < frames; ++frame)
          into[frame * stride] = toInt16(from[static_cast<size_t>(frame) * channels() + channel]);
      } else {
        float* const* data = output.floatChannelData();
        float* into =
            (interleaved ? data[0] + channel : data[channel]) + static_cast<size_t>(written) * stride;
        for (uint32_t frame = 0; frame < frames; ++frame)
          into[frame * stride] = from[static_cast<size_t>(frame) * channels() + channel];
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
  const uint32_t capacity = output.frameCapacity();
  uint32_t written = d.handOver(output, 0);
  output.setFrameLength(written);
  // Input is asked for at least once per call, also when held-back output already filled the buffer (unless
  // the simulated Mac plays a converter that holds it back).
  bool asked = faults.holdBackInputWhenOutputFull;
  while (written < capacity || !asked) {
    asked = true;
    InputStatus status = InputStatus::noDataNow;
    const double remaining = std::max<double>(capacity - written, 1);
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
    return Result{written == capacity ? OutputStatus::haveData : OutputStatus::inputRanDry, std::nullopt};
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
