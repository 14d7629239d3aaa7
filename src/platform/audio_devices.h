// The audio hardware's input devices as Core Audio describes them, the input unit under the audio engine, and
// Audio Queue inputs that record one chosen device beside the engine.
//
// Device reads answer like single Core Audio property reads: each one can fail on its own (nullopt), and the
// caller decides what a failure means. Identifiers are the hardware's object identifiers; uids persist across
// launches. The input unit is the one that feeds the audio engine (platform/audio.h): setting its current
// device makes the engine capture that device from its next start; without a current device it follows the
// system default input.
//
// An Audio Queue input records one device in 16-bit integer PCM at its requested rate: the caller allocates
// and enqueues buffers, and every enqueued buffer comes back full, in order, through the callback on the
// queue's own serial queue, when its last frame has been captured. A buffer that is not enqueued again is not
// filled again (a stopped queue lets its buffers run dry). Statuses are the platform's (0: success).
//
// Everything is the installed machine's (platform/machine.h); without one there are no devices, no input
// unit, and creating a queue fails. Thread: any; the queue's callback runs on its own queue, never on the
// caller's.
#pragma once

#include "platform/four_char_code.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "platform/four_char_code.h"

#include "platform/keyboard.h"

namespace tavik::platform {

using AudioObjectID = uint32_t;
using OSStatus = int32_t;

inline constexpr uint32_t kAudioDeviceTransportTypeBuiltIn = fourCharCode("bltn");
inline constexpr uint32_t kAudioDeviceTransportTypeBluetooth = fourCharCode("blue");
inline constexpr uint32_t kAudioDeviceTransportTypeBluetoothLE = fourCharCode("blea");
inline constexpr uint32_t kAudioDeviceTransportTypeVirtual = fourCharCode("virt");
inline constexpr uint32_t kAudioDeviceTransportTypeUSB = fourCharCode("usb ");
inline constexpr uint32_t kAudioDeviceTransportTypeContinuity = fourCharCode("ccwd");

inline constexpr OSStatus kAudioHardwareBadDeviceError = static_cast<OSStatus>(fourCharCode("!dev"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(fourCharCode("what"));
inline constexpr OSStatus kAudioQueueErrInvalidBuffer = -66687;
inline constexpr OSStatus kAudioQueueErrInvalidDevice = -66680;
inline constexpr OSStatus kAudioQueueErrInvalidFormat = -66681;
inline constexpr OSStatus kAudioQueueErrDisposed = -66678;

namespace audio_hardware {

// 'dIn ': the system's default input device.
std::optional<AudioObjectID> defaultInputDevice();
// 'dev#': every audio device, in the hardware's order.
std::optional<std::vector<AudioObjectID>> devices();
// 'slay', input scope: the channel count of each input stream's buffer (empty: no input streams).
std::optional<std::vector<uint32_t>> inputStreamChannels(AudioObjectID device);
std::optional<std::string> deviceUID(AudioObjectID device);   // 'uid '
std::optional<std::string> deviceName(AudioObjectID device);  // 'lnam'
std::optional<uint32_t> transportType(AudioObjectID device);  // 'tran'
std::optional<uint32_t> inputMute(AudioObjectID device);      // 'mute', input scope
// 'volm', input scope, on `element` (0 the main element, 1 the first channel).
std::optional<float> inputVolumeScalar(AudioObjectID device, uint32_t element);

// The audio engine's input unit, or nullopt when the input node has none.
struct InputUnit {};
std::optional<InputUnit> engineInputUnit();
// kAudioOutputUnitProperty_CurrentDevice, global scope, element 0.
OSStatus setCurrentDevice(const InputUnit& unit, AudioObjectID device);

}  // namespace audio_hardware

// The stream description of an Audio Queue input (linear PCM only here).
struct AudioStreamBasicDescription {
  double sampleRate = 0;
  uint32_t formatID = fourCharCode("lpcm");
  uint32_t formatFlags = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t framesPerPacket = 0;
  uint32_t bytesPerFrame = 0;
  uint32_t channelsPerFrame = 0;
  uint32_t bitsPerChannel = 0;
};
inline constexpr uint32_t kLinearPCMFormatFlagIsSignedInteger = 1u << 2;
inline constexpr uint32_t kLinearPCMFormatFlagIsPacked = 1u << 3;

struct AudioQueueBuffer {
  uint32_t audioDataBytesCapacity = 0;
  uint32_t audioDataByteSize = 0;
  std::vector<uint8_t> audioData;  // `audioDataBytesCapacity` bytes
};
using AudioQueueBufferRef = std::shared_ptr<AudioQueueBuffer>;

class AudioQueueInput;
// Called with the queue and a filled buffer, on the queue's own serial queue.
using AudioQueueInputCallback =
    std::function<void(const std::shared_ptr<AudioQueueInput>& queue, const AudioQueueBufferRef& buffer)>;

class AudioQueueInput : public std::enable_shared_from_this<AudioQueueInput> {
 public:
  // AudioQueueNewInput: 16-bit signed mono PCM at a positive rate only.
  static OSStatus newInput(const AudioStreamBasicDescription& format, AudioQueueInputCallback callback,
                           std::shared_ptr<AudioQueueInput>& queue);
  ~AudioQueueInput();
  AudioQueueInput(const AudioQueueInput&) = delete;
  AudioQueueInput& operator=(const AudioQueueInput&) = delete;

  // kAudioQueueProperty_CurrentDevice: the device to record, by uid (the system default until set).
  OSStatus setCurrentDevice(const std::string& uid);
  OSStatus allocateBuffer(uint32_t bytes, AudioQueueBufferRef& buffer);
  OSStatus enqueueBuffer(const AudioQueueBufferRef& buffer);
  OSStatus start();
  // Both stop at once (`immediate` is kept for the call's shape); buffers still enqueued are not delivered.
  OSStatus stop(bool immediate);
  OSStatus dispose(bool immediate);

  struct Impl;

 private:
  explicit AudioQueueInput(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavik::platform
