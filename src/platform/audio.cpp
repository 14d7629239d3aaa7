#include "platform/audio.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/dispatch.h"

namespace tavik::platform {

namespace {

// The platform refuses formats with more channels than this.
constexpr uint32_t kMaxChannels = 64;

bool isSupportedCommonFormat(AudioCommonFormat format) {
  return format == AudioCommonFormat::pcmFloat32 || format == AudioCommonFormat::pcmInt16;
}

}  // namespace

std::optional<AudioFormat> AudioFormat::make(AudioCommonFormat commonFormat, double sampleRate,
                                             uint32_t channels, bool interleaved) {
  AudioFormat format{commonFormat, sampleRate, channels, interleaved};
  if (!format.isValid()) return std::nullopt;
  return format;
}

bool AudioFormat::isValid() const {
  return isSupportedCommonFormat(commonFormat) && std::isfinite(sampleRate) && sampleRate > 0 &&
         channelCount >= 1 && channelCount <= kMaxChannels;
}

std::optional<PCMBuffer> PCMBuffer::make(const AudioFormat& format, uint32_t frameCapacity) {
  if (!format.isValid() || frameCapacity == 0) return std::nullopt;
  return PCMBuffer(format, frameCapacity);
}

PCMBuffer::PCMBuffer(const AudioFormat& format, uint32_t capacity) : format_(format), capacity_(capacity) {
  const size_t samples = static_cast<size_t>(capacity) * format.channelCount;
  if (format.commonFormat == AudioCommonFormat::pcmFloat32) {
    floats_.assign(samples, 0.0f);
  } else {
    ints_.assign(samples, 0);
  }
  bindPointers();
}

PCMBuffer::PCMBuffer(const PCMBuffer& other)
    : format_(other.format_),
      capacity_(other.capacity_),
      length_(other.length_),
      floats_(other.floats_),
      ints_(other.ints_) {
  bindPointers();
}

PCMBuffer& PCMBuffer::operator=(const PCMBuffer& other) {
  if (this == &other) return *this;
  format_ = other.format_;
  capacity_ = other.capacity_;
  length_ = other.length_;
  floats_ = other.floats_;
  ints_ = other.ints_;
  bindPointers();
  return *this;
}

// The pointers point into the sample vectors; a move keeps the vectors' storage, a copy needs fresh pointers.
void PCMBuffer::bindPointers() {
  floatPointers_.clear();
  intPointers_.clear();
  const uint32_t pointers = format_.interleaved ? 1 : format_.channelCount;
  for (uint32_t channel = 0; channel < pointers; ++channel) {
    const size_t offset = static_cast<size_t>(channel) * capacity_;
    if (!floats_.empty()) floatPointers_.push_back(floats_.data() + offset);
    if (!ints_.empty()) intPointers_.push_back(ints_.data() + offset);
  }
}

void PCMBuffer::setFrameLength(uint32_t frames) {
  length_ = std::min(frames, capacity_);
}

const float* const* PCMBuffer::floatChannelData() const {
  return floatPointers_.empty() ? nullptr : floatPointers_.data();
}

const int16_t* const* PCMBuffer::int16ChannelData() const {
  return intPointers_.empty() ? nullptr : intPointers_.data();
}

float PCMBuffer::floatSample(uint32_t channel, uint32_t frame) const {
  assert(!floats_.empty() && channel < format_.channelCount && frame < capacity_);
  return format_.interleaved ? floats_[static_cast<size_t>(frame) * format_.channelCount + channel]
                             : floatPointers_[channel][frame];
}

int16_t PCMBuffer::int16Sample(uint32_t channel, uint32_t frame) const {
  assert(!ints_.empty() && channel < format_.channelCount && frame < capacity_);
  return format_.interleaved ? ints_[static_cast<size_t>(frame) * format_.channelCount + channel]
                             : intPointers_[channel][frame];
}

void PCMBuffer::setFloatSample(uint32_t channel, uint32_t frame, float value) {
  assert(!floats_.empty() && channel < format_.channelCount && frame < capacity_);
  if (format_.interleaved) {
    floats_[static_cast<size_t>(frame) * format_.channelCount + channel] = value;
  } else {
    floatPointers_[channel][frame] = value;
  }
}

void PCMBuffer::setInt16Sample(uint32_t channel, uint32_t frame, int16_t value) {
  assert(!ints_.empty() && channel < format_.channelCount && frame < capacity_);
  if (format_.interleaved) {
    ints_[static_cast<size_t>(frame) * format_.channelCount + channel] = value;
  } else {
    intPointers_[channel][frame] = value;
  }
}

uint64_t currentHostTime() {
  return hostTimeForSeconds(Clock::monotonic());
}

double secondsForHostTime(uint64_t hostTime) {
  return static_cast<double>(hostTime) / 1e9;
}

uint64_t hostTimeForSeconds(double seconds) {
  if (!(seconds > 0)) return 0;
  return static_cast<uint64_t>(std::llround(seconds * 1e9));
}

}  // namespace tavik::platform
