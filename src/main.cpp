// The entry function of Tavik and its composition root on Linux. It fixes the process-wide settings, reads
// the command line (shell/command_line.h), asks whether the display it will show on answers (a start with
// none says so and ends with 69 before it makes anything: shell/display_check.h), and builds the simulated Mac
// from a scenario (shell/scenario.h) on a fresh home or one kept between runs: with a probe flag it runs the
// context probe on that desktop and exits. Otherwise it holds the home's election (platform/instance_channel.h) before it touches the home:
// when another process is the home's instance, it hands that instance the "--open-url" URL, or ends as a
// duplicate, writing nothing. The instance listens for later processes on the home, sets the stand-in up for
// the scenario, assembles the application (shell/app_assembly.h), shows the simulated desktop's window with
// the action menu and the Dock icon, plays the scenario's keys and events and runs Qt's main loop with the
// real executor until the application terminates or that window is closed. SIGTERM, SIGHUP, SIGINT and
// SIGQUIT take the same quit as the menu's Quit (shell/quit_signals.h); the process then ends by the signal it
// took. So does the display going away (shell/display_loss.h): the quit then runs without Qt's event loop, and
// the process ends by a signal taken meanwhile or with status 69; before the app is up, the start ends as one
// without a display, leaving nothing of its own. Whatever standard streams it was started
// with, none ends, stops or misleads it (platform/standard_streams.h).
#include "app/app_root.h"
#include "app/context_probe.h"
#include "cloud/cloud_client.h"
#include "context/context_collector.h"
#include "core/diagnostics.h"
#include "core/kept_temporaries.h"
#include "core/log.h"
#include "core/process_settings.h"
#include "hud/qt_main_loop.h"
#include "platform/applications.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/instance_channel.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/sim/mac.h"
#include "platform/standard_streams.h"
#include "shell/app_assembly.h"
#include "shell/app_deliveries.h"
#include "shell/command_line.h"
#include "shell/display_check.h"
#include "shell/display_loss.h"
#include "shell/qt_platform.h"
#include "shell/quit_signals.h"
#include "shell/scenario.h"
#include "shell/scenario_events.h"
#include "shell/scenario_setup.h"
#include "shell/ui/desktop_window.h"
#include "shell/ui/display_follower.h"

#include <QApplication>

#include <sys/prctl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tavik;

// How long a start waits for the instance holding its home to answer: ample for one that is still starting
// on a loaded machine; one silent for longer is stopped or hung.
constexpr double kElectionWaitSeconds = 30;

// Ends the process once its quit and teardown ran: by the signal taken, if one came, so whoever started it sees
// how it ended, else with `status` (the output handed on first, as a signal's end does).
[[noreturn]] void endAfterTheQuit(int status) {
  if (const int signal = shell::QuitSignals::received()) {
    // Ctrl-\ ran the quit like any other: nothing crashed, so its default action leaves no core behind.
    if (signal == SIGQUIT) ::prctl(PR_SET_DUMPABLE, 0);
    shell::QuitSignals::endBy(signal);
  }
  platform::finishStandardOutput();
  std::_Exit(status);
}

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

platform::Path withoutTrailingSeparator(platform::Path path) {
  return path.has_filename() || !path.has_relative_path() ? path : path.parent_path();
}

// The first folder on the way to `home` (as the simulated Mac makes it: absolute, in its normal form) that is
// missing: the one a start that makes the home makes first.
platform::Path firstMissingFolder(const platform::Path& home) {
  platform::Path missing = withoutTrailingSeparator(std::filesystem::absolute(home).lexically_normal());
  std::error_code error;
  while (missing.has_relative_path() && !std::filesystem::exists(missing.parent_path(), error))
    missing = missing.parent_path();
  return missing;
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

int runTavik(int argc, char** argv) {
  setProcessSettings(
      ProcessSettings::atStartup(platform::windowLevelForKey(platform::WindowLevelKey::screenSaver) + 1));
  const std::vector<std::string> arguments(argv, argv + argc);
  auto line = shell::parseCommandLine(arguments, platform::Path(TAVIK_SCENARIO_DIR) / "editor.json");
  if (!line) {
    std::fprintf(stderr, "tavik: %s\n%s", line.error().message.c_str(), shell::kUsage);
    return 64;
  }
  if (line->checkArguments) {
    for (const std::string& argument : shell::commandLineArguments(*line))
      std::printf("%s\n", argument.c_str());
    return 0;
  }
  // Whether the display the app will show on answers is known before anything is made or written (a fresh
  // home, a kept one's first settings, the stand-in's set-up): a start in a terminal with none (an ssh
  // session, a text console, tmux keeping a DISPLAY that is gone) says what is missing and how to give it,
  // and ends with the status of a display gone, leaving nothing. The probe shows nothing and needs none.
  if (!line->probeFlag) {
    shell::chooseQtPlatformSettings();
    if (const std::optional<std::string> missing = shell::missingDisplay()) {
      std::fprintf(stderr, "tavik: %s\n", missing->c_str());
      return shell::kDisplayGoneStatus;
    }
  }
  if (line->checkDisplay) return 0;
  for (const std::string& argument : line->ignored)
    std::fprintf(stderr, "tavik: ignoring the platform's argument %s\n", argument.c_str());
  auto scenario = shell::readScenario(line->scenario);
  if (!scenario) return fail(scenario.error().message);
  auto events = shell::scenarioEvents(*scenario);
  if (!events) return fail(line->scenario.string() + ": " + events.error().message);

  const bool keptHomeExisted = line->home && platform::files::exists(*line->home);
  // The probe is no instance and writes nothing into a kept home: on a new one (missing or empty, maybe just
  // won by an instance) it would make the home and leave the scenario's settings there, and the next start
  // would no longer take it for new. It runs on a fresh home then, which holds the same settings.
  const std::optional<platform::Path> home =
      line->probeFlag && isNewHome(line->home) ? std::nullopt : line->home;
  // A fresh home is made with the quit's signals taken already: from its making on, a signal ends the start
  // through its teardown, which removes it (its election never waits: nobody else knows the folder). A kept
  // home's start takes them once it won its election (below), whose wait holds nothing.
  std::unique_ptr<shell::QuitSignals> quitSignals;
  if (!home && !line->probeFlag) quitSignals = shell::QuitSignals::install();
  // The folders a kept home's start makes (the home, and those above it that are missing), which a start that
  // ends before the app is up removes again.
  std::optional<platform::Path> firstFolderMade;
  if (home && !line->probeFlag && !keptHomeExisted) firstFolderMade = firstMissingFolder(*home);
  std::optional<sim::Mac> mac;
  try {
    mac.emplace(sim::MacOptions{.virtualTime = false, .home = home});
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  for (const std::string& argument : line->ignored) debugLog("ignoring the platform's argument " + argument);
  // A fresh home goes with the run: the simulated Mac's teardown removes it, and an end that skips that
  // teardown removes it first.
  const auto removeFreshHome = [&] {
    if (home) return;
    std::error_code ignored;
    std::filesystem::remove_all(mac->home().path(), ignored);
  };

  if (line->probeFlag) {
    auto desktop = shell::loadScenarioIntoMac(*mac, *scenario, isNewHome(mac->home().path()));
    if (!desktop) return fail(line->scenario.string() + ": " + desktop.error().message);
    ContextProbeResult result = runContextProbe(line->probeArguments, *line->probeFlag, collectForProbe);
    std::fputs(result.output.c_str(), stdout);
    if (!result.timedOut) return result.exitStatus;
    // The collection is stuck inside the simulated Mac: leave at once without tearing the Mac down under it,
    // removing a fresh home by hand.
    platform::finishStandardOutput();
    removeFreshHome();
    std::_Exit(result.exitStatus);
  }

  // The election comes before anything of this start touches the home (its settings, the scenario's
  // defaults and account, the app's stores and journals): a start that finds the home's instance hands it
  // the URL, or ends as a duplicate, and leaves the home as it found it.
  std::optional<std::string> errand;
  if (line->openURL) errand = shell::kOpenURLMessage + *line->openURL;
  auto election = platform::electInstance(errand, kElectionWaitSeconds, [](const platform::Error& silence) {
    std::fprintf(stderr,
                 "tavik: the instance running on this home does not answer yet (%s); waiting for it\n",
                 silence.message.c_str());
  });
  if (!election) {
    if (line->openURL) return fail("the URL was not handed over: " + election.error().message);
    return fail(election.error().message);
  }
  if (!election->lock) {
    if (line->openURL) return 0;  // the running instance took it
    const std::string duplicate = "another instance exists; terminating this instance";
    std::fprintf(stderr, "tavik: %s (pid %d)\n", duplicate.c_str(),
                 election->running ? election->running->pid : 0);
    debugLog(duplicate);
    return 0;
  }
  // From here the start makes things in a kept home (the scenario's settings, the assembled app): a signal from
  // now on ends it through its quit, or, before the main loop runs, once the start has been torn down. Until
  // here it ended by the signal's default action: the election's wait (up to 30 s on a home whose instance
  // does not answer) holds nothing, and a Ctrl-C then ends it at once.
  if (!quitSignals) quitSignals = shell::QuitSignals::install();
  // What the home held when this start won it: an empty one takes the scenario's settings and account.
  const bool newHome = isNewHome(mac->home().path());
  if (keptHomeExisted) warnWhenOpenToOthers(mac->home().path());
  auto desktop = shell::loadScenarioIntoMac(*mac, *scenario, newHome);
  if (!desktop) return fail(line->scenario.string() + ": " + desktop.error().message);

  // The display gone: said on stderr and in the plain log, and noted; `then` is what the run does about it.
  const auto sayTheDisplayWentAway = [](const std::string& then) {
    const std::string gone = "the display went away (the connection to the window system broke): " + then;
    std::fprintf(stderr, "tavik: %s\n", gone.c_str());
    debugLog(gone);
    recordDiagnosticEvent("app_terminate_display_gone", DiagnosticLevel::warning);
  };
  // Until the app is up (Qt making its connection, the app assembled and its windows made, the main loop's
  // first pass until the launch), the display going away ends the start, which Qt would end by an abort
  // inside the QApplication's constructor ("no Qt platform plugin could be initialized"), or its X platform
  // (or Xlib's handler under it) with exit 1 at its next word with the server. It ends as a start without a
  // display ends, with its line and status, and leaves nothing of its own: nothing is taken yet (Fn is, at
  // the launch), a fresh home goes, and a kept home that was new when this start won it is made new again
  // (emptied, or removed with the folders made for it), so that its next start is its first and takes the
  // scenario's settings and account; one that held something keeps it, with what this start wrote beside.
  // The instance's listener, which would make its socket and folders again, stops first. (It is declared
  // before the watch, which it outlives on every path.)
  std::unique_ptr<platform::InstanceListener> listener;
  const auto leaveNothingOfTheStart = [&] {
    listener.reset();
    removeFreshHome();
    if (!home || !newHome) return;
    const platform::Path made = withoutTrailingSeparator(mac->home().path());
    std::error_code ignored;
    if (!firstFolderMade) {
      for (const auto& entry : std::filesystem::directory_iterator(made, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
      return;
    }
    std::filesystem::remove_all(made, ignored);
    // Each folder above it that this start made, as long as it holds nothing else.
    for (platform::Path folder = made; folder != *firstFolderMade && folder.has_relative_path();) {
      folder = folder.parent_path();
      std::filesystem::remove(folder, ignored);
    }
  };
  std::optional<shell::DisplayLossWatch> displayLossInTheStart;
  displayLossInTheStart.emplace([&] {
    const std::string said = shell::missingDisplayOnceItWent();
    std::fprintf(stderr, "tavik: %s\n", said.c_str());
    debugLog("the start ends: " + said);
    recordDiagnosticEvent("app_terminate_display_gone", DiagnosticLevel::warning);
    leaveNothingOfTheStart();
    endAfterTheQuit(shell::kDisplayGoneStatus);
  });
  // Qt reads none of the command line: every argument is the shell's (a Qt option is refused above). A display
  // gone while it connects ends the start with its own line alone, also where Qt's X platform crashes on it.
  int qtArgc = 1;
  // The Mac composes a dead key with the key after it (shell/ui/mac_key_map.h) and hands the window what it
  // typed: Qt's own compose would take the two keys from the app's fields before the Mac's taps hear them. An
  // input method the person chose (another QT_IM_MODULE) is theirs.
  if (const char* module = std::getenv("QT_IM_MODULE");
      module == nullptr || *module == 0 || std::string_view(module) == "compose")
    ::setenv("QT_IM_MODULE", "none", 1);
  shell::DisplayLossWatch::qtConnects();
  QApplication qt(qtArgc, argv);
  shell::DisplayLossWatch::qtConnected();
  // The watch above was made before Qt connected: from here Xlib's fatal I/O error ends no process either.
  shell::DisplayLossWatch::takeXlibsFatalError();
  // As on a Mac, closing the dashboard leaves the app running; closing the desktop's window ends it.
  qt.setQuitOnLastWindowClosed(false);
  const auto mainLoop = std::make_shared<QtMainLoopBackend>();
  platform::installMainLoopBackend(mainLoop);
  // The app places its windows on the simulated screen: make it no larger than the real one they show on, now
  // and whenever that display changes.
  shell::DisplayFollower display(*mac);

  // Later starts wait for this instance to answer: it listens as soon as the main queue can take what they
  // hand it. What arrives before the app has launched (and can take a URL event) waits for the launch.
  const platform::InstanceIdentity self{static_cast<int32_t>(::getpid()), platform::Clock::now()};
  std::unique_ptr<shell::AssembledApp> app;
  std::optional<std::vector<std::string>> beforeLaunch = std::vector<std::string>{};
  auto listening = platform::InstanceListener::listen(*election->lock, self, [&](std::string message) {
    if (beforeLaunch) {
      beforeLaunch->push_back(std::move(message));
    } else {
      shell::handleInstanceMessage(*app, message);
    }
  });
  if (listening) {
    listener = std::move(*listening);
  } else {
    const std::string unreachable = "later starts on this home cannot reach this instance: ";
    std::fprintf(stderr, "tavik: %s%s\n", unreachable.c_str(), listening.error().message.c_str());
    debugLog(unreachable + listening.error().message);
  }
  // What a killed save left goes, on a thread of its own once the instance listens: the sweep lists every
  // recording, and the way to a usable app does not wait for it. A save of this process meanwhile is safe
  // from it (a live save holds its temporary's lock); the thread is joined when the start ends.
  std::jthread sweep([] { removeStaleKeptTemporaries(); });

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
  shell::AppAssemblyOptions options;
  options.ownPid = self.pid;
  options.launchDate = self.launchDate;
  options.terminate = [] { platform::quitMainLoop(); };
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
  // A logout, the terminal closed or Ctrl-C in it end the app as its Quit does; a later one never cuts what
  // keeps the user's data (shell/quit_signals.h). (One taken during the assembly above waits for the main loop.)
  std::unique_ptr<QObject> signalWatch;
  if (quitSignals) {
    signalWatch = quitSignals->watch([&app](int signal) {
      const std::string name = shell::signalName(signal);
      debugLog(std::string("terminating on ") + name);
      recordDiagnosticEvent("app_terminate_signal", DiagnosticLevel::info, std::nullopt, {{"signal", name}});
      app->delegate->terminateApplication();
    });
  } else {
    debugLog("signals end the app at once: no pipe for them");
  }
  std::shared_ptr<shell::ScenarioRunner> runner;
  std::shared_ptr<shell::ScenarioEventPlayer> player;
  // From the launch on, the display's loss is the app's quit (below).
  std::optional<shell::DisplayLossWatch> displayLoss;
  std::function<void()> theDisplaysQuit;
  platform::DispatchQueue::main().async([&] {
    displayLossInTheStart.reset();
    displayLoss.emplace(theDisplaysQuit);
    app->delegate->applicationDidFinishLaunching();
    if (line->openURL) shell::deliverURLEvent(*app, *line->openURL);
    const std::vector<std::string> waiting = *std::exchange(beforeLaunch, std::nullopt);
    for (const std::string& message : waiting) shell::handleInstanceMessage(*app, message);
    runner = shell::ScenarioRunner::start(mac->keyboard(), scenario->timeline);
    player =
        shell::ScenarioEventPlayer::start(*mac, *desktop, *events, [&](const shell::ScenarioEvent& event) {
          // The user closes the desktop's window (with --no-desktop-window there is none to close).
          if (event.kind == "close-desktop-window") {
            if (window) window->close();
            return true;
          }
          return shell::playAppEvent(*app, event, window.get());
        });
  });
  // The quit's steps once its main loop has ended, however it ended: Fn given back and the paste's leftovers
  // ended, then the app's teardown, whose data store writes what its queue still holds.
  const auto finishTheQuit = [&](int statusWithoutASignal) {
    shell::QuitSignals::boundTheQuit(statusWithoutASignal);
    app->delegate->applicationWillTerminate();
    if (player)
      for (const std::string& failure : player->failures())
        std::fprintf(stderr, "tavik: %s\n", failure.c_str());
    signalWatch.reset();
    listener.reset();
    player.reset();
    runner.reset();
    window.reset();
    app.reset();
    // The paste finished before the main loop ended, Fn went back above, the turn's records are written: a
    // Ctrl-C pressed again may end the process now, skipping the teardown of the simulated Mac, which removes
    // a fresh home: that goes first.
    shell::QuitSignals::userDataKept(removeFreshHome);
  };
  // The display gone once the app is up (a logout, a shutdown: the X server ends with the session) is a quit
  // like a signal's, run from inside Qt's event processing, which it never goes back to: Qt would end the
  // process there. It runs again from inside itself when a call of its own on the dead connection would end
  // the process: the quit goes on from where it is.
  bool quitBegan = false;
  bool teardownBegan = false;
  theDisplaysQuit = [&] {
    if (!std::exchange(quitBegan, true)) {
      sayTheDisplayWentAway("quitting");
      shell::QuitSignals::boundTheQuit(shell::kDisplayGoneStatus);
      app->delegate->terminateApplication();
    }
    if (!teardownBegan) {
      mainLoop->runWithoutQt();
      if (!std::exchange(teardownBegan, true)) {
        // The desktop's window keeps nothing of the user's: it is not torn down against a server that is
        // gone.
        (void)window.release();
        finishTheQuit(shell::kDisplayGoneStatus);
      }
    }
    // Nor is Qt, or the rest of main's teardown: the fresh home is removed by hand.
    removeFreshHome();
    endAfterTheQuit(shell::kDisplayGoneStatus);
  };
  platform::runMainLoop();
  // A main loop ended before the launch (a signal's quit taken first) leaves the start's watch.
  displayLoss.reset();
  displayLossInTheStart.reset();
  finishTheQuit(EXIT_FAILURE);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file or writes: a closed standard stream is /dev/null, not the home's lock or the
  // signals' pipe; an output nobody reads holds no thread of ours; a launcher that stops reading our output
  // must not end us by SIGPIPE.
  tavik::platform::openStandardStreams();
  tavik::platform::relayStandardOutput();
  tavik::platform::ignoreBrokenPipes();
  const int status = runTavik(argc, argv);
  // Ended by a signal: everything is torn down (a fresh home removed), so the process ends by that signal.
  if (tavik::shell::QuitSignals::received()) endAfterTheQuit(status);
  return status;
}
