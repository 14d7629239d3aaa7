// The command line: the scenario, the stand-in's address and token, and the probe flags, whose target is
// the probe's and not a scenario.
#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace tavik::shell {
namespace {

const platform::Path kDefault = "/repo/scenarios/editor.json";

TEST(CommandLineTest, ReadsTheApplicationsArguments) {
  auto line = parseCommandLine({"tavik", "other.json", "--service-host", "http://127.0.0.1:9000",
                                "--standin-control", "abc", "--no-desktop-window"},
                               kDefault);
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_FALSE(line->probeFlag);
  EXPECT_EQ(line->scenario, "other.json");
  EXPECT_EQ(line->serviceHost, "http://127.0.0.1:9000");
  EXPECT_EQ(line->standinControlToken, "abc");
  EXPECT_FALSE(line->desktopWindow);

  auto plain = parseCommandLine({"tavik"}, kDefault);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->scenario, kDefault);
  EXPECT_TRUE(plain->desktopWindow);
  EXPECT_FALSE(plain->serviceHost);
}

TEST(CommandLineTest, AProbeFlagAnywhereRunsTheProbeWithItsTarget) {
  const struct {
    std::vector<std::string> arguments;
    std::optional<size_t> flag;
    platform::Path scenario;
  } cases[] = {
      {{"tavik", "--probe-context"}, 1, kDefault},
      {{"tavik", "--probe-context", "com.apple.TextEdit"}, 1, kDefault},
      {{"tavik", "wechat.json", "--probe-recording-context", "com.tencent.xinWeChat"}, 2, "wechat.json"},
      {{"tavik", "--probe-recording-context", "wechat.json"}, 1, "wechat.json"},
      {{"tavik", "--probe-recording-context", "x", "--probe-context", "y"}, 3, kDefault},
  };
  for (const auto& c : cases) {
    auto line = parseCommandLine(c.arguments, kDefault);
    ASSERT_TRUE(line) << c.arguments.back() << ": " << line.error().message;
    EXPECT_EQ(line->probeFlag, c.flag) << c.arguments.back();
    EXPECT_EQ(line->scenario, c.scenario) << c.arguments.back();
  }
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnow) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"tavik", "--verbose"}, "unknown option --verbose"},
      {{"tavik", "--service-host"}, "--service-host needs a value"},
      {{"tavik", "--standin-control", ""}, "--standin-control needs a value"},
      {{"tavik", "notes.txt"}, "not a scenario file (*.json): notes.txt"},
      {{"tavik", "a.json", "b.json"}, "more than one scenario: a.json, b.json"},
  };
  for (const auto& c : cases) {
    auto line = parseCommandLine(c.arguments, kDefault);
    ASSERT_FALSE(line) << c.message;
    EXPECT_EQ(line.error().message, c.message);
  }
}

}  // namespace
}  // namespace tavik::shell
