#include "devices/microphone_probe.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/diagnostics.h"
#include "platform/dispatch.h"

namespace tavik {

namespace {

constexpr double kProbeSampleRate = 16000;
constexpr uint32_t kProbeBufferBytes = 4096;  // 2048 samples, 128 ms
constexpr int kProbeBufferCount = 3;
constexpr int kDurationMs = 2000;
constexpr const char* kBackend = "audio-queue";

}  // namespace

float rmsPercentile(const std::vector<float>& sorted, double p) {
  if (sorted.size() == 1) return sorted.front();
  const double position = std::round(p * static_cast<double>(sorted.size() - 1));  // halves away from zero
  const auto index = static_cast<size_t>(std::clamp(position, 0.0, static_cast<double>(sorted.size() - 1)));
  return sorted[index];
}

TavikMicrophoneRMSStats microphoneRMSStats(const std::vector<float>& values, float threshold) {
  std::vector<float> kept;
  for (float value : values) {
    if (std::isfinite(value) && value >= 0) kept.push_back(value);
  }
  TavikMicrophoneRMSStats stats;
  if (kept.empty()) return stats;
  const auto active =
      std::count_if(kept.begin(), kept.end(), [threshold](float value) { return threshold <= value; });
  std::sort(kept.begin(), kept.end());
  stats.sampleCount = static_cast<int>(kept.size());
  stats.medianRMS = rmsPercentile(kept, 0.5);
  stats.p75RMS = rmsPercentile(kept, 0.75);
  stats.activeRatio = static_cast<float>(active) / static_cast<float>(stats.sampleCount);
  return stats;
}

// ---- One probe

TavikMicrophoneAudioQueueProbe::TavikMicrophoneAudioQueueProbe(TavikMicrophoneDevice device, float threshold)
    : device(std::move(device)), threshold(threshold) {}

bool TavikMicrophoneAudioQueueProbe::skip(const std::string& reason, platform::OSStatus status) {
  recordDiagnosticEvent("microphone_probe_device_skipped", DiagnosticLevel::warning, std::nullopt,
                        {{"device", device.name},
                         {"uid", device.uid},
                         {"reason", reason},
                         {"status", static_cast<int64_t>(status)}});
  return false;
}

bool TavikMicrophoneAudioQueueProbe::start() {
  platform::AudioStreamBasicDescription format;
  format.sampleRate = kProbeSampleRate;
  format.formatFlags = platform::kLinearPCMFormatFlagIsSignedInteger | platform::kLinearPCMFormatFlagIsPacked;
  format.bytesPerPacket = 2;
  format.framesPerPacket = 1;
  format.bytesPerFrame = 2;
  format.channelsPerFrame = 1;
  format.bitsPerChannel = 16;
  std::weak_ptr<TavikMicrophoneAudioQueueProbe> weak = weak_from_this();
  std::shared_ptr<platform::AudioQueueInput> queue;
  platform::OSStatus status = platform::AudioQueueInput::newInput(
      format,
      [weak](const std::shared_ptr<platform::AudioQueueInput>& from,
             const platform::AudioQueueBufferRef& buffer) {
        microphoneProbeAudioQueueInputCallback(weak, from, buffer);
      },
      queue);
  if (status != 0 || !queue) return skip("audio-queue-create-failed", status);
  if ((status = queue->setCurrentDevice(device.uid)) != 0) {
    queue->dispose(true);
    return skip("audio-queue-device-failed", status);
  }
  for (int i = 0; i < kProbeBufferCount; ++i) {
    platform::AudioQueueBufferRef buffer;
    status = queue->allocateBuffer(kProbeBufferBytes, buffer);
    if (status != 0 || !buffer) {
      queue->dispose(true);
      return skip("audio-queue-buffer-failed", status);
    }
    if ((status = queue->enqueueBuffer(buffer)) != 0) {
      queue->dispose(true);
      return skip("audio-queue-enqueue-failed", status);
    }
  }
  {
    std::lock_guard lock(lock_);
    queue_ = queue;
    samples_.clear();
    bufferCount_ = 0;
    firstBufferAt_.reset();
    startedAt_ = platform::Clock::monotonic();
    running_ = true;
  }
  if ((status = queue->start()) != 0) {
    {
      std::lock_guard lock(lock_);
      queue_.reset();
      running_ = false;
    }
    queue->stop(true);
    queue->dispose(true);
    return skip("audio-queue-start-failed", status);
  }
  return true;
}

void TavikMicrophoneAudioQueueProbe::handleInputBuffer(
    const platform::AudioQueueBufferRef& buffer, const std::shared_ptr<platform::AudioQueueInput>& queue) {
  const uint32_t n = buffer->audioDataByteSize / 2;
  float rms = 0;
  if (n >= 1) {
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const auto raw = static_cast<uint16_t>(buffer->audioData[2 * i] | buffer->audioData[2 * i + 1] << 8);
      const double sample = static_cast<int16_t>(raw) / 32767.0;
      sum += sample * sample;
    }
    rms = static_cast<float>(std::sqrt(sum / n));
  }
  {
    std::lock_guard lock(lock_);
    if (!running_ || !queue_ || queue_ != queue) return;  // stopped: let the buffers run dry
    if (!firstBufferAt_) firstBufferAt_ = platform::Clock::monotonic();
    ++bufferCount_;
    samples_.push_back(rms);
  }
  queue->enqueueBuffer(buffer);
}

std::shared_ptr<platform::AudioQueueInput> TavikMicrophoneAudioQueueProbe::takeQueue() {
  std::lock_guard lock(lock_);
  running_ = false;
  return std::move(queue_);
}

TavikMicrophoneAudioQueueProbe::Snapshot TavikMicrophoneAudioQueueProbe::snapshot() {
  std::lock_guard lock(lock_);
  Snapshot snapshot;
  snapshot.stats = microphoneRMSStats(samples_, threshold);
  snapshot.bufferCount = bufferCount_;
  if (firstBufferAt_ && startedAt_) {
    snapshot.firstBufferLatencyMs = static_cast<int>((*firstBufferAt_ - *startedAt_) * 1000);
  }
  return snapshot;
}

void microphoneProbeAudioQueueInputCallback(const std::weak_ptr<TavikMicrophoneAudioQueueProbe>& probe,
                                            const std::shared_ptr<platform::AudioQueueInput>& queue,
                                            const platform::AudioQueueBufferRef& buffer) {
  if (auto alive = probe.lock()) alive->handleInputBuffer(buffer, queue);
}

// ---- Session

std::shared_ptr<TavikMicrophoneProbeSession> TavikMicrophoneProbeSession::make(
    std::string activeUID, std::vector<TavikMicrophoneDevice> candidates, double duration, float threshold,
    Completion completion) {
  return std::shared_ptr<TavikMicrophoneProbeSession>(new TavikMicrophoneProbeSession(
      std::move(activeUID), std::move(candidates), duration, threshold, std::move(completion)));
}

TavikMicrophoneProbeSession::TavikMicrophoneProbeSession(std::string activeUID,
                                                         std::vector<TavikMicrophoneDevice> candidates,
                                                         double duration, float threshold,
                                                         Completion completion)
    : activeUID(std::move(activeUID)),
      candidates(std::move(candidates)),
      duration(duration),
      threshold(threshold),
      completion_(std::move(completion)) {}

void TavikMicrophoneProbeSession::start() {
  if (candidates.empty()) {
    finish(true);
    return;
  }
  std::string names;
  int started = 0;
  for (const TavikMicrophoneDevice& device : candidates) {
    auto probe = std::make_shared<TavikMicrophoneAudioQueueProbe>(device, threshold);
    if (!probe->start()) continue;
    {
      std::lock_guard lock(lock_);
      samplers_[device.uid] = probe;
    }
    names += (names.empty() ? "" : ", ") + device.name;
    ++started;
  }
  recordDiagnosticEvent("microphone_probe_started", DiagnosticLevel::info, std::nullopt,
                        {{"candidateCount", started},
                         {"candidates", names},
                         {"activeUID", activeUID},
                         {"durationMs", kDurationMs},
                         {"backend", kBackend}});
  if (started == 0) {
    finish(true);
    return;
  }
  std::weak_ptr<TavikMicrophoneProbeSession> weak = weak_from_this();
  platform::DispatchQueue::main().asyncAfter(duration, [weak] {
    if (auto self = weak.lock()) self->finish(true);
  });
}

void TavikMicrophoneProbeSession::finish(bool deliver) {
  std::map<std::string, std::shared_ptr<TavikMicrophoneAudioQueueProbe>> taken;
  {
    std::lock_guard lock(lock_);
    if (finished_) return;
    finished_ = true;
    taken.swap(samplers_);
  }
  std::map<std::string, TavikMicrophoneAudioQueueProbe::Snapshot> snapshots;
  for (auto& [uid, probe] : taken) {
    if (auto queue = probe->takeQueue()) {
      queue->stop(true);
      queue->dispose(true);
    }
    snapshots[uid] = probe->snapshot();
  }
  if (!deliver) return;
  std::vector<TavikMicrophoneProbeResult> results;
  for (const TavikMicrophoneDevice& device : candidates) {
    auto it = snapshots.find(device.uid);
    if (it == snapshots.end()) continue;
    const auto& snapshot = it->second;
    if (snapshot.stats.sampleCount > 0) {
      recordDiagnosticEvent("microphone_probe_candidate_result", DiagnosticLevel::info, std::nullopt,
                            {{"device", device.name},
                             {"uid", device.uid},
                             {"sampleCount", snapshot.stats.sampleCount},
                             {"bufferCount", snapshot.bufferCount},
                             {"firstBufferLatencyMs", snapshot.firstBufferLatencyMs.value_or(-1)},
                             {"p75", static_cast<double>(snapshot.stats.p75RMS)},
                             {"activeRatio", static_cast<double>(snapshot.stats.activeRatio)},
                             {"backend", kBackend}});
      results.push_back(TavikMicrophoneProbeResult{device, snapshot.stats, snapshot.bufferCount,
                                                   snapshot.firstBufferLatencyMs});
    } else {
      recordDiagnosticEvent("microphone_probe_candidate_no_buffer", DiagnosticLevel::warning, std::nullopt,
                            {{"device", device.name},
                             {"uid", device.uid},
                             {"bufferCount", snapshot.bufferCount},
                             {"durationMs", kDurationMs},
                             {"backend", kBackend}});
    }
  }
  platform::DispatchQueue::main().async([completion = completion_, results = std::move(results)]() mutable {
    if (completion) completion(std::move(results));
  });
}

}  // namespace tavik
