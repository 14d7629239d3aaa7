// Reading a scenario: every part of a full file, and an error that names what failed for each kind of bad
// input (the file, the JSON, a WAV that is missing, an unknown key, a bad transcript, fault or device).
#include "shell/scenario.h"

#include <gtest/gtest.h>

#include "platform/keyboard_event.h"
#include "platform/permissions.h"
#include "support/test_data.h"

namespace tavik::shell {
namespace {

using testing::testDataPath;

TEST(ScenarioTest, ReadsEveryPartOfAFullScenario) {
  auto scenario = readScenario(testDataPath("scenarios/editor.json"));
  ASSERT_TRUE(scenario) << scenario.error().message;
  ASSERT_EQ(scenario->microphones.size(), 1u);
  const ScenarioMicrophone& mic = scenario->microphones[0];
  EXPECT_EQ(mic.device.uid, "usb-mic");
  EXPECT_EQ(mic.device.transport, platform::kAudioDeviceTransportTypeUSB);
  EXPECT_TRUE(mic.makeDefault);
  EXPECT_EQ(mic.wav, testDataPath("scenarios/short.wav")) << "relative to the scenario file";
  ASSERT_EQ(mic.device.signal.size(), 3u) << "the WAV, then the signal's two segments";
  EXPECT_EQ(mic.device.signal[0].kind, sim::SignalSegment::Kind::samples);
  EXPECT_EQ(mic.device.signal[2].kind, sim::SignalSegment::Kind::sine);
  EXPECT_EQ(scenario->permissions.captureStatus, platform::permissions::authorized);
  EXPECT_EQ(scenario->permissions.accessibility, true);
  EXPECT_TRUE(scenario->account.signedIn);
  EXPECT_EQ(scenario->account.email, "writer@tavik.invalid");
  EXPECT_EQ(scenario->transcripts.size(), 2u);
  EXPECT_EQ(scenario->faults.size(), 1u);
  // The hold became a press and a release; the steps are in time order.
  ASSERT_EQ(scenario->timeline.size(), 3u);
  EXPECT_EQ(scenario->timeline[0].at, 1.0);
  EXPECT_EQ(scenario->timeline[0].action, ScenarioStep::Action::press);
  EXPECT_EQ(scenario->timeline[0].keyCode, platform::keycode::rightCommand);
  EXPECT_DOUBLE_EQ(scenario->timeline[1].at, 1.2);
  EXPECT_EQ(scenario->timeline[1].action, ScenarioStep::Action::release);
  EXPECT_EQ(scenario->timeline[2].at, 1.5);
  EXPECT_EQ(scenario->timeline[2].keyCode, platform::keycode::function);
}

TEST(ScenarioTest, AMinimalScenarioIsASetUpMachineSignedOut) {
  auto scenario = parseScenario("{}", "/nowhere");
  ASSERT_TRUE(scenario);
  EXPECT_TRUE(scenario->microphones.empty());
  EXPECT_EQ(scenario->permissions.captureStatus, platform::permissions::authorized);
  EXPECT_FALSE(scenario->permissions.accessibility) << "the desktop's trust flag decides";
  EXPECT_FALSE(scenario->account.signedIn);
  EXPECT_TRUE(scenario->timeline.empty());
}

TEST(ScenarioTest, ErrorsNameWhatFailed) {
  const platform::Path base = testDataPath("scenarios");
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[1, 2", "the scenario is not a JSON object"},
      {R"({"microphones": [{"uid": "m", "wav": "gone.wav"}]})", "microphones[0].wav: "},
      {R"({"microphones": [{"uid": "m", "signal": [{"kind": "wav", "path": "short.wav"}, {"kind": "hum"}]}]})",
       "microphones[0].signal[1]: unknown segment kind \"hum\""},
      {R"({"microphones": [{"name": "no uid"}]})", "microphones[0]: has no uid"},
      {R"({"microphones": [{"uid": "m", "transport": "pci"}]})", "microphones[0].transport: unknown \"pci\""},
      {R"({"permissions": {"microphone": "maybe"}})", "permissions.microphone: unknown \"maybe\""},
      {R"({"transcripts": [{"charactersPerSecond": 3}]})", "transcripts[0]: not a transcript"},
      {R"({"faults": "all"})", "faults: not a list"},
      {R"({"streams": ["模型繁忙"]})", "streams[0]: not a stream script"},
      {R"({"defaults": ["tavik.x"]})", "defaults: not an object"},
      {R"({"defaults": {"tavik.x": null}})", "defaults: \"tavik.x\" has no value"},
      {R"({"timeline": [{"at": 1, "tap": "Fnn"}]})", "timeline[0]: unknown key \"Fnn\""},
      {R"({"timeline": [{"tap": "Fn"}]})", "timeline[0]: has no time"},
      {R"({"timeline": [{"at": 1, "hold": "Fn"}]})", "timeline[0]: a hold has no \"seconds\""},
      {R"({"timeline": [{"at": 1, "wave": "Fn"}]})", "timeline[0]: says neither press"},
  };
  for (const auto& c : cases) {
    auto scenario = parseScenario(c.text, base);
    ASSERT_FALSE(scenario) << c.text;
    EXPECT_EQ(scenario.error().domain, kScenarioErrorDomain);
    EXPECT_NE(scenario.error().message.find(c.message), std::string::npos)
        << c.text << " gave: " << scenario.error().message;
  }
  // A missing WAV names the file, a missing scenario names itself.
  auto missingWav = parseScenario(R"({"microphones": [{"uid": "m", "wav": "gone.wav"}]})", base);
  EXPECT_NE(missingWav.error().message.find((base / "gone.wav").string()), std::string::npos);
  auto missingFile = readScenario(base / "absent.json");
  ASSERT_FALSE(missingFile);
  EXPECT_EQ(missingFile.error().message.rfind((base / "absent.json").string(), 0), 0u);
}

TEST(ScenarioTest, KeysAreNamedAsTheShortcutsNameThem) {
  const std::pair<const char*, std::optional<uint16_t>> cases[] = {
      {"Fn", platform::keycode::function},
      {"fn", platform::keycode::function},
      {"Esc", platform::keycode::escape},
      {"escape", platform::keycode::escape},
      {"A", 0},
      {"1", 18},
      {"Space", platform::keycode::space},
      {"Right Option", platform::keycode::rightOption},
      {"Key 10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(keyCodeNamed(name), code) << name;
}

TEST(ScenarioTest, ATimelineNamesKeysMouseButtonsAndMediaKeys) {
  using Device = ScenarioInput::Device;
  const std::pair<const char*, std::optional<ScenarioInput>> cases[] = {
      {"Caps Lock", ScenarioInput{Device::key, platform::keycode::capsLock}},
      {"D", ScenarioInput{Device::key, 2}},
      {"left mouse", ScenarioInput{Device::mouseButton, platform::eventtype::leftMouseDown}},
      {"Other Mouse", ScenarioInput{Device::mouseButton, platform::eventtype::otherMouseDown}},
      {"Brightness Down", ScenarioInput{Device::mediaKey, 3}},
      {"Play", ScenarioInput{Device::mediaKey, 16}},
      {"Brightness", std::nullopt},
  };
  for (const auto& [name, input] : cases) EXPECT_EQ(scenarioInputNamed(name), input) << name;
  auto scenario = parseScenario(R"({"timeline": [{"at": 1, "hold": "Brightness Up", "seconds": 0.5}]})", "/");
  ASSERT_TRUE(scenario);
  ASSERT_EQ(scenario->timeline.size(), 2u);
  EXPECT_EQ(scenario->timeline[1].device, Device::mediaKey);
  EXPECT_EQ(scenario->timeline[1].keyCode, 2);
  EXPECT_EQ(scenario->timeline[1].action, ScenarioStep::Action::release);
}

}  // namespace
}  // namespace tavik::shell
