// The quit's signals in a process of their own (a death test's child, which installs them): which signal
// that follows the first may end the process, and when; and the bound that ends a quit running too long. The
// whole app's endings by these signals are in tavik_process_net_test.cpp and tavik_endings_net_test.cpp.
#include "shell/quit_signals.h"
#include "shell/display_loss.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "platform/files.h"

namespace tavik::shell {
namespace {

// Before the handlers go in: a runner that started this program with a signal ignored (a script's
// background job ignores SIGINT) would have `install` leave it so.
std::unique_ptr<QuitSignals> installFresh(double quitLimit = QuitSignals::kQuitLimit) {
  for (int signal : QuitSignals::kSignals) ::signal(signal, SIG_DFL);
  return QuitSignals::install(quitLimit);
}

// The signals that come while the quit keeps the user's data, whether those steps then end, and the signals
// after them. `endedBy`: the signal that ends the process, 0 when it lives on through every one.
struct Sequence {
  const char* name;
  std::vector<int> whileKeeping;
  bool kept;
  std::vector<int> afterwards;
  int endedBy;
  friend void PrintTo(const Sequence& s, std::ostream* out) { *out << s.name; }
};

class LaterSignalTest : public ::testing::TestWithParam<Sequence> {};

TEST_P(LaterSignalTest, OnlyACtrlCAgainEndsTheQuitAndOnlyOnceTheDataIsKept) {
  const Sequence& s = GetParam();
  const auto body = [&] {
    auto signals = installFresh();
    if (!signals) std::_Exit(3);
    for (int signal : s.whileKeeping) ::raise(signal);
    if (s.kept) QuitSignals::userDataKept();
    for (int signal : s.afterwards) ::raise(signal);
    std::_Exit(0);
  };
  if (s.endedBy) {
    EXPECT_EXIT(body(), ::testing::KilledBySignal(s.endedBy), "");
  } else {
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LaterSignalTest,
    ::testing::Values(
        // The terminal closed (the shell's SIGHUP, the kernel's), a logout (SIGTERM to every process and
        // through a script), a supervisor's TERM then KILL (a second TERM): none cuts the quit.
        Sequence{"CopiesOfTheFirst", {SIGHUP, SIGHUP, SIGTERM, SIGTERM}, true, {}, 0},
        Sequence{"CopiesAfterTheDataIsKept", {SIGTERM}, true, {SIGTERM, SIGHUP}, 0},
        Sequence{"ACtrlCAgainWaitsForTheData", {SIGTERM, SIGINT}, false, {}, 0},
        Sequence{"ACtrlCAgainEndsOnceTheDataIsKept", {SIGHUP, SIGINT}, true, {}, SIGINT},
        Sequence{"ACtrlCAgainAfterTheDataIsKeptEndsAtOnce", {SIGTERM}, true, {SIGINT}, SIGINT},
        // The first signal is the quit itself, never its end: also one after a quit no signal started.
        Sequence{"TheFirstCtrlC", {SIGINT}, true, {}, 0},
        Sequence{"ACtrlCAfterTheMenusQuit", {}, true, {SIGINT}, 0}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// A quit that hangs (here: never goes on once begun) is ended by its bound, said in the plain log: by the
// signal that started it, or with status 1 when the main loop's end started it.
// How a quit began: by `signal`, or with none, bounded with `status` for its end.
struct QuitStart {
  const char* name;
  int signal;
  int status;
  friend void PrintTo(const QuitStart& q, std::ostream* out) { *out << q.name; }
};

class QuitBoundTest : public ::testing::TestWithParam<QuitStart> {
 protected:
  QuitBoundTest() { folder_ = platform::files::makeTemporaryDirectory("quit-bound").value(); }
  ~QuitBoundTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  platform::Path folder_;
};

TEST_P(QuitBoundTest, AQuitThatHangsIsEndedAndSaysSo) {
  const int signal = GetParam().signal;
  const platform::Path log = folder_ / "plain.log";
  const auto body = [&] {
    setPlainLogPathForTesting(log);
    auto signals = installFresh(0.2);
    if (!signals) std::_Exit(3);
    if (signal) {
      ::raise(signal);
    } else {
      QuitSignals::boundTheQuit(GetParam().status);
    }
    for (;;) ::pause();  // what hangs: only the bound ends this
  };
  if (signal) {
    EXPECT_EXIT(body(), ::testing::KilledBySignal(signal), "");
  } else {
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(GetParam().status), "");
  }
  const std::string said = platform::files::readAll(log).valueOr("");
  EXPECT_NE(said.find(std::string("the quit took longer than 0.2 s: ending now") +
                      (signal ? std::string(" by ") + signalName(signal) : std::string()) + "\n"),
            std::string::npos)
      << said;
}

// The display's quit (shell/display_loss.h) ends with its own status when its bound ends it too.
INSTANTIATE_TEST_SUITE_P(Starts, QuitBoundTest,
                         ::testing::Values(QuitStart{"SIGTERM", SIGTERM, 0}, QuitStart{"SIGHUP", SIGHUP, 0},
                                           QuitStart{"MainLoopEnded", 0, 1},
                                           QuitStart{"DisplayGone", 0, kDisplayGoneStatus}),
                         [](const ::testing::TestParamInfo<QuitStart>& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::shell
