// The display's loss taken into the quit: Qt's X platform's word that its connection broke, and an exit on the
// main thread while the watch lives, run the watch's quit (which ends the process itself); nothing else does.
#include "shell/display_loss.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "support/qt_offscreen.h"

namespace tavik::shell {
namespace {

// What ends the process in each case, and how it ends.
struct Ending {
  const char* name;
  std::function<void()> end;
  bool watched;
  int status;
  friend void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }
};

// The watch's quit, as main's: says so and ends with a status of its own.
constexpr int kQuitRan = 42;
void quitAndEnd() {
  std::fputs("the quit ran\n", stderr);
  std::fflush(stderr);
  ::_exit(kQuitRan);
}

class DisplayLossTest : public ::testing::TestWithParam<Ending> {};

TEST_P(DisplayLossTest, OnlyTheDisplaysLossRunsTheQuit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Ending& e = GetParam();
  const auto run = [&] {
    testing::qtApplication();
    std::optional<DisplayLossWatch> watch;
    watch.emplace(quitAndEnd);
    if (!e.watched) watch.reset();
    e.end();
    watch.reset();
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(e.status), e.status == kQuitRan ? "the quit ran" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DisplayLossTest,
    ::testing::Values(
        Ending{"QtsWordThatTheConnectionBroke",
               [] { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); }, true,
               kQuitRan},
        Ending{"XlibsFatalError", [] { qWarning("The X11 connection broke: I/O error (code 1)"); }, true,
               kQuitRan},
        // Qt's exit after a word of it worded otherwise.
        Ending{"AnExitWhileTheMainLoopRuns", [] { std::exit(1); }, true, kQuitRan},
        Ending{"AnotherWarning", [] { qWarning("QXcbConnection: XCB error: 3 (BadWindow)"); }, true, 0},
        Ending{"TheWordOnceTheWatchHasGone",
               [] { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); }, false, 0},
        Ending{"AnExitOnceTheWatchHasGone", [] { std::exit(1); }, false, 1}),
    [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::shell
