#include "platform/sim/audio.h"

#include <algorithm>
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

  struct Device {
    InputDevice properties;
    std::optional<double> scriptStart;  // monotonic seconds of the script's time 0
  };

  const std::shared_ptr<const VirtualTime> clock;
  std::mutex mutex;
  std::vector<Device> devices;
  std::optional<uint32_t> defaultID;
  std::optional<uint32_t> currentID;  // the input unit's current device
  uint32_t nextID = 40;
  bool deviceListReadFails = false;
  bool defaultInputReadFails = false;
  bool inputUnitAvailable = true;
  int failingInputUnitSets = 0;
  int32_t inputUnitSetStatus = 0;
  std::map<std::pair<std::string, platform::AudioQueueStep>, int32_t> audioQueueStatuses;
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

  Device* byID(std::optional<uint32_t> id) {
    if (!id) return nullptr;
    for (Device& device : devices) {
      if (device.properties.id == *id) return &device;
    }
    return nullptr;
  }
  Device* byUID(const std::string& uid) {
    for (Device& device : devices) {
      if (device.properties.uid && *device.properties.uid == uid) return &device;
    }
    return nullptr;
  }
  // The device the engine records: the input unit's current device while it exists, else the default.
  Device* engineDevice() {
    if (Device* current = byID(currentID)) return current;
    return byID(defaultID);
  }
  uint32_t add(InputDevice properties, bool makeDefault) {
    if (properties.id == 0) properties.id = nextID++;
    nextID = std::max(nextID, properties.id + 1);
    const uint32_t id = properties.id;
    devices.push_back(Device{std::move(properties), std::nullopt});
    if (makeDefault || !byID(defaultID)) defaultID = id;
    return id;
  }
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

// The script's value at frames [first, first + count) at `sampleRate`. A frame's segment is the first one that
// lasts until the script is replaced or ends after the frame's time, its start the sum of the lengths before
// it. The frames' times only grow, so the walk through the segments goes on from the previous frame's
// segment, adding the same lengths in the same order as a walk from the script's start would.
void renderScript(const std::vector<SignalSegment>& script, int64_t first, uint32_t count, double sampleRate,
                  float* out) {
  size_t index = 0;
  double segmentStart = 0;
  std::optional<int64_t> segmentStartFrame;  // of segment `index`, once asked for
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t frame = first + i;
    float value = 0;
    if (frame >= 0 && sampleRate > 0) {
      const double t = static_cast<double>(frame) / sampleRate;
      for (; index < script.size(); ++index) {
        const double length = segmentSeconds(script[index]);
        if (length <= 0 || t < segmentStart + length) break;
        segmentStart += length;
        segmentStartFrame.reset();
      }
      if (index < script.size()) {
        if (!segmentStartFrame) segmentStartFrame = std::llround(segmentStart * sampleRate);
        value = segmentValue(script[index], t - segmentStart, frame - *segmentStartFrame);
      }
    }
    out[i] = value;
  }
}

}  // namespace

InputDevice InputDevice::make(std::string uid, std::string name, uint32_t transport) {
  InputDevice device;
  device.uid = std::move(uid);
  device.name = std::move(name);
  device.transport = transport;
  return device;
}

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

Audio::Audio(std::shared_ptr<const VirtualTime> clock) : state_(std::make_unique<State>(std::move(clock))) {
  InputDevice builtIn = InputDevice::make(kBuiltInMicrophoneUID, kBuiltInMicrophoneName,
                                          platform::kAudioDeviceTransportTypeBuiltIn);
  builtIn.format = defaultFormat();
  state_->add(std::move(builtIn), true);
}

Audio::~Audio() = default;

void Audio::setMicrophone(platform::AudioFormat format, std::vector<SignalSegment> script) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  State::Device* device = s.engineDevice();
  if (!device) {
    s.add(InputDevice::make(kBuiltInMicrophoneUID, kBuiltInMicrophoneName,
                            platform::kAudioDeviceTransportTypeBuiltIn),
          true);
    device = s.engineDevice();
  }
  device->properties.format = format;
  device->properties.signal = std::move(script);
  device->scriptStart.reset();
}

void Audio::setSignal(std::vector<SignalSegment> script) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (State::Device* device = s.engineDevice()) {
    device->properties.signal = std::move(script);
    device->scriptStart.reset();
  }
}

void Audio::removeMicrophone() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  State::Device* device = s.engineDevice();
  if (!device) return;
  const uint32_t id = device->properties.id;
  std::erase_if(s.devices, [id](const State::Device& d) { return d.properties.id == id; });
  if (s.defaultID == id) {
    s.defaultID = s.devices.empty() ? std::nullopt : std::optional<uint32_t>(s.devices.front().properties.id);
  }
}

uint32_t Audio::addInputDevice(InputDevice device, bool makeDefault) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.add(std::move(device), makeDefault);
}

bool Audio::removeInputDevice(const std::string& uid) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  State::Device* device = s.byUID(uid);
  if (!device) return false;
  const uint32_t id = device->properties.id;
  std::erase_if(s.devices, [id](const State::Device& d) { return d.properties.id == id; });
  if (s.defaultID == id) {
    s.defaultID = s.devices.empty() ? std::nullopt : std::optional<uint32_t>(s.devices.front().properties.id);
  }
  return true;
}

void Audio::setDefaultInputDevice(const std::string& uid) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (State::Device* device = s.byUID(uid)) s.defaultID = device->properties.id;
}

bool Audio::updateInputDevice(const std::string& uid, const std::function<void(InputDevice&)>& change) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  State::Device* device = s.byUID(uid);
  if (!device) return false;
  const uint32_t id = device->properties.id;
  change(device->properties);
  device->properties.id = id;
  return true;
}

void Audio::setDeviceSignal(const std::string& uid, std::vector<SignalSegment> script) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (State::Device* device = s.byUID(uid)) {
    device->properties.signal = std::move(script);
    device->scriptStart.reset();
  }
}

std::vector<InputDevice> Audio::inputDevices() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  std::vector<InputDevice> list;
  for (const State::Device& device : s.devices) list.push_back(device.properties);
  return list;
}

void Audio::setDeviceListReadFails(bool fails) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.deviceListReadFails = fails;
}

void Audio::setDefaultInputReadFails(bool fails) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.defaultInputReadFails = fails;
}

void Audio::setInputUnitAvailable(bool available) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.inputUnitAvailable = available;
}

void Audio::failNextInputUnitDeviceSets(int count, int32_t status) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.failingInputUnitSets = count;
  s.inputUnitSetStatus = status;
}

std::optional<uint32_t> Audio::inputUnitCurrentDevice() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.currentID;
}

void Audio::setAudioQueueStatus(const std::string& uid, platform::AudioQueueStep step, int32_t status) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (status == 0) {
    s.audioQueueStatuses.erase({uid, step});
  } else {
    s.audioQueueStatuses[{uid, step}] = status;
  }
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
  const State::Device* device = s.engineDevice();
  if (!device) return std::nullopt;
  return device->properties.format;
}

int64_t Audio::startSignal(double monotonicSeconds, double sampleRate) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  State::Device* device = s.engineDevice();
  if (!device) return 0;
  if (!device->scriptStart) device->scriptStart = monotonicSeconds;
  return std::llround((monotonicSeconds - *device->scriptStart) * sampleRate);
}

void Audio::renderSignal(int64_t first, uint32_t count, double sampleRate, float* out) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  const State::Device* device = s.engineDevice();
  if (!device || device->properties.mute.value_or(0) != 0) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  renderScript(device->properties.signal, first, count, sampleRate, out);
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

namespace tavik::sim {

std::optional<uint32_t> Audio::defaultInputDeviceID() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.defaultInputReadFails) return std::nullopt;
  return s.defaultID.value_or(0);
}

std::optional<std::vector<uint32_t>> Audio::deviceIDs() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.deviceListReadFails) return std::nullopt;
  std::vector<uint32_t> ids;
  for (const State::Device& device : s.devices) ids.push_back(device.properties.id);
  return ids;
}

// One property of one device, or nullopt when the device is gone or the property cannot be read.
#define TAVIK_SIM_DEVICE_PROPERTY(type, method, field) \
  std::optional<type> Audio::method(uint32_t device) { \
    State& s = *state_;                                \
    std::lock_guard lock(s.mutex);                     \
    const State::Device* found = s.byID(device);       \
    if (!found) return std::nullopt;                   \
    return found->properties.field;                    \
  }

TAVIK_SIM_DEVICE_PROPERTY(std::vector<uint32_t>, inputStreamChannels, inputStreams)
TAVIK_SIM_DEVICE_PROPERTY(std::string, deviceUID, uid)
TAVIK_SIM_DEVICE_PROPERTY(std::string, deviceName, name)
TAVIK_SIM_DEVICE_PROPERTY(uint32_t, deviceTransport, transport)
TAVIK_SIM_DEVICE_PROPERTY(uint32_t, deviceInputMute, mute)
#undef TAVIK_SIM_DEVICE_PROPERTY

std::optional<float> Audio::deviceInputVolume(uint32_t device, uint32_t element) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  const State::Device* found = s.byID(device);
  if (!found) return std::nullopt;
  if (element == 0) return found->properties.volume;
  if (element == 1) return found->properties.volumeElement1;
  return std::nullopt;
}

bool Audio::hasInputUnit() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.inputUnitAvailable;
}

int32_t Audio::setInputUnitCurrentDevice(uint32_t device) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.failingInputUnitSets > 0) {
    --s.failingInputUnitSets;
    return s.inputUnitSetStatus;
  }
  if (!s.byID(device)) return platform::kAudioHardwareBadDeviceError;
  s.currentID = device;
  return 0;
}

int32_t Audio::audioQueueStatus(platform::AudioQueueStep step, const std::string& deviceUID) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  for (const std::string& key : {deviceUID, std::string()}) {
    auto it = s.audioQueueStatuses.find({key, step});
    if (it != s.audioQueueStatuses.end()) return it->second;
  }
  if (step == platform::AudioQueueStep::setDevice && !s.byUID(deviceUID)) {
    return platform::kAudioQueueErrInvalidDevice;
  }
  return 0;
}

std::optional<int64_t> Audio::startDeviceSignal(const std::string& deviceUID, double monotonicSeconds,
                                                double sampleRate) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  State::Device* device = s.byUID(deviceUID);
  if (!device) return std::nullopt;
  if (!device->scriptStart) device->scriptStart = monotonicSeconds;
  return std::llround((monotonicSeconds - *device->scriptStart) * sampleRate);
}

bool Audio::renderDeviceSignal(const std::string& deviceUID, int64_t first, uint32_t count, double sampleRate,
                               float* out) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  const State::Device* device = s.byUID(deviceUID);
  if (!device) return false;
  if (device->properties.mute.value_or(0) != 0) {
    std::fill(out, out + count, 0.0f);
  } else {
    renderScript(device->properties.signal, first, count, sampleRate, out);
  }
  return true;
}

}  // namespace tavik::sim
