// The command line of the Linux build of Tavik:
//
//   tavik [SCENARIO.json] [--service-host HOST] [--standin-control TOKEN] [--no-desktop-window]
//   tavik --probe-context [BUNDLE-ID] [SCENARIO.json ...]     (or --probe-recording-context)
//
// A probe flag anywhere runs the context probe (app/context_probe.h) on the scenario's desktop; the argument
// right after the flag is the probe's target and is not read here. SCENARIO is a file ending in ".json" (the
// default one otherwise). "--service-host" is written to the user default "tavik.service.host" before the
// app starts; "--standin-control" is the control token the stand-in printed, with which the scenario's
// account, transcripts and faults are set up on it.
//
// Errors: domain "CommandLine", the message names the argument. Thread: any.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"

namespace tavik::shell {

struct CommandLine {
  std::optional<size_t> probeFlag;  // the position of the flag that starts the probe
  platform::Path scenario;
  std::optional<std::string> serviceHost;
  std::optional<std::string> standinControlToken;
  bool desktopWindow = true;
};

// `arguments` includes the program's own path first.
platform::Expected<CommandLine> parseCommandLine(const std::vector<std::string>& arguments,
                                                 const platform::Path& defaultScenario);

extern const char* const kUsage;

}  // namespace tavik::shell
