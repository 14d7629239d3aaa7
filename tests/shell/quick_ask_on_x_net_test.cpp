// Quick Ask turn after turn on a real X server (an Xvfb of this test's own, key repeat on), build/tavik against
// tavik-standin as its own process, a person's keys typed from outside by xdotool at their own real times into
// the desktop's window: the card, up with the last answer, comes up again for the next question and leaves the
// keyboard where the person types: an Escape typed as it comes up cancels that question, and the turn after
// stops on its own Option+Space.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/tavik_on_x.h"

namespace tavik {
namespace {

using json::Json;
using testing::TavikOnXTest;

class QuickAskOnXTest : public TavikOnXTest {
 protected:
  void focusDesktop() { ASSERT_EQ(x({"xdotool", "windowfocus", "--sync", desktopWindow}).exitStatus, 0); }
  void keys(const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {"xdotool"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    ASSERT_EQ(x(arguments).exitStatus, 0);
  }
  static void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  }
  // A whole Quick Ask turn typed into the desktop's window: Option+Space, 2 s, Option+Space; it ends, the
  // `stops`th turn stopped by its gesture.
  void quickAskTurn(size_t turn, size_t stops) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    pause(1);
    focusDesktop();
    keys({"key", "alt+space"});
    pause(2);
    keys({"key", "alt+space"});
    EXPECT_TRUE(waitForEvent("turn_finished", turn, std::nullopt)) << "the turn went on";
    EXPECT_EQ(count("stop_requested"), stops) << "its stop gesture stopped nothing";
  }
  std::string trace() { return journal({"stop", "turn_", "cancel", "quick_ask", "shortcut"}); }
};

// The card shows the first answer; the next question's Option+Space and an Escape 0.6 s after it, typed into
// the desktop's window once the card came up again for it: cancelled. Then another Quick Ask turn that stops
// on its Option+Space.
TEST_F(QuickAskOnXTest, AnEscapeRightAfterTheNextQuestionCancelsItAndTheTurnAfterStopsOnItsGesture) {
  const auto process = launchOnX(scenario("quick_ask_escape.json", Json::object()));
  ASSERT_TRUE(process);
  quickAskTurn(1, 1);
  pause(1);
  focusDesktop();
  keys({"key", "alt+space", "sleep", "0.6", "key", "Escape"});
  EXPECT_TRUE(waitForEvent("recording_cancelled", 1, std::nullopt)) << trace();
  EXPECT_TRUE(waitForEvent("turn_finished", 2, std::nullopt)) << trace();
  quickAskTurn(3, 2);
  endByTerm(*process);
  SCOPED_TRACE(trace());
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), 3u);
  EXPECT_EQ(count("silence_auto_stop_triggered"), 0u);
}

}  // namespace
}  // namespace tavik
