// The machine the platform API runs on, for the facilities Linux has no real implementation of.
//
// Files, processes, threads, sockets, user-defaults files and time are real here and never go through this
// header. What only a Mac has (the pasteboard, screens and the mouse, the workspace, sounds, the audio
// hardware) and what a machine may take over (the clock and executor, URL loading) is reached through the
// backends of the one installed `Machine`. The simulated Mac (src/platform/sim/) fills a `Machine` when it is
// created and clears it when it is destroyed; the composition root decides whether there is one. Platform
// code asks `installedMachine()` and never names the implementation.
//
// With no machine installed (or a backend left empty) each API answers as a Mac without that hardware would:
// no screens and the mouse at (0, 0), an empty pasteboard that refuses writes, URLs that nothing opens,
// sounds that are not heard, no audio input device, no keyboard (platform/keyboard.h), URL loading on real
// sockets and the real executor. Nothing crashes.
//
// A new facility adds its backend interface here, one field to `Machine`, and the simulated Mac fills it.
//
// Thread: any. Backends are called from any thread and lock for themselves; a caller holds the machine's
// shared pointer for the length of one call, so a machine torn down meanwhile stays valid until it returns.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <functional>
#include "platform/accessibility.h"
#include "platform/applications.h"

#include <nlohmann/json.hpp>

#include "platform/audio.h"
#include "platform/error.h"
#include "platform/keyboard.h"
#include "platform/pasteboard.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/window_list.h"

namespace tavik::platform {

namespace detail {
class VirtualScheduler;
}
namespace net_detail {
class Backend;
}

// The general pasteboard as our own application uses it (platform::Pasteboard forwards here).
class PasteboardBackend {
 public:
  virtual ~PasteboardBackend() = default;
  virtual int64_t changeCount() = 0;
  virtual int64_t clearContents() = 0;
  virtual bool setString(const std::string& text, const std::string& type) = 0;
  virtual bool writeObjects(const std::vector<PasteboardItem>& items) = 0;
  virtual std::optional<std::string> stringForType(const std::string& type) = 0;
  virtual std::vector<PasteboardItem> pasteboardItems() = 0;
};

// The displays and the mouse, read in one consistent snapshot.
struct Desktop {
  std::vector<Screen> screens;  // in attachment order
  std::optional<ScreenID> mainID;
  Point mouse;
};

class ScreensBackend {
 public:
  virtual ~ScreensBackend() = default;
  virtual Desktop desktop() = 0;
};

class WorkspaceBackend {
 public:
  virtual ~WorkspaceBackend() = default;
  // True when an application accepted the URL.
  virtual bool openURL(const std::string& url) = 0;
};

// A sound being played or stopped (platform::Sound).
struct SoundPlayback {
  std::string name;          // the file name without extension
  std::string path;          // the file it was loaded from
  float volume = 1.0f;       // at the time of the call
  double startPosition = 0;  // seconds into the sound
};

class SoundBackend {
 public:
  virtual ~SoundBackend() = default;
  // True when the sound started playing.
  virtual bool play(const SoundPlayback& sound) = 0;
  virtual void stop(const SoundPlayback& sound) = 0;
};

// What the audio engine did, as the audio hardware hears of it.
enum class AudioEngineEvent {
  engineStarted,
  engineStartFailed,
  engineStopped,
  tapInstalled,
  tapInstallFailed,
  tapRemoved,
  tapRemoveFailed,
  voiceProcessingChanged,
  voiceProcessingFailed,
  inputUnitDeviceSet,  // detail: the device identifier, or the failing status
  audioQueueStarted,   // detail: the device uid
  audioQueueStopped,   // detail: the device uid
};

// The steps of an Audio Queue input that the hardware can refuse.
enum class AudioQueueStep { create, setDevice, allocateBuffer, enqueueBuffer, start };

// Failures the machine imposes on the sample-rate converter (which is otherwise real).
struct AudioConverterFaults {
  bool failCreation = false;          // AudioConverter::make answers nullptr
  std::optional<Error> convertError;  // every conversion reports this error
  bool convertErrorStatus = false;    // every conversion answers the error status without an error
  std::optional<Error> drainError;    // a conversion at end of stream reports this error
  // A conversion whose output buffer is already filled by output held back from earlier runs returns without
  // asking for input, as the platform's converter may.
  bool holdBackInputWhenOutputFull = false;
};

// The input device under the audio engine (src/platform/audio_engine.cpp) and the converter's faults.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // The current input device's format; nullopt when there is none.
  virtual std::optional<AudioFormat> inputFormat() = 0;
  // The engine starts capturing at `monotonicSeconds`: answers the signal's frame index then, at
  // `sampleRate`.
  virtual int64_t startSignal(double monotonicSeconds, double sampleRate) = 0;
  // The mono signal at frames [first, first + count) at `sampleRate`.
  virtual void renderSignal(int64_t first, uint32_t count, double sampleRate, float* out) = 0;
  // A fault for this operation, when one is due (each answer uses it up).
  virtual std::optional<AudioException> takeTapInstallFault() = 0;
  virtual std::optional<AudioException> takeTapRemovalFault() = 0;
  virtual std::optional<Error> takeStartFault() = 0;
  virtual bool voiceProcessingAvailable() = 0;
  virtual bool hostTimesAvailable() = 0;
  virtual AudioConverterFaults converterFaults() = 0;
  virtual void record(AudioEngineEvent event, std::string detail) = 0;
  virtual void noteBufferDelivered() = 0;

  // --- Input devices (platform/audio_devices.h): one Core Audio property read each; nullopt: it fails ---
  virtual std::optional<uint32_t> defaultInputDeviceID() = 0;
  virtual std::optional<std::vector<uint32_t>> deviceIDs() = 0;
  virtual std::optional<std::vector<uint32_t>> inputStreamChannels(uint32_t device) = 0;
  virtual std::optional<std::string> deviceUID(uint32_t device) = 0;
  virtual std::optional<std::string> deviceName(uint32_t device) = 0;
  virtual std::optional<uint32_t> deviceTransport(uint32_t device) = 0;
  virtual std::optional<uint32_t> deviceInputMute(uint32_t device) = 0;
  virtual std::optional<float> deviceInputVolume(uint32_t device, uint32_t element) = 0;
  // The engine's input unit: whether the input node has one, and setting its current device (a status).
  virtual bool hasInputUnit() = 0;
  virtual int32_t setInputUnitCurrentDevice(uint32_t device) = 0;
  // Audio Queue inputs: the status the hardware answers for a step on a device (0: success).
  virtual int32_t audioQueueStatus(AudioQueueStep step, const std::string& deviceUID) = 0;
  // A capture of the device starts at `monotonicSeconds`: the signal's frame index then at `sampleRate`;
  // nullopt when there is no such device.
  virtual std::optional<int64_t> startDeviceSignal(const std::string& deviceUID, double monotonicSeconds,
                                                   double sampleRate) = 0;
  // The device's mono signal at frames [first, first + count) (silence while muted); false when the device is
  // gone.
  virtual bool renderDeviceSignal(const std::string& deviceUID, int64_t first, uint32_t count,
                                  double sampleRate, float* out) = 0;
};

// MRNowPlayingRequest's local now-playing item: its `nowPlayingInfo` (absent when it is not a dictionary) and
// its metadata's `calculatedPlaybackPosition` (absent when the item has no metadata or the value is missing).
struct NowPlayingItem {
  std::optional<nlohmann::json> nowPlayingInfo;
  bool answersMetadata = true;
  std::optional<nlohmann::json> calculatedPlaybackPosition;
};

// A system-defined event as posted at the HID event tap (the play/pause media key is one).
struct SystemDefinedEvent {
  int type = 14;
  int subtype = 8;
  int64_t data1 = 0;
  int64_t data2 = -1;
  uint64_t modifierFlags = 0;
  int64_t sourceUserData = 0;  // the event source's user data (`kOwnEventMarker` on ours)
};

// The result of an in-process AppleScript: not compiled, an execution error, or the result's string value.
struct AppleScriptOutcome {
  bool compiled = false;
  std::optional<std::string> errorDescription;
  std::optional<std::string> stringValue;
};

// Other applications' media (platform/media_remote.h): the private MediaRemote framework, the media-remote
// adapter's child process, the output volume through AppleScript and the media key at the HID tap.
class MediaBackend {
 public:
  virtual ~MediaBackend() = default;
  virtual bool mediaRemoteLoadable() = 0;
  virtual bool mediaRemoteHasSymbol(const std::string& name) = 0;
  virtual std::optional<std::string> mediaRemoteStringConstant(const std::string& name) = 0;
  // The completion runs later on a queue of the machine's, or never (a framework that does not answer).
  virtual void getNowPlayingInfo(std::function<void(std::optional<nlohmann::json>)> completion) = 0;
  virtual void getNowPlayingApplicationIsPlaying(std::function<void(bool)> completion) = 0;
  virtual bool sendMediaRemoteCommand(int command) = 0;
  virtual std::optional<NowPlayingItem> localNowPlayingItem() = 0;
  // Starts the adapter ("/usr/bin/perl" with `arguments`); `terminated` runs once when it has ended and its
  // pipes are drained. Answers a run number for `terminateAdapter`, or the launch error.
  virtual Expected<uint64_t> launchAdapter(const std::vector<std::string>& arguments,
                                           std::function<void(const ProcessResult&)> terminated) = 0;
  virtual void terminateAdapter(uint64_t run) = 0;
  virtual AppleScriptOutcome runAppleScript(const std::string& source) = 0;
  virtual void postSystemDefinedEvent(const SystemDefinedEvent& event) = 0;
};

// Microphone authorisation and Accessibility trust (platform/permissions.h).
class PermissionsBackend {
 public:
  virtual ~PermissionsBackend() = default;
  virtual int captureAuthorizationStatus() = 0;
  virtual std::optional<int> recordPermission() = 0;
  virtual void requestCaptureAccess(std::function<void(bool)> completion) = 0;
  virtual void requestRecordPermission(std::function<void(bool)> completion) = 0;
  virtual bool isAccessibilityTrusted() = 0;
  virtual bool promptForAccessibilityTrust() = 0;
};

// Hardware facts: system-control values, the keyboard's layout type and the power sources
// (platform/hardware.h).
class HardwareBackend {
 public:
  virtual ~HardwareBackend() = default;
  virtual std::optional<std::string> systemControlBytes(const std::string& name) = 0;
  virtual std::string keyboardLayoutType() = 0;
  virtual std::optional<nlohmann::json> powerSourceDescriptions() = 0;
};

// The keyboard, the mouse buttons and the event stream (platform/keyboard.h forwards here). Identifiers are
// the backend's; an unknown one is ignored.
class KeyboardBackend {
 public:
  virtual ~KeyboardBackend() = default;
  // nullopt when the system refuses a tap at `location`.
  virtual std::optional<int64_t> createTap(EventTapLocation location, EventTapPlacement placement,
                                           uint64_t eventMask, EventTapCallback callback) = 0;
  virtual bool addTapToMainRunLoop(int64_t tap) = 0;
  virtual void removeTapFromMainRunLoop(int64_t tap) = 0;
  virtual void setTapEnabled(int64_t tap, bool enabled) = 0;
  virtual bool isTapEnabled(int64_t tap) = 0;
  virtual void removeTap(int64_t tap) = 0;

  virtual int64_t installHotKeyHandler(HotKeyEventHandler handler) = 0;
  virtual void removeHotKeyHandler(int64_t handler) = 0;
  // The status and, on success, the registration's identifier.
  virtual std::pair<int32_t, int64_t> registerHotKey(uint16_t keyCode, uint32_t carbonModifiers,
                                                     EventHotKeyID hotKeyID) = 0;
  virtual void unregisterHotKey(int64_t hotKey) = 0;

  // A global monitor's handler answers what it was given (it cannot swallow).
  virtual int64_t addMonitor(bool global, uint64_t eventMask, LocalMonitorHandler handler) = 0;
  virtual void removeMonitor(int64_t monitor) = 0;

  virtual uint64_t flagsState() = 0;
  virtual void postEvent(const KeyboardEvent& event, EventTapLocation location) = 0;

  virtual int32_t checkListenEventAccess() = 0;
  virtual bool requestListenEventAccess() = 0;
  virtual int64_t createHIDManager() = 0;
  virtual void setHIDDeviceMatching(int64_t manager, std::vector<HIDDeviceMatch> matches) = 0;
  virtual void setHIDInputValueCallback(int64_t manager, HIDInputValueCallback callback) = 0;
  virtual void scheduleHIDManager(int64_t manager, bool scheduled) = 0;
  virtual int32_t openHIDManager(int64_t manager) = 0;
  virtual void closeHIDManager(int64_t manager) = 0;
  virtual void removeHIDManager(int64_t manager) = 0;
};

// Other applications' user interfaces (platform::ax forwards here). Each message reads the time-out of the
// reference it is sent through (`AXElement::messagingTimeout`).
class AccessibilityBackend {
 public:
  virtual ~AccessibilityBackend() = default;
  virtual bool isProcessTrusted() = 0;
  virtual Expected<AXValue> copyAttributeValue(const AXElement& element, const std::string& attribute) = 0;
  virtual Expected<AXValue> copyParameterizedAttributeValue(const AXElement& element,
                                                            const std::string& attribute,
                                                            const AXValue& parameter) = 0;
  virtual Expected<bool> isAttributeSettable(const AXElement& element, const std::string& attribute) = 0;
  virtual Expected<void> setAttributeValue(const AXElement& element, const std::string& attribute,
                                           const AXValue& value) = 0;
  virtual Expected<AXElement> elementAtPosition(const AXElement& application, float x, float y) = 0;
};

// The running applications and the window server's window list (platform::apps, platform::onScreenWindows).
class ApplicationsBackend {
 public:
  virtual ~ApplicationsBackend() = default;
  virtual std::vector<RunningApplication> runningApplications() = 0;
  virtual bool activate(int32_t pid) = 0;
  virtual std::vector<WindowInfo> onScreenWindows() = 0;
};

// In-process AppleScript (platform::runScriptInProcess).
class ScriptingBackend {
 public:
  virtual ~ScriptingBackend() = default;
  virtual Expected<std::optional<std::string>> runAppleScript(const std::string& source) = 0;
};

struct Machine {
  std::shared_ptr<PasteboardBackend> pasteboard;
  std::shared_ptr<ScreensBackend> screens;
  std::shared_ptr<WorkspaceBackend> workspace;
  std::shared_ptr<SoundBackend> sounds;
  std::shared_ptr<AudioBackend> audio;
  std::shared_ptr<PermissionsBackend> permissions;
  std::shared_ptr<AccessibilityBackend> accessibility;
  std::shared_ptr<ApplicationsBackend> applications;
  std::shared_ptr<ScriptingBackend> scripting;
  std::shared_ptr<KeyboardBackend> keyboard;
  std::shared_ptr<MediaBackend> media;
  // URL loading: every resumed task starts here (a backend may hand it on to real sockets).
  std::shared_ptr<net_detail::Backend> network;
  // Virtual time: every queue, timer and wait runs on this executor and platform::Clock reads its clock.
  std::shared_ptr<detail::VirtualScheduler> executor;
  std::shared_ptr<HardwareBackend> hardware;
};

// Installs `machine` in place of the one before (nullptr: none). The composition root and the simulated Mac
// call this; nothing else does.
void installMachine(std::shared_ptr<const Machine> machine);
// The installed machine, or nullptr.
std::shared_ptr<const Machine> installedMachine();

// One backend of the installed machine, or nullptr (no machine, or the machine lacks it).
template <typename Backend>
std::shared_ptr<Backend> machineBackend(std::shared_ptr<Backend> Machine::*field) {
  auto machine = installedMachine();
  return machine ? machine.get()->*field : nullptr;
}

}  // namespace tavik::platform
