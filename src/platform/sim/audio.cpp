#include "platform/sim/audio.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <utility>

#include "platform/sim/records.h"

namespace tavik::sim {

namespace {

constexpr const char* kSimAudioErrorDomain = "TavikSimAudio";

platform::AudioFormat defaultFormat() {
  return platform::AudioFormat{platform::AudioCommonFormat::pcmFloat32, 48000, 1, false};
}

}  // namespace

struct Audio::State {
  explicit State(std::shared_ptr<const VirtualTime> clock) : clock(std::move(clock)) {}

  const std::shared_ptr<const VirtualTime> clock;
  std::mutex mutex;
  std::optional<platform::AudioFormat> format = defaultFormat();
  std::vector<SignalSegment> script;
  std::optional<double> scriptStart;  // monotonic seconds of the script's time 0
  int failingTapInstalls = 0;
  platform::AudioException tapInstallException;
  int failingTapRemovals = 0;
  platform::AudioException tapRemovalException;
  int failingStarts = 0;
  platform::Error startError;
  bool voiceProcessingAvailable = true;
  bool hostTimesAvailable = true;
  ConverterFaults converterFaults;
  std::vector<AudioEvent> events;
  uint64_t deliveredBuffers = 0;
};

namespace {

// A well-mixed 64-bit hash (splitmix64's finaliser): noise that depends only on the seed and the frame.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

double segmentSeconds(const SignalSegment& segment) {
  if (segment.kind == SignalSegment::Kind::samples && segment.seconds <= 0 && segment.samples &&
      segment.samplesRate > 0) {
    return static_cast<double>(segment.samples->size()) / segment.samplesRate;
  }
  return segment.seconds;
}

float segmentValue(const SignalSegment& segment, double secondsIn, int64_t frameIn) {
  switch (segment.kind) {
    case SignalSegment::Kind::silence:
      return 0;
    case SignalSegment::Kind::sine:
      return static_cast<float>(segment.amplitude *
                                std::sin(2 * std::numbers::pi * segment.frequency * secondsIn));
    case SignalSegment::Kind::noise: {
      const uint64_t h = mix((static_cast<uint64_t>(segment.seed) << 40) ^ static_cast<uint64_t>(frameIn));
      const double unit = static_cast<double>(h >> 11) / static_cast<double>(1ull << 53);  // [0, 1)
      return static_cast<float>(segment.amplitude * (unit * 2 - 1));
    }
    case SignalSegment::Kind::samples: {
      if (!segment.samples || segment.samples->empty() || segment.samplesRate <= 0) return 0;
      const std::vector<float>& samples = *segment.samples;
      const double position = secondsIn * segment.samplesRate;
      const auto index = static_cast<size_t>(position);
      if (index >= samples.size()) return 0;
      const double fraction = position - static_cast<double>(index);
      const float next = index + 1 < samples.size() ? samples[index + 1] : samples[index];
      return static_cast<float>(samples[index] + (next - samples[index]) * fraction);
    }
  }
  return 0;
}

uint16_t readU16(const std::string& data, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8);
}

uint32_t readU32(const std::string& data, size_t at) {
  return static_cast<uint32_t>(readU16(data, at)) | static_cast<uint32_t>(readU16(data, at + 2)) << 16;
}

platform::Error wavError(const platform::Path& path, const std::string& reason) {
  return platform::Error{kSimAudioErrorDomain, 1, path.string() + ": " + reason};
}

}  // namespace

SignalSegment SignalSegment::silence(double seconds) {
  SignalSegment segment;
  segment.seconds = seconds;
  return segment;
}

SignalSegment SignalSegment::sine(double frequency, double amplitude, double seconds) {
  SignalSegment segment;
  segment.kind = Kind::sine;
  segment.frequency = frequency;
  segment.amplitude = amplitude;
  segment.seconds = seconds;
  return segment;
}

SignalSegment SignalSegment::noise(double amplitude, double seconds, uint32_t seed) {
  SignalSegment segment;
  segment.kind = Kind::noise;
  segment.amplitude = amplitude;
  segment.seconds = seconds;
  segment.seed = seed;
  return segment;
}

SignalSegment SignalSegment::fromSamples(std::vector<float> mono, double sampleRate) {
  SignalSegment segment;
  segment.kind = Kind::samples;
  segment.samplesRate = sampleRate;
  segment.seconds = sampleRate > 0 ? static_cast<double>(mono.size()) / sampleRate : 0;
  segment.samples = std::make_shared<const std::vector<float>>(std::move(mono));
  return segment;
}

platform::Expected<SignalSegment> SignalSegment::wav(const platform::Path& path) {
  auto contents = platform::files::readAll(path);
  if (!contents) return contents.error();
  const std::string& data = *contents;
  if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) {
    return wavError(path, "not a RIFF/WAVE file");
  }
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::optional<std::pair<size_t, size_t>> samples;  // offset, size
  size_t at = 12;
  while (at + 8 <= data.size()) {
    const std::string id = data.substr(at, 4);
    const size_t size = readU32(data, at + 4);
    const size_t body = at + 8;
    const size_t available = std::min(size, data.size() - body);
    if (id == "fmt " && available >= 16) {
      formatTag = readU16(data, body);
      channels = readU16(data, body + 2);
      rate = readU32(data, body + 4);
      bits = readU16(data, body + 14);
      // WAVE_FORMAT_EXTENSIBLE names the real format in the first two bytes of its sub-format GUID.
      if (formatTag == 0xFFFE && available >= 26) formatTag = readU16(data, body + 24);
    } else if (id == "data") {
      samples = std::make_pair(body, available);
    }
    at = body + size + (size & 1);  // chunks are padded to an even size
  }
  if (channels == 0 || rate == 0 || !samples) return wavError(path, "missing format or data chunk");
  const bool int16 = formatTag == 1 && bits == 16;
  const bool float32 = formatTag == 3 && bits == 32;
  if (!int16 && !float32) return wavError(path, "only 16-bit integer and 32-bit float PCM are supported");

  const size_t frameBytes = static_cast<size_t>(channels) * (bits / 8);
  const size_t frames = samples->second / frameBytes;
  std::vector<float> mono(frames);
  for (size_t frame = 0; frame < frames; ++frame) {
    double sum = 0;
    for (uint16_t channel = 0; channel < channels; ++channel) {
      const size_t offset = samples->first + frame * frameBytes + channel * (bits / 8);
      if (int16) {
        sum += static_cast<int16_t>(readU16(data, offset)) / 32768.0;
      } else {
        const uint32_t raw = readU32(data, offset);
        float value;
        std::memcpy(&value, &raw, sizeof value);
        sum += value;
      }
    }
    mono[frame] = static_cast<float>(sum / channels);
  }
  return fromSamples(std::move(mono), rate);
}

Audio::Audio(std::shared_ptr<const VirtualTime> clock) : state_(std::make_unique<State>(std::move(clock))) {}

Audio::~Audio() = default;

void Audio::setMicrophone(platform::AudioFormat format, std::vector<SignalSegment> script) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.format = format;
  s.script = std::move(script);
  s.scriptStart.reset();
}

void Audio::setSignal(std::vector<SignalSegment> script) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.script = std::move(script);
  s.scriptStart.reset();
}

void Audio::removeMicrophone() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.format.reset();
}

void Audio::failNextTapInstalls(int count, platform::AudioException exception) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.failingTapInstalls = count;
  s.tapInstallException = std::move(exception);
}

void Audio::failNextTapRemovals(int count, platform::AudioException exception) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.failingTapRemovals = count;
  s.tapRemovalException = std::move(exception);
}

void Audio::failNextStarts(int count, platform::Error error) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.failingStarts = count;
  s.startError = std::move(error);
}

void Audio::setVoiceProcessingAvailable(bool available) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.voiceProcessingAvailable = available;
}

void Audio::setHostTimesAvailable(bool available) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.hostTimesAvailable = available;
}

void Audio::setConverterFaults(ConverterFaults faults) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.converterFaults = std::move(faults);
}

std::vector<AudioEvent> Audio::events() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.events;
}

std::vector<AudioEvent> Audio::events(AudioEvent::Kind kind) {
  return ofKind(events(), kind);
}

uint64_t Audio::deliveredBufferCount() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.deliveredBuffers;
}

std::optional<platform::AudioFormat> Audio::inputFormat() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.format;
}

int64_t Audio::startSignal(double monotonicSeconds, double sampleRate) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (!s.scriptStart) s.scriptStart = monotonicSeconds;
  return std::llround((monotonicSeconds - *s.scriptStart) * sampleRate);
}

void Audio::renderSignal(int64_t first, uint32_t count, double sampleRate, float* out) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t frame = first + i;
    float value = 0;
    if (frame >= 0 && sampleRate > 0) {
      const double t = static_cast<double>(frame) / sampleRate;
      double segmentStart = 0;
      for (const SignalSegment& segment : s.script) {
        const double length = segmentSeconds(segment);
        if (length <= 0 || t < segmentStart + length) {
          const double secondsIn = t - segmentStart;
          const int64_t frameIn = frame - std::llround(segmentStart * sampleRate);
          value = segmentValue(segment, secondsIn, frameIn);
          break;
        }
        segmentStart += length;
      }
    }
    out[i] = value;
  }
}

std::optional<platform::AudioException> Audio::takeTapInstallFault() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.failingTapInstalls <= 0) return std::nullopt;
  --s.failingTapInstalls;
  return s.tapInstallException;
}

std::optional<platform::AudioException> Audio::takeTapRemovalFault() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.failingTapRemovals <= 0) return std::nullopt;
  --s.failingTapRemovals;
  return s.tapRemovalException;
}

std::optional<platform::Error> Audio::takeStartFault() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.failingStarts <= 0) return std::nullopt;
  --s.failingStarts;
  return s.startError;
}

bool Audio::voiceProcessingAvailable() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.voiceProcessingAvailable;
}

bool Audio::hostTimesAvailable() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.hostTimesAvailable;
}

Audio::ConverterFaults Audio::converterFaults() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.converterFaults;
}

void Audio::record(AudioEvent::Kind kind, std::string detail) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.events.push_back(AudioEvent{kind, std::move(detail), s.clock->elapsed()});
}

void Audio::noteBufferDelivered() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  ++s.deliveredBuffers;
}

}  // namespace tavik::sim
