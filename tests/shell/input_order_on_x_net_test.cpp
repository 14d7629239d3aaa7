// Inputs reach the Mac in the X server's order, each at its own time, on a real X server (an Xvfb of this test's
// own), build/tavik against tavik-standin as its own process: inside one stall of the app (every thread stopped
// 3 s), two ` taps 1.5 s apart and then a click, on another program's window or on the desktop window. The click
// is read on the display's own connection ahead of the keys queued before it for Qt; the taps stay 1.5 s apart,
// a start and its stop, never a double tap (a translation that recorded on to the silence).
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/others_on_x.h"
#include "shell/tavik_on_x.h"

namespace tavik {
namespace {

using json::Json;
using testing::OtherWindow;
using testing::TavikOnXTest;

class InputOrderOnXTest : public TavikOnXTest {};

TEST_F(InputOrderOnXTest, TwoTapsAndAClickInsideAStallAreAStartAndAStop) {
  const auto process = launchOnX(scenario("order.json", Json::object()));
  ASSERT_TRUE(process);
  const int pid = process->pid();
  const OtherWindow other(server().display, 10, 450);
  const std::vector<std::string> clickedOn = {other.id(), desktopWindow};
  for (size_t turn = 0; turn < clickedOn.size(); ++turn) {
    SCOPED_TRACE(turn == 0 ? "a click on another program's window" : "a click on the desktop window");
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", desktopWindow}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", "--window", clickedOn[turn], "100", "100"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(waitUntilStopped(pid));
    const auto stalled = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "grave"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "grave"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_NO_FATAL_FAILURE(xdotool({"click", "1"}));
    std::this_thread::sleep_until(stalled + std::chrono::seconds(3));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(waitForEvent("turn_finished", turn + 1, std::nullopt)) << "the turn went on";
    // Past the time after a stop in which the stopping key's family starts nothing.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  endByTerm(*process);
  SCOPED_TRACE(journal({"turn_", "start", "stop", "shortcut", "tap", "silence"}));
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), clickedOn.size()) << "a start tap started nothing";
  EXPECT_EQ(count("stop_requested"), clickedOn.size()) << "a stop tap stopped nothing";
  EXPECT_EQ(count("system_fn_shortcut_active_tap_upgraded"), 0u) << "the two taps read as a double tap";
  EXPECT_EQ(count("silence_auto_stop_triggered"), 0u) << "the silence stopped the turn, not the stop tap";
}

// A click into the dashboard's dictionary field inside a press of ` and then of Control, each inside one stall of
// the app (every thread stopped 3 s): the Mac's taps hear the click inside the press, as the server ordered them,
// so neither press is a tap and nothing starts. The click's raw copy went on only once Qt had handled the key's
// release behind it: the tap started a turn. The same click after a ` tap's release leaves the tap a tap.
TEST_F(InputOrderOnXTest, AClickIntoTheDashboardInsideAPressInsideAStallMakesItNoTap) {
  const auto process = launchOnX(scenario("press.json", Json::object()));
  ASSERT_TRUE(process);
  const int pid = process->pid();
  ASSERT_NO_FATAL_FAILURE(openTheDictionaryField());
  auto insideAStall = [&](const std::function<void()>& inputs) {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(waitUntilStopped(pid));
    const auto stalled = std::chrono::steady_clock::now();
    inputs();
    std::this_thread::sleep_until(stalled + std::chrono::seconds(3));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  };
  for (const char* key : {"grave", "Control_L"}) {
    SCOPED_TRACE(key);
    ASSERT_NO_FATAL_FAILURE(insideAStall([&] {
      xdotool({"keydown", key});
      clickDashboard(kDictionaryFieldX, kDictionaryRowY);
      xdotool({"keyup", key});
    }));
    EXPECT_EQ(count("mic_preparing_hud_show_requested"), 0u)
        << "the press with a click in it started a turn\n"
        << journal({"turn_", "start", "shortcut", "tap"});
  }
  ASSERT_NO_FATAL_FAILURE(insideAStall([&] {
    xdotool({"key", "grave"});
    clickDashboard(kDictionaryFieldX, kDictionaryRowY);
  }));
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), 1u)
      << "the tap with a click after it started nothing\n"
      << journal({"turn_", "start", "shortcut", "tap"});
  xdotool({"key", "Escape"});
  EXPECT_TRUE(waitForEvent("recording_cancelled", 1, std::nullopt)) << journal({"turn_", "cancel"});
  endByTerm(*process);
}

// A word typed into the dashboard's dictionary field and 添加 clicked, all inside a stall of the app (every thread
// stopped 3 s), under openbox (a bare Xvfb keeps its keymap whatever a client asks): é and û on spare key codes
// of the keymap (keys the Mac has none for; xdotool's own mapping of a character for the moment of its key is
// undone before the stalled app reads the key, which then types nothing), the other letters on their own keys.
// The field gets them as typed, and the click after them adds the word.
class InputOrderUnderAWindowManagerOnXTest : public TavikOnXTest {
 protected:
  void SetUp() override {
    std::string failure;
    onServer = &managedServer(failure);
    if (!failure.empty()) GTEST_SKIP() << failure;
    TavikOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(x({"xmodmap", "-e", "keycode 250 = eacute", "-e", "keycode 251 = ucircumflex"}).exitStatus, 0);
    if (x({"xmodmap", "-pke"}).standardOutput.find("keycode 250 = eacute") == std::string::npos)
      GTEST_SKIP() << "the X server kept its keymap";
  }
  // The dictionary as the app saved it after `type` typed a word into its field and 添加 was clicked, both inside
  // one 3 s stall of the app (SIGSTOP, then SIGCONT).
  std::string addedInsideAStall(const std::function<void()>& type) {
    const auto process = launchOnX(scenario("dictionary.json", {{"events", Json::array()}}));
    EXPECT_TRUE(process);
    if (!process) return "";
    const int pid = process->pid();
    openTheDictionaryField();
    EXPECT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_TRUE(waitUntilStopped(pid));
    const auto stalled = std::chrono::steady_clock::now();
    type();
    clickDictionaryAdd();
    std::this_thread::sleep_until(stalled + std::chrono::seconds(3));
    EXPECT_EQ(::kill(pid, SIGCONT), 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    endByTerm(*process);
    return dictionaryOnDisk();
  }
  // The server's other tests type on the US layout.
  void TearDown() override {
    if (!server().display.empty()) x({"setxkbmap", "us"});
  }
};

TEST_F(InputOrderUnderAWindowManagerOnXTest, AWordTypedAndAddedInsideAStallIsSavedAsTyped) {
  const std::string dictionary = addedInsideAStall([&] {
    xdotool({"type", "--delay", "40", "crémebrûlée"});
  });
  EXPECT_NE(dictionary.find("\"term\":\"crémebrûlée\""), std::string::npos)
      << "not saved as typed: " << dictionary;
}

// The same on the French layout: é on its own key (the Mac's 2 key, typing é), û of the dead circumflex then u
// (Qt composes it when it reads the keys, after the stall).
TEST_F(InputOrderUnderAWindowManagerOnXTest,
       AWordTypedWithADeadKeyOnTheFrenchLayoutInsideAStallIsSavedAsTyped) {
  ASSERT_EQ(x({"setxkbmap", "fr"}).exitStatus, 0);
  const std::string dictionary = addedInsideAStall([&] {
    xdotool({"type", "--delay", "40", "crémebr"});
    xdotool({"key", "--delay", "40", "dead_circumflex", "u"});
    xdotool({"type", "--delay", "40", "lée"});
  });
  EXPECT_NE(dictionary.find("\"term\":\"crémebrûlée\""), std::string::npos)
      << "not saved as typed: " << dictionary;
}

// On the German layout: @ of AltGr (the layout's level, no key of the Mac's) and q, among plain letters, typed
// inside the stall. The field gets the @ as typed, and no key of it reads as the Mac's Option or starts a turn.
TEST_F(InputOrderUnderAWindowManagerOnXTest,
       AnAddressTypedWithAltGrOnTheGermanLayoutInsideAStallIsSavedAsTyped) {
  ASSERT_EQ(x({"setxkbmap", "de"}).exitStatus, 0);
  const std::string dictionary = addedInsideAStall([&] {
    xdotool({"type", "--delay", "40", "anna"});
    xdotool({"key", "--delay", "40", "ISO_Level3_Shift+q"});
    xdotool({"type", "--delay", "40", "web.de"});
  });
  EXPECT_NE(dictionary.find("\"term\":\"anna@web.de\""), std::string::npos)
      << "not saved as typed: " << dictionary;
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), 0u) << journal({"turn_", "start", "shortcut"});
}

// The dashboard closed by the window manager's close button right after a word typed into its dictionary field,
// both inside one stall: the keys stay the dashboard's (none reaches the desktop window's editor), the app runs
// on, and ` starts and stops a turn after.
TEST_F(InputOrderUnderAWindowManagerOnXTest,
       TheDashboardClosedByItsFrameInsideAStallAfterTypingKeepsItsKeys) {
  const auto process = launchOnX(scenario("close.json", {{"events", Json::array()}}));
  ASSERT_TRUE(process);
  const int pid = process->pid();
  ASSERT_NO_FATAL_FAILURE(openTheDictionaryField());
  // Where the window's contents lie on the screen (xdotool's geometry of a framed window is off by the frame).
  const std::string info = x({"xwininfo", "-id", dashboardWindow}).standardOutput;
  const auto absolute = [&](const char* what) {
    const size_t at = info.find(what);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::string_view(what).size());
  };
  const int left = absolute("Absolute upper-left X:"), top = absolute("Absolute upper-left Y:");
  ASSERT_GT(top, 0) << info;
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(waitUntilStopped(pid));
  const auto stalled = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "40", "qxzv"}));
  // The close button at the title bar's right end, above the window's contents.
  ASSERT_NO_FATAL_FAILURE(xdotool(
      {"mousemove", std::to_string(left + dashboardWidth - 12), std::to_string(top - 10), "click", "1"}));
  std::this_thread::sleep_until(stalled + std::chrono::seconds(3));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(x({"xdotool", "search", "--onlyvisible", "--name", "Tavik · 说话"}).standardOutput, "")
      << "the dashboard is still up";
  ASSERT_NO_FATAL_FAILURE(focusDesktop());
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "grave", "sleep", "1.5", "key", "grave"}));
  EXPECT_TRUE(waitForEvent("turn_finished", 1, std::nullopt)) << journal({"turn_", "start", "stop"});
  EXPECT_EQ(fieldText().find("qxzv"), std::string::npos) << "a key reached the desktop window";
  endByTerm(*process);
}

// The pixels the X server holds of `window` from `top` down (the dashboard's dictionary grid below its field).
std::string pixelsBelow(const std::string& display, const std::string& window, int top) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  std::string pixels;
  const auto id = static_cast<xcb_window_t>(std::stoul(window));
  if (xcb_get_geometry_reply_t* size =
          xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr)) {
    if (xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 260, static_cast<int16_t>(top),
                          static_cast<uint16_t>(size->width - 290),
                          static_cast<uint16_t>(size->height - top - 40), ~0u),
            nullptr)) {
      pixels.assign(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                    xcb_get_image_data_length(image));
      std::free(image);
    }
    std::free(size);
  }
  xcb_disconnect(connection);
  return pixels;
}

// A wheel step over the dictionary's grid of terms (enough of them to scroll) between the letters of a word
// typed into its field, all inside a stall: the grid scrolled by that one step (a step back up is its top;
// scrolled twice it would not be, scrolled none the step back moves nothing), and 添加 clicked after saves the
// word as typed.
TEST_F(InputOrderUnderAWindowManagerOnXTest, AWheelStepAmongTheKeysInsideAStallScrollsOnceAndLosesNoKey) {
  const auto process = launchOnX(scenario("wheel.json", {{"events", Json::array()}}));
  ASSERT_TRUE(process);
  const int pid = process->pid();
  Json terms = Json::array();
  for (int n = 0; n < 90; ++n)
    terms.push_back({{"term", "seeded" + std::to_string(n)},
                     {"source", "manual"},
                     {"count", 0},
                     {"createdAtMs", 1'700'000'000'000 + n},
                     {"updatedAtMs", 1'700'000'000'000 + n}});
  // In the profile of the scenario's signed-in account, read when the dictionary is shown.
  std::ofstream(home / "Library" / "Application Support" / "Tavik" / "users" / "user-1" / "dictionary.json")
      << json::encode(Json{{"candidates", Json::object()}, {"terms", terms}});
  ASSERT_NO_FATAL_FAILURE(openTheDictionaryField());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(waitUntilStopped(pid));
  const auto stalled = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "40", "wheel"}));
  ASSERT_NO_FATAL_FAILURE(clickDashboard(600, 450, "5"));
  ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "40", "turn"}));
  std::this_thread::sleep_until(stalled + std::chrono::seconds(3));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  // The grid as it lies after the stall, then after each of two steps up, the pointer away over the sidebar.
  std::vector<std::string> shots;
  for (const char* wheel : {"", "4", "4"}) {
    if (*wheel != 0) {
      ASSERT_NO_FATAL_FAILURE(clickDashboard(600, 450, wheel));
    }
    ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", "--window", dashboardWindow, "20", "690"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    shots.push_back(pixelsBelow(server().display, dashboardWindow, 200));
  }
  ASSERT_FALSE(shots[0].empty());
  EXPECT_NE(shots[0], shots[1]) << "the wheel step scrolled nothing";
  EXPECT_EQ(shots[1], shots[2]) << "the wheel step scrolled more than once";
  ASSERT_NO_FATAL_FAILURE(clickDictionaryAdd());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  endByTerm(*process);
  EXPECT_NE(dictionaryOnDisk().find("\"term\":\"wheelturn\""), std::string::npos) << "not saved as typed";
}

}  // namespace
}  // namespace tavik
