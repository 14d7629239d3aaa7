// Running an AppleScript source in this process, synchronously, as the platform's script object does.
//
// The scripts reach other applications through the installed machine's scripting bridge; without one every
// script fails to compile. Thread: any; the call blocks until the script finishes.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace tavik::platform {

inline constexpr const char* kAppleScriptErrorDomain = "AppleScript";
inline constexpr int kAppleScriptCompileError = -2741;
inline constexpr int kAppleScriptAppNotRunning = -600;

// The string value of the script's result (nullopt when the result has none); an error when the script does
// not compile or fails while it runs.
Expected<std::optional<std::string>> runScriptInProcess(const std::string& source);

}  // namespace tavik::platform
