#include "shell/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "app/context_probe.h"
#include "base/text.h"

namespace tavik::shell {

const char* const kUsage =
    "usage: tavik [SCENARIO.json] [--home DIR | --fresh-home] [--open-url URL] [--service-host HOST]\n"
    "             [--standin-control TOKEN] [--no-desktop-window] [--check-arguments] [--check-display]\n"
    "       tavik --probe-context | --probe-recording-context [BUNDLE-ID] [SCENARIO.json]\n"
    "       (an option's value may follow it as --option=VALUE)\n";

namespace {

platform::Error commandLineError(std::string message) {
  return platform::Error{"CommandLine", 1, std::move(message)};
}

bool isScenarioFile(const std::string& argument) {
  return !text::startsWith(argument, "-") && text::endsWith(argument, ".json");
}

enum class Option {
  home,
  openURL,
  serviceHost,
  standinControl,
  freshHome,
  noDesktopWindow,
  checkArguments,
  checkDisplay
};

struct OptionName {
  Option option;
  const char* name;
  bool takesValue;
};

constexpr OptionName kOptions[] = {
    {Option::home, "--home", true},
    {Option::openURL, "--open-url", true},
    {Option::serviceHost, "--service-host", true},
    {Option::standinControl, "--standin-control", true},
    {Option::freshHome, "--fresh-home", false},
    {Option::noDesktopWindow, "--no-desktop-window", false},
    {Option::checkArguments, "--check-arguments", false},
    {Option::checkDisplay, "--check-display", false},
};

// The shell's option an argument names, in either form ("--home", "--home=DIR"), with the value after "="
// when it has one.
struct NamedOption {
  const OptionName* option = nullptr;
  std::optional<std::string> attached;
};

NamedOption nameOption(const std::string& argument) {
  const size_t equals = argument.find('=');
  const std::string name = argument.substr(0, equals);
  for (const OptionName& option : kOptions)
    if (name == option.name) {
      if (equals == std::string::npos) return {&option, std::nullopt};
      return {&option, argument.substr(equals + 1)};
    }
  return {};
}

bool isProbeFlag(const std::string& argument) {
  return argument == kProbeContextFlag || argument == kProbeRecordingContextFlag;
}

// "~" and "~/DIR" as the shell expands them in "--home ~/DIR": in "--home=~/DIR" it does not, and the home
// would be a folder named "~" in the current one.
std::string expandTilde(const std::string& value) {
  if (value != "~" && !text::startsWith(value, "~/")) return value;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return value;
  return home + value.substr(1);
}

// The platform's launch services add the process serial number to an application's arguments.
bool isProcessSerialNumber(const std::string& argument) {
  return text::startsWith(argument, "-psn_");
}

}  // namespace

platform::Expected<CommandLine> parseCommandLine(const std::vector<std::string>& arguments,
                                                 const platform::Path& defaultScenario) {
  CommandLine line;
  if (!arguments.empty()) line.probeArguments.push_back(arguments.front());
  std::optional<std::string> scenario;
  std::set<std::string> given;
  auto once = [&given](const std::string& name) -> platform::Expected<void> {
    if (!given.insert(name).second) return commandLineError(name + " given twice");
    return {};
  };
  // The line is read back one argument a line ("--check-arguments"): a line break would make two.
  for (size_t i = 1; i < arguments.size(); ++i)
    if (const size_t lineBreak = arguments[i].find('\n'); lineBreak != std::string::npos)
      return commandLineError("an argument holds a line break: " + arguments[i].substr(0, lineBreak));
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const size_t equals = argument.find('=');
    if (const std::string flag = argument.substr(0, equals); isProbeFlag(flag)) {
      if (auto first = once(flag); !first) return first.error();
      line.probeArguments.push_back(flag);
      if (equals != std::string::npos) {
        const std::string target = argument.substr(equals + 1);
        if (target.empty() || text::startsWith(target, "-"))
          return commandLineError(flag + " needs a bundle identifier after \"=\"");
        line.probeArguments.push_back(target);
        continue;
      }
      // A probe's target follows its flag, unless that is a scenario or an option (a bundle identifier
      // never begins with "-", and an option taken for one would never be refused).
      if (i + 1 < arguments.size() && !isScenarioFile(arguments[i + 1]) &&
          !text::startsWith(arguments[i + 1], "-"))
        line.probeArguments.push_back(arguments[++i]);
      continue;
    }
    if (isScenarioFile(argument)) {
      if (scenario) return commandLineError("more than one scenario: " + *scenario + ", " + argument);
      scenario = argument;
      continue;
    }
    if (isProcessSerialNumber(argument)) {
      line.ignored.push_back(argument);
      continue;
    }
    const auto [named, attached] = nameOption(argument);
    if (!named) {
      if (text::startsWith(argument, "-")) return commandLineError("unknown option " + argument);
      return commandLineError("unknown argument " + argument + " (a scenario is a file ending in .json)");
    }
    const std::string name = named->name;
    if (auto first = once(name); !first) return first.error();
    if (!named->takesValue) {
      if (attached) return commandLineError(name + " takes no value");
      if (named->option == Option::freshHome) line.freshHome = true;
      if (named->option == Option::noDesktopWindow) line.desktopWindow = false;
      if (named->option == Option::checkArguments) line.checkArguments = true;
      if (named->option == Option::checkDisplay) line.checkDisplay = true;
      continue;
    }
    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < arguments.size() && !arguments[i + 1].empty()) {
      // An option is never a value: "--home --fresh-home" lacks the folder, it does not name one.
      if (arguments[i + 1].front() == '-')
        return commandLineError(name + " needs a value, not the option " + arguments[i + 1]);
      value = arguments[++i];
    }
    if (value.empty()) return commandLineError(name + " needs a value");
    switch (named->option) {
      case Option::home:
        line.home = platform::Path(expandTilde(value));
        break;
      case Option::openURL:
        line.openURL = value;
        break;
      case Option::serviceHost:
        line.serviceHost = value;
        break;
      case Option::standinControl:
        line.standinControlToken = value;
        break;
      default:
        break;
    }
  }
  line.probeFlag = probeFlagPosition(line.probeArguments);
  if (line.home && line.freshHome)
    return commandLineError(
        "--home and --fresh-home contradict each other: keep a home or start a fresh one");
  if (line.openURL && line.probeFlag)
    return commandLineError("--open-url and " + line.probeArguments[*line.probeFlag] +
                            " contradict each other: the probe starts no app to take the URL");
  line.scenarioGiven = scenario.has_value();
  line.scenario = scenario ? platform::Path(*scenario) : defaultScenario;
  return line;
}

std::vector<std::string> commandLineArguments(const CommandLine& line) {
  std::vector<std::string> arguments;
  if (line.scenarioGiven) arguments.push_back(line.scenario.string());
  if (line.home) arguments.push_back("--home=" + line.home->string());
  if (line.freshHome) arguments.emplace_back("--fresh-home");
  if (line.openURL) arguments.push_back("--open-url=" + *line.openURL);
  if (line.serviceHost) arguments.push_back("--service-host=" + *line.serviceHost);
  if (line.standinControlToken) arguments.push_back("--standin-control=" + *line.standinControlToken);
  if (!line.desktopWindow) arguments.emplace_back("--no-desktop-window");
  if (line.checkArguments) arguments.emplace_back("--check-arguments");
  if (line.checkDisplay) arguments.emplace_back("--check-display");
  arguments.insert(arguments.end(),
                   line.probeArguments.begin() + std::min<size_t>(1, line.probeArguments.size()),
                   line.probeArguments.end());
  return arguments;
}

}  // namespace tavik::shell
