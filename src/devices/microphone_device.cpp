#include "devices/microphone_device.h"

#include <algorithm>

#include "base/text.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "platform/audio_devices.h"
#include "platform/defaults.h"

namespace tavik {

namespace {

namespace hw = platform::audio_hardware;

constexpr const char* kManualReason = "manual";
constexpr float kHealthyVolume = 0.01f;

bool containsAnyCaseInsensitive(std::string_view name, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [name](std::string_view word) { return text::containsCaseInsensitive(name, word); });
}

bool isHealthyBuiltIn(const TavikMicrophoneDevice& device) {
  return device.isBuiltIn() && device.inputChannels >= 1 && !device.isMuted &&
         device.inputVolume > kHealthyVolume;
}

bool isExcludedName(const std::string& name) {
  const std::string lower = text::lowercase(name);
  const auto& words = excludedInputDeviceNameWords();
  return std::any_of(words.begin(), words.end(),
                     [&lower](const std::string& word) { return lower.find(word) != std::string::npos; });
}

// Whether a comes before b.
bool ranksBefore(const TavikMicrophoneDevice& a, const TavikMicrophoneDevice& b) {
  if (a.isDefault != b.isDefault) return a.isDefault;
  const bool aBuiltIn = a.isBuiltIn();
  const bool bBuiltIn = b.isBuiltIn();
  if (aBuiltIn != bBuiltIn) return aBuiltIn;
  const bool aBluetooth = a.isBluetooth();
  const bool bBluetooth = b.isBluetooth();
  if (aBluetooth != bBluetooth) return !aBluetooth;
  return text::compareCaseInsensitive(a.name, b.name) < 0;
}

std::string joinedNames(const std::vector<TavikMicrophoneDevice>& devices) {
  std::string names;
  for (const TavikMicrophoneDevice& device : devices) names += (names.empty() ? "" : ", ") + device.name;
  return names;
}

}  // namespace

bool TavikMicrophoneDevice::isContinuityDevice() const {
  const std::string lower = text::lowercase(name);
  for (std::string_view word : {"iphone", "ipad", "continuity", "连续互通"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool TavikMicrophoneDevice::isBuiltIn() const {
  if (isContinuityDevice()) return false;
  if (transport == platform::kAudioDeviceTransportTypeBuiltIn) return true;
  return containsAnyCaseInsensitive(name, {"MacBook", "Built-in", "Internal Microphone", "内建", "内置"});
}

bool TavikMicrophoneDevice::isBluetooth() const {
  if (transport == platform::kAudioDeviceTransportTypeBluetooth ||
      transport == platform::kAudioDeviceTransportTypeBluetoothLE) {
    return true;
  }
  return containsAnyCaseInsensitive(name, {"AirPods", "Bluetooth"});
}

const std::vector<std::string>& excludedInputDeviceNameWords() {
  static const std::vector<std::string> words{
      "blackhole",      "loopback",    "soundflower", "virtual", "aggregate", "obs",
      "zoom",           "teams",       "webex",       "discord", "krisp",     "background music",
      "screen capture", "audio hijack"};
  return words;
}

std::vector<TavikMicrophoneDevice> rankInputDevices(std::vector<TavikMicrophoneDevice> devices) {
  std::stable_sort(devices.begin(), devices.end(), ranksBefore);
  return devices;
}

// ---- Store

bool TavikMicrophoneStore::isManualSelection() {
  return platform::UserDefaults::standard().string(kModeKey).value_or("") == "manual";
}

std::string TavikMicrophoneStore::manualUID() {
  return platform::UserDefaults::standard().string(kManualUIDKey).value_or("");
}

void TavikMicrophoneStore::saveManualSelection(const std::string& uid) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setString(kModeKey, "manual");
  defaults.setString(kManualUIDKey, uid);
}

void TavikMicrophoneStore::saveAutomaticSelection() {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setString(kModeKey, "automatic");
  defaults.remove(kManualUIDKey);
}

// ---- Manager

TavikMicrophoneManager& TavikMicrophoneManager::shared() {
  static TavikMicrophoneManager manager;
  return manager;
}

std::vector<TavikMicrophoneDevice> TavikMicrophoneManager::listInputDevices() {
  const platform::AudioObjectID defaultID = hw::defaultInputDevice().value_or(0);
  const auto ids = hw::devices();
  if (!ids || ids->empty()) return {};
  std::vector<TavikMicrophoneDevice> devices;
  for (const platform::AudioObjectID id : *ids) {
    const auto streams = hw::inputStreamChannels(id);
    if (!streams || streams->empty()) continue;
    int channels = 0;
    for (uint32_t count : *streams) channels += static_cast<int>(count);
    if (channels < 1) continue;
    TavikMicrophoneDevice device;
    device.id = id;
    device.uid = hw::deviceUID(id).value_or("");
    device.name = hw::deviceName(id).value_or("");
    device.transport = hw::transportType(id).value_or(0);
    device.inputChannels = channels;
    device.isDefault = id == defaultID && defaultID != 0;
    device.isMuted = hw::inputMute(id).value_or(0) != 0;
    auto volume = hw::inputVolumeScalar(id, 0);
    if (!volume) volume = hw::inputVolumeScalar(id, 1);
    device.inputVolume = volume.value_or(1.0f);
    if (device.uid.empty() || device.name.empty()) continue;
    if (device.transport == platform::kAudioDeviceTransportTypeVirtual) continue;
    if (isExcludedName(device.name)) continue;
    devices.push_back(std::move(device));
  }
  return rankInputDevices(std::move(devices));
}

std::optional<std::pair<TavikMicrophoneDevice, std::string>> TavikMicrophoneManager::recommendedDevice(
    const std::vector<TavikMicrophoneDevice>& ranked) {
  for (const TavikMicrophoneDevice& device : ranked) {
    if (isHealthyBuiltIn(device)) {
      return std::make_pair(
          device, std::string(device.isDefault ? "auto-default-built-in" : "auto-preferred-built-in"));
    }
  }
  if (!ranked.empty()) {
    std::string available;
    for (const TavikMicrophoneDevice& device : ranked) {
      if (!available.empty()) available += ", ";
      available += device.name + ":default=" + (device.isDefault ? "1" : "0") +
                   ":builtIn=" + (device.isBuiltIn() ? "1" : "0") +
                   ":healthy=" + (isHealthyBuiltIn(device) ? "1" : "0");
    }
    recordDiagnosticEvent("microphone_recommended_unavailable", DiagnosticLevel::warning, std::nullopt,
                          {{"availableDevices", available}});
  }
  return std::nullopt;
}

std::string TavikMicrophoneManager::recommendedModeLabel() {
  if (auto recommended = recommendedDevice(listInputDevices()))
    return "推荐模式 (" + recommended->first.name + ")";
  return "推荐模式（未找到内置麦克风）";
}

std::string TavikMicrophoneManager::currentSelectionLabel() {
  if (!TavikMicrophoneStore::isManualSelection()) return recommendedModeLabel();
  const std::string uid = TavikMicrophoneStore::manualUID();
  for (const TavikMicrophoneDevice& device : listInputDevices()) {
    if (device.uid == uid) return device.name;
  }
  return "已选麦克风不可用";
}

std::string TavikMicrophoneManager::deviceSignature() {
  return deviceSignature(listInputDevices());
}

std::string TavikMicrophoneManager::deviceSignature(const std::vector<TavikMicrophoneDevice>& ranked) {
  std::string defaultUID;
  for (const TavikMicrophoneDevice& device : ranked) {
    if (device.isDefault) {
      defaultUID = device.uid;
      break;
    }
  }
  std::string items;
  for (const TavikMicrophoneDevice& device : ranked) {
    if (!items.empty()) items += "|";
    items += device.uid + ":" + device.name + ":" + (device.isDefault ? "1" : "0");
  }
  return defaultUID + "#" + items;
}

std::optional<TavikAppliedMicrophone> TavikMicrophoneManager::applySelection(
    platform::AudioInputNode& /*node*/) {
  const std::vector<TavikMicrophoneDevice> devices = listInputDevices();
  if (devices.empty()) return std::nullopt;
  TavikAppliedMicrophone result;
  if (TavikMicrophoneStore::isManualSelection()) {
    const std::string uid = TavikMicrophoneStore::manualUID();
    auto match = std::find_if(devices.begin(), devices.end(),
                              [&uid](const TavikMicrophoneDevice& device) { return device.uid == uid; });
    if (match == devices.end()) {
      recordDiagnosticEvent("microphone_manual_unavailable", DiagnosticLevel::warning, std::nullopt,
                            {{"manualUID", uid}, {"availableDevices", joinedNames(devices)}});
      return std::nullopt;
    }
    result.device = *match;
    result.reason = kManualReason;
  } else {
    auto recommended = recommendedDevice(devices);
    if (!recommended) return std::nullopt;
    result.device = recommended->first;
    result.reason = recommended->second;
  }
  if (result.device.isDefault) {
    recordDiagnosticEvent("microphone_apply_skipped_system_default", DiagnosticLevel::info, std::nullopt,
                          {{"device", result.device.name}, {"reason", result.reason}});
    result.applied = true;
    result.applyMode = "system-default";
    return result;
  }
  result.applyMode = "explicit-current-device";
  const auto unit = hw::engineInputUnit();
  if (!unit) {
    recordDiagnosticEvent(
        "microphone_apply_failed", DiagnosticLevel::warning, std::nullopt,
        {{"device", result.device.name}, {"reason", result.reason}, {"status", "missing-audio-unit"}});
    result.applied = false;
    return result;
  }
  const platform::OSStatus status = hw::setCurrentDevice(*unit, result.device.id);
  if (status != 0) {
    debugLog("microphone apply failed device=" + result.device.name + " status=" + std::to_string(status));
    recordDiagnosticEvent("microphone_apply_failed", DiagnosticLevel::warning, std::nullopt,
                          {{"device", result.device.name}, {"reason", result.reason}, {"status", status}});
  }
  result.applied = status == 0;
  return result;
}

}  // namespace tavik
