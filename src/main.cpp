// The entry function of Tavik and its composition root on Linux. It fixes the process-wide settings, reads
// the command line (shell/command_line.h) and builds the simulated Mac from a scenario (shell/scenario.h) on
// a fresh home or one kept between runs: with a probe flag it runs the context probe on that desktop and
// exits; when another process holds the home's instance lock (platform/instance_channel.h) it hands that
// instance the "--open-url" URL and exits, or launches only to end itself as a duplicate. Otherwise it sets
// the stand-in up for the scenario, assembles the application (shell/app_assembly.h), listens for later
// processes on the home, shows the simulated desktop's window with the action menu and the Dock icon, plays
// the scenario's keys and events and runs Qt's main loop with the real executor until the application
// terminates or that window is closed.
#include "app/app_root.h"
#include "app/context_probe.h"
#include "cloud/cloud_client.h"
#include "context/context_collector.h"
#include "core/log.h"
#include "core/process_settings.h"
#include "hud/qt_main_loop.h"
#include "platform/applications.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/instance_channel.h"
#include "platform/screen.h"
#include "platform/sim/mac.h"
#include "shell/app_assembly.h"
#include "shell/app_deliveries.h"
#include "shell/command_line.h"
#include "shell/qt_platform.h"
#include "shell/scenario.h"
#include "shell/scenario_events.h"
#include "shell/scenario_setup.h"
#include "shell/ui/desktop_window.h"
#include "shell/window_arrangement.h"

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// A home is new when nothing was ever written to it.
bool isNewHome(const std::optional<platform::Path>& home) {
  if (!home) return true;
  std::error_code error;
  return !std::filesystem::exists(*home, error) || std::filesystem::is_empty(*home, error);
}

// A home this shell makes is private (0700); one that was there already is left as it is, said to be open
// when other users may enter it.
void warnWhenOpenToOthers(const platform::Path& home) {
  auto mode = platform::files::permissions(home);
  if (!mode || (*mode & 077) == 0) return;
  char text[16];
  std::snprintf(text, sizeof text, "%04o", *mode);
  const std::string warning =
      "the home " + home.string() + " is open to other users (mode " + text +
      "): they can read its history and recordings; chmod 700 it to keep them private";
  std::fprintf(stderr, "tavik: %s\n", warning.c_str());
  debugLog(warning);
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
  for (const std::string& argument : line->ignored)
    std::fprintf(stderr, "tavik: ignoring unknown argument %s\n", argument.c_str());
  auto scenario = shell::readScenario(line->scenario);
  if (!scenario) return fail(scenario.error().message);

  const bool newHome = isNewHome(line->home);
  const bool keptHomeExisted = line->home && platform::files::exists(*line->home);
  std::optional<sim::Mac> mac;
  try {
    mac.emplace(sim::MacOptions{.virtualTime = false, .home = line->home});
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  for (const std::string& argument : line->ignored) debugLog("ignoring unknown argument " + argument);
  if (keptHomeExisted) warnWhenOpenToOthers(mac->home().path());
  auto desktop = shell::loadScenarioIntoMac(*mac, *scenario, newHome);
  if (!desktop) return fail(line->scenario.string() + ": " + desktop.error().message);

  if (line->probeFlag) {
    ContextProbeResult result = runContextProbe(line->probeArguments, *line->probeFlag, collectForProbe);
    std::fputs(result.output.c_str(), stdout);
    if (!result.timedOut) return result.exitStatus;
    // The collection is stuck inside the simulated Mac: leave at once without tearing the Mac down under it,
    // removing a fresh home by hand.
    std::fflush(stdout);
    std::fflush(stderr);
    if (!line->home) {
      std::error_code ignored;
      std::filesystem::remove_all(mac->home().path(), ignored);
    }
    std::_Exit(result.exitStatus);
  }

  // The process holding the home's lock is its instance. A later start hands it the URL and ends, or
  // launches only to find it there and end itself as the app's single-instance check says.
  auto lock = platform::InstanceLock::acquire();
  std::optional<int32_t> runningPid;
  if (!lock) {
    if (lock.error().code != EADDRINUSE) return fail(lock.error().message);
    auto running = platform::awaitRunningInstance(5);
    if (line->openURL) {
      if (!running) return fail("the running instance cannot take the URL: " + running.error().message);
      auto sent = platform::sendToRunningInstance(shell::kOpenURLMessage + *line->openURL);
      if (!sent) return fail("the running instance did not take the URL: " + sent.error().message);
      return 0;
    }
    if (!running)
      std::fprintf(stderr, "tavik: the instance running on this home does not answer: %s\n",
                   running.error().message.c_str());
    runningPid = running ? running->pid : 0;
  }

  shell::chooseQtPlatformSettings();
  QApplication qt(argc, argv);
  // As on a Mac, closing the dashboard leaves the app running; closing the desktop's window ends it.
  qt.setQuitOnLastWindowClosed(false);
  platform::installMainLoopBackend(std::make_shared<QtMainLoopBackend>());
  // The app places its windows on the simulated screen: make it no larger than the real one they show on.
  if (auto display = shell::realDisplayArea()) shell::fitScreensToDisplay(*mac, *display);
  if (line->serviceHost)
    platform::UserDefaults::standard().setString(kServiceHostDefaultsKey, *line->serviceHost);
  if (line->standinControlToken) {
    // The session is saved before the services start, as if it had been saved in an earlier run.
    TavikAccountSessionStore sessions;
    auto prepared =
        shell::prepareService(*scenario, {serviceBaseURL(), *line->standinControlToken}, sessions, newHome);
    if (!prepared) return fail(prepared.error().message);
  } else if (scenario->account.signedIn || !scenario->transcripts.empty()) {
    std::fprintf(stderr,
                 "tavik: no --standin-control: the scenario's account and transcripts are not set up\n");
  }
  auto events = shell::scenarioEvents(*scenario);
  if (!events) return fail(line->scenario.string() + ": " + events.error().message);

  const platform::InstanceIdentity self{static_cast<int32_t>(::getpid()), platform::Clock::now()};
  std::unique_ptr<shell::AssembledApp> app;
  std::unique_ptr<platform::InstanceListener> listener;
  if (lock) {
    auto listening = platform::InstanceListener::listen(**lock, self, [&app](std::string message) {
      if (app) shell::handleInstanceMessage(*app, message);
    });
    if (listening) {
      listener = std::move(*listening);
    } else {
      const std::string unreachable = "later starts on this home cannot reach this instance: ";
      std::fprintf(stderr, "tavik: %s%s\n", unreachable.c_str(), listening.error().message.c_str());
      debugLog(unreachable + listening.error().message);
    }
  }

  shell::AppAssemblyOptions options;
  options.ownPid = self.pid;
  options.launchDate = self.launchDate;
  options.terminate = [] { platform::quitMainLoop(); };
  // The holder of the home's lock came first, whatever the clocks say: it is listed as launched before any
  // date.
  if (runningPid)
    options.otherInstances = [pid = *runningPid] { return std::vector<RunningInstance>{{pid, 0}}; };
  app = shell::assembleApp(*mac, std::move(options));
  std::unique_ptr<shell::DesktopWindow> window;
  if (line->desktopWindow) {
    std::vector<platform::Path> playing;
    for (const auto& microphone : scenario->microphones)
      if (microphone.wav) playing.push_back(*microphone.wav);
    window =
        std::make_unique<shell::DesktopWindow>(*mac, shell::offeredWavs(scenario->baseDirectory, playing));
    // Closing the desktop's window quits as the menu's Quit does: a paste in flight finishes first.
    window->onClose = [&app] { app->delegate->terminateApplication(); };
    window->onMenuCommand = [&app](ActionMenuCommand command) { app->delegate->performMenuCommand(command); };
    window->onDockIconClicked = [&app, &window] { shell::clickDockIcon(*app, window.get()); };
    app->onStatusMenu = [&window](const ActionMenu& menu) {
      if (window) window->showActionMenu(menu);
    };
    window->showDockIcon();
    window->show();
  }
  std::shared_ptr<shell::ScenarioRunner> runner;
  std::shared_ptr<shell::ScenarioEventPlayer> player;
  platform::DispatchQueue::main().async([&] {
    app->delegate->applicationDidFinishLaunching();
    if (line->openURL && !runningPid) shell::deliverURLEvent(*app, *line->openURL);
    runner = shell::ScenarioRunner::start(mac->keyboard(), scenario->timeline);
    player = shell::ScenarioEventPlayer::start(
        *mac, *desktop, *events,
        [&](const shell::ScenarioEvent& event) { return shell::playAppEvent(*app, event, window.get()); });
  });
  platform::runMainLoop();
  app->delegate->applicationWillTerminate();
  if (player)
    for (const std::string& failure : player->failures())
      std::fprintf(stderr, "tavik: %s\n", failure.c_str());
  listener.reset();
  player.reset();
  runner.reset();
  window.reset();
  app.reset();
  return 0;
}
