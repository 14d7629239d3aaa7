// The world the app_* benchmarks launch the assembled application in: a simulated Mac with
// scenarios/editor.json loaded, the service stand-in in-process (control routes on) and an account signed in;
// the program's QApplication and the CPU clocks they measure with. Main thread; any failure aborts (a
// benchmark without its world measures nothing).
#pragma once

// Before any Qt header: the cloud client declares a function named emit, which Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <QApplication>

#include <sys/resource.h>
#include <time.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/account_session_store.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/sim/mac.h"
#include "shell/scenario.h"
#include "shell/scenario_setup.h"
#include "standin/service.h"

namespace tavik::bench {

inline constexpr const char* kStandinControlToken = "00000000000000000000000000000000";
inline constexpr const char* kStandinHost = "http://127.0.0.1:8787";

// The program's QApplication on the offscreen platform, Qt's messages silenced; `name` is its argv[0]. Made at
// the first call, kept for the life of the program.
inline QApplication& quietApplication(const char* name) {
  static QApplication* app = [name] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int argc = 1;
    static std::string program = name;
    static char* argv[] = {program.data(), nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The CPU time of the whole process and of the calling thread, in seconds.
inline double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The editor of scenarios/editor.json with an empty field and no transcripts of its own, and a new account
// signed in on a stand-in of its own (not yet on `mac`'s network: the benchmark puts it where it measures it).
struct EditorWithNewAccount {
  std::shared_ptr<standin::Service> service;
  sim::DesktopHandles handles;
  std::string userID;
};
inline EditorWithNewAccount prepareEditorWithNewAccount(sim::Mac& mac) {
  EditorWithNewAccount world;
  standin::Service::Options options;
  options.controlToken = kStandinControlToken;
  options.passwordHashIterations = 1;
  world.service = standin::Service::create(std::move(options)).value();
  auto scenario = shell::readScenario(platform::Path(TAVIK_SCENARIO_DIR) / "editor.json");
  if (!scenario) std::abort();
  scenario->transcripts = json::Json::array();
  auto desktop = shell::loadScenarioIntoMac(mac, *scenario);
  if (!desktop) std::abort();
  world.handles = *desktop;
  json::Json account = world.service->createAccount("bench@tavik.invalid", "bench-secret");
  world.userID = account["id"];
  TavikAccountSessionStore sessions;
  sessions.save({world.userID, "bench@tavik.invalid", "email", account["token"], platform::Clock::nowMs()});
  return world;
}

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
