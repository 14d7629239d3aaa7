// Every Escape from the press that starts a recording on cancels it, however late the main thread handles
// that press: for each shortcut that starts a turn, an Escape 0 ms to 0.45 s after its press, with the main
// thread free or busy for half a second from the press on (the press then handled after the Escape was
// made, and the Escape monitor is armed only after both were routed). An Escape made before the press
// cancels nothing.
#include <cmath>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_world.h"
#include "platform/dispatch.h"
#include "platform/keyboard_event.h"
#include "platform/sim/keyboard.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;

enum class Start { dictation, translation, cipher, edit, quickAsk };

const char* startName(Start start) {
  switch (start) {
    case Start::dictation:
      return "FnTap";
    case Start::translation:
      return "FnDoubleTap";
    case Start::cipher:
      return "FnShiftTap";
    case Start::edit:
      return "ControlTap";
    case Start::quickAsk:
      return "OptionSpace";
  }
  return "?";
}

struct EscapeCase {
  Start start;
  double escapeAfter;  // seconds from the gesture's last press; negative: before its first
  double mainBusy;     // seconds the main thread is busy from the press on
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << startName(c.start) << "_escape" << (c.escapeAfter < 0 ? "Before" : "After")
      << static_cast<int>(std::abs(c.escapeAfter) * 1000 + 0.5) << "ms_busy"
      << static_cast<int>(c.mainBusy * 1000 + 0.5) << "ms";
}

class EscapeAfterPressTest : public testing::E2EWorld, public ::testing::WithParamInterface<EscapeCase> {
 protected:
  // The user's hands: keys made at their own times while the main thread may be busy.
  platform::DispatchQueue hands{"test.hands"};

  // Plays the start gesture on the hands' queue, `at` seconds from now; its last press comes at `at` (a
  // double tap's second press; the first, which starts the turn, 0.1 s before).
  void playStart(Start start, double at) {
    auto& keys = mac.keyboard();
    auto later = [&](double delay, std::function<void()> hand) { hands.asyncAfter(delay, std::move(hand)); };
    switch (start) {
      case Start::dictation:
        return later(at, [&keys] { keys.tap(keycode::function); });
      case Start::translation:
        later(at - 0.1, [&keys] { keys.tap(keycode::function); });
        return later(at, [&keys] { keys.tap(keycode::function); });
      case Start::cipher:
        return later(at, [&keys] {
          keys.press(keycode::function);
          keys.press(keycode::shift);
          keys.release(keycode::shift);
          keys.release(keycode::function);
        });
      case Start::edit:
        return later(at, [&keys] { keys.tap(keycode::control); });
      case Start::quickAsk:
        return later(at, [&keys] {
          keys.press(keycode::option);
          keys.tap(keycode::space);
          keys.release(keycode::option);
        });
    }
  }

  int count(const char* event) { return static_cast<int>(diagnostics(event).size()); }
};

TEST_P(EscapeAfterPressTest, EveryEscapeFromThePressOnCancelsTheTurnItStarts) {
  const EscapeCase c = GetParam();
  play("../e2e/soak/editor.json");
  sim::runFor(1.0);
  ASSERT_TRUE(state().isIdle());

  // From now: the gesture's last press, and the first one (a double tap's), which starts the turn. An Escape
  // "before" comes before the first.
  const double pressAt = 0.3;
  const double firstPressAt = c.start == Start::translation ? pressAt - 0.1 : pressAt;
  playStart(c.start, pressAt);
  const double escapeAt = c.escapeAfter < 0 ? firstPressAt + c.escapeAfter : pressAt + c.escapeAfter;
  hands.asyncAfter(escapeAt, [this] { mac.keyboard().tap(keycode::escape); });
  // A busy main thread: the press (and the Escape after it) wait in its queue until the work is done.
  if (c.mainBusy > 0) {
    sim::runFor(firstPressAt - 0.01);
    platform::DispatchQueue::main().async([busy = c.mainBusy] { platform::Semaphore(0).wait(busy); });
  }
  sim::runFor(2.5);

  const int started = count("mic_preparing_hud_show_requested");
  const int cancelled = count("recording_cancelled");
  ASSERT_GE(started, 1) << "the gesture started no turn" << recentEvents(40);
  if (c.escapeAfter < 0) {
    EXPECT_EQ(cancelled, 0) << "an Escape before the press cancelled its turn" << recentEvents(40);
    EXPECT_TRUE(state().isBusy()) << recentEvents(40);
    return;
  }
  EXPECT_EQ(cancelled, started) << "a turn went on after an Escape from its press on" << recentEvents(40);
  EXPECT_TRUE(state().isIdle()) << recentEvents(40);
  EXPECT_TRUE(pastes().empty());
}

// The person starts, escapes and goes on typing (a capital: Shift held over a letter) before a busy main thread
// has handled the Fn tap: the Shift press that came after the Escape is not the press the turn started from.
TEST_F(EscapeAfterPressTest, AnEscapeCountsWhenTypingFollowsItBeforeTheTapIsHandled) {
  play("../e2e/soak/editor.json");
  sim::runFor(1.0);
  ASSERT_TRUE(state().isIdle());
  auto& keys = mac.keyboard();
  hands.asyncAfter(0.3, [&keys] { keys.tap(keycode::function); });
  hands.asyncAfter(0.35, [&keys] { keys.tap(keycode::escape); });
  hands.asyncAfter(0.4, [&keys] {
    keys.press(keycode::shift);
    keys.tap(0);  // A
    keys.release(keycode::shift);
  });
  sim::runFor(0.29);
  platform::DispatchQueue::main().async([] { platform::Semaphore(0).wait(0.5); });
  sim::runFor(2.5);
  ASSERT_EQ(count("mic_preparing_hud_show_requested"), 1) << recentEvents(40);
  EXPECT_EQ(count("recording_cancelled"), 1)
      << "the Escape was judged against the Shift press" << recentEvents(40);
  EXPECT_TRUE(state().isIdle()) << recentEvents(40);
}

std::vector<EscapeCase> escapeCases() {
  std::vector<EscapeCase> cases;
  for (Start start : {Start::dictation, Start::translation, Start::cipher, Start::edit, Start::quickAsk}) {
    for (double busy : {0.0, 0.5}) {
      for (double after : {0.0, 0.01, 0.05, 0.1, 0.3, 0.45}) cases.push_back({start, after, busy});
      cases.push_back({start, -0.05, busy});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shortcuts, EscapeAfterPressTest, ::testing::ValuesIn(escapeCases()),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

}  // namespace
}  // namespace tavik
