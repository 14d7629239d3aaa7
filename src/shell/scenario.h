// A scenario: one JSON file describing a whole world for the assembled app — the desktop, the microphones,
// the privacy settings, the account, what the service stand-in will recognise, and a timeline of the user's
// key presses. `scripts/run` starts the app on one (scenarios/), end-to-end tests load theirs from
// tests/data.
//
// The file is a desktop scenario (platform/sim/desktop_scenario.h: "screens", "apps", "frontmost", "trusted",
// ...) with these keys beside it, all optional:
//
//   "microphones": [{"uid": "..." (required), "name": "...", "transport": "builtIn" | "usb" | "bluetooth" |
//                    "virtual", "default": false, "wav": "path", "signal": [segment, ...]}]
//       A device of that uid is added (the built-in microphone's uid changes the built-in one). "wav" is
//       a RIFF/WAVE file, relative to the scenario file; "signal" a script of segments
//       {"kind": "silence" | "sine" | "noise" | "wav", "seconds": s, "frequency": hz, "amplitude": a,
//        "seed": n, "path": "file.wav"}, played once and followed by silence ("wav" plays before "signal").
//   "permissions": {"microphone": "granted" | "denied" | "notDetermined" | "restricted",
//                   "accessibility": true, "inputMonitoring": "granted" | "denied" | "unknown",
//                   "answerPrompts": "grant" | "deny"}
//       Default: microphone granted and Input Monitoring granted (a set-up machine); Accessibility follows
//       the desktop's "trusted" unless given here.
//   "account": {"signedIn": false, "email": "...", "password": "..."}
//       A signed-in account is created on the stand-in and its session saved for the app.
//   "transcripts": [...]   the stand-in's recognition script (standin/README.md, "Recognition script"): the
//       final text of each recording, its speed, a slow final, relay errors, drops. The same file can be
//       given to `tavik-standin --transcripts`.
//   "faults": [{"path": "...", "delayMs": n, "status": n, "message": "...", "body": {...}, "drop": "...", "times": n}]
//       faults of the stand-in's routes (standin/README.md, "Control routes").
//   "streams": [{"error": "...", "afterDeltas": n, "final": false, "pieceDelayMs": n}]
//       the stand-in's next Quick Ask streams, one script each, in order (standin/README.md, "Control routes").
//   "timeline": [{"at": seconds, "press" | "release" | "tap": key}, {"at": s, "hold": key, "seconds": d}]
//       Key presses in the app's time from the start of the run (virtual time in tests). A key is a name
//       ("Fn", "Esc", "Return", "Space", "A", "1", "Command", "Shift", "Option", "Control", "Right Command",
//       "Caps Lock", ...) or a virtual key code; a mouse button ("Left Mouse", "Right Mouse", "Other Mouse",
//       pressed at the top-left corner of the screens, on the menu bar, where it moves no focus);
//       or a key of the media and display row, which the system takes ("Brightness Up", "Brightness Down",
//       "Volume Up", "Volume Down", "Mute", "Play", "Next", "Previous").
//   "defaults": {"key": value, ...}
//       User defaults written before the app launches (strings, numbers, Booleans, lists and objects as
//       they stand), e.g. {"tavik.onboarding.v3.seen.global": true} to skip the onboarding guide.
//   "events": [{"at": seconds, "do": "copy" | "unplug" | "network" | "hang" | "focus" |
//               "focusNothing" | "select" |
//               "permission" | "type" | "activate" | "media", ...}]
//       Changes of the world at their time (shell/scenario_events.h).
//
// Errors: domain "Scenario"; the message names the file or the key that failed ("microphones[1].wav:
// ...", "timeline[0]: unknown key \"Fnn\"").
//
// Thread: the caller's (the main thread). Part of the Linux shell; the system's code never includes this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/sim/audio.h"

namespace tavik::shell {

inline constexpr const char* kScenarioErrorDomain = "Scenario";

struct ScenarioMicrophone {
  sim::InputDevice device;  // signal resolved (WAV files read)
  bool makeDefault = false;
  std::optional<platform::Path> wav;  // the file it plays, when it plays one
};

struct ScenarioPermissions {
  int captureStatus = 3;              // platform::permissions::CaptureStatus
  std::optional<bool> accessibility;  // the desktop's "trusted" when absent
  int32_t inputMonitoring = 0;        // platform's listen-event access: 0 granted, 1 denied, 2 unknown
  bool answerPromptsWith = false;
};

struct ScenarioAccount {
  bool signedIn = false;
  std::string email = "someone@tavik.invalid";
  std::string password = "tavik-scenario";
};

// What a timeline step presses: a key (by virtual key code), a mouse button (by its down event's type) or a
// media key (by its key type).
struct ScenarioInput {
  enum class Device { key, mouseButton, mediaKey };
  Device device = Device::key;
  uint16_t code = 0;
  bool operator==(const ScenarioInput&) const = default;
};

struct ScenarioStep {
  enum class Action { press, release, tap };
  double at = 0;
  Action action = Action::tap;
  uint16_t keyCode = 0;  // the input's code
  ScenarioInput::Device device = ScenarioInput::Device::key;
};

struct Scenario {
  platform::Path file;           // empty when parsed from text
  platform::Path baseDirectory;  // where relative paths start
  std::string desktop;           // the whole text, for the desktop loader
  std::vector<ScenarioMicrophone> microphones;
  ScenarioPermissions permissions;
  ScenarioAccount account;
  json::Json transcripts = json::Json::array();
  json::Json faults = json::Json::array();
  json::Json streams = json::Json::array();
  json::Json defaults = json::Json::object();
  std::vector<ScenarioStep> timeline;  // in time order
};

platform::Expected<Scenario> parseScenario(std::string_view text, const platform::Path& baseDirectory);
platform::Expected<Scenario> readScenario(const platform::Path& file);
// A "permissions" object on its own (the privacy settings a scenario event changes).
platform::Expected<ScenarioPermissions> parseScenarioPermissions(const json::Json& permissions);
// One entry of "microphones" on its own (the device a scenario event plugs in).
platform::Expected<ScenarioMicrophone> parseScenarioMicrophone(const json::Json& microphone,
                                                               const platform::Path& baseDirectory);

// The virtual key code of a key's name ("Fn", "Esc", "A", "1", ...), case-insensitive.
std::optional<uint16_t> keyCodeNamed(std::string_view name);
// What a timeline names: a key, a mouse button or a media key, case-insensitive.
std::optional<ScenarioInput> scenarioInputNamed(std::string_view name);

}  // namespace tavik::shell
