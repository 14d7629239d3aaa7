// The display a start asks before it makes anything (`missingDisplay`), for each platform Qt would try and
// each display a session may hand over, against an X server and a Wayland socket of the test's own; and the
// start's watch while Qt connects: Qt's abort when no platform started, and a crash of Qt's X platform while
// its server goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLibraryInfo>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "platform/files.h"
#include "shell/display_check.h"
#include "shell/display_loss.h"
#include "support/x_server.h"

namespace tavik::shell {
namespace {

namespace fs = std::filesystem;

// The environment a case starts from: each variable unset (nullptr) or set; "{x}" stands for the test's X
// display, "{unserved}" for a display nobody serves, "{runtime}" for the test's runtime folder, where
// "wayland-served" listens.
struct Session {
  const char* name;
  const char* platform;  // QT_QPA_PLATFORM
  const char* display;
  const char* waylandDisplay;
  const char* sessionType;  // XDG_SESSION_TYPE
  // What the answer says, every part of it; none: the display answers.
  std::vector<std::string> missing;
  bool runtimeFolder = true;
  friend void PrintTo(const Session& c, std::ostream* out) { *out << c.name; }
};

std::string filledIn(std::string text, const std::string& x, const std::string& unserved) {
  for (const auto& [placeholder, value] :
       {std::pair<std::string, std::string>{"{x}", x}, {"{unserved}", unserved}})
    for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
      text.replace(at, placeholder.size(), value);
  return text;
}

class MissingDisplayTest : public ::testing::TestWithParam<Session> {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::Xvfb(640, 480);
    runtime_ = platform::files::makeTemporaryDirectory("missing-display").value();
    // A compositor's socket that takes connections (the backlog answers them).
    served_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (runtime_ / "wayland-served").string();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(served_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(served_, 16), 0);
  }
  static void TearDownTestSuite() {
    ::close(served_);
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
    delete server_;
  }
  void TearDown() override {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                             "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"})
      ::unsetenv(name);
  }

  static testing::Xvfb* server_;
  static platform::Path runtime_;
  static int served_;
};
testing::Xvfb* MissingDisplayTest::server_ = nullptr;
platform::Path MissingDisplayTest::runtime_;
int MissingDisplayTest::served_ = -1;

// The answer names each display the platforms Qt would try lack, and how to give one; it is none as soon as
// one of them answers, or when the platform needs none.
TEST_P(MissingDisplayTest, SaysWhatIsMissingForEachPlatformQtWouldTry) {
  const Session& c = GetParam();
  if (server_->display.empty()) GTEST_SKIP() << server_->failure;
  // A number nobody serves: past the ones Xvfb picks for itself, with no socket.
  std::string unserved = ":3989";
  while (fs::exists("/tmp/.X11-unix/X" + unserved.substr(1)))
    unserved = ":" + std::to_string(std::stoi(unserved.substr(1)) + 1);
  const auto set = [&](const char* name, const char* value) {
    ::unsetenv(name);
    if (value != nullptr) ::setenv(name, filledIn(value, server_->display, unserved).c_str(), 1);
  };
  set("QT_QPA_PLATFORM", c.platform);
  set("DISPLAY", c.display);
  set("WAYLAND_DISPLAY", c.waylandDisplay);
  set("XDG_SESSION_TYPE", c.sessionType);
  ::unsetenv("WAYLAND_SOCKET");
  if (c.runtimeFolder) ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  const std::optional<std::string> said = missingDisplay();
  if (c.missing.empty()) {
    EXPECT_EQ(said, std::nullopt);
    return;
  }
  ASSERT_TRUE(said);
  EXPECT_TRUE(said->starts_with("no display to show the app on: ")) << *said;
  EXPECT_EQ(said->find('\n'), std::string::npos) << "one line";
  for (const std::string& part : c.missing)
    EXPECT_NE(said->find(filledIn(part, server_->display, unserved)), std::string::npos)
        << part << " in " << *said;
}

const std::string kHow = "Xvfb :99 & export DISPLAY=:99";

INSTANTIATE_TEST_SUITE_P(
    Sessions, MissingDisplayTest,
    ::testing::Values(
        Session{"QtsDefaultOnAServedDisplay", nullptr, "{x}", nullptr, nullptr, {}},
        Session{
            "QtsDefaultWithoutADisplay", nullptr, nullptr, nullptr, nullptr, {"DISPLAY is not set", kHow}},
        Session{"AnEmptyChoiceIsQtsDefault", "", "", nullptr, nullptr, {"DISPLAY is not set"}},
        Session{"QtsDefaultOnAnUnservedDisplay",
                nullptr,
                "{unserved}",
                nullptr,
                nullptr,
                {"no X server answers on DISPLAY={unserved}", kHow}},
        Session{"NotADisplay",
                nullptr,
                "not a display",
                nullptr,
                nullptr,
                {"DISPLAY=not a display names no X display"}},
        Session{"AScreenItsServerLacks",
                nullptr,
                "{x}.7",
                nullptr,
                nullptr,
                {"DISPLAY={x}.7 names a screen its X server does not have"}},
        Session{
            "XChosenInAnyCaseWithArguments", "XCB:nograb", nullptr, nullptr, nullptr, {"DISPLAY is not set"}},
        Session{"OffscreenNeedsNone", "offscreen", nullptr, nullptr, nullptr, {}},
        Session{"VncNeedsNone", "vnc", "{unserved}", nullptr, nullptr, {}},
        Session{"APlatformQtDoesNotKnowIsQtsToSay", "nonesuch", nullptr, nullptr, nullptr, {}},
        Session{"AWaylandSessionServed", nullptr, nullptr, "wayland-served", nullptr, {}},
        Session{"AWaylandSessionGoneFallsToX", nullptr, "{x}", "wayland-gone", "wayland", {}},
        Session{"AWaylandSessionGoneWithoutX",
                nullptr,
                nullptr,
                "wayland-gone",
                nullptr,
                {"no Wayland compositor answers on", "wayland-gone", "DISPLAY is not set"}},
        Session{"TheSessionTypeAloneAsksWayland",
                nullptr,
                nullptr,
                nullptr,
                "wayland",
                {"wayland-0", "DISPLAY is not set"}},
        Session{"AChosenListOneOfWhichAnswers", "wayland;xcb", "{x}", "wayland-gone", nullptr, {}},
        Session{"WaylandChosenWithoutARuntimeFolder",
                "wayland",
                nullptr,
                "wayland-served",
                nullptr,
                {"XDG_RUNTIME_DIR is not set"},
                false}),
    [](const ::testing::TestParamInfo<Session>& info) { return info.param.name; });

// The watch's quit, as main's: says so and ends with a status of its own.
constexpr int kQuitRan = 42;
void quitAndEnd() {
  std::fputs("the quit ran\n", stderr);
  std::fflush(stderr);
  ::_exit(kQuitRan);
}

constexpr const char* kNoPlatformStarted =
    "This application failed to start because no Qt platform plugin could be initialized. Reinstalling the "
    "application may fix this problem.\n";

// Qt's abort when no platform started (inside the QApplication's constructor): where the display it was to use
// does not answer, the watch runs its quit instead, and Qt's words of it held meanwhile are dropped (the
// start's line says it); on a display that answers (a plugin missing) it aborts as it did, those words first.
TEST(StartWatchTest, QtsAbortEndsTheStartOnlyWhereNoDisplayAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [](const char* platform) {
    ::setenv("QT_QPA_PLATFORM", platform, 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    DisplayLossWatch watch(quitAndEnd);
    DisplayLossWatch::qtConnects();
    qWarning("qt.qpa.xcb: could not connect to display (a held word)");
    qFatal("%s", kNoPlatformStarted);
  };
  // Nothing before the quit's line: the held word went.
  EXPECT_EXIT(run("xcb"), ::testing::ExitedWithCode(kQuitRan), "^the quit ran\n$");
  EXPECT_EXIT(run("offscreen"), ::testing::KilledBySignal(SIGABRT),
              "a held word[^\n]*\n[^\n]*This application failed to start");
}

// A crash of Qt's main thread while it connects (its X platform reading the screens of a server going: a
// reply it takes for granted missing, SIGSEGV) runs the watch's quit when the X server has gone (the
// connection of the start's question reads as closed), and stays the crash it is while the server is there.
TEST(StartWatchTest, ACrashWhileQtConnectsEndsTheStartOnlyOnceItsServerWent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (const testing::Xvfb server(640, 480); server.display.empty()) GTEST_SKIP() << server.failure;
  const auto run = [](bool serverGone) {
    testing::Xvfb server(640, 480);
    ::setenv("DISPLAY", server.display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The start's question, whose connection is held while Qt connects.
    if (missingDisplay()) std::_Exit(1);
    DisplayLossWatch watch(quitAndEnd);
    DisplayLossWatch::qtConnects();
    if (serverGone) server.stop(SIGKILL);
    // A store nothing reads could be left out: the place it goes to is volatile too.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    std::_Exit(0);
  };
  EXPECT_EXIT(run(true), ::testing::ExitedWithCode(kQuitRan), "the quit ran");
  EXPECT_EXIT(run(false), ::testing::KilledBySignal(SIGSEGV), "");
}

// Qt's abort as the installed Qt words it (a UTF-16 literal in libQt6Gui) is one the watch knows: a Qt that
// worded it otherwise would abort a start without a display again.
TEST(StartWatchTest, TheWatchKnowsTheInstalledQtsAbortWhenNoPlatformStarts) {
  const std::string library =
      QLibraryInfo::path(QLibraryInfo::LibrariesPath).toStdString() + "/libQt6Gui.so.6";
  const auto bytes = platform::files::readAll(platform::Path(library));
  if (!bytes) GTEST_SKIP() << "no " << library;
  std::u16string key = u"no Qt platform plugin could be initialized";
  const std::string wide(reinterpret_cast<const char*>(key.data()), key.size() * 2);
  const size_t at = bytes->find(wide);
  ASSERT_NE(at, std::string::npos) << library << " says nothing of it";
  // The literal around it, from the character after the one before it that is 0.
  size_t start = at;
  while (start >= 2 && ((*bytes)[start - 2] != '\0' || (*bytes)[start - 1] != '\0')) start -= 2;
  std::string word;
  for (size_t i = start; i + 1 < bytes->size() && ((*bytes)[i] != '\0' || (*bytes)[i + 1] != '\0'); i += 2)
    word += (*bytes)[i + 1] == '\0' ? (*bytes)[i] : '?';
  EXPECT_TRUE(DisplayLossWatch::saysNoPlatformStarted(word.c_str())) << word;
}

}  // namespace
}  // namespace tavik::shell
