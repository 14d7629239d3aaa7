// The audio engine the capture path records through: PCM formats and buffers, host times, the input node with
// its tap, and the streaming sample-rate converter.
//
// Shaped after what the capture code relies on of the platform's audio engine:
//   - `AudioFormat` and `PCMBuffer`: a common format (32-bit float or 16-bit integer), a sample rate, a
//   channel
//     count and interleaving; a buffer holds up to `frameCapacity` frames, `frameLength` of them valid, and
//     exposes its channel data the way the platform does (one pointer per channel when not interleaved, one
//     pointer to the interleaved frames otherwise; `stride` is the distance between two samples of a
//     channel).
//   - host time: a tick count of the host clock; a tap buffer carries the host time of its first frame in an
//     `AudioTime` (0 means unknown). `currentHostTime` and `secondsForHostTime` convert like the platform's
//     host time functions, so a buffer's wall-clock time is "now" minus the age of its host time.
//   - `AudioEngine` / `AudioInputNode`: the node's output format is the microphone's; a tap on bus 0 receives
//     buffers of the requested size on the engine's render queue while the engine runs. Installing and
//     removing a tap can raise (the platform throws an exception there); that comes back as an
//     `AudioException`. Starting can fail with the platform's error.
//   - `AudioConverter`: a converter from one format to another that keeps its filter state across calls and
//   can
//     be drained at the end (end of stream), fed through an input block like the platform's converter.
//
// The input device is the installed machine's (platform/machine.h; without one there is none): on this
// machine the simulated Mac's microphone, which tests give a format and a signal and can make start, tap
// installation and removal, voice processing and the converter fail. The converter is real (soxr). Threads:
// an engine and its node may be used from any one thread at a time (the capture code uses its speech queue);
// the tap block runs on the engine's render queue, never on the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tavik::platform {

// The platform's common formats, with its raw values (they appear in logged format keys).
enum class AudioCommonFormat : int {
  otherFormat = 0,
  pcmFloat32 = 1,
  pcmFloat64 = 2,
  pcmInt16 = 3,
  pcmInt32 = 4
};

struct AudioFormat {
  AudioCommonFormat commonFormat = AudioCommonFormat::pcmFloat32;
  double sampleRate = 0;
  uint32_t channelCount = 0;
  bool interleaved = false;

  // A usable format: 32-bit float or 16-bit integer samples, a positive finite rate and 1 to 64 channels.
  // nullopt otherwise (the platform's initialiser answers nil there).
  static std::optional<AudioFormat> make(AudioCommonFormat commonFormat, double sampleRate, uint32_t channels,
                                         bool interleaved);
  bool isValid() const;
  bool operator==(const AudioFormat&) const = default;
};

class PCMBuffer {
 public:
  // nullopt when the format is not usable (`AudioFormat::isValid`) or the capacity is 0.
  static std::optional<PCMBuffer> make(const AudioFormat& format, uint32_t frameCapacity);

  PCMBuffer(const PCMBuffer& other);
  PCMBuffer& operator=(const PCMBuffer& other);
  PCMBuffer(PCMBuffer&&) noexcept = default;
  PCMBuffer& operator=(PCMBuffer&&) noexcept = default;

  const AudioFormat& format() const { return format_; }
  uint32_t frameCapacity() const { return capacity_; }
  uint32_t frameLength() const { return length_; }
  // Clamped to the capacity.
  void setFrameLength(uint32_t frames);

  // The channel pointers of the buffer's sample kind; nullptr for the other kind.
  float* const* floatChannelData() { return floatPointers_.empty() ? nullptr : floatPointers_.data(); }
  const float* const* floatChannelData() const;
  int16_t* const* int16ChannelData() { return intPointers_.empty() ? nullptr : intPointers_.data(); }
  const int16_t* const* int16ChannelData() const;
  // Samples between two frames of one channel: the channel count when interleaved, else 1.
  uint32_t stride() const { return format_.interleaved ? format_.channelCount : 1; }

  // One sample, whatever the layout (no bounds check beyond debug asserts). For float buffers only / int16
  // only.
  float floatSample(uint32_t channel, uint32_t frame) const;
  int16_t int16Sample(uint32_t channel, uint32_t frame) const;
  void setFloatSample(uint32_t channel, uint32_t frame, float value);
  void setInt16Sample(uint32_t channel, uint32_t frame, int16_t value);

 private:
  PCMBuffer(const AudioFormat& format, uint32_t capacity);
  void bindPointers();

  AudioFormat format_;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  std::vector<float> floats_;
  std::vector<int16_t> ints_;
  std::vector<float*> floatPointers_;
  std::vector<int16_t*> intPointers_;
};

// --- Host time ---

// Ticks of the host clock (nanoseconds of the monotonic clock here; under virtual time, of the virtual
// clock).
uint64_t currentHostTime();
double secondsForHostTime(uint64_t hostTime);
uint64_t hostTimeForSeconds(double seconds);

// When a tap buffer was captured: the host time of its first frame, 0 when unknown.
struct AudioTime {
  uint64_t hostTime = 0;
  bool isHostTimeValid() const { return hostTime != 0; }
};

// --- Engine and input node ---

// What the platform raises from tap installation and removal: a name and a reason.
struct AudioException {
  std::string name;
  std::string reason;
  // "name: reason", or the name alone when the reason is empty.
  std::string text() const { return reason.empty() ? name : name + ": " + reason; }
  bool operator==(const AudioException&) const = default;
};

inline constexpr const char* kAudioEngineErrorDomain = "TavikAudioEngine";

class AudioInputNode {
 public:
  using TapBlock = std::function<void(const PCMBuffer& buffer, const AudioTime& when)>;

  // The microphone's format on the output bus; a format with 0 channels when there is no input device.
  AudioFormat outputFormatForBus(uint32_t bus) const;
  // Raises when a tap is already installed on the bus, when the format's rate or channel count differs from
  // the microphone's, when there is no input device, or when the simulated Mac was told to fail. The tap's
  // buffers have `bufferSize` frames (1024 when 0) in the given format's sample layout.
  std::optional<AudioException> installTap(uint32_t bus, uint32_t bufferSize, const AudioFormat& format,
                                           TapBlock block);
  // Removing a bus without a tap is no error; raises only when the simulated Mac was told to. Returns once a
  // tap block running on the render queue has finished (so the block may share unlocked state with the
  // code that removes it; it must never wait for that code in turn).
  std::optional<AudioException> removeTap(uint32_t bus);
  bool hasTap(uint32_t bus) const;
  // Fails with the platform's error when the input cannot do voice processing.
  Expected<void> setVoiceProcessingEnabled(bool enabled);
  bool isVoiceProcessingEnabled() const;

  struct Impl;

 private:
  friend class AudioEngine;
  explicit AudioInputNode(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

class AudioEngine {
 public:
  AudioEngine();
  ~AudioEngine();  // stops the engine; a tap block running on the render queue finishes first
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  AudioInputNode& inputNode();
  void prepare();
  // Starts the input: from now on an installed tap receives buffers. Fails without an input device or when
  // the simulated Mac was told to fail; starting a running engine succeeds without effect.
  Expected<void> start();
  // Returns once a tap block running on the render queue has finished; no block starts after it.
  void stop();
  // Stops and drops what the engine prepared (the tap stays installed, as on the platform).
  void reset();
  bool isRunning() const;

 private:
  std::shared_ptr<AudioInputNode::Impl> impl_;
  AudioInputNode node_;
};

// --- Converter ---

// The platform's quality levels (raw values as the platform's): `high` is 0x60.
enum class AudioQuality : int { min = 0, low = 0x20, medium = 0x40, high = 0x60, max = 0x7F };

class AudioConverter {
 public:
  enum class InputStatus { haveData = 0, noDataNow = 1, endOfStream = 2 };
  enum class OutputStatus { haveData = 0, inputRanDry = 1, endOfStream = 2, error = 3 };
  // Asked for input during a conversion: return a buffer with `haveData`, or nullptr with `noDataNow`
  // (nothing more in this run; the converter keeps its state) or `endOfStream` (drain everything it holds).
  using InputBlock = std::function<const PCMBuffer*(uint32_t framesNeeded, InputStatus& status)>;
  struct Result {
    OutputStatus status = OutputStatus::haveData;
    std::optional<Error> error;
  };

  // nullptr when the formats are not usable or the conversion is not supported (more output than input
  // channels), or when the simulated Mac was told to fail. Fewer output channels take the first input
  // channels (the platform's converter does not mix down unless asked).
  static std::unique_ptr<AudioConverter> make(const AudioFormat& from, const AudioFormat& to);
  ~AudioConverter();

  const AudioFormat& inputFormat() const;
  const AudioFormat& outputFormat() const;
  // Takes effect for the signal converted from the next start of stream (set it before the first conversion).
  void setSampleRateConverterQuality(AudioQuality quality);
  AudioQuality sampleRateConverterQuality() const;

  // Fills `output` (from frame 0, up to its capacity; its frame length is set to what was written) with
  // converted audio, asking `input` for more as needed. Output the converter could not hand over stays for
  // the next call. `input` is asked at least once per call, also when output held back from earlier calls
  // fills `output` on its own, and every buffer it hands over is taken whole, so a caller that gives one
  // buffer per call never has one skipped (the simulated Mac can play a converter that breaks this, one that
  // takes no input while held-back output fills the buffer). After an end of stream the next input starts a
  // fresh stream.
  Result convert(PCMBuffer& output, const InputBlock& input);
  // Drops every buffered sample and the filter history.
  void reset();

  struct Impl;

 private:
  explicit AudioConverter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik::platform
