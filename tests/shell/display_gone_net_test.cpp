// The X server going away under build/tavik and its desktop window, on real processes: a desktop logout or
// shutdown ends the X server with every other process of the session. Each run has an Xvfb of its own, ended
// while the app pastes, records or idles, before or after the app's own TERM, by SIGTERM or SIGKILL, under a
// window manager, and under scripts/run.
#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/display_loss.h"
#include "shell/scripts_run.h"
#include "support/x_server.h"

namespace tavik::testing {
namespace {

enum class Moment { pasting, recording, idle };
// Which of the session's ends reaches the app first: the display's alone, the display's then the app's TERM,
// or the app's TERM then the display's.
enum class Order { displayOnly, displayThenTerm, termThenDisplay };
enum class Via { app, script };
struct DisplayGone {
  const char* name;
  Moment moment;
  Order order;
  Via via = Via::app;
  bool windowManager = false;
  int serverEndedBy = SIGTERM;
  // The user's Qt logging rules, in the environment or in the user's qtlogging.ini: ones that silence Qt's
  // warnings silence its word that the connection broke too.
  const char* qtLoggingRules = nullptr;
  bool rulesInConfigFile = false;
  friend void PrintTo(const DisplayGone& c, std::ostream* out) { *out << c.name; }
};

// Whether `pid` has ended (gone, or a zombie not yet reaped).
bool ended(pid_t pid) {
  const std::string stat =
      platform::files::readAll(platform::Path("/proc") / std::to_string(pid) / "stat").valueOr("");
  const size_t state = stat.rfind(')') + 2;
  return stat.empty() || (state < stat.size() && stat[state] == 'Z');
}

// Runs of build/tavik and scripts/run whose desktop window shows on an X server of their own.
class OwnDisplayTest : public ScriptsRunTest {
 protected:
  void SetUp() override {
    ScriptsRunTest::SetUp();
    ASSERT_FALSE(standin().url.empty()) << "the stand-in did not start";
  }

  // `options` run as an X client of `server`, its desktop window shown there.
  static void onDisplay(platform::Process::Options& options, const Xvfb& server) {
    std::erase_if(options.environment, [](const auto& entry) { return entry.first == "QT_QPA_PLATFORM"; });
    options.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    options.environment.emplace_back("DISPLAY", server.display);
  }

  // The app on a fresh home (no --home), which it makes in the test's own temporary folder, shown on `server`.
  platform::Process::Options freshRun(const Xvfb& server) {
    fs::create_directories(temporary());
    platform::Process::Options options =
        tavik({scenario("fresh.json", {{"events", {{{"at", 60}, {"do", "quit"}}}}}).string(),
               "--service-host", standin().url, "--standin-control", standin().token});
    options.environment.emplace_back("TMPDIR", temporary().string());
    onDisplay(options, server);
    return options;
  }
  platform::Path temporary() { return folder() / "tmp"; }
  // The fresh homes in that folder now.
  std::vector<platform::Path> freshHomes() {
    std::vector<platform::Path> homes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporary(), error))
      if (entry.path().filename().string().starts_with("tavik-home")) homes.push_back(entry.path());
    return homes;
  }
};

class DisplayGoneTest : public OwnDisplayTest, public ::testing::WithParamInterface<DisplayGone> {
 protected:
  // Whether the paste had given the clipboard back before the session's end reached the app: the end meant for
  // the paste window came after it (a loaded machine).
  bool restoredBeforeTheEnd() {
    const auto names = events();
    const auto at = [&](const char* event) {
      return std::find(names.begin(), names.end(), event) - names.begin();
    };
    return at("paste_inserter_restored_pasteboard") <
           std::min(at("app_terminate_display_gone"), at("app_terminate_signal"));
  }
};

// The run's quit keeps the user's data whatever the display does meanwhile: the paste in flight finishes and
// gives the user's clipboard back, the turn is in history once, Fn is given back, and the run ends by the
// TERM it took, or with 69 (the display gone) and a line saying so. Qt's X platform ended it with exit 1 at
// once: Fn left taken, the clipboard not given back, the pasted turn's history line lost.
TEST_P(DisplayGoneTest, TheQuitStillKeepsTheUsersData) {
  const DisplayGone& c = GetParam();
  const std::string words = std::string("显示器走了时的话 ") + c.name;
  Json turn = pastingTurn(words, 1.5, 3.0);
  // A recording the quit cuts would leave its transcript queued on the shared stand-in for the next run.
  if (c.moment == Moment::recording) turn.erase("transcripts");
  for (int attempt = 0; attempt < 3; ++attempt) {
    home = folder() / ("gone-" + std::to_string(attempt));
    const uint64_t plainLogAt = plainLogSize();
    Xvfb server(1280, 800);
    if (server.display.empty()) GTEST_SKIP() << server.failure;
    std::optional<WindowManager> manager;
    if (c.windowManager) {
      manager.emplace(server);
      if (!manager->failure.empty()) GTEST_SKIP() << manager->failure;
    }
    platform::Process::Options options =
        c.via == Via::script ? script("exec \"$0\" \"$1\" --home \"$2\"", turn)
                             : tavik({scenario("gone.json", turn).string(), "--service-host", standin().url,
                                      "--standin-control", standin().token, "--home", home.string()});
    onDisplay(options, server);
    if (c.qtLoggingRules && c.rulesInConfigFile) {
      const platform::Path config = folder() / "config";
      fs::create_directories(config / "QtProject");
      std::ofstream(config / "QtProject" / "qtlogging.ini") << "[Rules]\n" << c.qtLoggingRules << "\n";
      options.environment.emplace_back("XDG_CONFIG_HOME", config.string());
    } else if (c.qtLoggingRules) {
      options.environment.emplace_back("QT_LOGGING_RULES", c.qtLoggingRules);
    }
    auto process = platform::Process::spawn(options);
    ASSERT_TRUE(process);
    const int app = appPid();
    ASSERT_GT(app, 0) << "the app did not come up";
    // A logout's TERM goes to every process: the app's own, and through scripts/run the script's, which
    // passes it on.
    const int terminated = c.via == Via::script ? (*process)->pid() : app;
    switch (c.moment) {
      case Moment::pasting:
        ASSERT_TRUE(
            waitForEvent("paste_inserter_sent_command_v", 1, std::nullopt, std::chrono::milliseconds(2)));
        break;
      case Moment::recording:
        ASSERT_TRUE(
            waitForEvent("recording_hud_show_requested", 1, std::nullopt, std::chrono::milliseconds(5)));
        break;
      case Moment::idle:
        ASSERT_TRUE(waitForEvent("paste_inserter_restored_pasteboard"));
        break;
    }
    if (c.order == Order::termThenDisplay) {
      ASSERT_EQ(::kill(terminated, SIGTERM), 0);
    }
    server.stop(c.serverEndedBy);
    bool termCameTooLate = false;
    if (c.order == Order::displayThenTerm) {
      ASSERT_TRUE(waitForEvent("app_terminate_display_gone", 1, std::nullopt, std::chrono::milliseconds(2)));
      termCameTooLate = ended(app);
      ::kill(terminated, SIGTERM);
    }
    const auto result = (*process)->wait(kRunLimit);
    ASSERT_TRUE(result) << "still runs";
    if (termCameTooLate || (c.moment == Moment::pasting && restoredBeforeTheEnd())) continue;
    const bool termed = c.order != Order::displayOnly;
    if (c.via == Via::script) {
      EXPECT_EQ(result->exitStatus, termed ? 128 + SIGTERM : shell::kDisplayGoneStatus)
          << result->standardError;
    } else if (termed) {
      EXPECT_EQ(result->terminationSignal, SIGTERM) << "exit " << result->exitStatus << result->standardError;
    } else {
      EXPECT_EQ(result->terminationSignal, 0);
      EXPECT_EQ(result->exitStatus, shell::kDisplayGoneStatus) << result->standardError;
    }
    // No Qt call on the dead connection (the panels hidden and torn down) hung the quit until its bound.
    const std::string plainLog = plainLogSince(plainLogAt);
    EXPECT_EQ(plainLog.find("the quit took longer than"), std::string::npos) << plainLog;
    if (c.order != Order::termThenDisplay) {
      EXPECT_EQ(count("app_terminate_display_gone"), 1u);
      EXPECT_NE(result->standardError.find("tavik: the display went away"), std::string::npos)
          << result->standardError;
      EXPECT_NE(plainLog.find("the display went away"), std::string::npos);
      // Qt's own word of it shows as the user's rules say.
      EXPECT_EQ(result->standardError.find("The X11 connection broke") != std::string::npos,
                !c.qtLoggingRules)
          << result->standardError;
    }
    if (c.moment == Moment::recording) {
      // Whatever the quit makes of the recording, a paste it makes gives the clipboard back.
      EXPECT_EQ(count("paste_inserter_restored_pasteboard"), count("paste_inserter_sent_command_v"));
      EXPECT_EQ(count("fn_exclusive_restored"), 1u);
      EXPECT_EQ(fnUsageType(), std::nullopt) << "the system's Fn setting is handed back";
    } else {
      expectTheQuitKeptTheTurn(words);
    }
    return;
  }
  FAIL() << "every display's end came after the paste's restore, or the TERM after the app's end";
}

INSTANTIATE_TEST_SUITE_P(
    Displays, DisplayGoneTest,
    ::testing::Values(
        DisplayGone{"WhilePasting", Moment::pasting, Order::displayOnly},
        DisplayGone{"WhileRecording", Moment::recording, Order::displayOnly},
        DisplayGone{"AtIdle", Moment::idle, Order::displayOnly},
        DisplayGone{"KilledWhilePasting", Moment::pasting, Order::displayOnly, Via::app, false, SIGKILL},
        DisplayGone{"AfterTheAppsTermWhilePasting", Moment::pasting, Order::termThenDisplay},
        DisplayGone{"AfterTheAppsTermWhileRecording", Moment::recording, Order::termThenDisplay},
        DisplayGone{"BeforeTheAppsTermWhilePasting", Moment::pasting, Order::displayThenTerm},
        DisplayGone{"UnderAWindowManagerWhilePasting", Moment::pasting, Order::displayOnly, Via::app, true},
        DisplayGone{"ScriptWhilePasting", Moment::pasting, Order::displayOnly, Via::script},
        DisplayGone{"ScriptAtIdle", Moment::idle, Order::displayOnly, Via::script},
        DisplayGone{"ScriptLogoutWhilePasting", Moment::pasting, Order::termThenDisplay, Via::script},
        DisplayGone{"ScriptBeforeItsTermWhilePasting", Moment::pasting, Order::displayThenTerm, Via::script},
        DisplayGone{"WhilePastingWithQtsWarningsOff", Moment::pasting, Order::displayOnly, Via::app, false,
                    SIGTERM, "*.warning=false"},
        DisplayGone{"AtIdleWithQtsWarningsOffInTheUsersConfig", Moment::idle, Order::displayOnly, Via::app,
                    false, SIGTERM, "default.warning=false", true}),
    [](const ::testing::TestParamInfo<DisplayGone>& info) { return info.param.name; });

// A run on a fresh home (no --home) whose display goes: the quit skips main's teardown, which would have
// removed the home, so it removes it by hand; the run's recordings and history do not stay behind in the
// temporary folder.
TEST_F(OwnDisplayTest, AFreshHomeGoesWithTheDisplay) {
  Xvfb server(1280, 800);
  if (server.display.empty()) GTEST_SKIP() << server.failure;
  auto process = platform::Process::spawn(freshRun(server));
  ASSERT_TRUE(process);
  std::optional<platform::Path> fresh;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (; !fresh && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (const auto homes = freshHomes(); !homes.empty()) fresh = homes.front();
  }
  ASSERT_TRUE(fresh) << "no fresh home";
  ASSERT_TRUE(waitForEvent("fn_exclusive_acquired", 1, *fresh));
  server.stop(SIGTERM);
  const auto result = (*process)->wait(kRunLimit);
  ASSERT_TRUE(result) << "still runs";
  EXPECT_EQ(result->exitStatus, shell::kDisplayGoneStatus) << result->standardError;
  EXPECT_FALSE(fs::exists(*fresh)) << *fresh << " left";
}

// Whether a socket under `folder` listens now, as /proc/net/unix lists them (state 01).
bool listeningUnder(const platform::Path& folder) {
  const std::string sockets = platform::files::readAll(platform::Path("/proc/net/unix")).valueOr("");
  for (size_t start = 0, end; (end = sockets.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = sockets.substr(start, end - start);
    if (line.find(" 01 ") != std::string::npos && line.find(" " + folder.string() + "/") != std::string::npos)
      return true;
  }
  return false;
}

// The display going away while the start assembles the app (after Qt has made its connection, before the main
// loop runs): nothing is taken yet (Fn is taken at the launch), and the start ends with the display's status,
// saying what is missing as a start without a display does, its fresh home removed (the instance's listener,
// which puts its socket and folders back, stopped first). Qt's X platform ended it at its next word with the
// server (Xlib's handler under it: "The X11 connection broke: I/O error"), with exit 1, the fresh home left in
// the temporary folder.
TEST_F(OwnDisplayTest, TheDisplayGoingWhileTheStartAssemblesTheAppEndsIt) {
  Xvfb server(1280, 800);
  if (server.display.empty()) GTEST_SKIP() << server.failure;
  auto process = platform::Process::spawn(freshRun(server));
  ASSERT_TRUE(process);
  const pid_t app = (*process)->pid();
  // The instance listens in its fresh home right after the QApplication is made: held there, the server ends
  // under it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!listeningUnder(temporary()) && !ended(app) && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(::kill(app, SIGSTOP), 0);
  server.stop(SIGTERM);
  ASSERT_EQ(::kill(app, SIGCONT), 0);
  const auto result = (*process)->wait(kRunLimit);
  ASSERT_TRUE(result) << "still runs";
  EXPECT_EQ(result->terminationSignal, 0);
  EXPECT_EQ(result->exitStatus, shell::kDisplayGoneStatus) << result->standardError;
  EXPECT_NE(result->standardError.find(
                "tavik: no display to show the app on: no X server answers on DISPLAY=" + server.display),
            std::string::npos)
      << result->standardError;
  EXPECT_EQ(freshHomes(), std::vector<platform::Path>{}) << "left";
}

// How many sockets `pid` has open.
int socketsOf(pid_t pid) {
  int sockets = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const auto target = fs::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

// A moment of the start at which its X server ends, driven from outside: the home made (a fresh one in the
// temporary folder, a new kept one), the scenario's settings written into it, Qt connecting (a second socket
// of the process's once the home is made: the start's question holds the first), the instance listening (Qt
// has connected), or
// `afterMs` after the process started.
enum class StartMoment { homeMade, settingsWritten, qtConnecting, listening, afterMs };
struct GoneInTheStart {
  std::string name;
  StartMoment moment;
  bool keptHome;
  int afterMs = 0;
  friend void PrintTo(const GoneInTheStart& c, std::ostream* out) { *out << c.name; }
};

class DisplayGoingInTheStartTest : public OwnDisplayTest,
                                   public ::testing::WithParamInterface<GoneInTheStart> {};

// The X server ending before the app is up ends the start as a start without a display ends: 69, one line of
// the app's saying what is missing, and nothing left of it, in the temporary folder or as the kept home (new,
// it is missing again, with the folder made for it), whose next start then is its first: it takes the
// scenario's account. Qt aborted inside the QApplication's constructor (3 of 4 in the first 0.1 s), its X
// platform crashed reading the screens of a server going (SIGSEGV), or Xlib's default handler exited with 1
// ("XIO: fatal IO error"); each left the fresh home, and a kept home holding the scenario's settings without
// the session, whose next start asked for a sign-in ("launch_requires_login").
TEST_P(DisplayGoingInTheStartTest, EndsItWithItsLineAndLeavesNothing) {
  const GoneInTheStart& c = GetParam();
  Xvfb server(1280, 800);
  if (server.display.empty()) GTEST_SKIP() << server.failure;
  fs::create_directories(temporary());
  fs::create_directories(folder() / "runtime");
  fs::permissions(folder() / "runtime", fs::perms::owner_all);
  home = folder() / "kept" / "home";
  platform::Process::Options options = freshRun(server);
  options.environment.emplace_back("XDG_RUNTIME_DIR", (folder() / "runtime").string());
  if (c.keptHome) options.arguments.insert(options.arguments.end(), {"--home", home.string()});
  const auto started = std::chrono::steady_clock::now();
  auto process = platform::Process::spawn(options);
  ASSERT_TRUE(process);
  const pid_t app = (*process)->pid();
  const auto until = [&](const std::function<bool()>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reached() && !ended(app) && std::chrono::steady_clock::now() < deadline) {
    }
  };
  const auto theHome = [&]() -> std::optional<platform::Path> {
    if (c.keptHome) return fs::exists(home) ? std::optional<platform::Path>(home) : std::nullopt;
    const auto homes = freshHomes();
    return homes.empty() ? std::nullopt : std::optional<platform::Path>(homes.front());
  };
  switch (c.moment) {
    case StartMoment::homeMade:
      until([&] { return theHome().has_value(); });
      break;
    case StartMoment::settingsWritten:
      until([&] {
        std::error_code error;
        const auto at = theHome();
        return at && !fs::is_empty(*at / "Library" / "Preferences", error) && !error;
      });
      break;
    case StartMoment::qtConnecting:
      until([&] { return theHome().has_value() && socketsOf(app) >= 2; });
      break;
    case StartMoment::listening:
      until([&] { return listeningUnder(c.keptHome ? home : temporary()); });
      break;
    case StartMoment::afterMs:
      std::this_thread::sleep_until(started + std::chrono::milliseconds(c.afterMs));
      break;
  }
  // Held while its server ends, at the moment it was seen to reach.
  const bool held = c.moment != StartMoment::afterMs;
  if (held) {
    ASSERT_EQ(::kill(app, SIGSTOP), 0);
  }
  server.stop(SIGKILL);
  if (held) {
    ASSERT_EQ(::kill(app, SIGCONT), 0);
  }
  const auto result = (*process)->wait(kRunLimit);
  ASSERT_TRUE(result) << "still runs";
  EXPECT_EQ(result->terminationSignal, 0) << result->standardError;
  EXPECT_EQ(result->exitStatus, shell::kDisplayGoneStatus) << result->standardError;
  size_t lines = 0;
  for (size_t at = result->standardError.find("tavik:"); at != std::string::npos;
       at = result->standardError.find("tavik:", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << result->standardError;
  // A moment of the sweep may come after the launch (a machine with nothing else to do has the app up within
  // 70 ms): the server's end is then the running app's display loss, which its quit ends with the same status,
  // a fresh home removed and a kept one kept.
  if (c.moment == StartMoment::afterMs &&
      result->standardError.find(
          "tavik: the display went away (the connection to the window system broke): quitting") !=
          std::string::npos) {
    EXPECT_EQ(freshHomes(), std::vector<platform::Path>{}) << "left";
    EXPECT_TRUE(fs::is_empty(temporary())) << "left in TMPDIR";
    if (c.keptHome) {
      EXPECT_TRUE(fs::exists(home / "Library" / "Preferences")) << "the kept home";
    }
    return;
  }
  EXPECT_NE(result->standardError.find(
                "tavik: no display to show the app on: no X server answers on DISPLAY=" + server.display),
            std::string::npos)
      << result->standardError;
  // Nor Qt's words of it: its connection failing, its plugin not loaded, its abort.
  for (const char* qts :
       {"could not connect to display", "Could not load the Qt platform plugin", "Reinstalling"})
    EXPECT_EQ(result->standardError.find(qts), std::string::npos) << result->standardError;
  EXPECT_EQ(freshHomes(), std::vector<platform::Path>{}) << "left";
  EXPECT_TRUE(fs::is_empty(temporary())) << "left in TMPDIR";
  EXPECT_FALSE(fs::exists(folder() / "kept")) << "the kept home, or the folder made for it, left";
  if (!c.keptHome) return;
  // Its next start, with a display that answers, is the home's first.
  auto next = platform::Process::spawn(tavik(
      {scenario("next.json", {{"events", {{{"at", 60}, {"do", "quit"}}}}}).string(), "--service-host",
       standin().url, "--standin-control", standin().token, "--home", home.string(), "--no-desktop-window"}));
  ASSERT_TRUE(next);
  ASSERT_TRUE(waitForEvent("fn_exclusive_acquired", 1, home));
  (*next)->kill(SIGTERM);
  ASSERT_TRUE((*next)->wait(kRunLimit));
  EXPECT_EQ(count("launch_requires_login", home), 0u) << "the scenario's account was taken";
  EXPECT_EQ(count("app_launched", home), 1u);
}

// Each watched moment on a fresh and a new kept home, and the first 0.1 s of the start every 10 ms.
std::vector<GoneInTheStart> goneInTheStartCases() {
  std::vector<GoneInTheStart> cases;
  const std::pair<StartMoment, const char*> watched[] = {{StartMoment::homeMade, "AtTheHomesMaking"},
                                                         {StartMoment::settingsWritten, "AtItsSettings"},
                                                         {StartMoment::qtConnecting, "WhileQtConnects"},
                                                         {StartMoment::listening, "OnceItListens"}};
  for (const bool kept : {false, true}) {
    const std::string home = kept ? "KeptHome" : "FreshHome";
    for (const auto& [moment, name] : watched) cases.push_back({home + name, moment, kept});
    for (int afterMs = 0; afterMs <= 100; afterMs += kept ? 20 : 10)
      cases.push_back({home + "After" + std::to_string(afterMs) + "ms", StartMoment::afterMs, kept, afterMs});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Moments, DisplayGoingInTheStartTest, ::testing::ValuesIn(goneInTheStartCases()),
                         [](const ::testing::TestParamInfo<GoneInTheStart>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tavik::testing
