// The command line of the Linux build of Tavik:
//
//   tavik [SCENARIO.json] [--home DIR | --fresh-home] [--open-url URL] [--service-host HOST]
//         [--standin-control TOKEN] [--no-desktop-window] [--check-arguments] [--check-display]
//   tavik --probe-context [BUNDLE-ID] [SCENARIO.json ...]     (or --probe-recording-context)
//
// A probe flag anywhere runs the context probe (app/context_probe.h) on the scenario's desktop; the argument
// right after the flag is the probe's target unless it is one of the shell's own (a scenario file, an option
// below), so `--probe-context SCENARIO.json` probes that scenario's frontmost application. SCENARIO is a
// file ending in ".json" (the default one otherwise). "--home" keeps the simulated Mac's home in DIR between
// runs (created when missing); without it, or with "--fresh-home", every run starts on an empty home that
// is removed at exit. "--open-url" hands the URL to the instance running on that home as the browser's URL
// event, or to this one once it has launched when none runs. "--service-host" is written to the user default
// "tavik.service.host" before the app starts; "--standin-control" is the control token the stand-in
// printed, with which the scenario's account, transcripts and faults are set up on it. "--check-arguments"
// starts nothing: it prints the command line as read, one argument a line (`commandLineArguments`), so that a
// script learns the home from the program itself. "--check-display" starts nothing either: it asks the
// display as a start does first (shell/qt_platform.h), and ends with 0, or with the line a start would say
// and its status (69), so that a script starts nothing of its own for a start that has no display.
//
// An option that takes a value has it in the next argument ("--home DIR") or after "=" ("--home=DIR"), a
// probe flag its target too ("--probe-context=BUNDLE-ID"). A separate value never begins with "-": an option
// right after one that takes a value is an error, not the value (a folder whose name begins with "-" is
// given as "./-name" or "--home=-name"), and one right after a probe flag is not its target. A home of "~"
// or "~/DIR" is under $HOME in either form, as the shell makes it of "--home ~/DIR".
//
// Refused (an error, the program exits 64 with the usage): an argument the shell does not know, an option
// given twice (in either form), an empty value, a value given to an option that takes none, an argument
// holding a line break (the line is read back one argument a line), and options that
// contradict each other ("--home" with "--fresh-home", "--open-url" with a probe, which would drop the URL).
// The one argument that is let through is the process serial number "-psn_…" that the platform's launch
// services add to an application's arguments: it is listed in `ignored`.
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
  std::optional<size_t> probeFlag;  // the position of the flag that starts the probe, in `probeArguments`
  // The arguments as the probe reads them: the program, then everything but the shell's own.
  std::vector<std::string> probeArguments;
  platform::Path scenario;
  bool scenarioGiven = false;  // false: `scenario` is the default one
  std::optional<std::string> serviceHost;
  std::optional<std::string> standinControlToken;
  bool desktopWindow = true;
  std::optional<platform::Path> home;  // a kept home; none: a fresh one
  bool freshHome = false;              // "--fresh-home" was given
  std::optional<std::string> openURL;
  bool checkArguments = false;
  bool checkDisplay = false;
  std::vector<std::string> ignored;
};

// `arguments` includes the program's own path first.
platform::Expected<CommandLine> parseCommandLine(const std::vector<std::string>& arguments,
                                                 const platform::Path& defaultScenario);

// The command line as read, without the program: the scenario when one was given, then each option in its
// "--option=value" form, the probe's arguments last. Read again, it gives the same command line.
std::vector<std::string> commandLineArguments(const CommandLine& line);

extern const char* const kUsage;

}  // namespace tavik::shell
