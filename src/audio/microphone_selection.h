// What the speech engine needs of the microphone choice: which device the turn records from, applied to the
// audio engine's input node, and the names the diagnostics list when none can be used.
//
// The microphone manager of the devices subsystem provides the real answers; until it is wired in,
// `MicrophoneSelection::platformDefault()` stands for a Mac whose one input is its built-in microphone:
// the platform's input device is used as the system default (nothing to switch), and there is no device
// when the input node reports no channels. Thread: called on the speech queue only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace tavik {

struct SpeechInputDevice {
  std::string uid;
  std::string name;
  bool builtIn = false;
};

struct SpeechAppliedMicrophone {
  SpeechInputDevice device;
  std::string reason;
  bool applied = false;
  std::string applyMode;  // "system-default" or "explicit-current-device"
};

struct MicrophoneSelection {
  // The chosen device applied to the node; nullopt when no device can be used.
  std::function<std::optional<SpeechAppliedMicrophone>(platform::AudioInputNode& node)> applySelection;
  // The names of the input devices present now, in ranking order.
  std::function<std::vector<std::string>()> listInputDeviceNames;
  // The user chose a microphone by hand.
  std::function<bool()> isManualSelection;

  static MicrophoneSelection platformDefault();
};

inline constexpr const char* kBuiltInMicrophoneUID = "BuiltInMicrophoneDevice";
inline constexpr const char* kBuiltInMicrophoneName = "MacBook 麦克风";

inline MicrophoneSelection MicrophoneSelection::platformDefault() {
  MicrophoneSelection selection;
  selection.applySelection = [](platform::AudioInputNode& node) -> std::optional<SpeechAppliedMicrophone> {
    if (node.outputFormatForBus(0).channelCount == 0) return std::nullopt;
    return SpeechAppliedMicrophone{{kBuiltInMicrophoneUID, kBuiltInMicrophoneName, true},
                                   "recommended-built-in",
                                   true,
                                   "system-default"};
  };
  selection.listInputDeviceNames = [] {
    platform::AudioEngine probe;
    return probe.inputNode().outputFormatForBus(0).channelCount == 0
               ? std::vector<std::string>{}
               : std::vector<std::string>{kBuiltInMicrophoneName};
  };
  selection.isManualSelection = [] { return false; };
  return selection;
}

}  // namespace tavik
