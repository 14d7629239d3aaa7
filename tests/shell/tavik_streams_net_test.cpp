// The standard streams build/tavik and scripts/run are started with, on real processes: closed ones, a stderr
// that is a full pipe nobody reads, and a terminal whose Ctrl-\ reaches them.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/scripts_run.h"
#include "shell/tavik_process.h"

namespace tavik::testing {
namespace {

// What a run's standard stream is.
enum class Stream { null, closed, fullPipe };

// A child with each of fds 0-2 closed, /dev/null or (1, 2) a pipe filled to the brim that nobody reads,
// started with every signal's default action, as a shell starts it.
class StreamsRun {
 public:
  StreamsRun(const platform::Process::Options& options, const std::array<Stream, 3>& streams) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
      switch (streams[fd]) {
        case Stream::null:
          posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
          break;
        case Stream::closed:
          posix_spawn_file_actions_addclose(&actions, fd);
          break;
        case Stream::fullPipe: {
          int ends[2];
          if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
          const std::string page(4096, 'x');
          while (::write(ends[1], page.data(), page.size()) > 0) {
          }
          ::fcntl(ends[1], F_SETFL, 0);  // the child gets it blocking, as a shell's pipe is
          posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
          full_[fd] = {ends[0], ends[1]};
          break;
        }
      }
    }
    pid_ = spawnAsAShellDoes(options, actions);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~StreamsRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const auto& [readEnd, writeEnd] : full_) {
      if (readEnd >= 0) ::close(readEnd);
      if (writeEnd >= 0) ::close(writeEnd);
    }
  }
  int pid() const { return pid_; }
  // The reader of the full pipe on `fd` comes back: everything in it (its filling first) until the child and
  // whatever holds it have closed it, or a minute has passed.
  std::string readToTheEnd(int fd) {
    auto& [readEnd, writeEnd] = full_[fd];
    ::close(writeEnd);
    writeEnd = -1;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char chunk[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{readEnd, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t got = ::read(readEnd, chunk, sizeof chunk);
      if (got <= 0) break;
      text.append(chunk, static_cast<size_t>(got));
    }
    return text;
  }
  // The wait status once the child ended, nullopt after `seconds`.
  std::optional<int> wait(double seconds = kRunLimit) { return waitForChild(pid_, status_, seconds); }

 private:
  pid_t pid_ = -1;
  // Both ends of the full pipes by fd: nobody reads, and nobody sees it closed.
  std::array<std::pair<int, int>, 3> full_{{{-1, -1}, {-1, -1}, {-1, -1}}};
  std::optional<int> status_;
};

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

// What `pid`'s fd points at ("/dev/null", "pipe:[…]"), "" when it has none.
std::string openAs(int pid, int fd) {
  std::error_code error;
  const auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return error ? "" : target.string();
}

// --- Closed and full standard streams ---

struct StreamsCase {
  const char* name;
  std::array<Stream, 3> streams;
  bool viaScript;  // scripts/run, which starts the app; else build/tavik itself
  friend void PrintTo(const StreamsCase& c, std::ostream* out) { *out << c.name; }
};

class StandardStreamsTest : public ScriptsRunTest, public ::testing::WithParamInterface<StreamsCase> {};

// The app started with a standard stream closed or stuck runs a turn and answers a SIGTERM through its quit.
// Its home is open to others, so it writes a warning on stderr right after it won the home, before launch:
// with fds 1 and 2 closed that warning went into the quit signals' pipe (its ends took those numbers) and the
// app quit by itself; on a full pipe the main thread stayed in that write, never launched, and took no
// SIGTERM. scripts/run, given the same streams, runs its steps and starts the app (it hung on a pipe of its
// own when all three were closed, and waited on a full stderr).
TEST_P(StandardStreamsTest, TheAppRunsATurnAndEndsThroughItsQuit) {
  const StreamsCase& c = GetParam();
  ASSERT_TRUE(platform::files::createPrivateDirectory(home));
  fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const std::string words = std::string("标准流之后的话 ") + c.name;
  const platform::Path world = scenario("streams.json", pastingTurn(words, 1.5, 3.0));
  platform::Process::Options options;
  if (c.viaScript) {
    options.executable = script_;
    options.arguments = {world.string(), "--home", home.string(), "--no-desktop-window"};
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"}, {"PATH", path_}};
  } else {
    options = tavik(withStandin({world.string()}));
  }
  StreamsRun run(options, c.streams);
  ASSERT_GT(run.pid(), 0);
  ASSERT_TRUE(waitForEvent("paste_inserter_restored_pasteboard")) << "the turn was pasted";
  const auto app = identify(home);
  ASSERT_TRUE(app);
  // (scripts/run gives the app its pass-on's pipes as fds 1 and 2.)
  for (int fd = 0; fd <= 2; ++fd) {
    if (c.streams[fd] == Stream::closed && (!c.viaScript || fd == 0)) {
      EXPECT_EQ(openAs(app->pid, fd), "/dev/null") << "fd " << fd << " of the app";
    }
  }
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  auto status = run.wait();
  ASSERT_TRUE(status) << "still runs";
  if (c.viaScript) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << describe(*status);
  } else {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << describe(*status);
  }
  EXPECT_EQ(count("app_terminate_signal"), 1u);
  expectTheQuitKeptTheTurn(words);
}

constexpr Stream N = Stream::null, C = Stream::closed, F = Stream::fullPipe;

INSTANTIATE_TEST_SUITE_P(Streams, StandardStreamsTest,
                         ::testing::Values(StreamsCase{"TavikStdinClosed", {C, N, N}, false},
                                           StreamsCase{"TavikStdoutClosed", {N, C, N}, false},
                                           StreamsCase{"TavikStderrClosed", {N, N, C}, false},
                                           StreamsCase{"TavikAllClosed", {C, C, C}, false},
                                           StreamsCase{"TavikStderrAFullPipe", {N, N, F}, false},
                                           StreamsCase{"ScriptStdinClosed", {C, N, N}, true},
                                           StreamsCase{"ScriptStdoutClosed", {N, C, N}, true},
                                           StreamsCase{"ScriptStderrClosed", {N, N, C}, true},
                                           StreamsCase{"ScriptAllClosed", {C, C, C}, true},
                                           StreamsCase{"ScriptStderrAFullPipe", {N, N, F}, true}),
                         [](const ::testing::TestParamInfo<StreamsCase>& info) { return info.param.name; });

// A Ctrl-C pressed again while the quit runs ends the app once the user's data is kept; what the app wrote
// until then (here: the scenario event it could not play, told on stderr after the main loop) still reaches
// stderr's reader, who takes nothing (a full pipe) until the app is ending. It waited in the relay's pipe and
// went with the process: the end came by the signal's default action with the output not handed on.
TEST_F(TavikProcessTest, ACtrlCAgainDuringTheQuitLeavesWhatTheAppWroteToItsReader) {
  const Json turn = {{"transcripts", {"再按一次之前的话"}},
                     {"timeline", {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}}},
                     {"events", {{{"at", 0.1}, {"do", "no-such-event"}}, {{"at", 60}, {"do", "quit"}}}}};
  for (int attempt = 0; attempt < 5; ++attempt) {
    home = folder() / ("forced-" + std::to_string(attempt));
    StreamsRun run(tavik(withStandin({scenario("forced.json", turn).string()})), {N, N, F});
    ASSERT_GT(run.pid(), 0);
    ASSERT_TRUE(waitForEvent("paste_inserter_sent_command_v", 1, std::nullopt, std::chrono::milliseconds(2)));
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    ASSERT_TRUE(waitForEvent("app_terminate_signal", 1, std::nullopt, std::chrono::milliseconds(2)));
    // The Ctrl-C again must come while the quit still keeps the data (the paste's restore is 0.35 s away).
    if (count("paste_inserter_restored_pasteboard") > 0) continue;
    ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
    // The reader comes back once the app is ending: its stderr left on /dev/null, or the app gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!run.wait(0) && openAs(run.pid(), 2) != "/dev/null" && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string written = run.readToTheEnd(2);
    auto status = run.wait();
    ASSERT_TRUE(status) << "still runs";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << describe(*status);
    EXPECT_EQ(count("fn_exclusive_restored"), 1u);
    // (The pipe's filling, 'x's, comes first.)
    const size_t app = std::min(written.find_first_not_of('x'), written.size());
    EXPECT_NE(written.find("tavik: events[0]: ", app), std::string::npos) << written.substr(app);
    return;
  }
  FAIL() << "every Ctrl-C came after the paste's restore";
}

// scripts/run refusing its command line says so and ends with 64 whatever its streams (it waited on a full
// stderr for good, and hung on a pipe of its own with all three closed).
TEST_F(ScriptsRunTest, ARefusedLineEndsWith64WhateverItsStreams) {
  platform::Process::Options options;
  options.executable = script_;
  options.arguments = {"--no-such-option"};
  options.environment = {{"PATH", path_}};
  for (const std::array<Stream, 3>& streams : {std::array{N, N, F}, std::array{C, C, C}}) {
    StreamsRun run(options, streams);
    ASSERT_GT(run.pid(), 0);
    auto status = run.wait();
    ASSERT_TRUE(status) << "still runs";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 64) << describe(*status);
  }
}

// --- Ctrl-\ in a terminal ---

class CtrlBackslashTest : public ScriptsRunTest {
 protected:
  // The signal names the runs on the test's home recorded with "app_terminate_signal".
  std::vector<std::string> signalsTaken() {
    std::vector<std::string> names;
    for (const Json& line : jsonLines("diagnostics.jsonl"))
      if (json::getString(line, "event").value_or("") == "app_terminate_signal" && line.contains("values"))
        names.push_back(json::getString(line.at("values"), "signal").value_or("?"));
    return names;
  }
};

// Ctrl-\ in the terminal build/tavik runs in ends it as Ctrl-C does: through its quit (the Fn setting given
// back), then by the signal (a shell sees 131). It ended at once, by SIGQUIT's default action.
TEST_F(CtrlBackslashTest, TheAppRunDirectlyQuitsThroughItsQuit) {
  Terminal terminal({});
  ASSERT_TRUE(terminal.started());
  const Json events = {{"events", {{{"at", 60}, {"do", "quit"}}}}};
  terminal.type(commandLine(tavik(withStandin({scenario("quit.json", events).string()}))) +
                "; echo \"ended:$?\"\n");
  ASSERT_TRUE(waitForEvent("fn_exclusive_acquired")) << terminal.shown();
  terminal.type("\x1c");
  ASSERT_TRUE(terminal.waitFor("ended:131")) << terminal.shown();
  EXPECT_EQ(signalsTaken(), std::vector<std::string>{"SIGQUIT"});
  EXPECT_EQ(count("fn_exclusive_restored"), 1u);
  EXPECT_EQ(fnUsageType(), std::nullopt);
}

// Ctrl-\ in scripts/run's terminal reaches the script, its stand-in and its build steps (one process group;
// the app sits in its own session): the script passes it on to the app, which quits through its quit, while
// the stand-in serves on until the app has gone; the script then ends with 131. The stand-in was killed by
// it at once, the script ignored it and the app never heard of it: both ran on without a service.
TEST_F(CtrlBackslashTest, ScriptsRunPassesItToTheAppAndStopsItsStandinAfterIt) {
  Terminal terminal({});
  ASSERT_TRUE(terminal.started());
  platform::Process::Options options;
  options.executable = script_;
  options.arguments = {scenario("script.json", {{"events", {{{"at", 60}, {"do", "quit"}}}}}).string(),
                       "--home", home.string(), "--no-desktop-window"};
  options.environment = {{"QT_QPA_PLATFORM", "offscreen"}, {"PATH", path_}};
  terminal.type(commandLine(options) + "; echo \"ended:$?\"\n");
  const int app = appPid();
  ASSERT_GT(app, 0) << terminal.shown();
  const int script = terminal.foreground();
  ASSERT_GT(script, 0);
  const int standin = childNamed(script, "tavik-standin");
  ASSERT_GT(standin, 0);
  terminal.type("\x1c");
  bool standinWentFirst = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::kill(app, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    if (::kill(standin, 0) != 0) standinWentFirst = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(standinWentFirst) << "the stand-in ended while the app ran";
  ASSERT_TRUE(terminal.waitFor("ended:131")) << terminal.shown();
  EXPECT_NE(::kill(standin, 0), 0) << "the stand-in outlived the script";
  EXPECT_EQ(signalsTaken(), std::vector<std::string>{"SIGQUIT"});
  EXPECT_EQ(count("fn_exclusive_restored"), 1u);
  EXPECT_EQ(fnUsageType(), std::nullopt);
}

}  // namespace
}  // namespace tavik::testing
