// build/tavik on a real X server (an Xvfb of this test's own, key repeat on; once under openbox), against
// tavik-standin as its own process, a person's keys typed from outside by xdotool into whatever window has the
// keyboard, as a person types without looking which window that is: at launch the dashboard has it, and the
// first ` starts a dictation and the next stops it; the Quick Ask card, coming up from hidden at a question's
// stop, takes it, and the next Option+Space typed there starts the next question and the one after stops it;
// a key held in the dashboard while another program takes the keyboard for a moment starts nothing.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/others_on_x.h"
#include "shell/tavik_on_x.h"

namespace tavik {
namespace {

using json::Json;
using testing::OtherWindow;
using testing::TavikOnXTest;

class AppWindowKeysOnXTest : public TavikOnXTest {
 protected:
  void SetUp() override {
    TavikOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(x({"xset", "r", "on"}).exitStatus, 0);
  }
  static void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  }
  // The name of the window that has the keyboard.
  std::string focused() {
    std::string name = x({"xdotool", "getwindowfocus", "-f", "getwindowname"}).standardOutput;
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }
  // Until the window named `name` has the keyboard (a minute at most).
  bool waitForFocus(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (focused() != name) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pause(0.1);
    }
    return true;
  }
  std::string trace() { return journal({"stop", "turn_", "cancel", "quick_ask", "shortcut", "start"}); }

  // How many windows of the app are shown (a menu is one of its own).
  size_t shownWindows() {
    const std::string ids = x({"xdotool", "search", "--onlyvisible", "--pid", pid, "."}).standardOutput;
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), '\n'));
  }
  std::string pid;

  // The desktop window's "Tavik" menu opened by a click on the menu bar (the menu grabs the keyboard; X sends
  // the keys to the window with the keyboard, and Qt hands them to the menu), before or after a ` starts a
  // dictation: the Escape typed then cancels the dictation and closes the menu. Twice each way.
  void escapeWithTheMenuUp() {
    const auto process = launchOnX(scenario("menu_keys.json", {{"transcripts", Json::array()}}));
    ASSERT_TRUE(process);
    pid = std::to_string(process->pid());
    auto openMenu = [&] {
      xdotool({"mousemove", "--window", desktopWindow, "20", "10", "click", "1"});
      pause(0.5);
    };
    // With no turn running the Escape only closes the menu: nothing is cancelled, nothing starts.
    {
      ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", desktopWindow}));
      pause(0.5);
      const size_t menus = shownWindows();
      openMenu();
      EXPECT_GT(shownWindows(), menus) << "no menu came up";
      xdotool({"key", "Escape"});
      pause(1);
      EXPECT_EQ(shownWindows(), menus) << "the Escape left the menu up";
      EXPECT_EQ(count("recording_cancelled") + count("mic_preparing_hud_show_requested"), 0u) << trace();
    }
    size_t turn = 0;
    for (const bool menuFirst : {true, false, true, false}) {
      SCOPED_TRACE(menuFirst ? "the menu opened before the `" : "the menu opened after the `");
      ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", desktopWindow}));
      pause(0.5);
      const size_t menus = shownWindows();
      if (menuFirst) openMenu();
      xdotool({"key", "grave"});
      EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", ++turn, std::nullopt)) << trace();
      pause(1);
      if (!menuFirst) openMenu();
      EXPECT_GT(shownWindows(), menus) << "no menu came up";
      xdotool({"key", "Escape"});
      EXPECT_TRUE(waitForEvent("recording_cancelled", turn, std::nullopt)) << "the Escape cancelled nothing\n"
                                                                           << trace();
      pause(0.5);
      EXPECT_EQ(shownWindows(), menus) << "the Escape left the menu up";
      pause(1);
    }
    endByTerm(*process);
    EXPECT_EQ(count("silence_auto_stop_triggered"), 0u) << trace();
    EXPECT_EQ(count("recording_cancelled"), turn) << trace();
  }

  // At launch the dashboard has the keyboard: ` typed there starts a dictation, ` 1.5 s later stops it.
  void firstKeyAtLaunch() {
    const auto process =
        launchOnX(scenario("first_key.json", {{"transcripts", {"第一句话"}}, {"events", Json::array()}}));
    ASSERT_TRUE(process);
    ASSERT_TRUE(waitForFocus("Tavik · 说话，不要打字"))
        << "the dashboard never had the keyboard: " << focused();
    pause(0.5);
    xdotool({"key", "grave"});
    EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", 1, std::nullopt)) << trace();
    pause(1.5);
    EXPECT_EQ(focused(), "Tavik · 说话，不要打字") << "the keyboard moved";
    xdotool({"key", "grave"});
    EXPECT_TRUE(waitForEvent("turn_finished", 1, std::nullopt)) << "the turn went on\n" << trace();
    EXPECT_EQ(count("stop_requested"), 1u) << trace();
    endByTerm(*process);
  }
};

TEST_F(AppWindowKeysOnXTest, TheFirstKeyAtLaunchGoesToTheDashboardAndStartsADictation) {
  firstKeyAtLaunch();
}

// A burst typed into the dashboard's dictionary field is typed into the app: no nudge to dictate comes up for the
// editor in front. The same burst typed into the desktop's window (the Mac's editor) brings the nudge up.
TEST_F(AppWindowKeysOnXTest, ABurstTypedIntoTheDashboardBringsNoNudgeAndOneIntoTheEditorDoes) {
  const auto process = launchOnX(scenario("nudge.json", Json::object()));
  ASSERT_TRUE(process);
  ASSERT_NO_FATAL_FAILURE(openTheDictionaryField());
  const char* burst = "anna weber writes letters";
  ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "30", burst}));
  pause(2);
  EXPECT_EQ(count("typing_nudge_shown"), 0u) << "typing into the dashboard counted for the editor\n"
                                             << journal({"typing_nudge"});
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", desktopWindow}).exitStatus, 0);
  ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "30", burst}));
  EXPECT_TRUE(waitForEvent("typing_nudge_shown", 1, std::nullopt)) << journal({"typing_nudge"});
  endByTerm(*process);
}

class AppWindowKeysUnderAWindowManagerOnXTest : public AppWindowKeysOnXTest {
 protected:
  void SetUp() override {
    onManagedServer();
    if (IsSkipped()) return;
    AppWindowKeysOnXTest::SetUp();
  }
};

TEST_F(AppWindowKeysUnderAWindowManagerOnXTest, TheFirstKeyAtLaunchGoesToTheDashboardAndStartsADictation) {
  firstKeyAtLaunch();
}

// A question typed into the desktop's window; at its stop the Quick Ask card comes up from hidden and takes
// the keyboard. The next Option+Space, typed where the keyboard is, starts the next question, and the one
// after stops it (on a bare X server: openbox binds Alt+Space itself).
TEST_F(AppWindowKeysOnXTest, TheQuickAskCardWithTheKeyboardHearsTheNextQuestionsGesture) {
  const auto process =
      launchOnX(scenario("card_keys.json", {{"transcripts", {"明天北京会下雨吗", "第二个问题是什么"}},
                                            {"events", Json::array()}}));
  ASSERT_TRUE(process);
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", desktopWindow}).exitStatus, 0);
  pause(1);
  xdotool({"key", "alt+space"});
  ASSERT_TRUE(waitForEvent("mic_preparing_hud_show_requested", 1, std::nullopt)) << trace();
  pause(2);
  xdotool({"key", "alt+space"});
  ASSERT_TRUE(waitForEvent("turn_finished", 1, std::nullopt)) << "the first question went on\n" << trace();
  EXPECT_EQ(count("stop_requested"), 1u) << trace();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (focused() == "模拟桌面" && std::chrono::steady_clock::now() < deadline) pause(0.1);
  EXPECT_NE(focused(), "模拟桌面") << "the card did not take the keyboard";
  pause(1);
  xdotool({"key", "alt+space"});
  EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", 2, std::nullopt))
      << "the question typed into " << focused() << " started nothing\n"
      << trace();
  pause(2);
  xdotool({"key", "alt+space"});
  EXPECT_TRUE(waitForEvent("turn_finished", 2, std::nullopt)) << "the second question went on\n" << trace();
  EXPECT_EQ(count("stop_requested"), 2u) << trace();
  EXPECT_EQ(count("silence_auto_stop_triggered"), 0u) << trace();
  endByTerm(*process);
}

// ` and Control held in the dashboard (which has the keyboard at launch) while another program takes the
// keyboard for a moment (a grab of 100 ms; the focus given to its window and back at once), let go after it:
// no turn, as from the desktop's window. Then a ` tap there starts and stops a dictation as usual.
TEST_F(AppWindowKeysOnXTest, AKeyHeldInTheDashboardOverAMomentWithoutTheKeyboardStartsNothing) {
  const auto process =
      launchOnX(scenario("dashboard_blip.json", {{"transcripts", {"第一句话"}}, {"events", Json::array()}}));
  ASSERT_TRUE(process);
  ASSERT_TRUE(waitForFocus("Tavik · 说话，不要打字"))
      << "the dashboard never had the keyboard: " << focused();
  std::string board = x({"xdotool", "getwindowfocus"}).standardOutput;
  while (!board.empty() && board.back() == '\n') board.pop_back();
  const OtherWindow other(server().display, 10, 450);
  pause(0.5);
  const auto holdAround = [&](const std::string& key, const char* over, const std::function<void()>& inside) {
    SCOPED_TRACE(key + " held over " + over);
    const size_t started = count("mic_preparing_hud_show_requested");
    ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", key}));
    pause(0.2);
    inside();
    pause(0.2);
    ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", key}));
    pause(1.5);
    EXPECT_EQ(count("mic_preparing_hud_show_requested"), started) << "a turn started\n" << trace();
  };
  for (const char* key : {"grave", "Control_L"}) {
    holdAround(key, "a grab", [&] { EXPECT_TRUE(testing::grabKeyboardFor(server().display, 0.1)); });
    holdAround(key, "the focus gone", [&] {
      xdotool({"windowfocus", other.id()});
      pause(0.03);
      xdotool({"windowfocus", board});
    });
  }
  ASSERT_TRUE(waitForFocus("Tavik · 说话，不要打字"));
  xdotool({"key", "grave"});
  EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", 1, std::nullopt)) << trace();
  pause(1.5);
  xdotool({"key", "grave"});
  EXPECT_TRUE(waitForEvent("turn_finished", 1, std::nullopt)) << "the turn went on\n" << trace();
  endByTerm(*process);
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), 1u) << trace();
}

TEST_F(AppWindowKeysOnXTest, AnEscapeTypedWithTheDesktopWindowsMenuUpCancelsAndClosesIt) {
  escapeWithTheMenuUp();
}

TEST_F(AppWindowKeysUnderAWindowManagerOnXTest, AnEscapeTypedWithTheDesktopWindowsMenuUpCancelsAndClosesIt) {
  escapeWithTheMenuUp();
}

// In a dictation started from the dashboard's dictionary field, inside a stall of the app (every thread stopped
// 3 s): two letters typed, the field right-clicked (its menu comes up once the letters are through the Mac's
// taps, after the stall), an Escape, two more letters. The Escape cancels the dictation and closes the menu, and
// the letters after it land in the field (no menu is left up to take them).
TEST_F(AppWindowKeysOnXTest, AnEscapeBehindARightClickInsideAStallCancelsAndClosesTheFieldsMenu) {
  const auto process = launchOnX(scenario("field_menu.json", {{"transcripts", Json::array()}}));
  ASSERT_TRUE(process);
  pid = std::to_string(process->pid());
  ASSERT_NO_FATAL_FAILURE(openTheDictionaryField());
  const size_t menus = shownWindows();
  xdotool({"key", "grave"});
  EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", 1, std::nullopt)) << trace();
  pause(1);
  ASSERT_EQ(::kill(process->pid(), SIGSTOP), 0);
  ASSERT_TRUE(waitUntilStopped(process->pid()));
  const auto stalled = std::chrono::steady_clock::now();
  xdotool({"type", "--delay", "40", "ab"});
  ASSERT_NO_FATAL_FAILURE(clickDashboard(kDictionaryFieldX, kDictionaryRowY, "3"));
  xdotool({"key", "Escape"});
  xdotool({"type", "--delay", "40", "cd"});
  std::this_thread::sleep_until(stalled + std::chrono::seconds(3));
  ASSERT_EQ(::kill(process->pid(), SIGCONT), 0);
  EXPECT_TRUE(waitForEvent("recording_cancelled", 1, std::nullopt)) << "the Escape cancelled nothing\n"
                                                                    << trace();
  pause(1);
  EXPECT_EQ(shownWindows(), menus) << "the Escape left the field's menu up";
  // What the field holds is what 添加 adds.
  ASSERT_NO_FATAL_FAILURE(clickDictionaryAdd());
  pause(1.5);
  endByTerm(*process);
  EXPECT_EQ(count("silence_auto_stop_triggered"), 0u) << trace();
  const std::string dictionary = dictionaryOnDisk();
  EXPECT_NE(dictionary.find("\"term\":\"abcd\""), std::string::npos) << "the field lost keys: " << dictionary;
}

// Started from a disk image, the app's launch waits on the move offer's alert, which runs its own loop and
// has the keyboard: "稍后" chosen with the keyboard (Tab, Space) answers it, through the Mac's taps, and the
// launch goes on. The alert's loop runs inside the main queue's block that launches the app, which holds
// every other block of the queue until the alert is answered: on a Mac the taps are a run loop source, heard
// in that loop too.
TEST_F(AppWindowKeysOnXTest, TheMoveOfferIsAnsweredWithTheKeyboard) {
  namespace fs = std::filesystem;
  const platform::Path volume = platform::Path("/Volumes") / ("tavik-keys-" + std::to_string(::getpid()));
  std::error_code error;
  fs::create_directories(volume, error);
  if (error) GTEST_SKIP() << "no " << volume << ": " << error.message();
  fs::create_hard_link(testing::buildPath("tavik"), volume / "tavik", error);
  if (error) fs::copy_file(testing::buildPath("tavik"), volume / "tavik", error);
  fs::create_directory_symlink(testing::buildPath("resources"), volume / "resources", error);
  platform::Process::Options options =
      tavik({scenario("alert.json", Json::object()).string(), "--service-host", testing::standin().url,
             "--standin-control", testing::standin().token, "--home", home.string()});
  options.executable = volume / "tavik";
  std::erase_if(options.environment, [](const auto& entry) { return entry.first == "QT_QPA_PLATFORM"; });
  options.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
  options.environment.emplace_back("DISPLAY", server().display);
  auto process = platform::Process::spawn(options);
  ASSERT_TRUE(process);
  EXPECT_TRUE(waitForFocus("Tavik")) << focused();
  pause(0.5);
  EXPECT_EQ(count("fn_exclusive_acquired"), 0u);
  xdotool({"key", "Tab"});
  pause(0.3);
  xdotool({"key", "space"});
  EXPECT_TRUE(waitForEvent("fn_exclusive_acquired", 1, std::nullopt)) << "the alert kept the launch\n"
                                                                      << trace();
  endByTerm(**process);
  fs::remove_all(volume, error);
  if (fs::is_empty("/Volumes", error)) fs::remove("/Volumes", error);
}

}  // namespace
}  // namespace tavik
