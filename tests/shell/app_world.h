// Test support for the whole application: a simulated Mac in virtual time, the service stand-in in-process
// behind the Mac's network (with its control routes on), and the application assembled on both exactly as
// main does it (shell/app_assembly.h), from a scenario in tests/data/scenarios.
//
// `start(name)` loads the scenario into the Mac, sets the stand-in up for it (transcripts, faults, the
// account), assembles the app, launches it and starts the scenario's timeline; the test then advances time
// with `sim::runFor` and reads what a person would see through `mac`, `service` and `app`.
#pragma once

// Before any Qt header: the cloud client declares a function named emit, which Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/defaults.h"
#include "platform/sim/virtual_time.h"
#include "shell/app_assembly.h"
#include "shell/scenario.h"
#include "shell/scenario_setup.h"
#include "shortcuts/dictation_shortcut.h"
#include "shortcuts/shortcut_action.h"
#include "shortcuts/shortcut_runtime.h"
#include "standin/service.h"
#include "support/qt_offscreen.h"
#include "support/sim_mac.h"
#include "support/test_data.h"

namespace tavik::testing {

inline constexpr const char* kWorldControlToken = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kWorldServiceHost = "http://127.0.0.1:8787";

class AppWorld : public SimMacTest {
 protected:
  AppWorld() {
    // The shortcut detectors' input journal is process-wide: an earlier test's keys are not this one's.
    clearModifierSuppressionsForTesting();
    qtApplication();
    standin::Service::Options options;
    options.controlToken = kWorldControlToken;
    service = standin::Service::create(std::move(options)).value();
    mac.network().install(service);
    platform::UserDefaults::standard().setString(kServiceHostDefaultsKey, kWorldServiceHost);
  }
  ~AppWorld() override {
    runner.reset();
    app.reset();
  }

  // A settings file an earlier launch left, its dated shortcut migrations done: `action` holds `shortcut`. In
  // a home no launch has seen, the first launch's baseline migration puts every action back on its default.
  static void leaveShortcutSetting(TavikShortcutAction action, const TavikDictationShortcut& shortcut) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setBool(kShortcutDefaultBaselineMigrationKey, true);
    defaults.setBool(kCipherShortcutMigrationKey, true);
    defaults.setData(action.storageKey(), shortcut.toJSON());
  }

  shell::Scenario load(const std::string& name) {
    auto loaded = shell::readScenario(testDataPath("scenarios/" + name));
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? *loaded : shell::Scenario{};
  }

  // Loads, sets up, assembles and launches; `options` may stand in for collaborators, `beforeLaunch` runs
  // between the assembly and the launch.
  void start(const std::string& name, shell::AppAssemblyOptions options = {},
             const std::function<void()>& beforeLaunch = nullptr) {
    start(load(name), std::move(options), beforeLaunch);
  }
  // The same with a scenario the test made or changed.
  void start(shell::Scenario loaded, shell::AppAssemblyOptions options = {},
             const std::function<void()>& beforeLaunch = nullptr) {
    scenario = std::move(loaded);
    auto desktop = shell::loadScenarioIntoMac(mac, scenario);
    ASSERT_TRUE(desktop) << desktop.error().message;
    handles = *desktop;
    TavikAccountSessionStore sessions;
    auto prepared = shell::prepareService(
        scenario, {*platform::URL::parse(kWorldServiceHost), kWorldControlToken}, sessions);
    ASSERT_TRUE(prepared) << prepared.error().message;
    if (options.ownPid == 0) options.ownPid = 4242;
    app = shell::assembleApp(mac, std::move(options));
    if (beforeLaunch) beforeLaunch();
    app->delegate->applicationDidFinishLaunching();
    runner = shell::ScenarioRunner::start(mac.keyboard(), scenario.timeline);
  }

  std::shared_ptr<standin::Service> service;
  shell::Scenario scenario;
  sim::DesktopHandles handles;
  std::unique_ptr<shell::AssembledApp> app;
  std::shared_ptr<shell::ScenarioRunner> runner;
};

}  // namespace tavik::testing
