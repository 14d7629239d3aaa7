// The Mac's microphones: the usable input devices, ranked; their class tests; the recommended device of the
// automatic choice; the stored choice (automatic, or one device chosen by hand) in the user defaults; the
// labels of the settings row and the microphone panel; a signature of the device list for change detection;
// and applying the choice to the audio engine's input unit before a capture.
//
// Nothing is cached: every operation lists the devices afresh (platform/audio_devices.h) and reads the user
// defaults again, so a device added or removed, a new system default or a change of mode is seen by the next
// call. A device property that cannot be read falls back (uid and name empty, transport 0, not muted, volume
// 1.0) and a device that cannot be read well enough is left out; nothing here raises or fails to the caller:
// an unusable choice is an absent result after its diagnostics event.
//
// Thread: any (the turn start and the labels on the main thread, the capture start on the speech queue); the
// user defaults are the only shared store. `applySelection` is called only while the engine is stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audio.h"

namespace tavik {

struct TavikMicrophoneDevice {
  uint32_t id = 0;
  std::string uid;
  std::string name;
  uint32_t transport = 0;  // four-character code; 0 when unreadable
  int inputChannels = 0;
  bool isDefault = false;
  bool isMuted = false;
  float inputVolume = 1.0f;

  // Phone or continuity microphone: the lower-cased name contains "iphone", "ipad", "continuity" or
  // "连续互通".
  bool isContinuityDevice() const;
  // Not a phone, and transport 'bltn' or a built-in name ("MacBook", "Built-in", "Internal Microphone",
  // "内建", "内置", case-insensitive).
  bool isBuiltIn() const;
  // Transport 'blue' or 'blea', or a name containing "AirPods" or "Bluetooth" (case-insensitive).
  bool isBluetooth() const;

  bool operator==(const TavikMicrophoneDevice&) const = default;
};

struct TavikAppliedMicrophone {
  TavikMicrophoneDevice device;
  std::string reason;  // "manual", "auto-default-built-in" or "auto-preferred-built-in"
  bool applied = false;
  std::string applyMode;  // "system-default" or "explicit-current-device"
};

// The words that mark a virtual or capture device by name (lower-cased substring test, in this order).
const std::vector<std::string>& excludedInputDeviceNameWords();

// Stable order: the default input first, then built-in, then not Bluetooth, then by name (case-insensitive);
// equal devices keep their order.
std::vector<TavikMicrophoneDevice> rankInputDevices(std::vector<TavikMicrophoneDevice> devices);

class TavikMicrophoneStore {
 public:
  static constexpr const char* kModeKey = "tavik.microphone.selection.mode";
  static constexpr const char* kManualUIDKey = "tavik.microphone.manual.uid";

  // True only when the mode key holds "manual".
  static bool isManualSelection();
  // The stored uid ("" when absent).
  static std::string manualUID();
  // Mode "manual" first, then the uid.
  static void saveManualSelection(const std::string& uid);
  // Mode "automatic" and no uid (the automatic row of the panel).
  static void saveAutomaticSelection();
};

class TavikMicrophoneManager {
 public:
  static TavikMicrophoneManager& shared();

  static std::vector<TavikMicrophoneDevice> listInputDevices();
  // The first healthy built-in device with its reason; absent (after "microphone_recommended_unavailable" for
  // a non-empty list) when there is none.
  static std::optional<std::pair<TavikMicrophoneDevice, std::string>> recommendedDevice(
      const std::vector<TavikMicrophoneDevice>& ranked);
  static std::string recommendedModeLabel();
  static std::string currentSelectionLabel();
  static std::string deviceSignature();
  // The signature of a given list (what `deviceSignature` computes on the current one).
  static std::string deviceSignature(const std::vector<TavikMicrophoneDevice>& ranked);
  static std::optional<TavikAppliedMicrophone> applySelection(platform::AudioInputNode& inputNode);
};

}  // namespace tavik
