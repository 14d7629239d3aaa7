// Every Escape from the press that starts a recording on cancels it, however late the main thread handles
// that press: for every route a turn starts by (each detector, a multi-tap's report made when its tap window
// ends, a recorded two-modifier tap, a recorded multi-tap, a recorded combination, the legacy hot keys, a style
// digit), an Escape 0 ms to 0.45 s after its press, with the main thread free or busy for half a second from
// the press on (the press then handled after the Escape was made, and the Escape monitor is armed only after
// both were routed). An Escape made before the press cancels nothing. And an Escape followed at once by
// typing (a capital: Shift held over a letter) cancels the turn on every route: the Shift press that came
// after the Escape is not the press the turn started from.
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_world.h"
#include "platform/dispatch.h"
#include "platform/keyboard.h"
#include "platform/keyboard_event.h"
#include "platform/sim/keyboard.h"
#include "shortcuts/dictation_shortcut.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;

using Action = TavikShortcutAction;
using Shortcut = TavikDictationShortcut;

// Every route a turn starts by. The recorded ones: dictation recorded as a Control+Option tap and as
// Control+Shift+D (on the per-action event tap), Quick Ask recorded as a Control double tap beside the Control
// tap of edit (whose report then waits out the tap window).
enum class Start {
  dictation,
  translation,
  cipher,
  edit,
  quickAsk,
  recordedModifierTap,
  controlTapBesideDoubleTap,
  recordedDoubleTap,
  recordedCombination,
  recordedCombinationOnItsHotKey,
  legacyHotKey,
  styleDigit,
};
constexpr Start kStarts[] = {Start::dictation,
                             Start::translation,
                             Start::cipher,
                             Start::edit,
                             Start::quickAsk,
                             Start::recordedModifierTap,
                             Start::controlTapBesideDoubleTap,
                             Start::recordedDoubleTap,
                             Start::recordedCombination,
                             Start::recordedCombinationOnItsHotKey,
                             Start::legacyHotKey,
                             Start::styleDigit};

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
    case Start::recordedModifierTap:
      return "RecordedControlOptionTap";
    case Start::controlTapBesideDoubleTap:
      return "ControlTapBesideRecordedDoubleTap";
    case Start::recordedDoubleTap:
      return "RecordedControlDoubleTap";
    case Start::recordedCombination:
      return "RecordedCombination";
    case Start::recordedCombinationOnItsHotKey:
      return "RecordedCombinationOnItsHotKeyAlone";
    case Start::legacyHotKey:
      return "LegacyHotKey";
    case Start::styleDigit:
      return "OptionDigit";
  }
  return "?";
}

constexpr uint16_t kKeyD = 2;
constexpr uint16_t kKey3 = 20;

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

class EscapeWorld : public testing::E2EWorld {
 protected:
  // The user's hands: keys made at their own times while the main thread may be busy.
  platform::DispatchQueue hands{"test.hands"};

  // The shortcut the person recorded for `start`, if any.
  static std::optional<std::pair<Action, Shortcut>> recorded(Start start) {
    switch (start) {
      case Start::recordedModifierTap:
        return {{Action::dictation,
                 {Shortcut::Kind::modifierTap, std::nullopt, Shortcut::kControl | Shortcut::kOption, 1}}};
      case Start::controlTapBesideDoubleTap:
      case Start::recordedDoubleTap:
        return {{Action::quickAsk, {Shortcut::Kind::modifierMultiTap, std::nullopt, Shortcut::kControl, 2}}};
      case Start::recordedCombination:
      case Start::recordedCombinationOnItsHotKey:
        return {{Action::dictation,
                 {Shortcut::Kind::keyCombo, kKeyD, Shortcut::kControl | Shortcut::kShift, std::nullopt}}};
      default:
        return std::nullopt;
    }
  }

  // Launches on the editor desktop with the shortcut `start` needs in the settings an earlier launch left,
  // and lets the launch settle.
  void launchFor(Start start) {
    const auto shortcut = recorded(start);
    if (shortcut) leaveShortcutSetting(shortcut->first, shortcut->second);
    // No event tap to be had (none is granted): only the combination's hot key hears it.
    if (start == Start::recordedCombinationOnItsHotKey) {
      for (auto location : {platform::EventTapLocation::hid, platform::EventTapLocation::session})
        mac.keyboard().refuseTaps(location);
    }
    play("../e2e/soak/editor.json");
    sim::runFor(1.0);
    // Else the route played is another one (a recorded double tap is then two Control taps of edit).
    if (shortcut) {
      ASSERT_EQ(shortcut->first.effectiveShortcut(), shortcut->second) << "not in force";
    }
  }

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
        return later(at, [&keys] { chord(keys, {keycode::option}, keycode::space); });
      case Start::recordedModifierTap:
        return later(at, [&keys] { chord(keys, {keycode::control, keycode::option}, std::nullopt); });
      case Start::controlTapBesideDoubleTap:
        return later(at, [&keys] { keys.tap(keycode::control); });
      case Start::recordedDoubleTap:
        later(at - 0.1, [&keys] { keys.tap(keycode::control); });
        return later(at, [&keys] { keys.tap(keycode::control); });
      case Start::recordedCombination:
      case Start::recordedCombinationOnItsHotKey:
        return later(at, [&keys] { chord(keys, {keycode::control, keycode::shift}, kKeyD); });
      case Start::legacyHotKey:
        return later(at, [&keys] { chord(keys, {keycode::control, keycode::option}, keycode::space); });
      case Start::styleDigit:
        return later(at, [&keys] { chord(keys, {keycode::option}, kKey3); });
    }
  }

  // The modifiers pressed in order, `key` tapped, the modifiers released in reverse order.
  static void chord(sim::Keyboard& keys, std::vector<uint16_t> modifiers, std::optional<uint16_t> key) {
    for (uint16_t modifier : modifiers) keys.press(modifier);
    if (key) keys.tap(*key);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) keys.release(*it);
  }

  // The main thread busy for `seconds` from `at` from now on: what is made meanwhile waits in its queue.
  void busyMainThread(double at, double seconds) {
    sim::runFor(at);
    platform::DispatchQueue::main().async([seconds] { platform::Semaphore(0).wait(seconds); });
  }

  int count(const char* event) { return static_cast<int>(diagnostics(event).size()); }
};

class EscapeAfterPressTest : public EscapeWorld, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeAfterPressTest, EveryEscapeFromThePressOnCancelsTheTurnItStarts) {
  const EscapeCase c = GetParam();
  launchFor(c.start);
  ASSERT_TRUE(state().isIdle());

  // From now: the gesture's last press, and the first one (a double tap's), which starts the turn. An Escape
  // "before" comes before the first.
  const double pressAt = 0.3;
  const bool doubleTap = c.start == Start::translation || c.start == Start::recordedDoubleTap;
  const double firstPressAt = doubleTap ? pressAt - 0.1 : pressAt;
  playStart(c.start, pressAt);
  const double escapeAt = c.escapeAfter < 0 ? firstPressAt + c.escapeAfter : pressAt + c.escapeAfter;
  hands.asyncAfter(escapeAt, [this] { mac.keyboard().tap(keycode::escape); });
  // A busy main thread: the press (and the Escape after it) wait in its queue until the work is done.
  if (c.mainBusy > 0) busyMainThread(firstPressAt - 0.01, c.mainBusy);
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

struct TypingCase {
  Start start;
  double mainBusy;  // seconds the main thread is busy from the press on
  friend void PrintTo(const TypingCase& c, std::ostream* os) {
    *os << startName(c.start) << "_busy" << static_cast<int>(c.mainBusy * 1000 + 0.5) << "ms";
  }
};

class EscapeThenTypingTest : public EscapeWorld, public ::testing::WithParamInterface<TypingCase> {};

// The person starts, escapes and goes on typing at once (`key --delay 5 Control_L Escape shift+a`): a
// capital's Shift press comes 5 ms after the Escape, before a busy main thread has handled the start, and
// before a multi-tap's tap window has ended; the turn is cancelled all the same.
TEST_P(EscapeThenTypingTest, AnEscapeFollowedAtOnceByTypingCancelsTheTurn) {
  const TypingCase c = GetParam();
  launchFor(c.start);
  ASSERT_TRUE(state().isIdle());
  auto& keys = mac.keyboard();
  playStart(c.start, 0.3);
  hands.asyncAfter(0.305, [&keys] { keys.tap(keycode::escape); });
  hands.asyncAfter(0.31, [&keys] { chord(keys, {keycode::shift}, 0); });  // A
  if (c.mainBusy > 0) busyMainThread(0.29, c.mainBusy);
  sim::runFor(2.5);
  // A double tap's first tap may start a turn of its own before the main thread gets busy; the Escape counts
  // for every turn started from a press before it.
  const int started = count("mic_preparing_hud_show_requested");
  ASSERT_GE(started, 1) << recentEvents(40);
  EXPECT_EQ(count("recording_cancelled"), started)
      << "the Escape was judged against the Shift press" << recentEvents(40);
  EXPECT_TRUE(state().isIdle()) << recentEvents(40);
  EXPECT_TRUE(pastes().empty());
}

// A case's name for CTest: its printed value.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::ostringstream name;
  PrintTo(info.param, &name);
  return name.str();
}

std::vector<TypingCase> typingCases() {
  std::vector<TypingCase> cases;
  for (Start start : kStarts)
    for (double busy : {0.0, 0.5}) cases.push_back({start, busy});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shortcuts, EscapeThenTypingTest, ::testing::ValuesIn(typingCases()),
                         caseName<TypingCase>);

std::vector<EscapeCase> escapeCases() {
  std::vector<EscapeCase> cases;
  for (Start start : kStarts) {
    for (double busy : {0.0, 0.5}) {
      for (double after : {0.0, 0.01, 0.05, 0.1, 0.3, 0.45}) cases.push_back({start, after, busy});
      cases.push_back({start, -0.05, busy});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shortcuts, EscapeAfterPressTest, ::testing::ValuesIn(escapeCases()),
                         caseName<EscapeCase>);

}  // namespace
}  // namespace tavik
