// Input devices, the engine's input unit and Audio Queue inputs over the machine's audio hardware.
//
// An Audio Queue input delivers buffer k of a run (k = 0, 1, ...) when its last frame has been captured, that
// is at start + (k + 1) · n / rate, where n is the frame count of the buffer at the head of the queue when
// the run started (the buffers a caller allocates are all the same size). Times are computed from the integer
// frame count, so deliveries do not drift. A delivery that finds no enqueued buffer loses those frames, as a
// queue that ran dry would.
#include "platform/audio_devices.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/dispatch.h"
#include "platform/machine.h"

namespace tavik::platform {

namespace {

std::shared_ptr<AudioBackend> hardware() {
  return machineBackend(&Machine::audio);
}

}  // namespace

namespace audio_hardware {

std::optional<AudioObjectID> defaultInputDevice() {
  auto audio = hardware();
  return audio ? audio->defaultInputDeviceID() : std::nullopt;
}

std::optional<std::vector<AudioObjectID>> devices() {
  auto audio = hardware();
  return audio ? audio->deviceIDs() : std::nullopt;
}

std::optional<std::vector<uint32_t>> inputStreamChannels(AudioObjectID device) {
  auto audio = hardware();
  return audio ? audio->inputStreamChannels(device) : std::nullopt;
}

std::optional<std::string> deviceUID(AudioObjectID device) {
  auto audio = hardware();
  return audio ? audio->deviceUID(device) : std::nullopt;
}

std::optional<std::string> deviceName(AudioObjectID device) {
  auto audio = hardware();
  return audio ? audio->deviceName(device) : std::nullopt;
}

std::optional<uint32_t> transportType(AudioObjectID device) {
  auto audio = hardware();
  return audio ? audio->deviceTransport(device) : std::nullopt;
}

std::optional<uint32_t> inputMute(AudioObjectID device) {
  auto audio = hardware();
  return audio ? audio->deviceInputMute(device) : std::nullopt;
}

std::optional<float> inputVolumeScalar(AudioObjectID device, uint32_t element) {
  auto audio = hardware();
  return audio ? audio->deviceInputVolume(device, element) : std::nullopt;
}

std::optional<InputUnit> engineInputUnit() {
  auto audio = hardware();
  if (!audio || !audio->hasInputUnit()) return std::nullopt;
  return InputUnit{};
}

OSStatus setCurrentDevice(const InputUnit& /*unit*/, AudioObjectID device) {
  auto audio = hardware();
  if (!audio) return kAudioHardwareBadDeviceError;
  const OSStatus status = audio->setInputUnitCurrentDevice(device);
  audio->record(AudioEngineEvent::inputUnitDeviceSet,
                status == 0 ? std::to_string(device) : "status " + std::to_string(status));
  return status;
}

}  // namespace audio_hardware

struct AudioQueueInput::Impl {
  std::mutex mutex;
  AudioStreamBasicDescription format;
  AudioQueueInputCallback callback;
  std::weak_ptr<AudioQueueInput> owner;
  std::string deviceUID;  // empty: the default input
  std::deque<AudioQueueBufferRef> enqueued;
  bool running = false;
  bool disposed = false;
  uint64_t generation = 0;
  uint32_t framesPerBuffer = 0;
  double startTime = 0;
  int64_t firstSignalFrame = 0;
  int64_t framesCaptured = 0;
  std::unique_ptr<DispatchQueue> queue = std::make_unique<DispatchQueue>("tavik.audio-queue-input");

  // The uid the queue records: the chosen device, else the default input's.
  std::string effectiveUIDLocked() const {
    if (!deviceUID.empty()) return deviceUID;
    if (auto id = audio_hardware::defaultInputDevice()) return audio_hardware::deviceUID(*id).value_or("");
    return "";
  }

  void scheduleLocked(const std::shared_ptr<Impl>& self, uint64_t run) {
    const double due = startTime + static_cast<double>(framesCaptured + framesPerBuffer) / format.sampleRate;
    std::weak_ptr<Impl> weak = self;
    queue->asyncAfter(std::max(due - Clock::monotonic(), 0.0), [weak, run] {
      if (auto impl = weak.lock()) impl->deliver(impl, run);
    });
  }

  void deliver(const std::shared_ptr<Impl>& self, uint64_t run) {
    AudioQueueBufferRef buffer;
    std::shared_ptr<AudioQueueInput> input;
    AudioQueueInputCallback block;
    {
      std::lock_guard lock(mutex);
      if (!running || generation != run) return;
      const uint32_t frames = framesPerBuffer;
      std::vector<float> mono(frames);
      auto audio = hardware();
      const bool heard =
          audio && audio->renderDeviceSignal(effectiveUIDLocked(), firstSignalFrame + framesCaptured, frames,
                                             format.sampleRate, mono.data());
      framesCaptured += frames;
      scheduleLocked(self, run);
      if (!heard || enqueued.empty()) return;
      buffer = enqueued.front();
      enqueued.pop_front();
      const uint32_t bytes = std::min<uint32_t>(frames * 2, buffer->audioDataBytesCapacity);
      for (uint32_t i = 0; i < bytes / 2; ++i) {
        const auto sample = static_cast<int16_t>(std::lrint(std::clamp(mono[i], -1.0f, 1.0f) * 32767.0f));
        const auto raw = static_cast<uint16_t>(sample);
        buffer->audioData[2 * i] = static_cast<uint8_t>(raw & 0xFF);
        buffer->audioData[2 * i + 1] = static_cast<uint8_t>(raw >> 8);
      }
      buffer->audioDataByteSize = bytes;
      input = owner.lock();
      block = callback;
    }
    if (input && block) block(input, buffer);
  }
};

AudioQueueInput::AudioQueueInput(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

AudioQueueInput::~AudioQueueInput() {
  // A pending delivery finds the run changed; the serial queue goes with the last reference to the state
  // (a delivery running now holds one).
  std::lock_guard lock(impl_->mutex);
  impl_->running = false;
  ++impl_->generation;
}

OSStatus AudioQueueInput::newInput(const AudioStreamBasicDescription& format,
                                   AudioQueueInputCallback callback,
                                   std::shared_ptr<AudioQueueInput>& queue) {
  queue.reset();
  auto audio = hardware();
  if (!audio) return kAudioHardwareBadDeviceError;
  if (format.formatID != fourCharCode("lpcm") || format.bitsPerChannel != 16 ||
      format.channelsPerFrame != 1 || format.bytesPerFrame != 2 || !(format.sampleRate > 0) ||
      (format.formatFlags & kLinearPCMFormatFlagIsSignedInteger) == 0) {
    return kAudioQueueErrInvalidFormat;
  }
  if (const OSStatus status = audio->audioQueueStatus(AudioQueueStep::create, ""); status != 0) return status;
  auto impl = std::make_shared<Impl>();
  impl->format = format;
  impl->callback = std::move(callback);
  queue = std::shared_ptr<AudioQueueInput>(new AudioQueueInput(impl));
  impl->owner = queue;
  return 0;
}

OSStatus AudioQueueInput::setCurrentDevice(const std::string& uid) {
  auto audio = hardware();
  if (!audio) return kAudioQueueErrInvalidDevice;
  if (const OSStatus status = audio->audioQueueStatus(AudioQueueStep::setDevice, uid); status != 0)
    return status;
  std::lock_guard lock(impl_->mutex);
  if (impl_->disposed) return kAudioQueueErrDisposed;
  impl_->deviceUID = uid;
  return 0;
}

OSStatus AudioQueueInput::allocateBuffer(uint32_t bytes, AudioQueueBufferRef& buffer) {
  buffer.reset();
  auto audio = hardware();
  std::string uid;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->disposed) return kAudioQueueErrDisposed;
    uid = impl_->deviceUID;
  }
  if (audio) {
    if (const OSStatus status = audio->audioQueueStatus(AudioQueueStep::allocateBuffer, uid); status != 0) {
      return status;
    }
  }
  if (bytes < 2) return kAudioQueueErrInvalidBuffer;
  buffer = std::make_shared<AudioQueueBuffer>();
  buffer->audioDataBytesCapacity = bytes;
  buffer->audioData.assign(bytes, 0);
  return 0;
}

OSStatus AudioQueueInput::enqueueBuffer(const AudioQueueBufferRef& buffer) {
  if (!buffer) return kAudioQueueErrInvalidBuffer;
  auto audio = hardware();
  std::lock_guard lock(impl_->mutex);
  if (impl_->disposed) return kAudioQueueErrDisposed;
  if (audio) {
    if (const OSStatus status = audio->audioQueueStatus(AudioQueueStep::enqueueBuffer, impl_->deviceUID);
        status != 0) {
      return status;
    }
  }
  buffer->audioDataByteSize = 0;
  impl_->enqueued.push_back(buffer);
  return 0;
}

OSStatus AudioQueueInput::start() {
  auto audio = hardware();
  if (!audio) return kAudioQueueErrInvalidDevice;
  std::lock_guard lock(impl_->mutex);
  if (impl_->disposed) return kAudioQueueErrDisposed;
  if (impl_->running) return 0;
  if (const OSStatus status = audio->audioQueueStatus(AudioQueueStep::start, impl_->deviceUID); status != 0) {
    return status;
  }
  const std::string uid = impl_->effectiveUIDLocked();
  impl_->startTime = Clock::monotonic();
  const auto first = audio->startDeviceSignal(uid, impl_->startTime, impl_->format.sampleRate);
  if (!first) return kAudioQueueErrInvalidDevice;
  const uint32_t bytes = impl_->enqueued.empty() ? 4096 : impl_->enqueued.front()->audioDataBytesCapacity;
  impl_->framesPerBuffer = std::max<uint32_t>(bytes / 2, 1);
  impl_->firstSignalFrame = *first;
  impl_->framesCaptured = 0;
  impl_->running = true;
  ++impl_->generation;
  impl_->scheduleLocked(impl_, impl_->generation);
  audio->record(AudioEngineEvent::audioQueueStarted, uid);
  return 0;
}

OSStatus AudioQueueInput::stop(bool /*immediate*/) {
  std::string uid;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->running) return 0;
    impl_->running = false;
    ++impl_->generation;
    impl_->enqueued.clear();
    uid = impl_->effectiveUIDLocked();
  }
  if (auto audio = hardware()) audio->record(AudioEngineEvent::audioQueueStopped, uid);
  return 0;
}

OSStatus AudioQueueInput::dispose(bool immediate) {
  const OSStatus status = stop(immediate);
  std::lock_guard lock(impl_->mutex);
  impl_->disposed = true;
  impl_->enqueued.clear();
  return status;
}

}  // namespace tavik::platform
