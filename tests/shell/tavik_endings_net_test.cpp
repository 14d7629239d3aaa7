// The endings of build/tavik that come from outside it, on real processes: its output read by someone who
// stops reading, a signal while a modal alert runs its own loop, scripts/run told to stop or killed, and its
// home removed under it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/scripts_run.h"
#include "shell/tavik_process.h"
#include "support/folder_modes.h"

namespace tavik::testing {
namespace {

// A child whose stdout and stderr are pipes this test reads and can close the reading end of, so the child's
// next write meets a reader that has gone. It starts with every signal's default action, SIGPIPE's too (the
// test program ignores it), as a child of a shell does.
class PipedRun {
 public:
  explicit PipedRun(const platform::Process::Options& options) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_ = spawnAsAShellDoes(options, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    reading_[0] = out[0];
    reading_[1] = err[0];
  }
  ~PipedRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : reading_)
      if (fd >= 0) ::close(fd);
  }
  int pid() const { return pid_; }
  // Closes the reading end of stdout (1) or stderr (2).
  void closeReading(int stream) {
    int& fd = reading_[stream - 1];
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // The wait status once the child ended, nullopt after `seconds`.
  std::optional<int> wait(double seconds = kRunLimit) { return waitForChild(pid_, status_, seconds); }

 private:
  pid_t pid_ = -1;
  int reading_[2] = {-1, -1};
  std::optional<int> status_;
};

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

// --- A reader that has gone ---

enum class Moment { beforeLaunch, duringATurn, inThePasteWindow };
struct ClosedOutput {
  const char* name;
  std::vector<int> streams;  // 1: stdout, 2: stderr
  Moment moment;
  friend void PrintTo(const ClosedOutput& c, std::ostream* out) { *out << c.name; }
};

class ClosedOutputTest : public TavikProcessTest, public ::testing::WithParamInterface<ClosedOutput> {};

// The output's reader goes at a moment of the run; the app writes after it (an event of the scenario it
// cannot play is told on stderr at its end, Qt says what its platform cannot do) and goes on: the turn is
// pasted and recorded, and a SIGTERM then runs the quit, which gives the Fn setting back. Killed by SIGPIPE,
// it ended without its quit, the Fn setting left taken.
TEST_P(ClosedOutputTest, TheAppGoesOnAndEndsThroughItsQuit) {
  const ClosedOutput& c = GetParam();
  // The account on the shared stand-in brings the other cases' turns along: each dictates its own words.
  const std::string words = std::string("读者走了以后的话 ") + c.name;
  Json turn = pastingTurn(words, 1.5, 3.0);
  turn["events"].insert(turn["events"].begin(), Json{{"at", 0.1}, {"do", "no-such-event"}});
  PipedRun run(tavik(withStandin({scenario("closed.json", turn).string()})));
  ASSERT_GT(run.pid(), 0);
  switch (c.moment) {
    case Moment::beforeLaunch:
      break;
    case Moment::duringATurn:
      ASSERT_TRUE(
          waitForEvent("recording_hud_show_requested", 1, std::nullopt, std::chrono::milliseconds(5)));
      break;
    case Moment::inThePasteWindow:
      ASSERT_TRUE(
          waitForEvent("paste_inserter_sent_command_v", 1, std::nullopt, std::chrono::milliseconds(2)));
      break;
  }
  for (int stream : c.streams) run.closeReading(stream);
  ASSERT_TRUE(waitForEvent("paste_inserter_restored_pasteboard")) << "the turn was pasted";
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  auto status = run.wait();
  ASSERT_TRUE(status) << "still runs";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << describe(*status);
  EXPECT_EQ(count("app_terminate_signal"), 1u);
  expectTheQuitKeptTheTurn(words);
}

INSTANTIATE_TEST_SUITE_P(Readers, ClosedOutputTest,
                         ::testing::Values(ClosedOutput{"StdoutBeforeLaunch", {1}, Moment::beforeLaunch},
                                           ClosedOutput{"StderrBeforeLaunch", {2}, Moment::beforeLaunch},
                                           ClosedOutput{"StdoutDuringATurn", {1}, Moment::duringATurn},
                                           ClosedOutput{"StderrDuringATurn", {2}, Moment::duringATurn},
                                           ClosedOutput{
                                               "BothInThePasteWindow", {1, 2}, Moment::inThePasteWindow}),
                         [](const ::testing::TestParamInfo<ClosedOutput>& info) { return info.param.name; });

// Runs that end by themselves after a write, told to nobody (both readers gone before the write): each ends
// with the status it has when its output is read, 64 for a line it cannot read. The usage goes to stderr,
// the arguments read back and the probe's report to stdout (buffered, so written at the exit): killed by
// SIGPIPE, they ended with signal 13.
struct UnreadRun {
  const char* name;
  std::vector<std::string> arguments;  // "HOME": the test's home
  int status;                          // -1: as when read
  friend void PrintTo(const UnreadRun& r, std::ostream* out) { *out << r.name; }
};

class UnreadRunTest : public TavikProcessTest, public ::testing::WithParamInterface<UnreadRun> {};

TEST_P(UnreadRunTest, EndsAsWhenItsOutputIsRead) {
  const UnreadRun& r = GetParam();
  std::vector<std::string> arguments = r.arguments;
  for (std::string& argument : arguments)
    if (argument == "HOME") argument = home.string();
  int expected = r.status;
  if (expected < 0) {
    PipedRun read(tavik(arguments));
    ASSERT_GT(read.pid(), 0);
    auto status = read.wait();
    ASSERT_TRUE(status && WIFEXITED(*status)) << (status ? describe(*status) : "still runs");
    expected = WEXITSTATUS(*status);
  }
  PipedRun run(tavik(arguments));
  ASSERT_GT(run.pid(), 0);
  run.closeReading(1);
  run.closeReading(2);
  auto status = run.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == expected) << describe(*status);
  EXPECT_FALSE(platform::files::exists(home)) << "a run that only reads its line makes no home";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UnreadRunTest,
    ::testing::Values(UnreadRun{"RefusedLine", {"--no-such-option", "--home", "HOME"}, 64},
                      UnreadRun{"ArgumentsReadBack", {"--check-arguments", "--home", "HOME"}, 0},
                      UnreadRun{"ContextProbe", {"--probe-context"}, -1}),
    [](const ::testing::TestParamInfo<UnreadRun>& info) { return info.param.name; });

// --- scripts/run ---

// Whoever reads the script's output stops after a line: the script, its build steps and the app go on, and
// the app ends through its own quit (the scenario's, after a few seconds).
TEST_F(ScriptsRunTest, ItsOutputReadByHeadRunsUntilTheAppsQuit) {
  auto result = platform::Process::run(
      script("\"$0\" \"$1\" --home \"$2\" --no-desktop-window 2>&1 | head -1; exit \"${PIPESTATUS[0]}\"", 4));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exitStatus, 0) << result->standardOutput << result->standardError;
  EXPECT_EQ(count("app_launched"), 1u);
  EXPECT_EQ(count("fn_exclusive_restored"), 1u) << "the app's quit ran";
  EXPECT_EQ(fnUsageType(), std::nullopt);
}

// A supervisor stops the script by its pid alone: the app takes the signal into its quit, the script waits
// for it and ends with the app's status (128 + 15).
TEST_F(ScriptsRunTest, ASigtermToTheScriptAloneIsTheAppsQuit) {
  auto running = platform::Process::spawn(script("exec \"$0\" \"$1\" --home \"$2\" --no-desktop-window", 60));
  ASSERT_TRUE(running);
  const int app = appPid();
  ASSERT_GT(app, 0);
  ASSERT_EQ(::kill((*running)->pid(), SIGTERM), 0);
  auto result = (*running)->wait(kRunLimit);
  ASSERT_TRUE(result) << "the script still runs";
  EXPECT_EQ(result->exitStatus, 128 + SIGTERM) << result->standardError;
  EXPECT_EQ(count("app_terminate_signal"), 1u);
  EXPECT_EQ(count("fn_exclusive_restored"), 1u);
  EXPECT_EQ(fnUsageType(), std::nullopt);
  EXPECT_NE(::kill(app, 0), 0) << "the app outlived the script";
}

// A supervisor stops the script while it waits for its stand-in, before the app runs: the script ends with
// 128 + 15 and starts no app, the stand-in stopped (a trap that only stopped the stand-in let the script go
// on: it ended with 1, or started the app with no stand-in and nobody to pass the signal on).
TEST_F(ScriptsRunTest, ASigtermBeforeTheAppRunsEndsTheScriptAndStartsNoApp) {
  auto running = platform::Process::spawn(script("exec \"$0\" \"$1\" --home \"$2\" --no-desktop-window", 60));
  ASSERT_TRUE(running);
  const int standin = childNamed((*running)->pid(), "tavik-standin");
  ASSERT_GT(standin, 0);
  ASSERT_EQ(::kill((*running)->pid(), SIGTERM), 0);
  auto result = (*running)->wait(kRunLimit);
  ASSERT_TRUE(result) << "the script still runs";
  EXPECT_EQ(result->exitStatus, 128 + SIGTERM) << result->standardError;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(count("app_launched"), 0u) << "the app started after the script was told to stop";
  EXPECT_FALSE(identify(home)) << "an app runs on the home";
  EXPECT_NE(::kill(standin, 0), 0) << "the stand-in outlived the script";
}

// The script killed outright (SIGKILL: nothing of it runs) takes the app with it, through the app's quit.
TEST_F(ScriptsRunTest, AKilledScriptTakesTheAppWithItThroughItsQuit) {
  auto running = platform::Process::spawn(script("exec \"$0\" \"$1\" --home \"$2\" --no-desktop-window", 60));
  ASSERT_TRUE(running);
  const int app = appPid();
  ASSERT_GT(app, 0);
  (*running)->kill(SIGKILL);
  ASSERT_TRUE((*running)->wait(kRunLimit));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::kill(app, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(::kill(app, 0), 0) << "the app outlived its script";
  EXPECT_EQ(count("app_terminate_signal"), 1u);
  EXPECT_EQ(count("fn_exclusive_restored"), 1u);
}

// --- The session around the app ends ---

// How the app was started: scripts/run or build/tavik typed into a terminal, or scripts/run under a supervisor.
enum class Started { scriptInATerminal, appInATerminal, scriptSupervised };
// What ended the session around it.
enum class SessionEnd {
  terminalClosed,  // the window closed: bash's SIGHUP to its job, the kernel's as bash exits
  logout,          // SIGTERM to every process of the session, then the terminal's window goes too
  termThenKill,    // a supervisor's SIGTERM to the script, then its SIGKILL (the app's second TERM)
};
enum class When { inThePasteWindow, afterTheTurn };
struct SessionEnding {
  const char* name;
  Started started;
  SessionEnd end;
  When when;
  friend void PrintTo(const SessionEnding& e, std::ostream* out) { *out << e.name; }
};

class SessionEndTest : public ScriptsRunTest, public ::testing::WithParamInterface<SessionEnding> {};

// The session around the app ends in the paste window or at idle, with every copy of the ending's signal the
// real one sends: the app's quit still runs whole (the paste finished and the user's clipboard back, the turn
// in history, Fn given back). Cut by the second signal, runs lost all of it.
TEST_P(SessionEndTest, TheQuitStillKeepsTheUsersData) {
  const SessionEnding& e = GetParam();
  const std::string words = std::string("会话结束时的话 ") + e.name;
  const Json turn = pastingTurn(words, 1.5, 3.0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    home = folder() / ("session-" + std::to_string(attempt));
    const std::string scenarioFile = scenario("session.json", turn).string();
    std::optional<Terminal> terminal;
    std::unique_ptr<platform::Process> supervised;
    if (e.started == Started::scriptSupervised) {
      auto spawned =
          platform::Process::spawn(script("exec \"$0\" \"$1\" --home \"$2\" --no-desktop-window", turn));
      ASSERT_TRUE(spawned);
      supervised = std::move(*spawned);
    } else {
      auto environment = scriptEnvironment();
      environment.insert(environment.end(), this->environment.begin(), this->environment.end());
      terminal.emplace(environment);
      ASSERT_TRUE(terminal->started());
      if (e.started == Started::scriptInATerminal) {
        terminal->typeLine(shellQuoted(script_.string()) + " " + shellQuoted(scenarioFile) + " --home " +
                           shellQuoted(home.string()) + " --no-desktop-window");
      } else {
        std::string line =
            shellQuoted(testing::buildPath("tavik").string()) + " " + shellQuoted(scenarioFile);
        for (const std::string& argument : withStandin({})) line += " " + shellQuoted(argument);
        terminal->typeLine(line);
      }
    }
    const int app = appPid();
    ASSERT_GT(app, 0) << (terminal ? terminal->shown() : std::string());
    if (e.when == When::inThePasteWindow) {
      ASSERT_TRUE(
          waitForEvent("paste_inserter_sent_command_v", 1, std::nullopt, std::chrono::milliseconds(2)));
    } else {
      ASSERT_TRUE(waitForEvent("paste_inserter_restored_pasteboard"));
    }
    switch (e.end) {
      case SessionEnd::terminalClosed:
        terminal->close();
        break;
      case SessionEnd::logout:
        for (int pid : processTree(terminal->shellPid())) ::kill(pid, SIGTERM);
        terminal->close();
        break;
      case SessionEnd::termThenKill:
        // The KILL once the TERM reached the app (a supervisor's grace is seconds; a KILL before the script's
        // trap ran would leave the app only the one TERM of `--pdeathsig`).
        ::kill(supervised->pid(), SIGTERM);
        ASSERT_TRUE(waitForEvent("app_terminate_signal", 1, std::nullopt, std::chrono::milliseconds(2)));
        ::kill(supervised->pid(), SIGKILL);
        break;
    }
    ASSERT_TRUE(waitUntilGone(app)) << "the app still runs";
    if (e.when == When::inThePasteWindow && restoredBeforeTheSignal())
      continue;  // the ending came after the paste's restore: not in its window
    EXPECT_EQ(count("app_terminate_signal"), 1u);
    expectTheQuitKeptTheTurn(words);
    return;
  }
  FAIL() << "every ending came after the paste's restore";
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionEndTest,
    ::testing::Values(SessionEnding{"ScriptTerminalClosedWhilePasting", Started::scriptInATerminal,
                                    SessionEnd::terminalClosed, When::inThePasteWindow},
                      SessionEnding{"ScriptTerminalClosedAtIdle", Started::scriptInATerminal,
                                    SessionEnd::terminalClosed, When::afterTheTurn},
                      SessionEnding{"AppTerminalClosedWhilePasting", Started::appInATerminal,
                                    SessionEnd::terminalClosed, When::inThePasteWindow},
                      SessionEnding{"AppTerminalClosedAtIdle", Started::appInATerminal,
                                    SessionEnd::terminalClosed, When::afterTheTurn},
                      SessionEnding{"ScriptLogoutWhilePasting", Started::scriptInATerminal,
                                    SessionEnd::logout, When::inThePasteWindow},
                      SessionEnding{"AppLogoutWhilePasting", Started::appInATerminal, SessionEnd::logout,
                                    When::inThePasteWindow},
                      SessionEnding{"ScriptTermThenKillWhilePasting", Started::scriptSupervised,
                                    SessionEnd::termThenKill, When::inThePasteWindow}),
    [](const ::testing::TestParamInfo<SessionEnding>& info) { return info.param.name; });

// --- A modal alert's own loop ---

// Started from a disk image (its executable under /Volumes), the app offers to move itself to the
// Applications folder in an alert that runs its own loop and refuses to be closed (no escape button). A
// SIGTERM or SIGINT then ends the alert's loop as the menu's Quit would: the launch goes no further (Fn is
// never taken) and the process ends by the signal. Qt's own quit asked the alert to close and gave up.
class ModalAlertTest : public TavikProcessTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    volume_ = platform::Path("/Volumes") /
              ("tavik-endings-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
    std::error_code error;
    fs::create_directories(volume_, error);
    if (error) GTEST_SKIP() << "no " << volume_ << ": " << error.message();
    fs::create_hard_link(testing::buildPath("tavik"), volume_ / "tavik", error);
    if (error) fs::copy_file(testing::buildPath("tavik"), volume_ / "tavik", error);
    fs::create_directory_symlink(testing::buildPath("resources"), volume_ / "resources", error);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!volume_.empty()) fs::remove_all(volume_, ignored);
    if (fs::is_empty("/Volumes", ignored)) fs::remove("/Volumes", ignored);
  }
  platform::Path volume_;
};

TEST_P(ModalAlertTest, ASignalWhileTheMoveOfferIsUpEndsItsLoopAndTheApp) {
  platform::Process::Options options = tavik(
      {scenario("alert.json", Json::object()).string(), "--home", home.string(), "--no-desktop-window"});
  options.executable = volume_ / "tavik";
  auto process = platform::Process::spawn(options);
  ASSERT_TRUE(process);
  ASSERT_TRUE(waitForLaunch(home));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the alert's loop runs
  ASSERT_EQ(count("fn_exclusive_acquired"), 0u) << "the launch went past the offer";
  ASSERT_EQ(::kill((*process)->pid(), GetParam()), 0);
  auto result = (*process)->wait(30);
  ASSERT_TRUE(result) << "the alert held the quit";
  EXPECT_EQ(result->terminationSignal, GetParam()) << result->standardError;
  EXPECT_EQ(count("app_terminate_signal"), 1u);
  EXPECT_EQ(count("fn_exclusive_acquired"), 0u) << "the launch went on after the quit";
}

INSTANTIATE_TEST_SUITE_P(Signals, ModalAlertTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// --- The home removed under the app ---

enum class Removal { afterLaunch, duringRecording, duringThePaste, afterTheTurn };
struct RemovedHome {
  const char* name;
  Removal when;
  friend void PrintTo(const RemovedHome& r, std::ostream* out) { *out << r.name; }
};

class RemovedHomeTest : public TavikProcessTest, public ::testing::WithParamInterface<RemovedHome> {};

// The home removed (rm -rf) at a moment of the run, then the turn's writers (journals, the recording's
// archive, the history, settings, the instance's socket, the quit's Fn setting) make what they need again:
// the home and every folder in it come back 0700 whoever writes first, under the umask a shell gives (022).
TEST_P(RemovedHomeTest, EveryFolderComesBackPrivate) {
  const RemovedHome& r = GetParam();
  const Json turn = {{"transcripts", {"家被删掉以后的话"}},
                     {"timeline", {{{"at", 1.5}, {"tap", "Fn"}}, {{"at", 3.0}, {"tap", "Fn"}}}},
                     {"events", {{{"at", 60}, {"do", "quit"}}}}};
  platform::Process::Options options = tavik(withStandin({scenario("removed.json", turn).string()}));
  options.arguments.insert(options.arguments.begin(),
                           {"-c", "umask 022; exec \"$0\" \"$@\"", options.executable.string()});
  options.executable = "/bin/sh";
  auto process = platform::Process::spawn(options);
  ASSERT_TRUE(process);
  switch (r.when) {
    case Removal::afterLaunch:
      ASSERT_TRUE(waitForEvent("fn_exclusive_acquired"));
      break;
    case Removal::duringRecording:
      ASSERT_TRUE(
          waitForEvent("recording_hud_show_requested", 1, std::nullopt, std::chrono::milliseconds(5)));
      break;
    case Removal::duringThePaste:
      ASSERT_TRUE(
          waitForEvent("paste_inserter_sent_command_v", 1, std::nullopt, std::chrono::milliseconds(2)));
      break;
    case Removal::afterTheTurn:
      ASSERT_TRUE(waitForEvent("paste_inserter_restored_pasteboard"));
      break;
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  // What follows writes again: the rest of the turn (or a turn of its own), then the quit.
  if (r.when == Removal::afterLaunch || r.when == Removal::afterTheTurn)
    std::this_thread::sleep_for(std::chrono::seconds(1));
  else
    waitForEvent("paste_inserter_restored_pasteboard");
  ASSERT_EQ(::kill((*process)->pid(), SIGTERM), 0);
  auto result = (*process)->wait(kRunLimit);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->terminationSignal, SIGTERM) << result->standardError;
  ASSERT_TRUE(fs::is_directory(home)) << "nothing was written after the removal";
  EXPECT_EQ(openFoldersIn(home), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Moments, RemovedHomeTest,
                         ::testing::Values(RemovedHome{"AfterLaunch", Removal::afterLaunch},
                                           RemovedHome{"DuringRecording", Removal::duringRecording},
                                           RemovedHome{"DuringThePaste", Removal::duringThePaste},
                                           RemovedHome{"AfterTheTurn", Removal::afterTheTurn}),
                         [](const ::testing::TestParamInfo<RemovedHome>& info) { return info.param.name; });

// A home given through a link to it (as /tmp is on a Mac), its folders made and then removed under the app:
// whoever names a folder through the home's real path (the instance's socket does) makes it 0700 all the same.
TEST_F(TavikProcessTest, AHomeGivenThroughALinkComesBackPrivateWhoeverNamesItsRealPath) {
  const platform::Path link = home.parent_path() / "linked-home";
  ASSERT_TRUE(platform::files::createPrivateDirectory(home));
  fs::create_symlink(home.filename(), link);
  // No transcript: the turn's request is never sent once the account went with the folders, and one queued
  // on the shared stand-in would be the next run's (the readers' cases then recorded the words before theirs).
  const Json turn = {{"timeline", {{{"at", 1.5}, {"tap", "Fn"}}, {{"at", 3.0}, {"tap", "Fn"}}}},
                     {"events", {{{"at", 60}, {"do", "quit"}}}}};
  platform::Process::Options options = tavik(withStandin({scenario("linked.json", turn).string()}));
  for (auto at = options.arguments.begin(); at != options.arguments.end(); ++at)
    if (*at == home.string()) *at = link.string();
  options.arguments.insert(options.arguments.begin(),
                           {"-c", "umask 022; exec \"$0\" \"$@\"", options.executable.string()});
  options.executable = "/bin/sh";
  auto process = platform::Process::spawn(options);
  ASSERT_TRUE(process);
  ASSERT_TRUE(waitForEvent("fn_exclusive_acquired"));
  EXPECT_EQ(openFoldersIn(home), std::vector<std::string>{}) << "at launch";
  std::error_code ignored;
  fs::remove_all(home / "Library", ignored);
  // What follows writes again (the turn, the instance's socket made again), then the quit.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(::kill((*process)->pid(), SIGTERM), 0);
  auto result = (*process)->wait(kRunLimit);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->terminationSignal, SIGTERM) << result->standardError;
  ASSERT_TRUE(fs::is_directory(home / "Library")) << "nothing was written after the removal";
  EXPECT_EQ(openFoldersIn(home), std::vector<std::string>{}) << "after the removal";
}

}  // namespace
}  // namespace tavik::testing
