// Measuring every microphone buffer twice: is there sound at all (activity, with a noise floor that adapts to
// the room), and how loud is it (the level for the overlay's bars).
//
// Both work on the buffer as the input delivers it (its own format and rate), on the audio render thread, in
// one pass without allocation. `AudioInputMonitor` adds what the speech engine does with the measurements:
// activity reports are throttled (every active buffer, the first quiet one after activity, then at most one
// every 250 ms while the input stays quiet) and, like the level, delivered asynchronously on the main queue
// to callbacks that may be absent; a report whose monitor is gone is dropped.
//
// Thread: the detector and the monitor's measuring side belong to the render thread; `reset` runs on capture
// start and cancel while no tap delivers buffers (the capture's own ordering, so no lock on the measuring
// state). The callbacks are installed once, before captures start, and only ever called on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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

  struct Callbacks {
    std::function<void(bool active, double rms, double threshold)> onAudioInputActivity;
    std::function<void(float rms)> onRawRMS;
    std::function<void(double level)> onLevel;
  };

  static std::shared_ptr<AudioInputMonitor> create();

  void setCallbacks(Callbacks callbacks);

  // Render thread: the activity rule and its throttle, then the report on the main queue.
  void recordAudioActivity(const platform::PCMBuffer& buffer);
  // Render thread: onRawRMS then onLevel, in one block on the main queue; nothing for integer samples.
  void emitAudioLevel(const platform::PCMBuffer& buffer);
  // Render thread: both of the above for one buffer in one block on the main queue (the activity report
  // first), so a buffer costs the main thread one wake-up, not two.
  void reportBuffer(const platform::PCMBuffer& buffer);
  // Capture start and cancel: the floor back to 0.0015, no activity reported yet.
  void reset();

  float noiseFloorRMS() const { return detector_.noiseFloorRMS; }
  bool lastAudioInputActivityState() const { return lastAudioInputActivityState_; }
  int64_t lastAudioInputActivityEmitMs() const { return lastAudioInputActivityEmitMs_; }

 private:
  AudioInputMonitor() = default;
  Callbacks callbacks();
  // The activity rule and its throttle: the measurement to report, if any.
  std::optional<AudioActivityMeasurement> activityToReport(const platform::PCMBuffer& buffer);
  void post(std::optional<AudioActivityMeasurement> activity, std::optional<AudioLevelMeasurement> level);

  AudioInputActivityDetector detector_;
  bool lastAudioInputActivityState_ = false;
  int64_t lastAudioInputActivityEmitMs_ = 0;
  std::mutex callbacksMutex_;
  Callbacks callbacks_;
};

}  // namespace tavik
