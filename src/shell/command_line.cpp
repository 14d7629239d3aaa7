#include "shell/command_line.h"

#include "app/context_probe.h"

namespace tavik::shell {

const char* const kUsage =
    "usage: tavik [SCENARIO.json] [--service-host HOST] [--standin-control TOKEN] [--no-desktop-window]\n"
    "       tavik --probe-context | --probe-recording-context [BUNDLE-ID] [SCENARIO.json]\n";

namespace {

platform::Error commandLineError(std::string message) {
  return platform::Error{"CommandLine", 1, std::move(message)};
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

platform::Expected<CommandLine> parseCommandLine(const std::vector<std::string>& arguments,
                                                 const platform::Path& defaultScenario) {
  CommandLine line;
  line.probeFlag = probeFlagPosition(arguments);
  std::optional<std::string> scenario;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == kProbeContextFlag || argument == kProbeRecordingContextFlag) {
      // A probe's target follows its flag.
      if (line.probeFlag && i + 1 < arguments.size() && !endsWith(arguments[i + 1], ".json") &&
          arguments[i + 1].rfind("--", 0) != 0)
        ++i;
      continue;
    }
    auto value = [&](const char* name) -> platform::Expected<std::string> {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty())
        return commandLineError(std::string(name) + " needs a value");
      return arguments[++i];
    };
    if (argument == "--service-host") {
      auto host = value("--service-host");
      if (!host) return host.error();
      line.serviceHost = *host;
    } else if (argument == "--standin-control") {
      auto token = value("--standin-control");
      if (!token) return token.error();
      line.standinControlToken = *token;
    } else if (argument == "--no-desktop-window") {
      line.desktopWindow = false;
    } else if (argument.rfind("-", 0) == 0) {
      return commandLineError("unknown option " + argument);
    } else if (!endsWith(argument, ".json")) {
      return commandLineError("not a scenario file (*.json): " + argument);
    } else if (scenario) {
      return commandLineError("more than one scenario: " + *scenario + ", " + argument);
    } else {
      scenario = argument;
    }
  }
  line.scenario = scenario ? platform::Path(*scenario) : defaultScenario;
  return line;
}

}  // namespace tavik::shell
