#include "audio/audio_input_activity_detector.h"

#include <algorithm>
#include <cmath>

#include "core/monotonic_clock.h"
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
  auto installed = std::make_shared<const Callbacks>(std::move(callbacks));
  std::lock_guard lock(callbacksMutex_);
  callbacks_ = std::move(installed);
}

std::shared_ptr<const AudioInputMonitor::Callbacks> AudioInputMonitor::callbacks() {
  std::lock_guard lock(callbacksMutex_);
  return callbacks_;
}

std::optional<AudioActivityMeasurement> AudioInputMonitor::activityToReport(
    const platform::PCMBuffer& buffer) {
  const AudioActivityMeasurement measured = detector_.update(buffer);
  const int64_t nowMs = monotonicMs();
  if (!measured.active && !lastAudioInputActivityState_ &&
      nowMs - lastAudioInputActivityEmitMs_ < kQuietReportIntervalMs) {
    return std::nullopt;
  }
  lastAudioInputActivityState_ = measured.active;
  lastAudioInputActivityEmitMs_ = nowMs;
  return measured;
}

void AudioInputMonitor::reportBuffer(const platform::PCMBuffer& buffer) {
  const bool wasActive = lastAudioInputActivityState_;
  Report report{activityToReport(buffer), measureAudioLevel(buffer), 0};
  bool change = false;
  if (report.activity) {
    const bool above = report.activity->rms >= AudioInputActivityDetector::kActivityRMSThreshold;
    change = report.activity->active != wasActive || above != lastReportedAboveThreshold_;
    lastReportedAboveThreshold_ = above;
    report.measuredAt = platform::Clock::monotonic();
  }
  const double seconds = buffer.frameLength() / std::max(buffer.format().sampleRate, 1.0);
  {
    std::lock_guard lock(pendingMutex_);
    // The oldest waiting report has waited for this buffer to be captured.
    if (!pending_.empty()) pendingHeldSeconds_ += seconds;
    if (report.activity || report.level) pending_.push_back(report);
    // Sent now when the next buffer, due a buffer's length later, would find the oldest waiting too long.
    if (pending_.empty() || (!change && pendingHeldSeconds_ + seconds <= kMaxReportHoldSeconds)) return;
    // A change does not wait for a coalesced delivery already on its way: it goes out at once.
    if (posted_ == Posted::urgent || (posted_ == Posted::coalesced && !change)) return;
    posted_ = change ? Posted::urgent : Posted::coalesced;
  }
  postDelivery(change);
}

void AudioInputMonitor::postDelivery(bool urgent) {
  std::weak_ptr<AudioInputMonitor> weak = weak_from_this();
  auto deliver = [weak] {
    if (auto self = weak.lock()) self->deliver();
  };
  // Whichever delivery runs first takes every waiting report; a later one finds none.
  if (urgent) return platform::DispatchQueue::main().async(std::move(deliver));
  platform::DispatchQueue::main().asyncCoalesced(platform::kMainThreadRideSeconds, std::move(deliver));
}

void AudioInputMonitor::flush() {
  {
    std::lock_guard lock(pendingMutex_);
    if (pending_.empty() || posted_ == Posted::urgent) return;
    posted_ = Posted::urgent;
  }
  postDelivery(true);
}

void AudioInputMonitor::deliver() {
  std::vector<Report> batch;
  {
    std::lock_guard lock(pendingMutex_);
    batch.swap(pending_);
    pending_.swap(spare_);
    pendingHeldSeconds_ = 0;
    posted_ = Posted::none;
  }
  if (batch.empty()) return;
  const std::shared_ptr<const Callbacks> installed = callbacks();
  const Callbacks& callbacks = *installed;
  std::optional<double> latestLevel;
  for (const Report& report : batch) {
    if (report.activity && callbacks.onAudioInputActivity) {
      callbacks.onAudioInputActivity(report.activity->active, report.activity->rms,
                                     AudioInputActivityDetector::kActivityRMSThreshold, report.measuredAt);
    }
    if (report.level) {
      if (callbacks.onRawRMS) callbacks.onRawRMS(report.level->rms);
      latestLevel = report.level->level;
    }
  }
  if (latestLevel && callbacks.onLevel) callbacks.onLevel(*latestLevel);
  batch.clear();
  std::lock_guard lock(pendingMutex_);
  if (spare_.capacity() == 0) spare_.swap(batch);
}

void AudioInputMonitor::reset() {
  detector_.reset();
  lastAudioInputActivityState_ = false;
  lastReportedAboveThreshold_ = false;
  lastAudioInputActivityEmitMs_ = 0;
  std::lock_guard lock(pendingMutex_);
  pending_.clear();
  pendingHeldSeconds_ = 0;
  posted_ = Posted::none;
}

}  // namespace tavik
