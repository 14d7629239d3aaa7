#include "shell/command_line.h"

#include "app/context_probe.h"

namespace tavik::shell {

const char* const kUsage =
    "usage: tavik [SCENARIO.json] [--home DIR | --fresh-home] [--open-url URL] [--service-host HOST]\n"
    "             [--standin-control TOKEN] [--no-desktop-window]\n"
    "       tavik --probe-context | --probe-recording-context [BUNDLE-ID] [SCENARIO.json]\n";

namespace {

platform::Error commandLineError(std::string message) {
  return platform::Error{"CommandLine", 1, std::move(message)};
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isScenarioFile(const std::string& argument) {
  return argument.rfind("-", 0) != 0 && endsWith(argument, ".json");
}

constexpr const char* kOptionsWithValue[] = {"--service-host", "--standin-control", "--home", "--open-url"};

bool takesValue(const std::string& argument) {
  for (const char* option : kOptionsWithValue)
    if (argument == option) return true;
  return false;
}

}  // namespace

platform::Expected<CommandLine> parseCommandLine(const std::vector<std::string>& arguments,
                                                 const platform::Path& defaultScenario) {
  CommandLine line;
  if (!arguments.empty()) line.probeArguments.push_back(arguments.front());
  std::optional<std::string> scenario;
  bool freshHome = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == kProbeContextFlag || argument == kProbeRecordingContextFlag) {
      line.probeArguments.push_back(argument);
      // A probe's target follows its flag, unless that is one of ours.
      const bool probing = probeFlagPosition(arguments).has_value();
      if (probing && i + 1 < arguments.size() && !isScenarioFile(arguments[i + 1]) &&
          !takesValue(arguments[i + 1]) && arguments[i + 1] != "--fresh-home" &&
          arguments[i + 1] != "--no-desktop-window")
        line.probeArguments.push_back(arguments[++i]);
      continue;
    }
    if (takesValue(argument)) {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty())
        return commandLineError(argument + " needs a value");
      // An option is never a value: "--home --fresh-home" lacks the folder, it does not name one.
      if (arguments[i + 1].front() == '-')
        return commandLineError(argument + " needs a value, not the option " + arguments[i + 1]);
      const std::string& value = arguments[++i];
      if (argument == "--service-host") line.serviceHost = value;
      if (argument == "--standin-control") line.standinControlToken = value;
      if (argument == "--home") line.home = platform::Path(value);
      if (argument == "--open-url") line.openURL = value;
    } else if (argument == "--no-desktop-window") {
      line.desktopWindow = false;
    } else if (argument == "--fresh-home") {
      freshHome = true;
    } else if (!isScenarioFile(argument)) {
      line.ignored.push_back(argument);
    } else if (scenario) {
      return commandLineError("more than one scenario: " + *scenario + ", " + argument);
    } else {
      scenario = argument;
    }
  }
  if (freshHome) line.home.reset();
  line.probeFlag = probeFlagPosition(line.probeArguments);
  line.scenario = scenario ? platform::Path(*scenario) : defaultScenario;
  return line;
}

}  // namespace tavik::shell
