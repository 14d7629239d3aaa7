// The rule every detector that counts modifier taps shares: a press begins only when keys go down (a held set
// reached by releasing a key is no press), and a gesture in which another modifier took part is a tap of
// nothing. One table of key orders is played on each detector: the Fn suppressor, a per-action manager (alone,
// and behind the Fn suppressor, which swallows the Fn changes it would see) and the style key monitor.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "shortcuts/control_style_key_monitor.h"
#include "shortcuts/custom_action_shortcut_manager.h"
#include "shortcuts/shortcut_fixture.h"
#include "shortcuts/system_fn_shortcut_suppressor.h"

namespace tavik {
namespace {

using Action = TavikShortcutAction;
namespace keycode = platform::keycode;

enum class Detector { fnSuppressor, actionManager, actionManagerBehindFnSuppressor, styleMonitor };

// What a detector watches: the key whose tap it reports (with the default shortcuts) and two other modifiers.
struct Keys {
  uint16_t own, other, third;
};

Keys keysOf(Detector detector) {
  switch (detector) {
    case Detector::fnSuppressor:
      return {keycode::function, keycode::control, keycode::option};  // dictation
    case Detector::actionManager:
    case Detector::actionManagerBehindFnSuppressor:
      return {keycode::control, keycode::function, keycode::option};  // editing, Control tap
    case Detector::styleMonitor:
      return {keycode::option, keycode::shift, keycode::control};  // Option taps during a turn
  }
  return {};
}

std::string detectorName(Detector detector) {
  switch (detector) {
    case Detector::fnSuppressor:
      return "FnSuppressor";
    case Detector::actionManager:
      return "ActionManager";
    case Detector::actionManagerBehindFnSuppressor:
      return "ActionManagerBehindFnSuppressor";
    case Detector::styleMonitor:
      return "StyleMonitor";
  }
  return "";
}

void PrintTo(Detector detector, std::ostream* out) {
  *out << detectorName(detector);
}

// One key order: 'K' the detector's own key, 'X' and 'Y' the other two; upper case down, lower case up.
struct Order {
  const char* name;
  const char* keys;
  int taps;  // the taps the detector reports
};

const Order kOrders[] = {
    {"OwnKeyAlone", "Kk", 1},
    {"OtherPressedFirstReleasedFirst", "XKxk", 0},
    {"OtherPressedFirstReleasedLast", "XKkx", 0},
    {"OtherPressedDuring", "KXxk", 0},
    {"TwoOthersPressedFirstReleasedFirst", "XYKxyk", 0},
    {"OtherReleasedThenOwnKeyPressedAgain", "XKxkKk", 1},
    {"OtherTappedAloneBefore", "XxKk", 1},
    // The first gesture's end may be swallowed before a detector sees it: the next press is a fresh one.
    {"OwnKeyAloneAfterAChordEndedByTheOther", "KXkxKk", 1},
};

void PrintTo(const Order& order, std::ostream* out) {
  *out << order.keys;
}

class ModifierPressFixture : public testing::ShortcutSimTest {
 protected:
  void start(Detector detector) {
    auto report = [this](const std::string& what) { reports.push_back(what); };
    if (detector == Detector::fnSuppressor || detector == Detector::actionManagerBehindFnSuppressor) {
      suppressor = SystemFnShortcutSuppressor::make();
      // Started after the manager, as launch does: its tap is first at the head of the stream.
      if (detector == Detector::fnSuppressor)
        suppressor->onShortcut = [report](Action action) { report(std::string(action.rawValue())); };
    }
    if (detector == Detector::actionManager || detector == Detector::actionManagerBehindFnSuppressor) {
      manager = CustomActionShortcutManager::make(Action::editExisting);
      manager->onShortcut = [report](Action action) { report(std::string(action.rawValue())); };
      manager->installCarbonHandler();
      manager->reload();
    }
    if (suppressor) suppressor->configure(activeShortcutsByAction());
    if (detector == Detector::styleMonitor) {
      monitor = ControlStyleKeyMonitor::make();
      monitor->shouldHandle = [] { return false; };
      monitor->shouldTriggerStandaloneTap = [] { return true; };  // a turn is recording
      monitor->onSingleTap = [report] { report("single"); };
      monitor->start();
    }
  }

  void play(const Keys& keys, const std::string& order) {
    for (char step : order) {
      const char upper = static_cast<char>(std::toupper(step));
      const uint16_t key = upper == 'K' ? keys.own : upper == 'X' ? keys.other : keys.third;
      if (step == upper) {
        mac.keyboard().press(key);
      } else {
        mac.keyboard().release(key);
      }
      wait(0.05);
    }
    wait(0.5);
  }

  std::shared_ptr<SystemFnShortcutSuppressor> suppressor;
  std::shared_ptr<CustomActionShortcutManager> manager;
  std::shared_ptr<ControlStyleKeyMonitor> monitor;
  std::vector<std::string> reports;
};

class ModifierPressTest : public ModifierPressFixture,
                          public ::testing::WithParamInterface<std::tuple<Detector, Order>> {};

TEST_P(ModifierPressTest, AHeldSetReachedByAReleaseIsNoPress) {
  const auto& [detector, order] = GetParam();
  start(detector);
  play(keysOf(detector), order.keys);
  EXPECT_EQ(static_cast<int>(reports.size()), order.taps) << order.keys;
}

INSTANTIATE_TEST_SUITE_P(Detectors, ModifierPressTest,
                         ::testing::Combine(::testing::Values(Detector::fnSuppressor, Detector::actionManager,
                                                              Detector::actionManagerBehindFnSuppressor,
                                                              Detector::styleMonitor),
                                            ::testing::ValuesIn(kOrders)),
                         [](const ::testing::TestParamInfo<std::tuple<Detector, Order>>& info) {
                           return detectorName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// Fn with Shift is the cipher in every order of its presses and releases, never dictation: Shift pressed
// first and released before Fn leaves Fn held by a release.
TEST_F(ModifierPressFixture, EveryOrderOfFnAndShiftIsTheCipher) {
  start(Detector::fnSuppressor);
  const Keys keys{keycode::function, keycode::shift, keycode::option};
  for (const char* order : {"KXxk", "KXkx", "XKxk", "XKkx"}) {
    reports.clear();
    play(keys, order);
    EXPECT_EQ(reports, std::vector<std::string>{"cipher"}) << order;
  }
}

// Fn pressed to stop a turn, Shift added, Fn released and Shift held on past the stop's tap window: the
// gesture that stopped the turn completes no cipher tap. The next chord is the cipher again.
TEST_F(ModifierPressFixture, NoTapCompletesInTheGestureThatStoppedATurn) {
  start(Detector::fnSuppressor);
  mac.keyboard().press(keycode::function);
  expectStopGestureRelease(TavikDictationShortcut::kFunction);
  wait(0.05);
  mac.keyboard().press(keycode::shift);
  wait(0.05);
  mac.keyboard().release(keycode::function);
  wait(0.5);
  mac.keyboard().release(keycode::shift);
  wait(0.5);
  EXPECT_TRUE(reports.empty());
  play({keycode::function, keycode::shift, keycode::option}, "XKxk");
  EXPECT_EQ(reports, std::vector<std::string>{"cipher"});
}

}  // namespace
}  // namespace tavik
