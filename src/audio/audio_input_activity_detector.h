// Measuring every microphone buffer twice: is there sound at all (activity, with a noise floor that adapts to
// the room), and how loud is it (the level for the overlay's bars).
//
// Both work on the buffer as the input delivers it (its own format and rate), on the audio render thread, in
// one pass without allocation. `AudioInputMonitor` adds what the speech engine does with the measurements:
// activity reports are throttled (every active buffer, the first quiet one after activity, then at most one
// every 250 ms while the input stays quiet) and, like the level, delivered asynchronously on the main queue
// to callbacks that may be absent; a report whose monitor is gone is dropped.
//
// The main thread is woken for several buffers at once, not for each (47 a second at 48 kHz): reports wait
// in the monitor until the oldest would otherwise wait more than 50 ms of audio (three buffers of 1024
// frames at 48 kHz, every buffer at 16 kHz), and a change goes out at once (sound starts or ends, or the RMS
// crosses the activity threshold), together with everything before it. One block then delivers every
// waiting activity report with the time it was measured and every raw RMS, in buffer order, and the latest
// level alone (the overlay shows only the latest). A batch without a change is posted coalesced: it runs
// with the main thread's next wake-up for other work (the overlay's tick) or 0.06 s later at the latest, so
// while the overlay ticks the reports cost the main thread no wake-ups of their own; a change never waits
// for that. `flush` sends what waits when the tap is removed; `reset`
// drops it, so nothing measured before a reset is reported after it.
//
// Thread: the detector and the monitor's measuring side belong to the render thread; `reset` and `flush`
// run on capture start, stop and cancel while no tap delivers buffers (the capture's own ordering, so no
// lock on the measuring state; the waiting reports have a lock of their own, as the main queue takes them).
// The callbacks are installed once, before captures start, and only ever called on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio.h"

namespace tavik {

struct AudioActivityMeasurement {
  bool active = false;
  float rms = 0;
  float peak = 0;
};

struct AudioLevelMeasurement {
  float rms = 0;     // of channel 0
  double level = 0;  // min(rms × 18, 1)
};

class AudioInputActivityDetector {
 public:
  static constexpr float kInitialNoiseFloorRMS = 0.0015f;
  static constexpr float kActivityRMSThreshold = 0.005f;
  static constexpr float kActivityPeakThreshold = 0.007f;
  static constexpr float kFloorGateMinimum = 0.018f;

  float noiseFloorRMS = kInitialNoiseFloorRMS;

  void reset() { noiseFloorRMS = kInitialNoiseFloorRMS; }
  // Measures the channel mean of every frame (16-bit samples scaled by 1/32767); a buffer below the gate
  // max(2 × floor, 0.018) moves the floor 2% towards its RMS. A buffer without frames or samples is quiet
  // with RMS 0. The floor plays no part in the activity test.
  AudioActivityMeasurement update(const platform::PCMBuffer& buffer);
};

// The level of a float buffer from channel 0 alone; nullopt for 0 frames or integer samples.
std::optional<AudioLevelMeasurement> measureAudioLevel(const platform::PCMBuffer& buffer);

class AudioInputMonitor : public std::enable_shared_from_this<AudioInputMonitor> {
 public:
  static constexpr int64_t kQuietReportIntervalMs = 250;
  // The longest a report waits for the main thread, in seconds of audio.
  static constexpr double kMaxReportHoldSeconds = 0.05;

  struct Callbacks {
    // `measuredAt`: monotonic seconds (platform::Clock::monotonic) when the buffer was measured.
    std::function<void(bool active, double rms, double threshold, double measuredAt)> onAudioInputActivity;
    std::function<void(float rms)> onRawRMS;
    std::function<void(double level)> onLevel;
  };

  static std::shared_ptr<AudioInputMonitor> create();

  void setCallbacks(Callbacks callbacks);

  // Render thread: the activity rule and its throttle and the level of one buffer, delivered on the main
  // queue with the reports waiting before them (see above); nothing of the level for integer samples.
  void reportBuffer(const platform::PCMBuffer& buffer);
  // Sends the waiting reports now (the tap was removed: no further buffer will send them).
  void flush();
  // Capture start and cancel: the floor back to 0.0015, no activity reported yet, the waiting reports
  // dropped.
  void reset();

  float noiseFloorRMS() const { return detector_.noiseFloorRMS; }
  bool lastAudioInputActivityState() const { return lastAudioInputActivityState_; }
  int64_t lastAudioInputActivityEmitMs() const { return lastAudioInputActivityEmitMs_; }

 private:
  struct Report {
    std::optional<AudioActivityMeasurement> activity;
    std::optional<AudioLevelMeasurement> level;
    double measuredAt = 0;
  };

  AudioInputMonitor() = default;
  std::shared_ptr<const Callbacks> callbacks();
  // The activity rule and its throttle: the measurement to report, if any.
  std::optional<AudioActivityMeasurement> activityToReport(const platform::PCMBuffer& buffer);
  // Posts the block that delivers the waiting reports: at once for a change or a flush, else coalesced
  // with the main thread's other work (at most one of each kind on its way: `posted_`).
  void postDelivery(bool urgent);
  // Main queue: every waiting report to the callbacks.
  void deliver();

  AudioInputActivityDetector detector_;
  bool lastAudioInputActivityState_ = false;
  bool lastReportedAboveThreshold_ = false;
  int64_t lastAudioInputActivityEmitMs_ = 0;  // `monotonicMs` (core/monotonic_clock.h)
  std::mutex callbacksMutex_;
  std::shared_ptr<const Callbacks> callbacks_ = std::make_shared<const Callbacks>();

  std::mutex pendingMutex_;
  std::vector<Report> pending_;
  std::vector<Report> spare_;      // the storage of the last delivered batch, handed back for the next one
  double pendingHeldSeconds_ = 0;  // audio since the oldest waiting report was measured
  enum class Posted { none, coalesced, urgent };
  Posted posted_ = Posted::none;
};

}  // namespace tavik
