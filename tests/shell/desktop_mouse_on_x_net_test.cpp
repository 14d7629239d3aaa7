// build/tavik with its desktop window on a real X server (an Xvfb of the test program's own; once under a
// window manager, openbox), against tavik-standin as its own process, a person's keys and pointer sent from
// outside by xdotool at real times: a click inside a modifier's press makes it no tap, as on the Mac, also on
// another program's window that leaves the keyboard where it was; the window losing the keyboard while a key
// is held (to its own menu, to another program's window) ends that press as one with other input in it; the
// next press starts clean.
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "shell/others_on_x.h"
#include "shell/tavik_on_x.h"

namespace tavik {
namespace {

using json::Json;
using testing::HotKey;
using testing::OtherWindow;
using testing::TavikOnXTest;

class DesktopMouseOnXTest : public TavikOnXTest {
 protected:
  static void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  }
  // The desktop window's size.
  std::pair<int, int> windowSize() {
    int width = 0, height = 0;
    std::istringstream lines(x({"xdotool", "getwindowgeometry", "--shell", desktopWindow}).standardOutput);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
      if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    }
    return {width, height};
  }
  // `key` held, `inside` done meanwhile (with pauses around it), `key` let go: the gesture must start nothing.
  void holdAround(const std::string& key, const std::function<void()>& inside) {
    SCOPED_TRACE(key);
    const size_t started = count("mic_preparing_hud_show_requested");
    ASSERT_NO_FATAL_FAILURE(xdotool({"keydown", key}));
    pause(0.2);
    inside();
    pause(0.2);
    ASSERT_NO_FATAL_FAILURE(xdotool({"keyup", key}));
    pause(1.5);
    EXPECT_EQ(count("mic_preparing_hud_show_requested"), started) << "a turn started\n" << turns();
  }
  // ` and Control each held in the desktop window while another program's hot key (F12) is pressed and let
  // go, and while another window takes the focus and gives it back at once: no turn. Control let go while the
  // hot key is down (its release goes to that program) is not left down. Then each starts and stops a turn as
  // usual, and the app ends by SIGTERM.
  void momentaryLossesStartNothing(platform::Process& process) {
    const OtherWindow other(server().display, 10, 450);
    const HotKey hotKey(server().display, 0xffc9 /* F12 */);
    ASSERT_TRUE(hotKey.grabbed());
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", desktopWindow}));
    pause(0.3);
    for (const char* key : {"grave", "Control_L"}) {
      holdAround(key, [&] { xdotool({"key", "F12"}); });
      holdAround(key, [&] {
        xdotool({"windowfocus", other.id()});
        pause(0.05);
        xdotool({"windowfocus", desktopWindow});
      });
    }
    ASSERT_NO_FATAL_FAILURE(
        xdotool({"keydown", "Control_L", "keydown", "F12", "keyup", "Control_L", "keyup", "F12"}));
    pause(0.3);
    startAndStop("grave", 1);
    startAndStop("Control_L", 2);
    endByTerm(process);
    EXPECT_EQ(count("mic_preparing_hud_show_requested"), 2u) << turns();
  }
  // `key` tapped in the desktop window starts a turn, tapped again 1.5 s later stops it.
  void startAndStop(const std::string& key, size_t turn) {
    SCOPED_TRACE("then " + key + " tapped");
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", key}));
    pause(1.5);
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", key}));
    EXPECT_TRUE(waitForEvent("turn_finished", turn, std::nullopt)) << "no turn\n" << turns();
    EXPECT_EQ(count("stop_requested"), turn) << turns();
    // Past the time after a stop in which the stopping key's family starts nothing.
    pause(1);
  }
  std::string turns() { return journal({"turn_", "start", "stop", "shortcut", "tap"}); }
  // Another program's window, shown at the screen's left over the dashboard (where a window manager put it,
  // the desktop window may cover it), raised.
  std::unique_ptr<OtherWindow> showOtherWindow() {
    auto other = std::make_unique<OtherWindow>(server().display, 10, 450);
    EXPECT_EQ(x({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", "other-program"})
                  .exitStatus,
              0)
        << "the other window did not show";
    xdotool({"windowmove", "--sync", other->id(), "10", "450"});
    xdotool({"windowraise", other->id()});
    return other;
  }
  // Control, then `, held in the desktop window while another program's window is clicked (with Control, a
  // Control-click) and let go: no turn; then each starts and stops a turn. `giveBack` gives the desktop
  // window the keyboard again (a click there may have taken it).
  void clickAnotherProgramsWindowInsidePresses(const std::function<void()>& giveBack) {
    const auto process = launchOnX(scenario("elsewhere.json", Json::object()));
    ASSERT_TRUE(process);
    std::unique_ptr<OtherWindow> shown;
    ASSERT_NO_FATAL_FAILURE(shown = showOtherWindow());
    const OtherWindow& other = *shown;
    size_t wrong = 0;
    for (const char* key : {"Control_L", "grave"}) {
      giveBack();
      pause(0.3);
      holdAround(key, [&] {
        xdotool({"mousemove", "--window", other.id(), "100", "100", "click", "1"});
        if (std::string(key) == "Control_L") {
          // Still the desktop window's: its release is the user's, only the click says it is no tap.
          EXPECT_EQ(x({"xdotool", "getwindowfocus", "-f"}).standardOutput, desktopWindow + "\n")
              << "the Control-click took the keyboard";
        }
      });
      if (count("mic_preparing_hud_show_requested") != wrong) {
        wrong = count("mic_preparing_hud_show_requested");
        // A turn wrongly started: cancelled, so the next key is tried on its own.
        giveBack();
        ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));
        pause(2);
      }
    }
    giveBack();
    pause(0.3);
    startAndStop("Control_L", 1);
    startAndStop("grave", 2);
    endByTerm(*process);
    EXPECT_EQ(count("mic_preparing_hud_show_requested"), 2u) << turns();
  }
};

// On a bare X server: Control held while the editor field is clicked (a Control-click), and ` and Alt held
// while the window's "Tavik" menu is clicked open, each let go over the menu (whose popup has the keyboard
// then) and the menu closed with Escape: no turn. Then ` and Control each start and stop a turn as usual.
TEST_F(DesktopMouseOnXTest, AClickOrTheWindowsOwnMenuInsideAPressStartsNothingAndTheNextPressWorks) {
  const auto process = launchOnX(scenario("mouse.json", Json::object()));
  ASSERT_TRUE(process);
  ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", desktopWindow}));
  const auto [width, height] = windowSize();
  ASSERT_GT(width, 0);
  // The field fills the window's middle; the menu bar's "Tavik" is at its top left.
  const std::string fieldX = std::to_string(width / 2), fieldY = std::to_string(height / 2);
  holdAround("Control_L", [&] {
    xdotool({"mousemove", "--window", desktopWindow, fieldX, fieldY, "click", "1"});
  });
  for (const char* key : {"grave", "Control_L", "Alt_L"}) {
    holdAround(key, [&] { xdotool({"mousemove", "--window", desktopWindow, "20", "10", "click", "1"}); });
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "Escape"}));  // closes the menu
    pause(0.3);
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", desktopWindow}));
  }
  startAndStop("grave", 1);
  startAndStop("Control_L", 2);
  endByTerm(*process);
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), 2u) << turns();
}

// On a bare X server, where a click moves no keyboard: X tells the desktop window nothing of a click on
// another program's window, which the display's raw buttons hear.
TEST_F(DesktopMouseOnXTest, AClickOnAnotherProgramsWindowInsideAPressStartsNothing) {
  clickAnotherProgramsWindowInsidePresses([&] {
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", desktopWindow}));
  });
}

// ` and Control each held in the desktop window while another program's hot key (F12) is pressed and let go,
// and while another window takes the focus and gives it back at once: both take the keyboard from the window
// for less than the moment in which Qt reports no focus lost. No turn. Control let go while the hot key is
// down (its release goes to that program) is not left down. Then each starts and stops a turn as usual.
TEST_F(DesktopMouseOnXTest, AKeyHeldOverAnotherProgramsHotKeyOrAFocusGoneForAMomentStartsNothing) {
  const auto process = launchOnX(scenario("hot_key.json", Json::object()));
  ASSERT_TRUE(process);
  momentaryLossesStartNothing(*process);
}

// The desktop window made again: the display narrowed so the pair shares it, the window stands above the app's
// (its flags change, and Qt makes its X window again under a new id): a key held there while the keyboard is
// gone for a moment starts nothing, as before its flags changed.
class DesktopWindowMadeAgainOnXTest : public DesktopMouseOnXTest {
 protected:
  void SetUp() override {
    static const testing::Xvfb own(1280, 800);
    if (own.display.empty()) GTEST_SKIP() << own.failure;
    onServer = &own;
    DesktopMouseOnXTest::SetUp();
  }
};

TEST_F(DesktopWindowMadeAgainOnXTest, AKeyHeldWhileTheFocusIsGoneForAMomentStartsNothing) {
  const auto process = launchOnX(scenario("made_again.json", Json::object()));
  ASSERT_TRUE(process);
  const std::string firstId = desktopWindow;
  EXPECT_EQ(x({"xrandr", "--setmonitor", "tavik-narrow", "800/300x600/200+0+0", "screen"}).exitStatus, 0);
  // Its X window now.
  for (int tries = 0; tries < 100 && desktopWindow == firstId; ++tries) {
    pause(0.1);
    const platform::ProcessResult found = x({"xdotool", "search", "--onlyvisible", "--name", "模拟桌面"});
    desktopWindow = found.standardOutput.substr(0, found.standardOutput.find('\n'));
    if (desktopWindow.empty()) desktopWindow = firstId;
  }
  ASSERT_NE(desktopWindow, firstId) << "the desktop window was not made again";
  pause(1);
  momentaryLossesStartNothing(*process);
}

class DesktopMouseUnderAWindowManagerOnXTest : public DesktopMouseOnXTest {
 protected:
  void SetUp() override {
    static const testing::Xvfb managed(1280, 800);
    static const testing::WindowManager manager(managed);
    if (managed.display.empty()) GTEST_SKIP() << managed.failure;
    if (!manager.failure.empty()) GTEST_SKIP() << manager.failure;
    onServer = &managed;
    DesktopMouseOnXTest::SetUp();
  }
};

// Under openbox: ` held in the desktop window while another program's window is clicked, which takes the
// keyboard, and Control held while that window is activated, each let go there: no turn. Back in the desktop
// window, each starts and stops a turn as usual.
TEST_F(DesktopMouseUnderAWindowManagerOnXTest, AKeyHeldWhileAnotherProgramTakesTheKeyboardStartsNothing) {
  const auto process = launchOnX(scenario("managed.json", Json::object()));
  ASSERT_TRUE(process);
  std::unique_ptr<OtherWindow> shown;
  ASSERT_NO_FATAL_FAILURE(shown = showOtherWindow());
  const OtherWindow& other = *shown;
  // ` held, the other window clicked: the window manager gives it the keyboard (its click-to-focus binding
  // has no modifier, so a Control-click would not; see tests/README.md).
  ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", desktopWindow}));
  pause(0.3);
  holdAround("grave", [&] { xdotool({"mousemove", "--window", other.id(), "100", "100", "click", "1"}); });
  // Control held, the other window activated (as a window manager's key binding or a new window does).
  ASSERT_NO_FATAL_FAILURE(xdotool({"windowactivate", "--sync", desktopWindow}));
  pause(0.3);
  holdAround("Control_L", [&] { xdotool({"windowactivate", "--sync", other.id()}); });
  ASSERT_NO_FATAL_FAILURE(xdotool({"windowactivate", "--sync", desktopWindow}));
  pause(0.3);
  startAndStop("Control_L", 1);
  startAndStop("grave", 2);
  endByTerm(*process);
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), 2u) << turns();
}

// Under openbox, whose click-to-focus binding has no modifier: a Control-click on another program's window
// leaves the keyboard in the desktop window, and Control's release there is the user's; a plain click with `
// held takes the keyboard.
TEST_F(DesktopMouseUnderAWindowManagerOnXTest,
       AControlClickOnAnotherProgramsWindowInsideAPressStartsNothing) {
  clickAnotherProgramsWindowInsidePresses([&] {
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowactivate", "--sync", desktopWindow}));
  });
}

}  // namespace
}  // namespace tavik
