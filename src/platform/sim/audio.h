// The simulated Mac's microphone and audio engine faults: the scripting side that tests drive.
//
// One microphone stands for the current input device. It has a format (by default 32-bit float, 48 kHz, mono,
// not interleaved) and a signal: a script of segments (silence, a sine, noise, samples from a WAV file) that
// plays once and is followed by silence. The script starts at the first engine start after it was set and
// then runs on in (virtual) time like the world outside the Mac: audio that plays while no engine runs is not
// heard. A running engine with a tap receives consecutive buffers of the tap's size (1024 frames) at the
// microphone's rate on its render queue; each arrives when its last frame has been captured and carries the
// host time of its first frame (0 when host times are switched off).
//
// Faults: the next tap installations, tap removals or engine starts can be made to fail, voice processing can
// be unavailable, and the sample-rate converter can fail to build, to convert or to drain, or hold its input
// back while held-back output fills a run. Everything the engines did (starts, stops, taps, voice
// processing) is recorded in order with virtual timestamps.
//
// Thread: any (one lock). Part of the simulated Mac (sim::Mac::audio()); the system's code never includes
// this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/sim/virtual_time.h"

namespace tavik::sim {

// One stretch of the microphone's signal. A segment of 0 (or negative) seconds lasts until the script is
// replaced; segments after it never play.
struct SignalSegment {
  enum class Kind { silence, sine, noise, samples };
  Kind kind = Kind::silence;
  double seconds = 0;
  double frequency = 0;  // sine, Hz
  double amplitude = 0;  // sine peak, or noise's largest magnitude (full scale 1.0)
  uint32_t seed = 1;     // noise: the same seed gives the same samples
  std::shared_ptr<const std::vector<float>> samples;  // mono, at `samplesRate`
  double samplesRate = 0;

  static SignalSegment silence(double seconds = 0);
  static SignalSegment sine(double frequency, double amplitude, double seconds = 0);
  static SignalSegment noise(double amplitude, double seconds = 0, uint32_t seed = 1);
  // Plays the samples once at their own rate (converted to the microphone's rate by interpolation).
  static SignalSegment fromSamples(std::vector<float> mono, double sampleRate);
  // A RIFF/WAVE file of 16-bit integer or 32-bit float PCM, any rate; its channels are mixed to mono.
  static platform::Expected<SignalSegment> wav(const platform::Path& path);
};

struct AudioEvent {
  using Kind = platform::AudioEngineEvent;
  Kind kind = Kind::engineStarted;
  std::string detail;  // the tap's format, the exception text, the error message, "on"/"off"
  double time = 0;     // virtual seconds (0 in real time)
};

class Audio : public platform::AudioBackend {
 public:
  using ConverterFaults = platform::AudioConverterFaults;

  explicit Audio(std::shared_ptr<const VirtualTime> clock);
  ~Audio() override;

  // --- Scripting ---
  // Replaces the microphone's format and signal; the script starts at the next engine start.
  void setMicrophone(platform::AudioFormat format, std::vector<SignalSegment> script = {});
  // Keeps the format and replaces the signal.
  void setSignal(std::vector<SignalSegment> script);
  // No input device: the input node's format has 0 channels, starts and tap installations fail.
  void removeMicrophone();

  void failNextTapInstalls(int count, platform::AudioException exception = {
                                          "AudioEngineException", "simulated tap installation failure"});
  void failNextTapRemovals(int count, platform::AudioException exception = {"AudioEngineException",
                                                                            "simulated tap removal failure"});
  void failNextStarts(int count, platform::Error error = {platform::kAudioEngineErrorDomain, -10875,
                                                          "simulated audio engine start failure"});
  void setVoiceProcessingAvailable(bool available);
  void setHostTimesAvailable(bool available);
  void setConverterFaults(ConverterFaults faults);

  // --- Inspection ---
  std::vector<AudioEvent> events();
  std::vector<AudioEvent> events(AudioEvent::Kind kind);
  uint64_t deliveredBufferCount();

  // --- The platform's side (src/platform/audio*.cpp) ---
  std::optional<platform::AudioFormat> inputFormat() override;
  // Anchors the script at `monotonicSeconds` when it has not started yet; returns the signal's frame index at
  // that time, at `sampleRate`.
  int64_t startSignal(double monotonicSeconds, double sampleRate) override;
  // The mono signal at frames [first, first + count) at `sampleRate` (silence before the script and after
  // it).
  void renderSignal(int64_t first, uint32_t count, double sampleRate, float* out) override;
  std::optional<platform::AudioException> takeTapInstallFault() override;
  std::optional<platform::AudioException> takeTapRemovalFault() override;
  std::optional<platform::Error> takeStartFault() override;
  bool voiceProcessingAvailable() override;
  bool hostTimesAvailable() override;
  ConverterFaults converterFaults() override;
  void record(AudioEvent::Kind kind, std::string detail) override;
  void noteBufferDelivered() override;

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace tavik::sim
