// A scenario's world events: read in time order with errors that name the entry, and played on the Mac at
// their time — the clipboard, a device arriving and leaving, the network, a hung application, a privacy setting — with
// the kinds the player does not know handed to the caller.
#include "shell/scenario_events.h"

#include <gtest/gtest.h>

#include "platform/accessibility.h"
#include "platform/applications.h"
#include "platform/permissions.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/virtual_time.h"
#include "shell/scenario_setup.h"
#include "support/sim_mac.h"

namespace tavik::shell {
namespace {

constexpr const char* kDesktop = R"({
  "apps": [{"bundle": "com.apple.TextEdit", "name": "TextEdit",
            "windows": [{"id": "w", "children": [{"id": "doc", "role": "AXTextArea", "field": "plain"}]}],
            "focus": "doc"}],
  "frontmost": "com.apple.TextEdit",
  "microphones": [{"uid": "usb-mic", "transport": "usb"}],
  "events": [
    {"at": 2, "do": "network", "offline": true},
    {"at": 1, "do": "copy", "text": "我的剪贴板"},
    {"at": 3, "do": "unplug", "uid": "usb-mic"},
    {"at": 3.5, "do": "plug", "uid": "desk-mic", "name": "桌面麦克风", "transport": "usb", "default": true},
    {"at": 4, "do": "hang", "app": "com.apple.TextEdit"},
    {"at": 5, "do": "permission", "microphone": "denied", "accessibility": false},
    {"at": 6, "do": "press-button"},
    {"at": 7, "do": "unplug", "uid": "nobody"},
    {"at": 7.5, "do": "plug", "transport": "usb"}
  ]})";

Scenario parsed(const std::string& text) {
  auto scenario = parseScenario(text, {});
  EXPECT_TRUE(scenario) << scenario.error().message;
  return scenario ? *scenario : Scenario{};
}

TEST(ScenarioEventsTest, ReadInTimeOrderAndRefusedWithTheEntryNamed) {
  auto events = scenarioEvents(parsed(kDesktop));
  ASSERT_TRUE(events) << events.error().message;
  ASSERT_EQ(events->size(), 9u);
  EXPECT_EQ((*events)[0].kind, "copy");
  EXPECT_EQ((*events)[1].kind, "network");
  EXPECT_TRUE(scenarioEvents(parsed("{}"))->empty());

  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"events": {}})", "events: not a list"},
           {R"({"events": [{"do": "copy"}]})", "events[0]: has no time (\"at\" in seconds)"},
           {R"({"events": [{"at": 1}, {"at": 2}]})", "events[0]: says nothing to \"do\""},
       }) {
    auto events = scenarioEvents(parsed(text));
    ASSERT_FALSE(events) << text;
    EXPECT_EQ(events.error().domain, kScenarioErrorDomain);
    EXPECT_EQ(events.error().message, message);
  }
}

class ScenarioEventPlayerTest : public testing::SimMacTest {};

TEST_F(ScenarioEventPlayerTest, EachEventChangesTheWorldAtItsTime) {
  Scenario scenario = parsed(kDesktop);
  auto handles = loadScenarioIntoMac(mac, scenario);
  ASSERT_TRUE(handles) << handles.error().message;
  std::vector<std::string> others;
  auto player =
      ScenarioEventPlayer::start(mac, *handles, *scenarioEvents(scenario), [&](const ScenarioEvent& event) {
        others.push_back(event.kind);
        return event.kind == "press-button";
      });
  auto hasMicrophone = [&] {
    for (const auto& device : mac.audio().inputDevices())
      if (device.uid == "usb-mic") return true;
    return false;
  };
  sim::runFor(1.5);
  EXPECT_EQ(mac.pasteboard().currentString(), "我的剪贴板");
  sim::runFor(1);
  EXPECT_TRUE(hasMicrophone());
  sim::runFor(0.75);
  EXPECT_FALSE(hasMicrophone());
  sim::runFor(0.5);
  auto plugged = mac.audio().inputDevices();
  ASSERT_FALSE(plugged.empty());
  EXPECT_TRUE(std::any_of(plugged.begin(), plugged.end(), [](const sim::InputDevice& device) {
    return device.uid == "desk-mic" && device.name == "桌面麦克风";
  }));
  sim::runFor(0.75);
  auto front = platform::apps::frontmostApplication();
  ASSERT_TRUE(front);
  auto application = platform::AXElement::application(front->pid);
  application.setMessagingTimeout(0.5);
  EXPECT_FALSE(platform::ax::copyAttributeValue(application, "AXFocusedUIElement"))
      << "the hung application does not answer";
  sim::runFor(1);
  EXPECT_EQ(platform::permissions::captureAuthorizationStatus(), platform::permissions::denied);
  EXPECT_FALSE(platform::permissions::isAccessibilityTrusted());
  sim::runFor(3);
  EXPECT_TRUE(player->finished());
  EXPECT_EQ(others, std::vector<std::string>{"press-button"});
  EXPECT_EQ(player->failures(), (std::vector<std::string>{"events[7]: no input device \"nobody\"",
                                                          "events[8]: microphone: has no uid"}));
}

}  // namespace
}  // namespace tavik::shell
