// The audio engine and its input node over the machine's input device (platform/machine.h); without a machine
// there is no input device.
//
// A running engine captures consecutive buffers of the tap's size from the microphone's signal. Buffer k
// covers the frames [k·n, (k+1)·n) after the start and is delivered on the engine's render queue when its
// last frame has been captured, that is at start + (k+1)·n / rate, with the host time of its first frame.
// Times are computed from the integer frame count, so buffers neither drift nor overlap however long the
// capture runs.
#include "platform/audio.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch.h"
#include "platform/machine.h"

namespace tavik::platform {

namespace {

// The machine's audio hardware for one call, or nullptr: no input device, no faults, nothing recorded.
std::shared_ptr<AudioBackend> hardware() {
  return machineBackend(&Machine::audio);
}

// Asks the machine's audio hardware, or answers `otherwise` without one.
template <typename Answer>
Answer ask(Answer (AudioBackend::*question)(), Answer otherwise) {
  auto audio = hardware();
  return audio ? ((*audio).*question)() : std::move(otherwise);
}

std::optional<AudioFormat> inputDeviceFormat() {
  return ask(&AudioBackend::inputFormat, std::optional<AudioFormat>{});
}

void record(AudioEngineEvent event, std::string detail) {
  if (auto audio = hardware()) audio->record(event, std::move(detail));
}

constexpr uint32_t kDefaultBufferSize = 1024;
constexpr const char* kExceptionName = "AudioEngineException";

std::string describe(const AudioFormat& format) {
  const char* kind = format.commonFormat == AudioCommonFormat::pcmInt16 ? "int16" : "float32";
  return std::to_string(std::llround(format.sampleRate)) + " Hz, " + std::to_string(format.channelCount) +
         " ch, " + kind + (format.interleaved ? ", interleaved" : ", non-interleaved");
}

// One buffer of the signal in the tap's format: the microphone is one source heard on every channel. Renders
// into `buffer` when it has the format and size (the render thread's buffer, reused from one delivery to the
// next), else makes it anew; `mono` is scratch space kept with it.
void render(AudioBackend& audio, const AudioFormat& format, int64_t firstFrame, uint32_t frames,
            std::optional<PCMBuffer>& buffer, std::vector<float>& mono) {
  if (!buffer || buffer->frameCapacity() != frames || !(buffer->format() == format)) {
    buffer = PCMBuffer::make(format, frames);
  }
  buffer->setFrameLength(frames);
  mono.resize(frames);
  audio.renderSignal(firstFrame, frames, format.sampleRate, mono.data());
  const uint32_t channels = format.channelCount;
  const uint32_t stride = buffer->stride();
  for (uint32_t channel = 0; channel < channels; ++channel) {
    if (format.commonFormat == AudioCommonFormat::pcmInt16) {
      int16_t* const* data = buffer->int16ChannelData();
      int16_t* into = format.interleaved ? data[0] + channel : data[channel];
      for (uint32_t frame = 0; frame < frames; ++frame) {
        const float scaled = std::clamp(mono[frame], -1.0f, 1.0f) * 32767.0f;
        into[static_cast<size_t>(frame) * stride] = static_cast<int16_t>(std::lrint(scaled));
      }
    } else {
      float* const* data = buffer->floatChannelData();
      float* into = format.interleaved ? data[0] + channel : data[channel];
      for (uint32_t frame = 0; frame < frames; ++frame)
        into[static_cast<size_t>(frame) * stride] = mono[frame];
    }
  }
}

}  // namespace

struct AudioInputNode::Impl : std::enable_shared_from_this<AudioInputNode::Impl> {
  struct Tap {
    uint32_t bufferSize = kDefaultBufferSize;
    AudioFormat format;
    TapBlock block;
  };

  mutable std::mutex mutex;
  // Held while a buffer is rendered and handed to the tap block. `stop` and `removeTap` take it once after
  // they have switched the delivery off, so when they return no tap block is running any more: the capture
  // code may then touch what the block used (the converter, say) without a lock. Recursive, because the
  // block itself may stop the engine or remove its tap (and under virtual time every queue runs on one
  // thread).
  std::recursive_mutex deliveryMutex;
  bool running = false;
  uint64_t generation = 0;  // a delivery scheduled for an older run finds it changed and does nothing
  std::optional<Tap> tap;   // bus 0, the input node's only bus
  bool voiceProcessing = false;
  double rate = 0;       // the microphone's rate when the engine started
  double startTime = 0;  // monotonic seconds of the run's first frame
  int64_t firstSignalFrame = 0;
  int64_t framesCaptured = 0;
  std::unique_ptr<DispatchQueue> renderQueue;
  // The render thread's own, under `deliveryMutex`: the buffer a delivery renders into and hands to the tap
  // block, kept for the next one, and its mono scratch.
  std::optional<PCMBuffer> renderBuffer;
  std::vector<float> mono;
  bool inTapBlock = false;

  uint32_t bufferSizeLocked() const { return tap ? tap->bufferSize : kDefaultBufferSize; }

  void scheduleLocked(uint64_t run) {
    const double due = startTime + static_cast<double>(framesCaptured + bufferSizeLocked()) / rate;
    std::weak_ptr<Impl> weak = weak_from_this();
    renderQueue->asyncAfter(std::max(due - Clock::monotonic(), 0.0), [weak, run] {
      if (auto self = weak.lock()) self->deliver(run);
    });
  }

  // Waits for a tap block that is running now (on another thread) to return.
  void waitForDelivery() { std::lock_guard delivering(deliveryMutex); }

  void deliver(uint64_t run) {
    std::lock_guard delivering(deliveryMutex);
    // A tap block that runs other due work meanwhile (virtual time runs every queue on one thread) may see
    // a further delivery start inside it: that one must not render over the buffer the block still reads.
    const bool nested = inTapBlock;
    std::optional<PCMBuffer> nestedBuffer;
    std::optional<PCMBuffer>& buffer = nested ? nestedBuffer : renderBuffer;
    bool rendered = false;
    AudioTime when;
    TapBlock block;
    // One look-up of the machine's hardware for the whole delivery.
    std::shared_ptr<AudioBackend> audio = hardware();
    {
      std::lock_guard lock(mutex);
      if (!running || generation != run) return;
      const uint32_t frames = bufferSizeLocked();
      const double firstFrameTime = startTime + static_cast<double>(framesCaptured) / rate;
      // A microphone that disappeared mid-run delivers nothing while it is gone.
      if (tap && audio && audio->inputFormat()) {
        AudioFormat format = tap->format;
        format.sampleRate = rate;
        std::vector<float> nestedMono;
        render(*audio, format, firstSignalFrame + framesCaptured, frames, buffer, nested ? nestedMono : mono);
        rendered = buffer.has_value();
        if (audio->hostTimesAvailable()) when.hostTime = hostTimeForSeconds(firstFrameTime);
        block = tap->block;
      }
      framesCaptured += frames;
      scheduleLocked(run);
    }
    if (rendered && block) {
      audio->noteBufferDelivered();
      inTapBlock = true;
      block(*buffer, when);
      inTapBlock = nested;
    }
  }
};

AudioFormat AudioInputNode::outputFormatForBus(uint32_t /*bus*/) const {
  return inputDeviceFormat().value_or(AudioFormat{AudioCommonFormat::pcmFloat32, 0, 0, false});
}

std::optional<AudioException> AudioInputNode::installTap(uint32_t bus, uint32_t bufferSize,
                                                         const AudioFormat& format, TapBlock block) {
  auto fail = [](AudioException exception) {
    record(AudioEngineEvent::tapInstallFailed, exception.text());
    return std::optional<AudioException>(std::move(exception));
  };
  if (auto fault = ask(&AudioBackend::takeTapInstallFault, std::optional<AudioException>{}))
    return fail(*fault);
  if (bus != 0) return fail({kExceptionName, "bus " + std::to_string(bus) + " is out of range"});
  const auto microphone = inputDeviceFormat();
  if (!microphone) return fail({kExceptionName, "no input device"});
  if (!format.isValid() || format.sampleRate != microphone->sampleRate ||
      format.channelCount != microphone->channelCount) {
    return fail({kExceptionName, "tap format (" + describe(format) + ") does not match the input (" +
                                     describe(*microphone) + ")"});
  }
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->tap) return fail({kExceptionName, "a tap is already installed on bus 0"});
    impl_->tap = Impl::Tap{bufferSize == 0 ? kDefaultBufferSize : bufferSize, format, std::move(block)};
  }
  record(AudioEngineEvent::tapInstalled, describe(format));
  return std::nullopt;
}

std::optional<AudioException> AudioInputNode::removeTap(uint32_t /*bus*/) {
  if (auto fault = ask(&AudioBackend::takeTapRemovalFault, std::optional<AudioException>{})) {
    record(AudioEngineEvent::tapRemoveFailed, fault->text());
    return fault;
  }
  bool had = false;
  {
    std::lock_guard lock(impl_->mutex);
    had = impl_->tap.has_value();
    impl_->tap.reset();
  }
  impl_->waitForDelivery();
  record(AudioEngineEvent::tapRemoved, had ? "installed" : "none");
  return std::nullopt;
}

bool AudioInputNode::hasTap(uint32_t bus) const {
  std::lock_guard lock(impl_->mutex);
  return bus == 0 && impl_->tap.has_value();
}

Expected<void> AudioInputNode::setVoiceProcessingEnabled(bool enabled) {
  if (enabled && !ask(&AudioBackend::voiceProcessingAvailable, false)) {
    Error error{kAudioEngineErrorDomain, -10849, "voice processing is not available for this input"};
    record(AudioEngineEvent::voiceProcessingFailed, error.message);
    return error;
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->voiceProcessing = enabled;
  }
  record(AudioEngineEvent::voiceProcessingChanged, enabled ? "on" : "off");
  return {};
}

bool AudioInputNode::isVoiceProcessingEnabled() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->voiceProcessing;
}

AudioEngine::AudioEngine() : impl_(std::make_shared<AudioInputNode::Impl>()), node_(impl_) {}

AudioEngine::~AudioEngine() {
  stop();
  std::unique_ptr<DispatchQueue> queue;
  {
    std::lock_guard lock(impl_->mutex);
    queue = std::move(impl_->renderQueue);
  }
  // Destroying the queue drops pending deliveries and waits for one that is running (outside our lock, which
  // the delivery takes).
  queue.reset();
}

AudioInputNode& AudioEngine::inputNode() {
  return node_;
}

void AudioEngine::prepare() {}

Expected<void> AudioEngine::start() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->running) return {};
  if (auto fault = ask(&AudioBackend::takeStartFault, std::optional<Error>{})) {
    record(AudioEngineEvent::engineStartFailed, fault->message);
    return *fault;
  }
  const auto microphone = inputDeviceFormat();
  if (!microphone) {
    Error error{kAudioEngineErrorDomain, -10868, "no audio input device"};
    record(AudioEngineEvent::engineStartFailed, error.message);
    return error;
  }
  impl_->running = true;
  ++impl_->generation;
  impl_->rate = microphone->sampleRate;
  impl_->startTime = Clock::monotonic();
  auto audio = hardware();
  impl_->firstSignalFrame = audio ? audio->startSignal(impl_->startTime, impl_->rate) : 0;
  impl_->framesCaptured = 0;
  if (!impl_->renderQueue) {
    impl_->renderQueue = std::make_unique<DispatchQueue>("tavik.sim.audio-render", QoS::userInteractive);
  }
  impl_->scheduleLocked(impl_->generation);
  record(AudioEngineEvent::engineStarted, describe(*microphone));
  return {};
}

void AudioEngine::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->running) return;
    impl_->running = false;
    ++impl_->generation;
  }
  impl_->waitForDelivery();
  record(AudioEngineEvent::engineStopped, "");
}

void AudioEngine::reset() {
  stop();
}

bool AudioEngine::isRunning() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running;
}

}  // namespace tavik::platform
