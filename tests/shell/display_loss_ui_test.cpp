// The display's loss taken into the quit: Qt's X platform's word that its connection broke runs the watch's
// quit (which ends the process itself) while the watch lives; nothing else does. And every such word the
// installed X platform has is one the watch knows.
#include "shell/display_loss.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLibraryInfo>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "shell/ui/message_box_alerts.h"
#include "support/qt_offscreen.h"

namespace tavik::shell {
namespace {

// What ends the process in each case, and how it ends.
struct Ending {
  const char* name;
  std::function<void()> end;
  bool watched;
  int status;
  // The user's Qt logging rules (QT_LOGGING_RULES), read as the application starts.
  const char* userRules = nullptr;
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
    if (e.userRules) setenv("QT_LOGGING_RULES", e.userRules, 1);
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
        Ending{"AnotherWarning", [] { qWarning("QXcbConnection: XCB error: 3 (BadWindow)"); }, true, 0},
        // Rules that silence Qt's warnings (a user's QT_LOGGING_RULES or qtlogging.ini) hand its word to no
        // handler: the watch keeps hearing it.
        Ending{"QtsWordWithTheUsersWarningsOff",
               [] { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); }, true,
               kQuitRan, "*.warning=false"},
        Ending{"XlibsFatalErrorWithTheDefaultCategorysWarningsOff",
               [] { qWarning("The X11 connection broke: I/O error (code 1)"); }, true, kQuitRan,
               "default.warning=false"},
        Ending{"TheWordOnceTheWatchHasGone",
               [] { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); }, false, 0}),
    [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });

// A modal alert asked for during the display's quit (a block the quit runs): it answers at once, none of its
// buttons chosen, and runs no loop of its own (which would enter Qt's event processing, where Qt's X platform
// ends the process, or here wait for good for a click nobody can make).
TEST(DisplayLossAlertTest, AnAlertDuringTheDisplaysQuitAnswersAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    testing::qtApplication();
    ::alarm(10);  // a box's loop is ended here, not by the test's timeout
    DisplayLossWatch watch([] {
      const int answer = MessageBoxAlerts().runModal(AppAlert{"移到应用程序文件夹？", "", {"移动", "不要"}});
      std::fprintf(stderr, "answered %d\n", answer);
      std::fflush(stderr);
      ::_exit(kQuitRan);
    });
    qWarning("The X11 connection broke (error 1). Did the X11 server die?");
    std::exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(kQuitRan), "answered -1");
}

// Qt's X platform as installed: each message of it that says the connection broke (the formats it passes
// to qWarning, as they stand in the library) is one the watch takes. A Qt that words it otherwise would end
// the process with exit(1) and no quit again.
TEST(DisplayLossWordsTest, TheWatchKnowsEveryWordOfTheInstalledXPlatform) {
  testing::qtApplication();
  const std::string library =
      QLibraryInfo::path(QLibraryInfo::LibrariesPath).toStdString() + "/libQt6XcbQpa.so.6";
  const auto bytes = platform::files::readAll(platform::Path(library));
  if (!bytes) GTEST_SKIP() << "no " << library << " (Qt's X platform is not installed)";
  std::vector<std::string> words;
  for (size_t at = bytes->find("connection broke"); at != std::string::npos;
       at = bytes->find("connection broke", at + 1)) {
    const size_t start = bytes->rfind('\0', at) + 1;
    words.push_back(bytes->substr(start, bytes->find('\0', at) - start));
  }
  ASSERT_FALSE(words.empty()) << library << " says nothing of a broken connection";
  for (const std::string& word : words)
    EXPECT_TRUE(DisplayLossWatch::saysTheDisplayWentAway(word.c_str())) << word;
}

}  // namespace
}  // namespace tavik::shell
