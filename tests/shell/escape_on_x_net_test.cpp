// An Escape typed on a real X server (an Xvfb of this test's own, key repeat on) into the desktop window of
// build/tavik, run against tavik-standin as its own process: the ` key there stands for Fn, and every Escape
// from the ` tap that starts a turn cancels that turn, from the first turn after launch on. The keys come
// from xdotool, outside the app, at their own real times: a person's Escape followed at once by typing
// (`key --delay 5 Control_L Escape shift+a`) on every start route but Fn too (the Control tap of edit, beside
// a recorded Control double tap as well, whose report waits out the tap window; Option+Space), with every
// core kept busy so the app handles the start late.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "shortcuts/dictation_shortcut.h"
#include "shortcuts/shortcut_action.h"

#include "shell/others_on_x.h"
#include "shell/tavik_on_x.h"

namespace tavik {
namespace {

using json::Json;
using testing::CpuLoad;
using testing::kRunLimit;
using testing::TavikOnXTest;

// What a person does in one turn, as one xdotool command chain (its own `sleep` keeps the gaps exact), and
// what the turns of a run must come to.
struct Typing {
  const char* name;
  std::vector<std::vector<std::string>> turns;  // each turn's chain after the window took the focus
  size_t cancelled;
  size_t stopped;
  Json defaults = Json::object();  // the person's settings in the home before launch
  bool underLoad = false;          // every core busy while the keys are typed
  friend void PrintTo(const Typing& typing, std::ostream* out) { *out << typing.name; }
};

class EscapeOnXTest : public TavikOnXTest, public ::testing::WithParamInterface<Typing> {
 protected:
  void SetUp() override {
    TavikOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Every X server's default, and the one under which a held key comes as many presses.
    ASSERT_EQ(x({"xset", "r", "on"}).exitStatus, 0);
  }
};

TEST_P(EscapeOnXTest, EveryEscapeFromTheTapThatStartsATurnCancelsIt) {
  const Typing& typing = GetParam();
  // The scenario starts no turn of its own (no timeline): each turn is the one its ` tap starts.
  const auto process = launchOnX(scenario("escape.json", {{"defaults", typing.defaults}}));
  ASSERT_TRUE(process);
  std::optional<CpuLoad> load;
  if (typing.underLoad) load.emplace();
  for (size_t turn = 0; turn < typing.turns.size(); ++turn) {
    // Past the time after a stop in which the stopping key's family starts nothing.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", desktopWindow}).exitStatus, 0);
    std::vector<std::string> chain = {"xdotool"};
    chain.insert(chain.end(), typing.turns[turn].begin(), typing.turns[turn].end());
    ASSERT_EQ(x(chain).exitStatus, 0);
    EXPECT_TRUE(waitForEvent("turn_finished", turn + 1, std::nullopt)) << "turn " << turn + 1 << " went on";
  }
  load.reset();
  endByTerm(*process);
  SCOPED_TRACE(journal({"escape", "stop", "turn_", "toggle", "shortcut_pressed"}));
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), typing.turns.size())
      << "a key started a turn of its own";
  EXPECT_EQ(count("recording_cancelled"), typing.cancelled);
  EXPECT_EQ(count("stop_requested"), typing.stopped);
}

// A tap of ` and an Escape tapped `seconds` after it.
std::vector<std::string> escapeAfterTap(const char* seconds) {
  return {"key", "grave", "sleep", seconds, "key", "Escape"};
}

// The start's keys, an Escape and a capital, 5 ms apart, `turns` times.
std::vector<std::vector<std::string>> escapeThenTyping(const char* start, size_t turns) {
  return std::vector<std::vector<std::string>>(turns, {"key", "--delay", "5", start, "Escape", "shift+a"});
}

// Quick Ask recorded as a Control double tap, in the settings an earlier launch left.
Json quickAskOnAControlDoubleTap() {
  return testing::shortcutSettingLeft(
      TavikShortcutAction::quickAsk,
      {TavikDictationShortcut::Kind::modifierMultiTap, std::nullopt, TavikDictationShortcut::kControl, 2});
}

INSTANTIATE_TEST_SUITE_P(
    Turns, EscapeOnXTest,
    ::testing::Values(
        // The first turn after launch too, at every gap the detectors could lose it in.
        Typing{"EscapeAfterTheTap",
               {escapeAfterTap("0"), escapeAfterTap("0.01"), escapeAfterTap("0.05"), escapeAfterTap("0.1"),
                escapeAfterTap("0.05")},
               5,
               0},
        // Held: the server's repeats are one Escape's; the turn is cancelled once and none starts.
        Typing{"EscapeHeldAfterTheTap",
               {{"key", "grave", "sleep", "0.05", "keydown", "Escape", "sleep", "1.5", "keyup", "Escape"},
                escapeAfterTap("0.05")},
               2,
               0},
        // After the ` that stops the recording the turn is past its recording: an Escape then leaves it be.
        Typing{"EscapeAfterTheStop",
               {{"key", "grave", "sleep", "2", "key", "grave", "sleep", "0.01", "key", "Escape"},
                escapeAfterTap("0.05")},
               1,
               1},
        // Escape then typing at once, every core busy: the Control tap of edit, the same beside Quick Ask
        // recorded as a Control double tap (edit's report made when the tap window ends), Option+Space.
        Typing{"ControlTapEscapeThenTypingUnderLoad", escapeThenTyping("Control_L", 5), 5, 0, Json::object(),
               true},
        Typing{"ControlTapBesideARecordedDoubleTapEscapeThenTypingUnderLoad",
               escapeThenTyping("Control_L", 5), 5, 0, quickAskOnAControlDoubleTap(), true},
        Typing{"OptionSpaceEscapeThenTypingUnderLoad", escapeThenTyping("alt+space", 5), 5, 0, Json::object(),
               true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik
