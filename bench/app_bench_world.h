// The world the app_* benchmarks launch the assembled application in: a simulated Mac with
// scenarios/editor.json loaded, the service stand-in in-process behind its network (control routes on), the
// service host in the defaults and the scenario's account signed in. Main thread; any failure aborts (a
// benchmark without its world measures nothing).
#pragma once

// Before any Qt header: the cloud client declares a function named emit, which Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <cstdlib>
#include <memory>

#include "core/account_session_store.h"
#include "platform/defaults.h"
#include "platform/sim/mac.h"
#include "shell/scenario.h"
#include "shell/scenario_setup.h"
#include "standin/service.h"

namespace tavik::bench {

inline constexpr const char* kStandinControlToken = "00000000000000000000000000000000";
inline constexpr const char* kStandinHost = "http://127.0.0.1:8787";

// Sets `mac` up as the editor scenario says and signs its account in; `sessions` holds the session.
inline shell::Scenario prepareEditorWorld(sim::Mac& mac, std::shared_ptr<standin::Service>& service,
                                          TavikAccountSessionStore& sessions) {
  standin::Service::Options options;
  options.controlToken = kStandinControlToken;
  options.passwordHashIterations = 1;
  service = standin::Service::create(std::move(options)).value();
  mac.network().install(service);
  platform::UserDefaults::standard().setString(kServiceHostDefaultsKey, kStandinHost);
  auto scenario = shell::readScenario(platform::Path(TAVIK_SCENARIO_DIR) / "editor.json");
  if (!scenario || !shell::loadScenarioIntoMac(mac, *scenario)) std::abort();
  if (!shell::prepareService(*scenario, {*platform::URL::parse(kStandinHost), kStandinControlToken},
                             sessions))
    std::abort();
  return *scenario;
}

}  // namespace tavik::bench
