// The display a start asks before it makes anything (`missingDisplay`), for each platform Qt would try and
// each display a session may hand over, against an X server and a compositor's socket of the test's own, with
// Qt's platform plugins as installed and with a "wayland" one of the test's own; and the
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
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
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
// "wayland-served" stands for a compositor (it answers a round trip) and "wayland-silent" for one that takes
// connections and never answers.
struct Session {
  const char* name;
  const char* platform;  // QT_QPA_PLATFORM
  const char* display;
  const char* waylandDisplay;
  const char* sessionType;  // XDG_SESSION_TYPE
  // What the answer says, every part of it; none: Qt can start.
  std::vector<std::string> missing;
  // Qt's plugins: as installed (where no Wayland platform is: the case is skipped where one is), or with the
  // test's "wayland" one beside them (QT_PLUGIN_PATH).
  enum class Plugins { installedWithoutWayland, any, withAWaylandOne } plugins = Plugins::any;
  bool runtimeFolder = true;
  // Skipped on a machine with a device eglfs may draw on.
  bool withoutGraphicsDevices = false;
  // QT_QPA_PLATFORM_PLUGIN_PATH and QT_PLUGIN_PATH (unless the plugins above set it): "{broken}" stands for a
  // folder holding a copy of Qt's X platform plugin that does not load (a library it needs missing),
  // "{brokenTree}" for one holding it in its "platforms".
  const char* chosenPluginFolder = nullptr;
  const char* pluginFolders = nullptr;
  friend void PrintTo(const Session& c, std::ostream* out) { *out << c.name; }
};

// Where the test keeps its broken copies of Qt's X platform plugin.
platform::Path brokenPlugins;

std::string filledIn(std::string text, const std::string& x, const std::string& unserved) {
  for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"{x}", x},
                                           {"{unserved}", unserved},
                                           {"{brokenTree}", (brokenPlugins / "tree").string()},
                                           {"{broken}", (brokenPlugins / "platforms").string()}})
    for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
      text.replace(at, placeholder.size(), value);
  return text;
}

// A Unix socket listening at `path`: its descriptor.
int listeningAt(const platform::Path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the installed Qt has a Wayland platform plugin.
bool qtHasAWaylandPlatform() {
  std::error_code error;
  const fs::path folder = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().filename().string().starts_with("libqwayland")) return true;
  return false;
}

class MissingDisplayTest : public ::testing::TestWithParam<Session> {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::Xvfb(640, 480);
    runtime_ = platform::files::makeTemporaryDirectory("missing-display").value();
    // Qt's X platform plugin with the library it needs renamed: its metadata read, its loading failing.
    brokenPlugins = runtime_ / "broken";
    {
      std::ifstream in(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms/libqxcb.so",
                       std::ios::binary);
      std::string plugin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string needed = "libQt6XcbQpa.so.6";
      if (const size_t at = plugin.find(needed); at != std::string::npos) {
        plugin[at + needed.size() - 6] = 'X';  // libQt6XcbQpX.so.6
        for (const fs::path& folder : {brokenPlugins / "platforms", brokenPlugins / "tree" / "platforms"}) {
          fs::create_directories(folder);
          std::ofstream(folder / "libqxcb.so", std::ios::binary) << plugin;
        }
      }
    }
    silent_ = listeningAt(runtime_ / "wayland-silent");
    ASSERT_GE(silent_, 0);
    // A compositor: each connection's first request (wl_display.sync) answered with its callback's "done".
    served_ = listeningAt(runtime_ / "wayland-served");
    ASSERT_GE(served_, 0);
    // Something else on a compositor's socket: it answers, but not in Wayland's words.
    garbage_ = listeningAt(runtime_ / "wayland-garbage");
    ASSERT_GE(garbage_, 0);
    speaker_ = std::thread([] {
      for (int client; (client = ::accept4(garbage_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(client)) {
        char request[12];
        (void)!::recv(client, request, sizeof request, MSG_WAITALL);
        constexpr char kOther[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
        (void)!::send(client, kOther, sizeof kOther - 1, MSG_NOSIGNAL);
      }
    });
    compositor_ = std::thread([] {
      for (int client; (client = ::accept4(served_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(client)) {
        uint32_t request[3];
        if (::recv(client, request, sizeof request, MSG_WAITALL) != static_cast<ssize_t>(sizeof request))
          continue;
        const uint32_t done[3] = {request[2], (12u << 16) | 0u, 1};
        (void)!::send(client, done, sizeof done, MSG_NOSIGNAL);
      }
    });
  }
  static void TearDownTestSuite() {
    ::shutdown(served_, SHUT_RDWR);
    compositor_.join();
    ::close(served_);
    ::shutdown(garbage_, SHUT_RDWR);
    speaker_.join();
    ::close(garbage_);
    ::close(silent_);
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
    delete server_;
  }
  void TearDown() override {
    for (const char* name :
         {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE",
          "XDG_RUNTIME_DIR", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"})
      ::unsetenv(name);
  }

  static testing::Xvfb* server_;
  static platform::Path runtime_;
  static int served_;
  static int silent_;
  static std::thread compositor_;
  static int garbage_;
  static std::thread speaker_;
};
testing::Xvfb* MissingDisplayTest::server_ = nullptr;
platform::Path MissingDisplayTest::runtime_;
int MissingDisplayTest::served_ = -1;
int MissingDisplayTest::silent_ = -1;
std::thread MissingDisplayTest::compositor_;
int MissingDisplayTest::garbage_ = -1;
std::thread MissingDisplayTest::speaker_;

// The answer names each thing the platforms Qt would try lack (a plugin, a display), and how to give it; it is
// none as soon as one of them can start, or when the platform needs no display.
TEST_P(MissingDisplayTest, SaysWhatIsMissingForEachPlatformQtWouldTry) {
  const Session& c = GetParam();
  if (server_->display.empty()) GTEST_SKIP() << server_->failure;
  if (c.plugins == Session::Plugins::installedWithoutWayland && qtHasAWaylandPlatform())
    GTEST_SKIP() << "the installed Qt has a Wayland platform";
  if (c.withoutGraphicsDevices && (fs::exists("/dev/dri") || fs::exists("/dev/fb0")))
    GTEST_SKIP() << "this machine has a device eglfs may draw on";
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
  if (c.plugins == Session::Plugins::withAWaylandOne) ::setenv("QT_PLUGIN_PATH", TAVIK_TEST_PLUGIN_DIR, 1);
  if ((c.chosenPluginFolder != nullptr || c.pluginFolders != nullptr) &&
      !fs::exists(brokenPlugins / "platforms" / "libqxcb.so"))
    GTEST_SKIP() << "the installed Qt's X platform plugin names no libQt6XcbQpa.so.6";
  if (c.chosenPluginFolder != nullptr) set("QT_QPA_PLATFORM_PLUGIN_PATH", c.chosenPluginFolder);
  if (c.pluginFolders != nullptr) set("QT_PLUGIN_PATH", c.pluginFolders);
  const std::optional<std::string> said = missingDisplay();
  if (c.missing.empty()) {
    EXPECT_EQ(said, std::nullopt);
    return;
  }
  ASSERT_TRUE(said);
  const bool aPlugin = said->find("platform plugin") != std::string::npos ||
                       said->find("names no platform") != std::string::npos ||
                       said->find("cannot show anything on this machine") != std::string::npos;
  EXPECT_TRUE(said->starts_with(aPlugin ? "Qt cannot show the app: " : "no display to show the app on: "))
      << *said;
  EXPECT_EQ(said->find('\n'), std::string::npos) << "one line";
  for (const std::string& part : c.missing)
    EXPECT_NE(said->find(filledIn(part, server_->display, unserved)), std::string::npos)
        << part << " in " << *said;
}

const std::string kHow = "Xvfb :99 & export DISPLAY=:99";
const std::string kNoWaylandPlugin = "Qt's platform plugin \"wayland\" is not installed";
const std::string kInstallWayland = "apt install qt6-wayland";
using Plugins = Session::Plugins;

// Qt's default on the test's X display, with Qt's plugins looked for in `chosenPluginFolder` and
// `pluginFolders`.
Session onX(const char* name, const char* chosenPluginFolder, const char* pluginFolders,
            std::vector<std::string> missing) {
  Session session{name, nullptr, "{x}", nullptr, nullptr, std::move(missing)};
  session.chosenPluginFolder = chosenPluginFolder;
  session.pluginFolders = pluginFolders;
  return session;
}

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
        // DISPLAY's forms as libxcb reads them: a protocol before the host (up to the last '/': unix, tcp,
        // inet, inet6), an IPv6 address in brackets (the test's server takes no TCP: nobody answers there).
        Session{"AProtocolXDoesNotHave",
                nullptr,
                "localhost/unix{x}",
                nullptr,
                nullptr,
                {"DISPLAY=localhost/unix{x} names a protocol X does not have (\"localhost\"", kHow}},
        Session{"AProtocolWithoutAHost",
                nullptr,
                "tcp/{x}",
                nullptr,
                nullptr,
                {"DISPLAY=tcp/{x} names no host for its protocol", kHow}},
        Session{"TheUnixProtocolWhateverTheHost", nullptr, "unix/localhost{x}", nullptr, nullptr, {}},
        Session{"AnIPv6AddressInBrackets",
                nullptr,
                "[::1]{x}",
                nullptr,
                nullptr,
                {"no X server answers on DISPLAY=[::1]{x}", kHow}},
        Session{
            "XChosenInAnyCaseWithArguments", "XCB:nograb", nullptr, nullptr, nullptr, {"DISPLAY is not set"}},
        // Qt reads ":xcb" as xcb (empty parts skipped), and a list with nothing named as no platform.
        Session{"ALeadingColonStillNamesX", ":xcb", "{x}", nullptr, nullptr, {}},
        Session{"AListNamingNothing", ";", "{x}", nullptr, nullptr, {"QT_QPA_PLATFORM=; names no platform"}},
        Session{"OffscreenNeedsNone", "offscreen", nullptr, nullptr, nullptr, {}},
        Session{"VncNeedsNone", "vnc", "{unserved}", nullptr, nullptr, {}},
        Session{"APlatformQtDoesNotKnow",
                "nonesuch",
                "{x}",
                nullptr,
                nullptr,
                {"Qt's platform plugin \"nonesuch\" is not installed", "Qt has no platform of that name",
                 "offscreen", "xcb"}},
        Session{"APlatformQtDoesNotKnowThenX", "nonesuch;xcb", "{x}", nullptr, nullptr, {}},
        // Qt 6.4 tries Wayland first where WAYLAND_DISPLAY is set at all, even empty, as where
        // XDG_SESSION_TYPE is wayland.
        Session{"AWaylandDisplayAloneWithoutQtsWaylandPlatform",
                nullptr,
                nullptr,
                "wayland-served",
                nullptr,
                {kNoWaylandPlugin, "WAYLAND_DISPLAY=wayland-served is set", "DISPLAY is not set", kHow},
                Plugins::installedWithoutWayland},
        Session{"AWaylandDisplayAloneServed",
                nullptr,
                nullptr,
                "wayland-served",
                nullptr,
                {},
                Plugins::withAWaylandOne},
        Session{"AnEmptyWaylandDisplayIsNoCompositor",
                nullptr,
                nullptr,
                "",
                nullptr,
                {"no Wayland compositor answers on", "DISPLAY is not set"},
                Plugins::withAWaylandOne},
        // Qt's platforms on the machine's own devices, started for real: one that aborts ends Qt's tries.
        Session{"EglfsWithoutADeviceEndsQtsTries",
                "eglfs;xcb",
                "{x}",
                nullptr,
                nullptr,
                {"\"eglfs\" cannot show anything on this machine", "Could not find DRM device"},
                Plugins::any,
                true,
                true},
        Session{"LinuxfbOnAFileThatIsNoFramebuffer",
                "linuxfb:fb=/dev/null;xcb",
                "{x}",
                nullptr,
                nullptr,
                {"\"linuxfb\" cannot show anything on this machine", "Failed to initialize screen"}},
        Session{"VkkhrdisplayShowsVulkansWindowsAlone",
                "vkkhrdisplay;xcb",
                "{x}",
                nullptr,
                nullptr,
                {"\"vkkhrdisplay\" cannot show anything on this machine"}},
        Session{"XBeforeADevicesPlatform", "xcb;eglfs", "{x}", nullptr, nullptr, {}},
        Session{"MinimalNeedsNone", "minimal", nullptr, nullptr, nullptr, {}},
        // Qt tries QT_QPA_PLATFORM_PLUGIN_PATH's plugin, then its own folders' first (QT_PLUGIN_PATH's first).
        onX("ABrokenPluginInTheChosenFolderThenQtsOwn", "{broken}", nullptr, {}),
        onX("AChosenPluginFolderThatDoesNotExist", "/nonexistent", nullptr, {}),
        onX("ABrokenPluginFirstInQtsFolders", nullptr, "{brokenTree}",
            {"Qt's platform plugin \"xcb\" does not load", "libQt6XcbQpX.so.6"}),
        Session{"AWaylandSessionWithoutQtsWaylandPlatform",
                nullptr,
                nullptr,
                "wayland-served",
                "wayland",
                {kNoWaylandPlugin, kInstallWayland, "XDG_SESSION_TYPE=wayland", "DISPLAY is not set", kHow},
                Plugins::installedWithoutWayland},
        Session{"AWaylandSessionWithoutItsPluginFallsToX", nullptr, "{x}", "wayland-served", "wayland", {}},
        Session{"WaylandChosenBesideALiveX",
                "wayland",
                "{x}",
                "wayland-served",
                nullptr,
                {kNoWaylandPlugin, "QT_QPA_PLATFORM=wayland", kInstallWayland},
                Plugins::installedWithoutWayland},
        Session{"WaylandChosenWithArgumentsThenX",
                "wayland:nonsense=1;xcb",
                nullptr,
                "wayland-served",
                nullptr,
                {kNoWaylandPlugin, "DISPLAY is not set"},
                Plugins::installedWithoutWayland},
        Session{"AWaylandSessionServed",
                nullptr,
                nullptr,
                "wayland-served",
                "wayland",
                {},
                Plugins::withAWaylandOne},
        Session{"AWaylandSessionGoneFallsToX",
                nullptr,
                "{x}",
                "wayland-gone",
                "wayland",
                {},
                Plugins::withAWaylandOne},
        Session{"AWaylandSessionGoneWithoutX",
                nullptr,
                nullptr,
                "wayland-gone",
                "wayland",
                {"no Wayland compositor answers on", "wayland-gone", "DISPLAY is not set"},
                Plugins::withAWaylandOne},
        Session{"ACompositorThatNeverAnswers",
                "wayland",
                nullptr,
                "wayland-silent",
                nullptr,
                {"the Wayland compositor on", "wayland-silent does not answer (10 s)"},
                Plugins::withAWaylandOne},
        Session{"SomethingElseOnTheCompositorsSocket",
                "wayland",
                nullptr,
                "wayland-garbage",
                nullptr,
                {"wayland-garbage is no Wayland compositor"},
                Plugins::withAWaylandOne},
        Session{"TheSessionTypeAloneAsksWaylandZero",
                nullptr,
                nullptr,
                nullptr,
                "wayland",
                {"wayland-0", "DISPLAY is not set"},
                Plugins::withAWaylandOne},
        Session{"AChosenListOneOfWhichAnswers",
                "wayland;xcb",
                "{x}",
                "wayland-gone",
                nullptr,
                {},
                Plugins::withAWaylandOne},
        Session{"WaylandChosenWithoutARuntimeFolder",
                "wayland",
                nullptr,
                "wayland-served",
                nullptr,
                {"XDG_RUNTIME_DIR is not set"},
                Plugins::withAWaylandOne,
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
