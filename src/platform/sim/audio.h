// The simulated Mac's input devices, microphones and audio engine faults: the scripting side that tests
// drive.
//
// The Mac has a list of input devices (a fresh Mac has one, the built-in microphone "MacBook Pro麦克风", uid
// "BuiltInMicrophoneDevice", the default input). Each has Core Audio's properties (identifier, uid, name,
// transport, input streams, mute, input volume on the main element and on element 1), any of which can be
// made unreadable, and its own microphone: a format (by default 32-bit float, 48 kHz, mono, not interleaved)
// and a signal, a script of segments (silence, a sine, noise, samples from a WAV file) that plays once and is
// followed by silence. A device's script starts at the first capture of that device after it was set (an
// engine start or an Audio Queue start) and then runs on in (virtual) time like the world outside the Mac:
// audio that plays while nothing captures it is not heard. A muted device is heard as silence. Devices can be
// added and removed and the default input changed while anything runs.
//
// The engine records the input unit's current device when one was set and is still present, else the default
// input: "the microphone" of `setMicrophone`, `setSignal` and `removeMicrophone` is that device. Audio Queue
// inputs record the device whose uid they were given; any of their steps can be made to fail per device. A
// running engine with a tap receives consecutive buffers of the tap's size (1024 frames) at the microphone's
// rate on its render queue; each arrives when its last frame has been captured and carries the host time of
// its first frame (0 when host times are switched off).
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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/audio_devices.h"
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

// One input device as Core Audio reports it. A property left nullopt cannot be read.
struct InputDevice {
  uint32_t id = 0;  // 0: the next free identifier
  std::optional<std::string> uid;
  std::optional<std::string> name;
  std::optional<uint32_t> transport = platform::kAudioDeviceTransportTypeBuiltIn;
  std::optional<std::vector<uint32_t>> inputStreams = std::vector<uint32_t>{1};  // channels per stream
  std::optional<uint32_t> mute = 0u;
  std::optional<float> volume = 1.0f;   // the main element
  std::optional<float> volumeElement1;  // element 1
  platform::AudioFormat format{platform::AudioCommonFormat::pcmFloat32, 48000, 1, false};
  std::vector<SignalSegment> signal;

  // A readable device of the given kind with one input channel.
  static InputDevice make(std::string uid, std::string name,
                          uint32_t transport = platform::kAudioDeviceTransportTypeUSB);
};

inline constexpr const char* kBuiltInMicrophoneUID = "BuiltInMicrophoneDevice";
inline constexpr const char* kBuiltInMicrophoneName = "MacBook Pro麦克风";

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
  // Removes the device the engine records from; with no device left the input node's format has 0 channels,
  // and starts and tap installations fail.
  void removeMicrophone();

  // --- Input devices ---
  // Adds a device (the default input when asked, or when there is none); answers its identifier.
  uint32_t addInputDevice(InputDevice device, bool makeDefault = false);
  // Removes the device with this uid (false when there is none). When it was the default input the first
  // remaining device becomes the default.
  bool removeInputDevice(const std::string& uid);
  void setDefaultInputDevice(const std::string& uid);
  // Changes a device in place (mute, volume, readable properties, ...); false when there is none.
  bool updateInputDevice(const std::string& uid, const std::function<void(InputDevice&)>& change);
  // Replaces a device's signal; it starts at the device's next capture.
  void setDeviceSignal(const std::string& uid, std::vector<SignalSegment> script);
  std::vector<InputDevice> inputDevices();
  // The device list or the default-input read fails.
  void setDeviceListReadFails(bool fails);
  void setDefaultInputReadFails(bool fails);
  // The input node has no audio unit.
  void setInputUnitAvailable(bool available);
  // The next `count` current-device sets of the input unit answer `status`.
  void failNextInputUnitDeviceSets(int count, int32_t status = platform::kAudioHardwareBadDeviceError);
  std::optional<uint32_t> inputUnitCurrentDevice();
  // Every `step` of an Audio Queue input of the device (every device for an empty uid) answers `status`
  // (0: success again).
  void setAudioQueueStatus(const std::string& uid, platform::AudioQueueStep step, int32_t status);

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
  std::optional<uint32_t> defaultInputDeviceID() override;
  std::optional<std::vector<uint32_t>> deviceIDs() override;
  std::optional<std::vector<uint32_t>> inputStreamChannels(uint32_t device) override;
  std::optional<std::string> deviceUID(uint32_t device) override;
  std::optional<std::string> deviceName(uint32_t device) override;
  std::optional<uint32_t> deviceTransport(uint32_t device) override;
  std::optional<uint32_t> deviceInputMute(uint32_t device) override;
  std::optional<float> deviceInputVolume(uint32_t device, uint32_t element) override;
  bool hasInputUnit() override;
  int32_t setInputUnitCurrentDevice(uint32_t device) override;
  int32_t audioQueueStatus(platform::AudioQueueStep step, const std::string& deviceUID) override;
  std::optional<int64_t> startDeviceSignal(const std::string& deviceUID, double monotonicSeconds,
                                           double sampleRate) override;
  bool renderDeviceSignal(const std::string& deviceUID, int64_t first, uint32_t count, double sampleRate,
                          float* out) override;

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace tavik::sim
