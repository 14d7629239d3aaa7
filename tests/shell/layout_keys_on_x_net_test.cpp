// A key reaches the Mac as the key the person pressed, on a real X server with the person's layout: build/tavik
// against tavik-standin as its own process, on an Xvfb of this test's own (key repeat on), the layout set by
// setxkbmap (US bare; German and French under openbox: a bare Xvfb keeps its US keymap whatever setxkbmap
// asks), a person's keys typed from outside by xdotool as the layout places each character (AltGr held for "@"
// and "€", Shift for AZERTY's digits and "."; on French the dead circumflex then e for "ê"). What is typed into
// the desktop's window reaches the editor's field as typed, and starts no turn; Caps Lock is the Mac's, also
// when turned on or off in another program's window; the key left of 1 is Fn whatever it prints, and Shift
// pressed before it held a second is Fn with Shift, typing nothing.
#include <chrono>
#include <ostream>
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

// A key typed as the layout places a character: its keysym on the key's first level, and the level keys held.
struct Stroke {
  const char* keysym;
  bool shift = false;
  bool altGr = false;
};
struct XLayout {
  const char* name;
  std::vector<Stroke> strokes;  // "anna@web.de 123." and more
  std::string typed;            // what they type
  bool managed = false;         // under openbox
  friend void PrintTo(const XLayout& layout, std::ostream* out) { *out << layout.name; }
};

std::vector<Stroke> email(Stroke at, std::vector<Stroke> digits, Stroke period) {
  std::vector<Stroke> strokes = {{"a"}, {"n"}, {"n"},  {"a"}, at,    {"w"},
                                 {"e"}, {"b"}, period, {"d"}, {"e"}, {"space"}};
  strokes.insert(strokes.end(), digits.begin(), digits.end());
  strokes.push_back(period);
  return strokes;
}

std::vector<XLayout> xLayouts() {
  XLayout us{"us", email({"2", true}, {{"1"}, {"2"}, {"3"}}, {"period"}), "anna@web.de 123."};
  XLayout de{"de", email({"q", false, true}, {{"1"}, {"2"}, {"3"}}, {"period"}), "anna@web.de 123.€"};
  de.strokes.push_back({"e", false, true});
  XLayout fr{"fr",
             email({"agrave", false, true}, {{"ampersand", true}, {"eacute", true}, {"quotedbl", true}},
                   {"semicolon", true}),
             "anna@web.de 123.€"};
  fr.strokes.push_back({"e", false, true});
  // The dead circumflex (by its key code: the keysym is on more keys) composes with the e after it.
  fr.strokes.push_back({"34"});
  fr.strokes.push_back({"e"});
  fr.typed += "ê";
  // A bare Xvfb keeps its US keymap whatever setxkbmap asks; under a window manager it takes the layout.
  de.managed = fr.managed = true;
  return {us, de, fr};
}

// The key left of 1, by its X key code (xdotool's keysym names a key of that keysym, which may be another: on
// the German layout AltGr+Ä is the ^ key's dead circumflex too).
constexpr const char* kLeftOfOne = "49";

class LayoutKeysOnXTest : public TavikOnXTest, public ::testing::WithParamInterface<XLayout> {
 protected:
  void SetUp() override {
    if (GetParam().managed) onManagedServer();
    if (IsSkipped()) return;
    TavikOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(x({"xset", "r", "on"}).exitStatus, 0);
    const platform::ProcessResult set = x({"setxkbmap", GetParam().name});
    ASSERT_EQ(set.exitStatus, 0) << "setxkbmap (scripts/setup installs it): " << set.standardError;
    // An X server that keeps its keymap whatever its clients ask (a bare Xvfb) cannot play the layout.
    const std::string query = x({"setxkbmap", "-query"}).standardOutput;
    if (query.find(std::string("layout:     ") + GetParam().name) == std::string::npos)
      GTEST_SKIP() << "the X server kept its keymap: " << query;
  }
  // The server's other tests type on the US layout.
  void TearDown() override {
    if (!server().display.empty()) x({"setxkbmap", "us"});
  }
  static void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  }
  std::string trace() { return journal({"stop", "turn_", "start", "cancel", "shortcut", "style"}); }

  void type(const std::vector<Stroke>& strokes) {
    for (const Stroke& stroke : strokes) {
      std::vector<std::string> keys;
      if (stroke.shift) keys.insert(keys.end(), {"keydown", "Shift_L"});
      if (stroke.altGr) keys.insert(keys.end(), {"keydown", "ISO_Level3_Shift"});
      keys.insert(keys.end(), {"key", stroke.keysym});
      if (stroke.altGr) keys.insert(keys.end(), {"keyup", "ISO_Level3_Shift"});
      if (stroke.shift) keys.insert(keys.end(), {"keyup", "Shift_L"});
      xdotool(keys);
      pause(0.05);
    }
  }
};

TEST_P(LayoutKeysOnXTest, WhatIsTypedReachesTheMacAsTyped) {
  const XLayout layout = GetParam();
  const auto process = launchOnX(scenario("layout.json", {{"transcripts", Json::array()}}));
  ASSERT_TRUE(process);
  ASSERT_EQ(fieldText(), "abc") << "the editor's field";
  const OtherWindow other(server().display, 10, 450);
  size_t started = count("mic_preparing_hud_show_requested");
  focusDesktop();
  pause(0.3);
  type(layout.strokes);
  // Caps Lock on and off in the desktop's window, then on and off in another program's window.
  const auto elsewhere = [&] {
    xdotool({"windowfocus", "--sync", other.id()});
    xdotool({"key", "Caps_Lock"});
    focusDesktop();
  };
  type({{"Caps_Lock"}, {"h"}, {"e"}, {"l"}, {"l"}, {"o"}, {"Caps_Lock"}, {"o"}});
  elsewhere();
  type({{"o"}, {"k"}});
  elsewhere();
  type({{"o"}});
  pause(1.5);
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), started) << "typing started a turn\n" << trace();
  const std::string typed = "abc" + layout.typed + "HELLOoOKo";
  EXPECT_EQ(fieldText(), typed) << trace();

  // The key left of 1 is Fn: a tap starts a dictation and the next stops it.
  started = count("mic_preparing_hud_show_requested");
  size_t finished = count("turn_finished");
  focusDesktop();
  pause(0.3);
  xdotool({"key", kLeftOfOne});
  EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", started + 1, std::nullopt)) << "no dictation\n"
                                                                                           << trace();
  pause(1.5);
  xdotool({"key", kLeftOfOne});
  EXPECT_TRUE(waitForEvent("turn_finished", finished + 1, std::nullopt)) << "no stop\n" << trace();
  pause(1);
  // Shift, then the key held a second (X repeats it, shifted): Fn with Shift, nothing typed; cancelled.
  started = count("mic_preparing_hud_show_requested");
  finished = count("turn_finished");
  xdotool(
      {"keydown", "Shift_L", "keydown", kLeftOfOne, "sleep", "1", "keyup", kLeftOfOne, "keyup", "Shift_L"});
  EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", started + 1, std::nullopt))
      << "nothing started\n"
      << trace();
  std::string mode;
  for (const Json& line : jsonLines("diagnostics.jsonl"))
    if (line.value("event", "") == "start_requested")
      mode = line.value("values", Json::object()).value("requestedMode", "");
  EXPECT_EQ(mode, "morse_cipher") << "not Fn with Shift\n" << trace();
  pause(1);
  focusDesktop();
  xdotool({"key", "Escape"});
  EXPECT_TRUE(waitForEvent("turn_finished", finished + 1, std::nullopt)) << trace();
  pause(1);
  EXPECT_EQ(fieldText(), typed) << "the key held typed\n" << trace();
  endByTerm(*process);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutKeysOnXTest, ::testing::ValuesIn(xLayouts()),
                         [](const ::testing::TestParamInfo<XLayout>& info) {
                           return std::string(info.param.name) + (info.param.managed ? "_UnderOpenbox" : "");
                         });

}  // namespace
}  // namespace tavik
