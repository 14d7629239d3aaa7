// The wall clock of build/tavik set back and forward an hour while it runs (libfaketime, reading its offset
// from a file this test rewrites; the monotonic clock left alone), with a person's keys typed from outside on
// a real X server (an Xvfb of this test's own) into its desktop window, against tavik-standin as its own
// process: the ` tap that should stop the recording stops it, and `, the Control tap and Option+Space start
// and stop turns after each step as before it. And with the wall clock left alone, the app's main thread
// stalled (the whole process stopped for 3 s) while a start gesture and its stop 1.5 s later are typed: the
// keys queued on the X server's socket meanwhile keep their own times, and the stop stops the turn (the
// Control tap and Option+Space, which stop through the routing; a Fn stop handled before its turn started
// is not one yet).
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "shell/tavik_process.h"
#include "support/x_server.h"

namespace tavik {
namespace {

using json::Json;
using testing::kRunLimit;
using testing::standin;
using testing::TavikProcessTest;

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

class WallClockOnXTest : public TavikProcessTest {
 protected:
  void SetUp() override {
    if (xvfb.display.empty()) GTEST_SKIP() << xvfb.failure;
    if (x({"xdotool", "version"}).exitStatus != 0) GTEST_SKIP() << "no xdotool (scripts/setup installs it)";
    if (access(kFakeTime, R_OK) != 0) GTEST_SKIP() << "no libfaketime (scripts/setup installs it)";
  }

  // One program of the X server's tools run to its end on the test's display.
  platform::ProcessResult x(std::vector<std::string> arguments) {
    platform::Process::Options options;
    options.executable = arguments.front();
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    options.environment = {{"DISPLAY", xvfb.display}};
    return platform::Process::run(options).valueOr(platform::ProcessResult{});
  }

  // The wall clock's offset from now on ("+0", "-1h", "+1h"): libfaketime reads the file at every call.
  void setWallClockOffset(const std::string& offset) {
    std::ofstream(offsetFile, std::ios::trunc) << offset << "\n";
  }

  // This program's X server, started by the first test that needs it (not when the tests are listed).
  static testing::Xvfb& server() {
    static testing::Xvfb running(1280, 800);
    return running;
  }
  testing::Xvfb& xvfb = server();
  platform::Path offsetFile;
};

TEST_F(WallClockOnXTest, TurnsStartAndStopAcrossWallClockSteps) {
  ASSERT_FALSE(standin().url.empty());
  const platform::Path world = scenario("wall_clock.json", Json::object());
  offsetFile = world.parent_path() / "faketime-offset";
  setWallClockOffset("+0");
  platform::Process::Options options = tavik({world.string(), "--service-host", standin().url,
                                              "--standin-control", standin().token, "--home", home.string()});
  std::erase_if(options.environment, [](const auto& entry) { return entry.first == "QT_QPA_PLATFORM"; });
  options.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
  options.environment.emplace_back("DISPLAY", xvfb.display);
  options.environment.emplace_back("LD_PRELOAD", kFakeTime);
  options.environment.emplace_back("FAKETIME_TIMESTAMP_FILE", offsetFile.string());
  options.environment.emplace_back("FAKETIME_NO_CACHE", "1");
  options.environment.emplace_back("DONT_FAKE_MONOTONIC", "1");
  auto process = platform::Process::spawn(options);
  ASSERT_TRUE(process);
  ASSERT_TRUE(waitForEvent("asr_relay_prewarm_ready")) << "the app did not come up";
  const platform::ProcessResult window = x({"xdotool", "search", "--sync", "--name", "模拟桌面"});
  const std::string id = window.standardOutput.substr(0, window.standardOutput.find('\n'));
  ASSERT_FALSE(id.empty()) << "no desktop window";

  // Each turn: the start gesture, the wall clock stepped while it records (when the turn has a step), the
  // same gesture again 2 s after the start to stop it.
  struct Turn {
    std::vector<std::string> keys;   // xdotool key arguments of the gesture
    const char* stepWhileRecording;  // the offset set 1 s into the recording; null: none
  };
  const std::vector<Turn> turns = {
      {{"grave"}, "-1h"},        // the stop tap after the clock went back an hour
      {{"grave"}, nullptr},      // and the next turn after it
      {{"Control_L"}, nullptr},  // the Control tap
      {{"alt+space"}, "+0"},     // Option+Space, the clock set forward an hour again meanwhile
      {{"grave"}, "+1h"},        // forward past the real time
      {{"Control_L"}, nullptr},
  };
  for (size_t turn = 0; turn < turns.size(); ++turn) {
    // Past the time after a stop in which the stopping key's family starts nothing.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", id}).exitStatus, 0);
    std::vector<std::string> start = {"xdotool", "key"};
    start.insert(start.end(), turns[turn].keys.begin(), turns[turn].keys.end());
    ASSERT_EQ(x(start).exitStatus, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (turns[turn].stepWhileRecording) setWallClockOffset(turns[turn].stepWhileRecording);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(x(start).exitStatus, 0);
    EXPECT_TRUE(waitForEvent("turn_finished", turn + 1, std::nullopt)) << "turn " << turn + 1 << " went on";
  }
  (*process)->kill(SIGTERM);
  const auto ended = (*process)->wait(kRunLimit);
  ASSERT_TRUE(ended) << "still runs";
  EXPECT_EQ(ended->terminationSignal, SIGTERM) << "exit " << ended->exitStatus << "\n"
                                               << ended->standardError;
  std::string journal;
  for (const std::string& event : events())
    if (event.find("stop") != std::string::npos || event.find("turn_") != std::string::npos ||
        event.find("toggle") != std::string::npos || event.find("shortcut") != std::string::npos)
      journal += " " + event;
  SCOPED_TRACE("journal:" + journal);
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), turns.size()) << "a gesture started nothing";
  EXPECT_EQ(count("stop_requested"), turns.size()) << "a stop gesture stopped nothing";
  EXPECT_EQ(count("system_fn_shortcut_active_tap_upgraded"), 0u);
  EXPECT_EQ(count("silence_auto_stop_triggered"), 0u);
}

TEST_F(WallClockOnXTest, AStopTapTypedWhileTheMainThreadStallsStopsTheTurn) {
  ASSERT_FALSE(standin().url.empty());
  const platform::Path world = scenario("stall.json", Json::object());
  platform::Process::Options options = tavik({world.string(), "--service-host", standin().url,
                                              "--standin-control", standin().token, "--home", home.string()});
  std::erase_if(options.environment, [](const auto& entry) { return entry.first == "QT_QPA_PLATFORM"; });
  options.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
  options.environment.emplace_back("DISPLAY", xvfb.display);
  auto process = platform::Process::spawn(options);
  ASSERT_TRUE(process);
  const int pid = (*process)->pid();
  ASSERT_TRUE(waitForEvent("asr_relay_prewarm_ready")) << "the app did not come up";
  const platform::ProcessResult window = x({"xdotool", "search", "--sync", "--name", "模拟桌面"});
  const std::string id = window.standardOutput.substr(0, window.standardOutput.find('\n'));
  ASSERT_FALSE(id.empty()) << "no desktop window";
  ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", id}).exitStatus, 0);
  // A key handled on time first (a Shift tap, which starts nothing): the window learns the X server's clock
  // from it. The first key it ever handles can only be dated when it is handled.
  ASSERT_EQ(x({"xdotool", "key", "shift"}).exitStatus, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // Each gesture's turn: every thread stopped for 3 s, the start gesture and the stop 1.5 s after it reach the
  // X server meanwhile and wait on the app's socket.
  const std::vector<std::string> gestures = {"Control_L", "alt+space"};
  for (size_t turn = 0; turn < gestures.size(); ++turn) {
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

  (*process)->kill(SIGTERM);
  const auto ended = (*process)->wait(kRunLimit);
  ASSERT_TRUE(ended) << "still runs";
  EXPECT_EQ(ended->terminationSignal, SIGTERM) << "exit " << ended->exitStatus << "\n"
                                               << ended->standardError;
  std::string journal;
  for (const std::string& event : events())
    if (event.find("stop") != std::string::npos || event.find("turn_") != std::string::npos ||
        event.find("toggle") != std::string::npos || event.find("shortcut") != std::string::npos)
      journal += " " + event;
  SCOPED_TRACE("journal:" + journal);
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), gestures.size()) << "a start gesture started nothing";
  EXPECT_EQ(count("stop_requested"), gestures.size()) << "a stop gesture stopped nothing";
  EXPECT_EQ(count("system_fn_shortcut_active_tap_upgraded"), 0u) << "the stop tap read as an upgrade";
  EXPECT_EQ(count("silence_auto_stop_triggered"), 0u) << "the silence stopped the turn, not the stop tap";
}

}  // namespace
}  // namespace tavik
