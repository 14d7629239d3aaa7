#include "audio/audio_input_activity_detector.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch.h"

namespace tavik {

namespace {

// 16-bit full scale for the activity measurement.
constexpr float kInt16FullScale = 32767.0f;
constexpr float kLevelGain = 18.0f;

}  // namespace

AudioActivityMeasurement AudioInputActivityDetector::update(const platform::PCMBuffer& buffer) {
  const uint32_t frames = buffer.frameLength();
  const bool isFloat = buffer.floatChannelData() != nullptr;
  const bool isInt16 = buffer.int16ChannelData() != nullptr;
  if (frames == 0 || (!isFloat && !isInt16)) return AudioActivityMeasurement{};
  const uint32_t channels = std::max<uint32_t>(buffer.format().channelCount, 1);

  float peak = 0;
  float sum = 0;
  for (uint32_t frame = 0; frame < frames; ++frame) {
    float sample = 0;
    if (channels == 1) {
      sample = isFloat ? buffer.floatSample(0, frame) : buffer.int16Sample(0, frame) / kInt16FullScale;
    } else {
      for (uint32_t channel = 0; channel < channels; ++channel) {
        sample += isFloat ? buffer.floatSample(channel, frame)
                          : buffer.int16Sample(channel, frame) / kInt16FullScale;
      }
      sample /= static_cast<float>(channels);
    }
    peak = std::max(peak, std::abs(sample));
    sum += sample * sample;
  }
  const float rms = std::sqrt(sum / static_cast<float>(frames));
  const float gate = std::max(2 * noiseFloorRMS, kFloorGateMinimum);
  if (rms < gate) noiseFloorRMS = noiseFloorRMS * 0.98f + rms * 0.02f;
  const bool active = rms >= kActivityRMSThreshold || peak >= kActivityPeakThreshold;
  return AudioActivityMeasurement{active, rms, peak};
}

std::optional<AudioLevelMeasurement> measureAudioLevel(const platform::PCMBuffer& buffer) {
  const uint32_t frames = buffer.frameLength();
  if (frames == 0 || buffer.floatChannelData() == nullptr) return std::nullopt;
  float sum = 0;
  for (uint32_t frame = 0; frame < frames; ++frame) {
    const float sample = buffer.floatSample(0, frame);
    sum += sample * sample;
  }
  const float rms = std::sqrt(sum / static_cast<float>(frames));
  return AudioLevelMeasurement{rms, static_cast<double>(std::min(rms * kLevelGain, 1.0f))};
}

std::shared_ptr<AudioInputMonitor> AudioInputMonitor::create() {
  return std::shared_ptr<AudioInputMonitor>(new AudioInputMonitor());
}

void AudioInputMonitor::setCallbacks(Callbacks callbacks) {
  std::lock_guard lock(callbacksMutex_);
  callbacks_ = std::move(callbacks);
}

AudioInputMonitor::Callbacks AudioInputMonitor::callbacks() {
  std::lock_guard lock(callbacksMutex_);
  return callbacks_;
}

std::optional<AudioActivityMeasurement> AudioInputMonitor::activityToReport(
    const platform::PCMBuffer& buffer) {
  const AudioActivityMeasurement measured = detector_.update(buffer);
  const int64_t nowMs = platform::Clock::nowMs();
  if (!measured.active && !lastAudioInputActivityState_ &&
      nowMs - lastAudioInputActivityEmitMs_ < kQuietReportIntervalMs) {
    return std::nullopt;
  }
  lastAudioInputActivityState_ = measured.active;
  lastAudioInputActivityEmitMs_ = nowMs;
  return measured;
}

void AudioInputMonitor::post(std::optional<AudioActivityMeasurement> activity,
                             std::optional<AudioLevelMeasurement> level) {
  if (!activity && !level) return;
  std::weak_ptr<AudioInputMonitor> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, activity, level] {
    auto self = weak.lock();
    if (!self) return;
    const Callbacks callbacks = self->callbacks();
    if (activity && callbacks.onAudioInputActivity) {
      callbacks.onAudioInputActivity(activity->active, activity->rms,
                                     AudioInputActivityDetector::kActivityRMSThreshold);
    }
    if (level && callbacks.onRawRMS) callbacks.onRawRMS(level->rms);
    if (level && callbacks.onLevel) callbacks.onLevel(level->level);
  });
}

void AudioInputMonitor::recordAudioActivity(const platform::PCMBuffer& buffer) {
  post(activityToReport(buffer), std::nullopt);
}

void AudioInputMonitor::emitAudioLevel(const platform::PCMBuffer& buffer) {
  post(std::nullopt, measureAudioLevel(buffer));
}

void AudioInputMonitor::reportBuffer(const platform::PCMBuffer& buffer) {
  post(activityToReport(buffer), measureAudioLevel(buffer));
}

void AudioInputMonitor::reset() {
  detector_.reset();
  lastAudioInputActivityState_ = false;
  lastAudioInputActivityEmitMs_ = 0;
}

}  // namespace tavik
