// Microphone probe sessions: while a recording runs through one microphone, record the loudness of up to
// three other input devices for 2 s at the same time, one Audio Queue input each, and hand one result per
// device that delivered audio back on the main queue. The session measures; it judges nothing.
//
// Each probe records 16 kHz mono 16-bit PCM in three 4096-byte buffers (128 ms each) and keeps one RMS value
// per buffer. A device that cannot be opened, assigned, buffered or started is left out with
// "microphone_probe_device_skipped"; a device that delivered nothing ends with
// "microphone_probe_candidate_no_buffer" and no result.
//
// Threads: `start`, `finish` and the completion on the main thread; buffers arrive on each queue's own serial
// queue under the probe's lock. The queue is stopped and disposed outside that lock after `running` was
// cleared under it, so a late buffer sees a stopped probe and is not enqueued again. The 2 s timer holds the
// session weakly. `finish` acts once: a cancel followed by the timer delivers nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/microphone_device.h"
#include "platform/audio_devices.h"

namespace tavik {

struct TavikMicrophoneRMSStats {
  int sampleCount = 0;
  float medianRMS = 0;
  float p75RMS = 0;
  float activeRatio = 0;
};

struct TavikMicrophoneProbeResult {
  TavikMicrophoneDevice device;
  TavikMicrophoneRMSStats stats;
  int bufferCount = 0;
  std::optional<int> firstBufferLatencyMs;
};

// The value at index round(p · (n − 1)) (halves away from zero, clamped) of a sorted, non-empty list.
float rmsPercentile(const std::vector<float>& sorted, double p);
// Over the finite, non-negative values: count, median, 75th percentile and the share at or above `threshold`.
TavikMicrophoneRMSStats microphoneRMSStats(const std::vector<float>& values, float threshold);

class TavikMicrophoneAudioQueueProbe : public std::enable_shared_from_this<TavikMicrophoneAudioQueueProbe> {
 public:
  struct Snapshot {
    TavikMicrophoneRMSStats stats;
    int bufferCount = 0;
    std::optional<int> firstBufferLatencyMs;
  };

  TavikMicrophoneAudioQueueProbe(TavikMicrophoneDevice device, float threshold);

  // True when the queue runs; false after "microphone_probe_device_skipped".
  bool start();
  Snapshot snapshot();
  void handleInputBuffer(const platform::AudioQueueBufferRef& buffer,
                         const std::shared_ptr<platform::AudioQueueInput>& queue);
  // Takes the queue out and stops the probe (under its lock); the caller stops and disposes the queue.
  std::shared_ptr<platform::AudioQueueInput> takeQueue();

  const TavikMicrophoneDevice device;
  const float threshold;

 private:
  bool skip(const std::string& reason, platform::OSStatus status);

  std::mutex lock_;
  std::shared_ptr<platform::AudioQueueInput> queue_;
  std::vector<float> samples_;
  int bufferCount_ = 0;
  std::optional<double> firstBufferAt_;
  std::optional<double> startedAt_;
  bool running_ = false;
};

// The queue's input callback: keeps the probe alive for the call and hands the buffer over.
void microphoneProbeAudioQueueInputCallback(const std::weak_ptr<TavikMicrophoneAudioQueueProbe>& probe,
                                            const std::shared_ptr<platform::AudioQueueInput>& queue,
                                            const platform::AudioQueueBufferRef& buffer);

class TavikMicrophoneProbeSession : public std::enable_shared_from_this<TavikMicrophoneProbeSession> {
 public:
  static constexpr double kDuration = 2.0;
  using Completion = std::function<void(std::vector<TavikMicrophoneProbeResult>)>;

  static std::shared_ptr<TavikMicrophoneProbeSession> make(std::string activeUID,
                                                           std::vector<TavikMicrophoneDevice> candidates,
                                                           double duration, float threshold,
                                                           Completion completion);

  void start();
  void finish(bool deliver);

  const std::string activeUID;
  const std::vector<TavikMicrophoneDevice> candidates;
  const double duration;
  const float threshold;

 private:
  TavikMicrophoneProbeSession(std::string activeUID, std::vector<TavikMicrophoneDevice> candidates,
                              double duration, float threshold, Completion completion);

  Completion completion_;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<TavikMicrophoneAudioQueueProbe>> samplers_;
  bool finished_ = false;
};

}  // namespace tavik
