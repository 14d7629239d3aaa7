// The entry function of Tavik and its composition root on Linux. It fixes the process-wide settings, reads
// the command line (shell/command_line.h) and builds the simulated Mac from a scenario (shell/scenario.h):
// with a probe flag it runs the context probe on that desktop and exits; otherwise it sets the stand-in up
// for the scenario, assembles the application (shell/app_assembly.h), shows the simulated desktop's window
// and runs Qt's main loop with the real executor until the application terminates or that window is closed.
#include "app/app_root.h"
#include "app/context_probe.h"
#include "cloud/cloud_client.h"
#include "context/context_collector.h"
#include "core/process_settings.h"
#include "hud/qt_main_loop.h"
#include "platform/applications.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/screen.h"
#include "platform/sim/mac.h"
#include "shell/app_assembly.h"
#include "shell/command_line.h"
#include "shell/scenario.h"
#include "shell/scenario_setup.h"
#include "shell/ui/desktop_window.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tavik;

int fail(const std::string& message) {
  std::fprintf(stderr, "tavik: %s\n", message.c_str());
  return 1;
}

std::optional<InputContext> collectForProbe(const std::string& bundleIdentifier, bool duringRecording) {
  if (!bundleIdentifier.empty()) return ContextCollector::collect(bundleIdentifier, duringRecording);
  auto front = platform::apps::frontmostApplication();
  if (!front) return std::nullopt;
  return ContextCollector::collect(*front, duringRecording);
}

}  // namespace

int main(int argc, char** argv) {
  setProcessSettings(
      ProcessSettings::atStartup(platform::windowLevelForKey(platform::WindowLevelKey::screenSaver) + 1));
  const std::vector<std::string> arguments(argv, argv + argc);
  auto line = shell::parseCommandLine(arguments, platform::Path(TAVIK_SCENARIO_DIR) / "editor.json");
  if (!line) {
    std::fprintf(stderr, "tavik: %s\n%s", line.error().message.c_str(), shell::kUsage);
    return 64;
  }
  auto scenario = shell::readScenario(line->scenario);
  if (!scenario) return fail(scenario.error().message);

  sim::Mac mac(sim::MacOptions{.virtualTime = false});
  auto desktop = shell::loadScenarioIntoMac(mac, *scenario);
  if (!desktop) return fail(line->scenario.string() + ": " + desktop.error().message);

  if (line->probeFlag) {
    ContextProbeResult result = runContextProbe(arguments, *line->probeFlag, collectForProbe);
    std::fputs(result.output.c_str(), stdout);
    return result.exitStatus;
  }

  QApplication qt(argc, argv);
  // As on a Mac, closing the dashboard leaves the app running; closing the desktop's window ends it.
  qt.setQuitOnLastWindowClosed(false);
  platform::installMainLoopBackend(std::make_shared<QtMainLoopBackend>());
  if (line->serviceHost)
    platform::UserDefaults::standard().setString(kServiceHostDefaultsKey, *line->serviceHost);
  if (line->standinControlToken) {
    // The session is saved before the services start, as if it had been saved in an earlier run.
    TavikAccountSessionStore sessions;
    auto prepared =
        shell::prepareService(*scenario, {serviceBaseURL(), *line->standinControlToken}, sessions);
    if (!prepared) return fail(prepared.error().message);
  } else if (scenario->account.signedIn || !scenario->transcripts.empty()) {
    std::fprintf(stderr,
                 "tavik: no --standin-control: the scenario's account and transcripts are not set up\n");
  }

  shell::AppAssemblyOptions options;
  options.terminate = [] { platform::quitMainLoop(); };
  auto app = shell::assembleApp(mac, std::move(options));
  std::unique_ptr<shell::DesktopWindow> window;
  if (line->desktopWindow) {
    std::vector<platform::Path> playing;
    for (const auto& microphone : scenario->microphones)
      if (microphone.wav) playing.push_back(*microphone.wav);
    window =
        std::make_unique<shell::DesktopWindow>(mac, shell::offeredWavs(scenario->baseDirectory, playing));
    window->onClose = [] { platform::quitMainLoop(); };
    window->show();
  }
  std::shared_ptr<shell::ScenarioRunner> runner;
  platform::DispatchQueue::main().async([&] {
    app->delegate->applicationDidFinishLaunching();
    runner = shell::ScenarioRunner::start(mac.keyboard(), scenario->timeline);
  });
  platform::runMainLoop();
  app->delegate->applicationWillTerminate();
  runner.reset();
  window.reset();
  app.reset();
  return 0;
}
