// The command line: the scenario, the home, the URL to open, the stand-in's address and token, each value in
// either form, and the probe flags, whose target is the probe's unless it is one of the shell's own
// arguments; what it does not know, an option given twice and options that contradict each other it
// refuses.
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace tavik::shell {
namespace {

const platform::Path kDefault = "/repo/scenarios/editor.json";

TEST(CommandLineTest, ReadsTheApplicationsArguments) {
  auto line = parseCommandLine(
      {"tavik", "other.json", "--service-host", "http://127.0.0.1:9000", "--standin-control", "abc",
       "--no-desktop-window", "--home", "/data/home", "--open-url", "tavik://auth?token=t&id=u&email=a@b.c"},
      kDefault);
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_FALSE(line->probeFlag);
  EXPECT_EQ(line->scenario, "other.json");
  EXPECT_EQ(line->serviceHost, "http://127.0.0.1:9000");
  EXPECT_EQ(line->standinControlToken, "abc");
  EXPECT_FALSE(line->desktopWindow);
  EXPECT_EQ(line->home, platform::Path("/data/home"));
  EXPECT_EQ(line->openURL, "tavik://auth?token=t&id=u&email=a@b.c");
  EXPECT_TRUE(line->ignored.empty());

  auto fresh = parseCommandLine({"tavik", "--fresh-home"}, kDefault);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->home);
  EXPECT_TRUE(fresh->freshHome);

  // What scripts/run asks before it starts anything of its own.
  auto check = parseCommandLine({"tavik", "--check-display", "--fresh-home"}, kDefault);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->checkDisplay);
  EXPECT_EQ(commandLineArguments(*check), (std::vector<std::string>{"--fresh-home", "--check-display"}));

  auto plain = parseCommandLine({"tavik"}, kDefault);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->scenario, kDefault);
  EXPECT_TRUE(plain->desktopWindow);
  EXPECT_FALSE(plain->serviceHost);
}

TEST(CommandLineTest, EveryValueIsTakenInBothFormsAndReadBackAsGiven) {
  // "--home=DIR" once started on a temporary home, deleted at exit, and "--open-url=URL" dropped the URL.
  const struct {
    const char* option;
    std::string value;
    std::function<std::optional<std::string>(const CommandLine&)> read;
  } cases[] = {
      {"--home", "/x/H1",
       [](const CommandLine& l) { return l.home ? std::optional(l.home->string()) : std::nullopt; }},
      {"--open-url", "tavik://auth?token=t&state=a=b", [](const CommandLine& l) { return l.openURL; }},
      {"--service-host", "http://127.0.0.1:9", [](const CommandLine& l) { return l.serviceHost; }},
      {"--standin-control", "abc=", [](const CommandLine& l) { return l.standinControlToken; }},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& given :
         {std::vector<std::string>{c.option, c.value}, {std::string(c.option) + "=" + c.value}}) {
      std::vector<std::string> arguments{"tavik", "a.json"};
      arguments.insert(arguments.end(), given.begin(), given.end());
      auto line = parseCommandLine(arguments, kDefault);
      ASSERT_TRUE(line) << given.front() << ": " << line.error().message;
      EXPECT_EQ(c.read(*line), c.value) << given.front();
      EXPECT_TRUE(line->ignored.empty()) << given.front();
      // Read back as given: a script reads its home from the program.
      auto readBack = commandLineArguments(*line);
      EXPECT_EQ(readBack, (std::vector<std::string>{"a.json", std::string(c.option) + "=" + c.value}));
      readBack.insert(readBack.begin(), "tavik");
      auto again = parseCommandLine(readBack, kDefault);
      ASSERT_TRUE(again);
      EXPECT_EQ(c.read(*again), c.value);
    }
  }
  // A value after "=" may begin with "-": nothing else could be meant.
  auto dashed = parseCommandLine({"tavik", "--home=-h"}, kDefault);
  ASSERT_TRUE(dashed);
  EXPECT_EQ(dashed->home, platform::Path("-h"));
}

TEST(CommandLineTest, AHomeUnderTheTildeIsTheUsersInEitherForm) {
  // The shell expands "--home ~/x" but not "--home=~/x", which made a folder named "~" in the current one.
  const std::string user = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  ASSERT_FALSE(user.empty());
  const struct {
    std::vector<std::string> given;
    std::string home;
  } cases[] = {
      {{"--home=~/x"}, user + "/x"}, {{"--home", "~/x"}, user + "/x"}, {{"--home=~"}, user},
      {{"--home=~x/y"}, "~x/y"},     {{"--home=./~/x"}, "./~/x"},      {{"--home=/a/~/x"}, "/a/~/x"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"tavik"};
    arguments.insert(arguments.end(), c.given.begin(), c.given.end());
    auto line = parseCommandLine(arguments, kDefault);
    ASSERT_TRUE(line) << c.given.back() << ": " << line.error().message;
    EXPECT_EQ(line->home, platform::Path(c.home)) << c.given.back();
  }
}

TEST(CommandLineTest, AProbeFlagAnywhereRunsTheProbeWithItsTarget) {
  // The probe sees the program, its flags and their targets; the scenario and the shell's options are not
  // targets.
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> probe;
    std::optional<size_t> flag;
    platform::Path scenario;
  } cases[] = {
      {{"tavik", "--probe-context"}, {"tavik", "--probe-context"}, 1, kDefault},
      {{"tavik", "--probe-context", "com.apple.TextEdit"},
       {"tavik", "--probe-context", "com.apple.TextEdit"},
       1,
       kDefault},
      {{"tavik", "wechat.json", "--probe-recording-context", "com.tencent.xinWeChat"},
       {"tavik", "--probe-recording-context", "com.tencent.xinWeChat"},
       1,
       "wechat.json"},
      {{"tavik", "--probe-context", "wechat.json"}, {"tavik", "--probe-context"}, 1, "wechat.json"},
      {{"tavik", "--probe-context", "--home", "/h", "wechat.json"},
       {"tavik", "--probe-context"},
       1,
       "wechat.json"},
      {{"tavik", "--probe-context", "--home=/h", "wechat.json"},
       {"tavik", "--probe-context"},
       1,
       "wechat.json"},
      {{"tavik", "--probe-context", "--probe-recording-context"},
       {"tavik", "--probe-context", "--probe-recording-context"},
       1,
       kDefault},
      {{"tavik", "--probe-recording-context", "x", "--probe-context", "y"},
       {"tavik", "--probe-recording-context", "x", "--probe-context", "y"},
       3,
       kDefault},
      {{"tavik", "--probe-context=com.apple.TextEdit", "wechat.json"},
       {"tavik", "--probe-context", "com.apple.TextEdit"},
       1,
       "wechat.json"},
      {{"tavik", "--probe-context", "-psn_0_4242"}, {"tavik", "--probe-context"}, 1, kDefault},
  };
  for (const auto& c : cases) {
    auto line = parseCommandLine(c.arguments, kDefault);
    ASSERT_TRUE(line) << c.arguments.back() << ": " << line.error().message;
    EXPECT_EQ(line->probeArguments, c.probe) << c.arguments.back();
    EXPECT_EQ(line->probeFlag, c.flag) << c.arguments.back();
    EXPECT_EQ(line->scenario, c.scenario) << c.arguments.back();
  }
}

TEST(CommandLineTest, LetsThePlatformsProcessSerialNumberThrough) {
  auto line = parseCommandLine({"tavik", "-psn_0_4242", "a.json"}, kDefault);
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(line->ignored, std::vector<std::string>{"-psn_0_4242"});
  EXPECT_EQ(line->scenario, "a.json");
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnowTwiceGivenAndContradictingOptions) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"tavik", "--service-host"}, "--service-host needs a value"},
      {{"tavik", "--standin-control", ""}, "--standin-control needs a value"},
      {{"tavik", "--home"}, "--home needs a value"},
      {{"tavik", "--home="}, "--home needs a value"},
      {{"tavik", "--open-url="}, "--open-url needs a value"},
      {{"tavik", "a.json", "b.json"}, "more than one scenario: a.json, b.json"},
      {{"tavik", "--verbose"}, "unknown option --verbose"},
      {{"tavik", "--homes=/h"}, "unknown option --homes=/h"},
      {{"tavik", "-h"}, "unknown option -h"},
      {{"tavik", "-platform", "xcb"}, "unknown option -platform"},
      {{"tavik", "notes.txt"}, "unknown argument notes.txt (a scenario is a file ending in .json)"},
      {{"tavik", "--fresh-home=yes"}, "--fresh-home takes no value"},
      {{"tavik", "--no-desktop-window="}, "--no-desktop-window takes no value"},
      {{"tavik", "--check-display=yes"}, "--check-display takes no value"},
      {{"tavik", "--home", "/a", "--home", "/b"}, "--home given twice"},
      {{"tavik", "--home=/a", "--home", "/a"}, "--home given twice"},
      {{"tavik", "--open-url", "tavik://a", "--open-url=tavik://b"}, "--open-url given twice"},
      {{"tavik", "--service-host=x", "--service-host=y"}, "--service-host given twice"},
      {{"tavik", "--standin-control", "a", "--standin-control", "b"}, "--standin-control given twice"},
      {{"tavik", "--fresh-home", "--fresh-home"}, "--fresh-home given twice"},
      {{"tavik", "--no-desktop-window", "--no-desktop-window"}, "--no-desktop-window given twice"},
      {{"tavik", "--probe-context", "a", "--probe-context", "b"}, "--probe-context given twice"},
      {{"tavik", "--home", "/a", "--fresh-home"},
       "--home and --fresh-home contradict each other: keep a home or start a fresh one"},
      {{"tavik", "--fresh-home", "--home=/a"},
       "--home and --fresh-home contradict each other: keep a home or start a fresh one"},
      {{"tavik", "--open-url=tavik://a", "--probe-recording-context"},
       "--open-url and --probe-recording-context contradict each other: the probe starts no app to take the "
       "URL"},
      // An option after a probe flag was taken for its target, and never refused.
      {{"tavik", "--probe-context", "--verbose"}, "unknown option --verbose"},
      {{"tavik", "--probe-context", "-h"}, "unknown option -h"},
      {{"tavik", "--probe-context="}, "--probe-context needs a bundle identifier after \"=\""},
      {{"tavik", "--probe-recording-context=-h"},
       "--probe-recording-context needs a bundle identifier after \"=\""},
      {{"tavik", "--probe-context=a", "--probe-context"}, "--probe-context given twice"},
      // Read back one argument a line, a line break made two: another home, or a fresh one.
      {{"tavik", "--open-url=tavik://a\n--home=/elsewhere"},
       "an argument holds a line break: --open-url=tavik://a"},
      {{"tavik", "--home", "/a\n--fresh-home"}, "an argument holds a line break: /a"},
      {{"tavik", "a\nb.json"}, "an argument holds a line break: a"},
  };
  for (const auto& c : cases) {
    auto line = parseCommandLine(c.arguments, kDefault);
    ASSERT_FALSE(line) << c.message;
    EXPECT_EQ(line.error().message, c.message);
  }
}

TEST(CommandLineTest, AnOptionIsNeverTheValueOfTheOneBeforeIt) {
  // "--home --fresh-home" once kept a home named "--fresh-home" in the current folder.
  for (const char* option : {"--home", "--open-url", "--service-host", "--standin-control"})
    for (const char* next : {"--fresh-home", "--no-desktop-window", "--home", "--open-url", "--service-host",
                             "--standin-control", "--probe-context", "-psn_0_4242"}) {
      auto line = parseCommandLine({"tavik", option, next, "a.json"}, kDefault);
      ASSERT_FALSE(line) << option << " " << next;
      EXPECT_EQ(line.error().message, std::string(option) + " needs a value, not the option " + next);
    }
}

}  // namespace
}  // namespace tavik::shell
