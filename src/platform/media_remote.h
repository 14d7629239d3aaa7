// Other applications' media as the system reaches it: the private MediaRemote framework (now-playing
// information, the is-playing query, play and pause commands, the now-playing request class), the
// media-remote adapter run as a child process, the system output volume through in-process AppleScript, and
// system-defined events (the play/pause media key) posted at the HID event tap.
//
// MediaRemote is loaded by name each time it is asked for: a missing framework, function or constant answers
// "not available" (false or nullopt), never an error. Its completions run later on a queue of the machine's,
// or never; callers bound their waits. The dictionaries are JSON objects (numbers, strings, Booleans).
//
// These belong to the installed machine (platform/machine.h). Without one there is no MediaRemote,
// AppleScript does not compile and posted events go nowhere; the adapter then runs as a real child process.
//
// The output-volume scripts and the media key are answered by the machine's media facility for now; they
// move to the scripting bridge and the HID event routing once those model them for every caller.
//
// Thread: any. Nothing here blocks except `runAdapter`, which waits for the child at most its time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace tavik::platform::media_remote {

inline constexpr const char* kFrameworkPath =
    "/System/Library/PrivateFrameworks/MediaRemote.framework/MediaRemote";
inline constexpr const char* kFrameworkBundlePath = "/System/Library/PrivateFrameworks/MediaRemote.framework";

// dlopen of the framework (RTLD_NOW).
bool load();
// dlsym of a function in the loaded framework (false when the framework does not load).
bool hasFunction(const std::string& name);
// The value of an exported string constant, by its name.
std::optional<std::string> stringConstant(const std::string& name);

void getNowPlayingInfo(std::function<void(std::optional<nlohmann::json>)> completion);
void getNowPlayingApplicationIsPlaying(std::function<void(bool)> completion);
// MRMediaRemoteSendCommand(command, no options): whether it was accepted.
bool sendCommand(int command);
// MRNowPlayingRequest.localNowPlayingItem; nullopt when the bundle, the class or the item is missing.
std::optional<NowPlayingItem> localNowPlayingItem();

// How a run of the adapter ended.
struct AdapterRun {
  enum class Outcome { launchFailed, timedOut, exited };
  Outcome outcome = Outcome::launchFailed;
  Error launchError;     // launchFailed
  ProcessResult result;  // exited
};
// Starts "/usr/bin/perl" with `arguments` (pipes for both outputs), waits at most `timeoutSeconds` for it to
// end and terminates it when it does not.
AdapterRun runAdapter(const std::vector<std::string>& arguments, double timeoutSeconds);

}  // namespace tavik::platform::media_remote

namespace tavik::platform {

// NSAppleScript: compile and execute `source` in-process.
AppleScriptOutcome runAppleScript(const std::string& source);
// CGEventPost at the HID event tap, marked as ours (`kOwnEventMarker`): every tap there hears it.
void postSystemDefinedEvent(const SystemDefinedEvent& event);

}  // namespace tavik::platform
