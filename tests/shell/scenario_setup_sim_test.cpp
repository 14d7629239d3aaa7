// Putting a scenario into the world: the Mac's microphones and privacy settings, the stand-in's script,
// faults and account through its control routes, and the timeline played on the keyboard in virtual time.
#include "shell/scenario_setup.h"

#include <gtest/gtest.h>

#include "core/account_session_store.h"
#include "platform/audio_devices.h"
#include "platform/defaults.h"
#include "platform/keyboard.h"
#include "platform/permissions.h"
#include "platform/sim/mac.h"
#include "standin/service.h"
#include "support/sim_mac.h"
#include "support/test_data.h"

namespace tavik::shell {
namespace {

constexpr const char* kToken = "feedfacefeedfacefeedfacefeedface";

class ScenarioSetupTest : public testing::SimMacTest {
 protected:
  ScenarioSetupTest() {
    standin::Service::Options options;
    options.controlToken = kToken;
    service = standin::Service::create(std::move(options)).value();
    mac.network().install(service);
  }
  Scenario load(const std::string& name) {
    auto scenario = readScenario(testing::testDataPath("scenarios/" + name));
    EXPECT_TRUE(scenario) << scenario.error().message;
    return scenario ? *scenario : Scenario{};
  }
  StandinAddress standin(std::string token = kToken) {
    return {*platform::URL::parse("http://127.0.0.1:8787/"), std::move(token)};
  }

  std::shared_ptr<standin::Service> service;
};

TEST_F(ScenarioSetupTest, TheMacGetsTheDesktopMicrophonesAndPermissions) {
  Scenario scenario = load("editor.json");
  auto handles = loadScenarioIntoMac(mac, scenario);
  ASSERT_TRUE(handles) << handles.error().message;
  EXPECT_NE(handles->element("doc"), 0u);
  ASSERT_EQ(mac.audio().inputDevices().size(), 2u) << "the built-in one and the scenario's";
  auto defaultID = platform::audio_hardware::defaultInputDevice();
  ASSERT_TRUE(defaultID);
  EXPECT_EQ(platform::audio_hardware::deviceUID(*defaultID), "usb-mic");
  EXPECT_EQ(platform::permissions::captureAuthorizationStatus(), platform::permissions::authorized);
  EXPECT_TRUE(platform::permissions::isAccessibilityTrusted());
  EXPECT_EQ(platform::checkListenEventAccess(), platform::kHIDAccessGranted);
  EXPECT_EQ(platform::UserDefaults::standard().boolean("tavik.onboarding.v3.seen.global"), true);
  EXPECT_EQ(platform::UserDefaults::standard().string("tavik.test.name"), "场景");
}

TEST_F(ScenarioSetupTest, PermissionsOverrideTheDesktopsTrustAndThereIsOneTrustFlag) {
  auto handles = loadScenarioIntoMac(mac, load("signed_out.json"));
  ASSERT_TRUE(handles);
  EXPECT_FALSE(platform::permissions::isAccessibilityTrusted());
  EXPECT_FALSE(mac.accessibility().isProcessTrusted());
  EXPECT_EQ(platform::permissions::captureAuthorizationStatus(), platform::permissions::notDetermined);
  // Trust set on either facility is the same flag.
  mac.permissions().setAccessibilityTrusted(true);
  EXPECT_TRUE(mac.accessibility().isProcessTrusted());
  mac.accessibility().setTrusted(false);
  EXPECT_FALSE(mac.permissions().isAccessibilityTrusted());
  EXPECT_FALSE(mac.permissions().promptForAccessibilityTrust());
  EXPECT_EQ(mac.permissions().prompts().size(), 1u);
}

TEST_F(ScenarioSetupTest, TheStandinGetsTheScriptFaultsAndAccount) {
  Scenario scenario = load("editor.json");
  TavikAccountSessionStore sessions;
  auto prepared = prepareService(scenario, standin(), sessions);
  ASSERT_TRUE(prepared) << prepared.error().message;
  json::Json state = service->snapshot();
  EXPECT_EQ(state["transcriptsQueued"], 2);
  EXPECT_EQ(state["faults"], 1);
  ASSERT_EQ(state["accounts"].size(), 1u);
  EXPECT_EQ(state["accounts"][0]["email"], "writer@tavik.invalid");
  auto session = sessions.currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, "writer@tavik.invalid");
  EXPECT_EQ(session->userID, state["accounts"][0]["id"]);
  EXPECT_EQ(state["tokens"][0]["token"], session->token) << "a token the stand-in accepts";

  // A signed-out scenario leaves no session behind.
  ASSERT_TRUE(prepareService(load("signed_out.json"), standin(), sessions));
  EXPECT_FALSE(sessions.currentSession());
}

TEST_F(ScenarioSetupTest, AStandinThatRefusesNamesTheRoute) {
  TavikAccountSessionStore sessions;
  auto prepared = prepareService(load("editor.json"), standin("wrong"), sessions);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message.rfind("stand-in /standin/transcripts: HTTP 403", 0), 0u)
      << prepared.error().message;
  EXPECT_FALSE(sessions.currentSession());
}

TEST_F(ScenarioSetupTest, TheRunnerPlaysTheTimelineInVirtualTime) {
  Scenario scenario = load("editor.json");
  ASSERT_TRUE(loadScenarioIntoMac(mac, scenario));
  auto runner = ScenarioRunner::start(mac.keyboard(), scenario.timeline);
  sim::runFor(0.9);
  EXPECT_EQ(runner->playedCount(), 0u);
  EXPECT_TRUE(mac.keyboard().deliveries().empty());
  sim::runFor(0.4);  // 1.3 s: the hold of Right Command is over
  EXPECT_EQ(runner->playedCount(), 2u);
  auto deliveries = mac.keyboard().deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].event.keyCode, platform::keycode::rightCommand);
  EXPECT_DOUBLE_EQ(deliveries[0].time, 1.0);
  EXPECT_DOUBLE_EQ(deliveries[1].time, 1.2);

  runner->stop();  // the Fn tap at 1.5 s is not played
  sim::runFor(1.0);
  EXPECT_EQ(runner->playedCount(), 2u);
  EXPECT_EQ(mac.keyboard().deliveries().size(), 2u);
}

}  // namespace
}  // namespace tavik::shell
