// The command line: the scenario, the home, the URL to open, the stand-in's address and token, and the probe
// flags, whose target is the probe's unless it is one of the shell's own arguments; what it does not know it
// lists and lets the app start.
#include "shell/command_line.h"

#include <gtest/gtest.h>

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

  // A fresh home wins over a kept one, wherever it stands.
  auto fresh = parseCommandLine({"tavik", "--fresh-home", "--home", "/data/home"}, kDefault);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->home);

  auto plain = parseCommandLine({"tavik"}, kDefault);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->scenario, kDefault);
  EXPECT_TRUE(plain->desktopWindow);
  EXPECT_FALSE(plain->serviceHost);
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
      {{"tavik", "--probe-context", "--probe-recording-context"},
       {"tavik", "--probe-context", "--probe-recording-context"},
       1,
       kDefault},
      {{"tavik", "--probe-recording-context", "x", "--probe-context", "y"},
       {"tavik", "--probe-recording-context", "x", "--probe-context", "y"},
       3,
       kDefault},
  };
  for (const auto& c : cases) {
    auto line = parseCommandLine(c.arguments, kDefault);
    ASSERT_TRUE(line) << c.arguments.back() << ": " << line.error().message;
    EXPECT_EQ(line->probeArguments, c.probe) << c.arguments.back();
    EXPECT_EQ(line->probeFlag, c.flag) << c.arguments.back();
    EXPECT_EQ(line->scenario, c.scenario) << c.arguments.back();
  }
}

TEST(CommandLineTest, ListsWhatItDoesNotKnowAndStartsAllTheSame) {
  auto line = parseCommandLine({"tavik", "-psn_0_4242", "--verbose", "notes.txt", "a.json"}, kDefault);
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(line->ignored, (std::vector<std::string>{"-psn_0_4242", "--verbose", "notes.txt"}));
  EXPECT_EQ(line->scenario, "a.json");
}

TEST(CommandLineTest, RefusesAnOptionWithoutItsValueAndTwoScenarios) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"tavik", "--service-host"}, "--service-host needs a value"},
      {{"tavik", "--standin-control", ""}, "--standin-control needs a value"},
      {{"tavik", "--home"}, "--home needs a value"},
      {{"tavik", "a.json", "b.json"}, "more than one scenario: a.json, b.json"},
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
