// A key's state on the Mac follows the key, on a real X server (an Xvfb of this test's own, key repeat on; once
// under openbox), build/tavik against tavik-standin as its own process, a person's keys and pointer sent from
// outside by xdotool at real times: a key held while the keyboard is gone for a moment (another program's grab,
// the focus elsewhere) goes on as held when it comes back, and types nothing; a key let go in another
// program's window, or in a drag onto it, is let go on the Mac, and the next tap starts its turn; a held ` is
// one press under a heavy load. What reached the editor's field is read from the edit turn a Control tap starts
// (the context journal's text around the caret: the field holds "abc").
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/others_on_x.h"
#include "shell/tavik_on_x.h"

namespace tavik {
namespace {

using json::Json;
using testing::CpuLoad;
using testing::OtherWindow;
using testing::TavikOnXTest;

class HeldKeysOnXTest : public TavikOnXTest {
 protected:
  void SetUp() override {
    TavikOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(x({"xset", "r", "on"}).exitStatus, 0);
  }
  static void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  }
  std::string trace() {
    return journal({"stop", "turn_", "start", "cancel", "shortcut", "edit_mode", "style"});
  }

  // The diagnostics lines of `event` the run wrote so far.
  std::vector<Json> lines(const std::string& event) {
    return jsonLines(home / "Library" / "Logs" / "Tavik" / "diagnostics.jsonl", event);
  }
  // The lines of the journal `file` (those of `event`; all for none).
  static std::vector<Json> jsonLines(const platform::Path& file, const std::string& event) {
    std::vector<Json> found;
    auto text = platform::files::readAll(file);
    size_t start = 0;
    for (size_t end; text && (end = text->find('\n', start)) != std::string::npos; start = end + 1)
      if (auto line = json::parse(text->substr(start, end - start)))
        if (event.empty() || json::getString(*line, "event").value_or("") == event) found.push_back(*line);
    return found;
  }

  // `key` tapped in the desktop's window starts a dictation, tapped again 1.5 s later stops it.
  // `onTheScreen`: dropped on the screen's bare background (no program's window), else on another program's
  // window; `stalled`: the app stopped (SIGSTOP) from the drag's start until 3 s on, the drop and the key's
  // release inside it; `ofText`: the field's word selected first (a double click) and the press on it, so the
  // move is the toolkit's own drag of the text (which keeps every key and button event from the app's windows
  // until the drop), else the press selects and the move only extends the selection.
  void heldOverDrags(bool loaded, bool onTheScreen = false, bool stalled = false, bool ofText = false);
  // The field's word "abc" selected (a double click), pressed and dragged over `other`, the button held: a
  // drag of the text comes over it.
  void dragTheFieldsWord(const OtherWindow& other) {
    const size_t dragsBefore = other.dragsEntered();
    xdotool({"mousemove", "--window", desktopWindow, "26", "92", "click", "--repeat", "2", "1"});
    pause(0.8);
    xdotool({"mousemove", "--window", desktopWindow, "26", "92", "mousedown", "1"});
    for (const int at : {60, 80}) {
      xdotool({"mousemove", "--window", other.id(), std::to_string(at), std::to_string(at)});
      pause(0.05);
    }
    pause(0.5);
    ASSERT_GT(other.dragsEntered(), dragsBefore) << "no drag of the text came over the other window";
  }
  // The button let go over `other`.
  void releaseOver(const OtherWindow& other) {
    xdotool({"mousemove", "--window", other.id(), "100", "100"});
    pause(0.1);
    xdotool({"mouseup", "1"});
  }
  void graveStartsAndStops(size_t turn) {
    SCOPED_TRACE("then ` tapped");
    focusDesktop();
    pause(0.3);
    xdotool({"key", "grave"});
    EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", turn, std::nullopt))
        << "the ` tap started nothing\n"
        << trace();
    pause(1.5);
    xdotool({"key", "grave"});
    EXPECT_TRUE(waitForEvent("turn_finished", turn, std::nullopt)) << "no turn\n" << trace();
    EXPECT_EQ(count("stop_requested"), turn) << trace();
    pause(1);
  }
};

// What takes the keyboard from the desktop's window for a moment while keys are held there.
enum class Loss { grab, focus };
struct LossCase {
  Loss loss;
  bool option;  // Option held and 3 typed (a style); else ` then Shift held 1.2 s
  friend void PrintTo(const LossCase& c, std::ostream* out) {
    *out << (c.loss == Loss::grab ? "AGrabOf100ms" : "TheFocusGoneFor30ms")
         << (c.option ? "_OptionThen3" : "_GraveThenShift");
  }
};

class KeysHeldOverALossOnXTest : public HeldKeysOnXTest, public ::testing::WithParamInterface<LossCase> {};

// ` then Shift held 1.2 s with the keyboard gone for a moment in it: nothing typed (X repeats the ` key as ~
// on; Fn with Shift is the Mac's gesture, and what it started is cancelled). Option held with the keyboard gone for a moment, then 3: a style turn, and no "3" typed. Twice each.
TEST_P(KeysHeldOverALossOnXTest, KeysHeldWhenTheKeyboardComesBackAreStillHeldAndTypeNothing) {
  const LossCase c = GetParam();
  const auto process = launchOnX(scenario("held.json", {{"transcripts", {"风格一", "风格二"}}}));
  ASSERT_TRUE(process);
  const OtherWindow other(server().display, 10, 450);
  auto loseTheKeyboard = [&] {
    if (c.loss == Loss::grab) {
      EXPECT_TRUE(testing::grabKeyboardFor(server().display, 0.1)) << "no grab";
    } else {
      xdotool({"windowfocus", other.id()});
      pause(0.03);
      xdotool({"windowfocus", desktopWindow});
    }
  };
  ASSERT_EQ(fieldText(), "abc") << "the editor's field";
  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    focusDesktop();
    const size_t started = count("mic_preparing_hud_show_requested");
    if (c.option) {
      xdotool({"keydown", "Alt_L"});
      pause(0.3);
      loseTheKeyboard();
      pause(0.3);
      xdotool({"key", "3"});
      pause(0.2);
      xdotool({"keyup", "Alt_L"});
      EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", started + 1, std::nullopt))
          << "Option+3 started no style\n"
          << trace();
      const std::vector<Json> starts = lines("start_requested");
      ASSERT_FALSE(starts.empty());
      EXPECT_NE(starts.back().value("values", Json::object()).value("requestedMode", ""), "dictation");
      pause(1);
      focusDesktop();
      xdotool({"key", "Escape"});
      EXPECT_TRUE(waitForEvent("turn_finished", round, std::nullopt)) << trace();
      pause(1);
    } else {
      xdotool({"keydown", "grave", "keydown", "Shift_L"});
      pause(0.3);
      loseTheKeyboard();
      pause(0.9);
      xdotool({"keyup", "grave", "keyup", "Shift_L"});
      pause(1.5);
      // Fn with Shift is a gesture of its own on the Mac: what it started is cancelled.
      focusDesktop();
      xdotool({"key", "Escape"});
      pause(1.5);
    }
    EXPECT_EQ(fieldText(), "abc") << "the keys held typed into the editor\n" << trace();
  }
  endByTerm(*process);
}

INSTANTIATE_TEST_SUITE_P(Losses, KeysHeldOverALossOnXTest,
                         ::testing::Values(LossCase{Loss::grab, false}, LossCase{Loss::focus, false},
                                           LossCase{Loss::grab, true}, LossCase{Loss::focus, true}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// ` and Control each held while the pointer drags from the desktop window's field onto another program's window,
// let go there before the button, or after it (the drop), also with every core busy: let go on the Mac. The
// drag starts no turn, and the ` tap after starts a dictation (with Control left down it came as Fn+Control
// and started nothing; with Fn left down it started nothing).
void HeldKeysOnXTest::heldOverDrags(bool loaded, bool onTheScreen, bool stalled, bool ofText) {
  const auto process = launchOnX(scenario("drag.json", {{"transcripts", Json::array()}}));
  ASSERT_TRUE(process);
  OtherWindow other(server().display, 10, 450, true);
  // The field's "abc" (its first line, at the field's top left), or the field's middle.
  const std::string pressX = ofText ? "26" : "150", pressY = ofText ? "92" : "120";
  size_t turn = 0;
  for (const bool afterTheDrop : {false, true})
    for (const char* key : {"grave", "Control_L", "grave", "Control_L"}) {
      SCOPED_TRACE(std::string(key) + (afterTheDrop ? " let go after the drop" : " let go before the drop"));
      focusDesktop();
      pause(0.3);
      const size_t started = count("mic_preparing_hud_show_requested");
      const size_t dragsBefore = other.dragsEntered(), dropsBefore = other.dropsTaken();
      if (ofText) {
        // Past the double click's interval after it, so the press is no third click.
        xdotool({"mousemove", "--window", desktopWindow, pressX, pressY, "click", "--repeat", "2", "1"});
        pause(0.8);
      }
      {
        std::optional<CpuLoad> load;
        if (loaded) load.emplace();
        // From the field onto the other window.
        xdotool({"keydown", key});
        pause(0.2);
        xdotool({"mousemove", "--window", desktopWindow, pressX, pressY, "mousedown", "1"});
        std::optional<std::chrono::steady_clock::time_point> stall;
        if (stalled) {
          ASSERT_EQ(::kill(process->pid(), SIGSTOP), 0);
          ASSERT_TRUE(waitUntilStopped(process->pid()));
          stall = std::chrono::steady_clock::now();
        }
        for (const int at : {60, 80, 100}) {
          if (onTheScreen) {
            xdotool({"mousemove", std::to_string(1120 + at), std::to_string(680 + at)});
          } else {
            xdotool({"mousemove", "--window", other.id(), std::to_string(at), std::to_string(at)});
          }
          pause(0.05);
        }
        if (!afterTheDrop) xdotool({"keyup", key});
        pause(0.1);
        xdotool({"mouseup", "1"});
        pause(0.1);
        if (afterTheDrop) xdotool({"keyup", key});
        if (stall) {
          std::this_thread::sleep_until(*stall + std::chrono::seconds(3));
          ASSERT_EQ(::kill(process->pid(), SIGCONT), 0);
        }
        pause(1.5);
      }
      // Whatever drag came ended at the release: the pointer is free again.
      EXPECT_TRUE(testing::pointerFree(server().display)) << "a drag runs after the release\n" << trace();
      // The toolkit's drag tells the program under it (XdndEnter); a press that only selects tells nothing.
      if (!onTheScreen) {
        ASSERT_EQ(other.dragsEntered() > dragsBefore, ofText)
            << (ofText ? "no drag of the text came over the other window" : "the move was a drag");
        // The other window takes the text (on a busy machine its answer may come after the release: no drop).
        if (ofText && !loaded) {
          EXPECT_GT(other.dropsTaken(), dropsBefore) << "the release dropped nothing";
        }
      }
      EXPECT_EQ(count("mic_preparing_hud_show_requested"), started) << "the drag started a turn\n" << trace();
      graveStartsAndStops(++turn);
    }
  endByTerm(*process);
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), turn) << trace();
}

TEST_F(HeldKeysOnXTest, AKeyLetGoInADragOntoAnotherProgramsWindowIsLetGo) {
  heldOverDrags(false);
}

TEST_F(HeldKeysOnXTest, AKeyLetGoInADragOntoAnotherProgramsWindowIsLetGoUnderLoad) {
  heldOverDrags(true);
}

TEST_F(HeldKeysOnXTest, AKeyLetGoInADragOntoTheScreensBackgroundIsLetGo) {
  heldOverDrags(false, true);
}

TEST_F(HeldKeysOnXTest, AKeyLetGoInADragInsideAStallIsLetGo) {
  heldOverDrags(false, false, true);
}

// The toolkit's own drag of the field's text (its auto-scroll timer runs on after the drop: the move that began
// the drag was already outside the field): the drag ends at the release over the other window, and no other
// drag starts from the field after it.
TEST_F(HeldKeysOnXTest, AKeyLetGoInADragOfTheFieldsTextOntoAnotherProgramsWindowIsLetGo) {
  heldOverDrags(false, false, false, true);
}

TEST_F(HeldKeysOnXTest, AKeyLetGoInADragOfTheFieldsTextOntoAnotherProgramsWindowIsLetGoUnderLoad) {
  heldOverDrags(true, false, false, true);
}

// An Escape typed in the middle of the drag of the field's text, a dictation running, the button still down:
// the Mac's taps hear it as every key (the dictation is cancelled), and the drag ends there (the pointer is
// free before the button's release). The next ` tap starts a dictation. Twice.
TEST_F(HeldKeysOnXTest, AnEscapeInADragOfTheFieldsTextCancelsTheDictationAndTheDrag) {
  const auto process = launchOnX(scenario("drag.json", {{"transcripts", Json::array()}}));
  ASSERT_TRUE(process);
  OtherWindow other(server().display, 10, 450, true);
  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    focusDesktop();
    pause(0.3);
    xdotool({"key", "grave"});
    ASSERT_TRUE(waitForEvent("mic_preparing_hud_show_requested", 2 * round - 1, std::nullopt)) << trace();
    pause(1);
    ASSERT_NO_FATAL_FAILURE(dragTheFieldsWord(other));
    EXPECT_FALSE(testing::pointerFree(server().display)) << "the drag holds no grab";
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitForEvent("recording_cancelled", round, std::nullopt)) << "the Escape cancelled nothing\n"
                                                                          << trace();
    pause(0.5);
    EXPECT_TRUE(testing::pointerFree(server().display)) << "the Escape left the drag running";
    releaseOver(other);
    pause(1);
    EXPECT_TRUE(testing::pointerFree(server().display)) << "a drag runs after the release";
    EXPECT_EQ(other.dropsTaken(), 0u) << "the drag the Escape cancelled dropped";
    focusDesktop();
    pause(0.3);
    xdotool({"key", "grave"});
    EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", 2 * round, std::nullopt))
        << "the ` tap started nothing\n"
        << trace();
    pause(1.5);
    xdotool({"key", "grave"});
    EXPECT_TRUE(waitForEvent("stop_requested", round, std::nullopt)) << "the ` tap stopped nothing\n"
                                                                     << trace();
    EXPECT_TRUE(waitForEvent("turn_finished", 2 * round, std::nullopt)) << trace();
    pause(1);
  }
  endByTerm(*process);
  EXPECT_EQ(count("recording_cancelled"), 2u) << trace();
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), 4u) << trace();
}

// An Escape in the drag of the field's text with no turn running ends the drag only (nothing is cancelled, the
// drop never comes), ` held through it or not: the ` let go after the release is let go on the Mac (the next
// tap starts a dictation, the one after stops it).
TEST_F(HeldKeysOnXTest,
       AnEscapeInADragOfTheFieldsTextWithNoTurnEndsTheDragOnlyAndAGraveHeldThroughItIsLetGo) {
  const auto process = launchOnX(scenario("drag.json", {{"transcripts", Json::array()}}));
  ASSERT_TRUE(process);
  OtherWindow other(server().display, 10, 450, true);
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "` held" : "no turn");
    focusDesktop();
    pause(0.3);
    if (held) {
      xdotool({"keydown", "grave"});
      pause(0.5);
    }
    ASSERT_NO_FATAL_FAILURE(dragTheFieldsWord(other));
    EXPECT_FALSE(testing::pointerFree(server().display)) << "the drag holds no grab";
    xdotool({"key", "Escape"});
    pause(1);
    EXPECT_TRUE(testing::pointerFree(server().display)) << "the Escape left the drag running\n" << trace();
    EXPECT_EQ(count("recording_cancelled"), 0u) << trace();
    releaseOver(other);
    pause(0.3);
    if (held) xdotool({"keyup", "grave"});
    pause(1);
    EXPECT_TRUE(testing::pointerFree(server().display)) << "a drag runs after the release";
    EXPECT_EQ(other.dropsTaken(), 0u) << "the drag the Escape cancelled dropped";
  }
  graveStartsAndStops(1);
  endByTerm(*process);
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), 1u) << trace();
  EXPECT_EQ(count("recording_cancelled"), 0u) << trace();
}

// An Escape and then the release in the drag of the field's text, read together after a stall, a dictation
// running: the Mac's taps hear the Escape (the dictation is cancelled) and the drag ends with it, so the release
// after it drops nothing on the other window (the release waits for the Escape's turn).
TEST_F(HeldKeysOnXTest, AnEscapeBeforeTheReleaseInADragOfTheFieldsTextReadAfterAStallCancelsTheDrop) {
  const auto process = launchOnX(scenario("drag.json", {{"transcripts", Json::array()}}));
  ASSERT_TRUE(process);
  OtherWindow other(server().display, 10, 450, true);
  focusDesktop();
  pause(0.3);
  xdotool({"key", "grave"});
  ASSERT_TRUE(waitForEvent("mic_preparing_hud_show_requested", 1, std::nullopt)) << trace();
  pause(1);
  ASSERT_NO_FATAL_FAILURE(dragTheFieldsWord(other));
  ASSERT_EQ(::kill(process->pid(), SIGSTOP), 0);
  ASSERT_TRUE(waitUntilStopped(process->pid()));
  xdotool({"key", "Escape"});
  pause(0.1);
  xdotool({"mouseup", "1"});
  pause(0.5);
  ASSERT_EQ(::kill(process->pid(), SIGCONT), 0);
  pause(2);
  EXPECT_TRUE(waitForEvent("recording_cancelled", 1, std::nullopt)) << "the Escape cancelled nothing\n"
                                                                    << trace();
  EXPECT_TRUE(testing::pointerFree(server().display)) << "a drag runs after the release";
  EXPECT_EQ(other.dropsTaken(), 0u) << "the release after the Escape dropped";
  endByTerm(*process);
}

class HeldKeysUnderAWindowManagerOnXTest : public HeldKeysOnXTest {
 protected:
  void SetUp() override {
    onManagedServer();
    if (IsSkipped()) return;
    HeldKeysOnXTest::SetUp();
  }
};

// Under openbox and a load on every core: ` held while another program's window is clicked (which takes the
// keyboard) and let go there; the person clicks the desktop's window back and taps `: a dictation starts,
// and the next tap stops it. Four times.
TEST_F(HeldKeysUnderAWindowManagerOnXTest, AGraveLetGoInAnotherProgramsWindowIsLetGoAndTheNextTapStarts) {
  const auto process = launchOnX(scenario("managed_held.json", {{"transcripts", Json::array()}}));
  ASSERT_TRUE(process);
  const OtherWindow other(server().display, 10, 450);
  ASSERT_EQ(x({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", "other-program"})
                .exitStatus,
            0);
  xdotool({"windowmove", "--sync", other.id(), "10", "450"});
  xdotool({"windowraise", other.id()});
  const CpuLoad load;
  for (size_t turn = 1; turn <= 4; ++turn) {
    SCOPED_TRACE("round " + std::to_string(turn));
    xdotool({"windowactivate", "--sync", desktopWindow});
    pause(0.3);
    xdotool({"keydown", "grave"});
    pause(0.2);
    xdotool({"mousemove", "--window", other.id(), "100", "100", "click", "1"});
    pause(0.2);
    xdotool({"keyup", "grave"});
    pause(0.5);
    // Clicked back: the desktop window's menu-free top left, away from its controls.
    xdotool({"mousemove", "--window", desktopWindow, "300", "40", "click", "1"});
    pause(0.5);
    xdotool({"key", "grave"});
    EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", turn, std::nullopt))
        << "the ` tap after started nothing\n"
        << trace();
    pause(1.5);
    xdotool({"key", "grave"});
    EXPECT_TRUE(waitForEvent("turn_finished", turn, std::nullopt)) << trace();
    pause(1);
  }
  endByTerm(*process);
}

// Every core busy twice over: ` held 0.5, 0.7 and 0.9 s starts one dictation each, which no tap nobody made
// stops (X stamps a repeat's release and press alike; the pairing waits for nothing), and the tap after stops it.
TEST_F(HeldKeysOnXTest, AGraveHeldUnderAHeavyLoadIsOnePress) {
  const auto process = launchOnX(scenario("loaded.json", {{"transcripts", Json::array()}}));
  ASSERT_TRUE(process);
  const CpuLoad load(2);
  size_t turn = 0;
  for (const char* held : {"0.5", "0.7", "0.9"}) {
    SCOPED_TRACE(std::string("held ") + held + " s");
    ++turn;
    focusDesktop();
    pause(0.5);
    xdotool({"keydown", "grave", "sleep", held, "keyup", "grave"});
    EXPECT_TRUE(waitForEvent("mic_preparing_hud_show_requested", turn, std::nullopt)) << trace();
    pause(2);
    EXPECT_EQ(count("stop_requested"), turn - 1) << "a tap nobody made stopped the dictation\n" << trace();
    xdotool({"key", "grave"});
    EXPECT_TRUE(waitForEvent("turn_finished", turn, std::nullopt)) << trace();
    EXPECT_EQ(count("stop_requested"), turn) << trace();
    pause(1.5);
  }
  endByTerm(*process);
  for (const Json& line : lines("start_requested"))
    EXPECT_EQ(line.value("values", Json::object()).value("requestedMode", ""), "dictation");
}

}  // namespace
}  // namespace tavik
