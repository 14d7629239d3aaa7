// The wall clock of build/tavik set back and forward an hour while it runs (libfaketime, reading its offset
// from a file this test rewrites; the monotonic clock left alone), with a person's keys typed from outside on
// a real X server (an Xvfb of this test's own) into its desktop window, against tavik-standin as its own
// process: the ` tap that should stop the recording stops it, and `, the Control tap and Option+Space start
// and stop turns after each step as before it. And with the wall clock left alone, the app's main thread
// stalled (the whole process stopped for 3 s) while a start gesture and its stop 1.5 s later are typed: the
// keys queued on the X server's socket meanwhile keep their own times, and the stop stops the turn (the
// Control tap and Option+Space, which stop through the routing, and the ` tap for Fn, whose stop is handled
// before its turn has started), also for the first keys handled after launch. And Option+Space turn after
// turn, the Quick Ask card up again for each next question: each turn stops on its own gesture.
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "shell/tavik_on_x.h"

namespace tavik {
namespace {

using json::Json;
using testing::TavikOnXTest;

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

class WallClockOnXTest : public TavikOnXTest {
 protected:
  void SetUp() override {
    TavikOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access(kFakeTime, R_OK) != 0) GTEST_SKIP() << "no libfaketime (scripts/setup installs it)";
  }

  // The wall clock's offset from now on ("+0", "-1h", "+1h"): libfaketime reads the file at every call.
  void setWallClockOffset(const std::string& offset) {
    std::ofstream(offsetFile, std::ios::trunc) << offset << "\n";
  }

  // What the checks of a run trace: its stops, turns and shortcuts.
  std::string stopsAndTurns() { return journal({"stop", "turn_", "toggle", "shortcut"}); }

  // build/tavik on the X server playing the scenario `name`, its wall clock set by `setWallClockOffset` ("+0"
  // first), its monotonic clock left alone.
  std::unique_ptr<platform::Process> launchWithSettableWallClock(const std::string& name) {
    const platform::Path world = scenario(name, Json::object());
    offsetFile = world.parent_path() / "faketime-offset";
    setWallClockOffset("+0");
    return launchOnX(world, {{"LD_PRELOAD", kFakeTime},
                             {"FAKETIME_TIMESTAMP_FILE", offsetFile.string()},
                             {"FAKETIME_NO_CACHE", "1"},
                             {"DONT_FAKE_MONOTONIC", "1"}});
  }

  struct Turn {
    const char* keys;                // xdotool's key argument of the gesture
    const char* stepWhileRecording;  // the offset set 1 s into the recording; null: none
  };
  // Each turn typed into the desktop's window after a click on it: the start gesture, the wall clock stepped
  // while it records (when the turn has a step), the same gesture again 2 s after the start to stop it; each
  // stopped by that gesture, never by the silence.
  void playTurns(const std::vector<Turn>& turns) {
    for (size_t turn = 0; turn < turns.size(); ++turn) {
      SCOPED_TRACE(std::string("turn ") + std::to_string(turn + 1) + " " + turns[turn].keys);
      // Past the time after a stop in which the stopping key's family starts nothing.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", desktopWindow}).exitStatus, 0);
      ASSERT_EQ(x({"xdotool", "key", turns[turn].keys}).exitStatus, 0);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (turns[turn].stepWhileRecording) setWallClockOffset(turns[turn].stepWhileRecording);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ASSERT_EQ(x({"xdotool", "key", turns[turn].keys}).exitStatus, 0);
      EXPECT_TRUE(waitForEvent("turn_finished", turn + 1, std::nullopt)) << "the turn went on";
      EXPECT_EQ(count("stop_requested"), turn + 1) << "its stop gesture stopped nothing";
      EXPECT_EQ(count("silence_auto_stop_triggered"), 0u) << "the silence stopped it";
    }
  }

  platform::Path offsetFile;
};

TEST_F(WallClockOnXTest, TurnsStartAndStopAcrossWallClockSteps) {
  const auto process = launchWithSettableWallClock("wall_clock.json");
  ASSERT_TRUE(process);
  const std::vector<Turn> turns = {
      {"grave", "-1h"},        // the stop tap after the clock went back an hour
      {"grave", nullptr},      // and the next turn after it
      {"Control_L", nullptr},  // the Control tap
      {"alt+space", "+0"},     // Option+Space, the clock set forward an hour again meanwhile
      {"grave", "+1h"},        // forward past the real time
      {"Control_L", nullptr},
  };
  playTurns(turns);
  endByTerm(*process);
  SCOPED_TRACE(stopsAndTurns());
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), turns.size()) << "a gesture started nothing";
  EXPECT_EQ(count("stop_requested"), turns.size()) << "a stop gesture stopped nothing";
  EXPECT_EQ(count("system_fn_shortcut_active_tap_upgraded"), 0u);
}

// Option+Space turn after turn, with a dictation between them and the wall clock stepped in two of them: the
// Quick Ask card, still showing the last answer, comes up again for each next question (the person clicked the
// desktop's window before it), and each turn stops on its own Option+Space, never on the silence.
TEST_F(WallClockOnXTest, QuickAskTurnsOneAfterAnotherEachStopOnTheirGesture) {
  const auto process = launchWithSettableWallClock("quick_ask_turns.json");
  ASSERT_TRUE(process);
  const std::vector<Turn> turns = {
      {"alt+space", nullptr}, {"alt+space", nullptr}, {"grave", nullptr},
      {"alt+space", "-1h"},   {"alt+space", "+0"},
  };
  playTurns(turns);
  endByTerm(*process);
  SCOPED_TRACE(stopsAndTurns());
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), turns.size()) << "a gesture started nothing";
  EXPECT_EQ(count("stop_requested"), turns.size()) << "a stop gesture stopped nothing";
}

TEST_F(WallClockOnXTest, AStopTapTypedWhileTheMainThreadStallsStopsTheTurn) {
  const auto process = launchOnX(scenario("stall.json", Json::object()));
  ASSERT_TRUE(process);
  const int pid = process->pid();
  // Each gesture's turn: every thread stopped for 3 s, the start gesture and the stop 1.5 s after it reach the
  // X server meanwhile and wait on the app's socket. The first comes right after launch: the first keys the
  // window ever handles (the window read the X server's clock when it was shown), a ` tap and its stop, which
  // dated when handled read as a double tap (a translation whose stop was dropped).
  const std::vector<std::string> gestures = {"grave", "Control_L", "alt+space"};
  for (size_t turn = 0; turn < gestures.size(); ++turn) {
    // As a person clicks it again: the turn before may have left a panel of the app with the keyboard.
    ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", desktopWindow}).exitStatus, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(waitUntilStopped(pid));
    const auto stalled = std::chrono::steady_clock::now();
    ASSERT_EQ(x({"xdotool", "key", gestures[turn]}).exitStatus, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(x({"xdotool", "key", gestures[turn]}).exitStatus, 0);
    std::this_thread::sleep_until(stalled + std::chrono::seconds(3));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(waitForEvent("turn_finished", turn + 1, std::nullopt))
        << gestures[turn] << ": the turn went on";
    // Past the time after a stop in which the stopping key's family starts nothing.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  endByTerm(*process);
  SCOPED_TRACE(stopsAndTurns());
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), gestures.size()) << "a start gesture started nothing";
  EXPECT_EQ(count("stop_requested"), gestures.size()) << "a stop gesture stopped nothing";
  EXPECT_EQ(count("system_fn_shortcut_active_tap_upgraded"), 0u) << "the stop tap read as an upgrade";
  EXPECT_EQ(count("silence_auto_stop_triggered"), 0u) << "the silence stopped the turn, not the stop tap";
}

}  // namespace
}  // namespace tavik
