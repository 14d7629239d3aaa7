// The rule every detector that counts modifier taps shares: a press begins only when keys go down (a held set
// reached by releasing a key is no press), and a gesture in which another modifier or any other input took
// part (a key, Caps Lock, a mouse button, the scroll wheel, a media key, a shortcut capture) is a tap of
// nothing. One table of orders is played on each detector: the Fn suppressor, a per-action manager (alone,
// behind the Fn suppressor, which swallows the Fn changes it would see, and on event monitors alone, when no
// tap can be made) and the style key monitor.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sim/keyboard.h"
#include "shortcuts/control_style_key_monitor.h"
#include "shortcuts/custom_action_shortcut_manager.h"
#include "shortcuts/hot_key_manager.h"
#include "shortcuts/shortcut_fixture.h"
#include "shortcuts/system_fn_shortcut_suppressor.h"
#include "support/own_events.h"

namespace tavik {
namespace {

using Action = TavikShortcutAction;
namespace keycode = platform::keycode;

enum class Detector {
  fnSuppressor,
  actionManager,
  actionManagerBehindFnSuppressor,
  actionManagerOnMonitors,
  styleMonitor
};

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
    case Detector::actionManagerOnMonitors:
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
    case Detector::actionManagerOnMonitors:
      return "ActionManagerOnMonitors";
    case Detector::styleMonitor:
      return "StyleMonitor";
  }
  return "";
}

void PrintTo(Detector detector, std::ostream* out) {
  *out << detectorName(detector);
}

// One order: 'K' the detector's own key, 'X' and 'Y' the other two; 'A' the key A, 'C' the left mouse
// button, 'M' the brightness key (a system-defined event), 'L' Caps Lock; upper case down, lower case up;
// 'W' the scroll wheel, 'G' the pointer dragged with the button held (since before the press), 'Z' a pinch
// on the trackpad; 'T' the key A typed while the system had disabled every tap (timed out: the pseudo-event
// comes after what they missed); 'O' / 'o' the key A down / up and the play/pause key posted by this
// process itself (a paste's keys, a paused player's media key); 'R' a shortcut capture begins (its tap takes every key-down and modifier change
// from then on), 'r' it ends; 'P' / 'p' a capture that could make no tap (it listens through the application's
// monitors, after every detector); 'S' / 's' another application's tap that takes every modifier change; 'E' /
// 'e' a key-down / key-up of the own key's code (some keyboards send one for Fn beside its flags change).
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
    {"KeyInside", "KAak", 0},
    {"KeyPressedInsideReleasedAfter", "KAka", 0},
    {"KeyPressedBeforeReleasedInside", "AKak", 0},
    {"KeyTypedBefore", "AaKk", 1},
    {"ClickInside", "KCck", 0},
    {"ClickAfter", "KkCc", 1},
    {"MediaKeyInside", "KMmk", 0},
    {"CapsLockInside", "KLlk", 0},
    {"ScrollInside", "KWk", 0},
    {"DragInside", "KGk", 0},
    {"PinchInside", "KZk", 0},
    {"KeyMissedWhileTheTapsWereDisabled", "KTk", 0},
    // What this process posts is no input of the user's: a press across it is still a tap.
    {"OurOwnPostedEventsInside", "KOok", 1},
    {"OwnKeyAlsoSendsKeyEvents", "KEek", 1},
    // The capture of a new shortcut takes its keys: their releases after it ends are no tap, and the next
    // press is a fresh one.
    {"CaptureEndsByItsKeyAndTheKeysAreReleased", "RKXArxak", 0},
    {"CaptureBeginsInsideThePress", "KRkrKk", 1},
    {"CaptureRunsThroughThePress", "RKkr", 0},
    {"CaptureOnMonitorsRunsThroughThePress", "PKkp", 0},
    // Presses another tap took: the releases that follow are no press; a press of the own key alone after
    // releases that were taken is a fresh one.
    {"PressesTakenByAnotherTapAreNoPress", "SKXsxk", 0},
    {"ReleasesTakenByAnotherTapEndTheGesture", "KXSkxsKk", 1},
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
        suppressor->onShortcut = [report](Action action, ShortcutPress) {
          report(std::string(action.rawValue()));
        };
    }
    if (detector == Detector::actionManagerOnMonitors) {
      mac.keyboard().refuseTaps(platform::EventTapLocation::hid);
      mac.keyboard().refuseTaps(platform::EventTapLocation::session);
    }
    if (detector == Detector::actionManager || detector == Detector::actionManagerBehindFnSuppressor ||
        detector == Detector::actionManagerOnMonitors) {
      manager = CustomActionShortcutManager::make(Action::editExisting);
      manager->onShortcut = [report](Action action, ShortcutPress) {
        report(std::string(action.rawValue()));
      };
      manager->installCarbonHandler();
      manager->reload();
    }
    if (suppressor) suppressor->configure(activeShortcutsByAction());
    if (detector == Detector::styleMonitor) {
      monitor = ControlStyleKeyMonitor::make();
      monitor->shouldHandle = [] { return false; };
      monitor->shouldTriggerStandaloneTap = [] { return true; };  // a turn is recording
      monitor->onSingleTap = [report](ShortcutPress) { report("single"); };
      monitor->start();
    }
    mac.keyboard().refuseTaps(platform::EventTapLocation::hid, false);
    mac.keyboard().refuseTaps(platform::EventTapLocation::session, false);
  }

  void play(const Keys& keys, const std::string& order) {
    auto& keyboard = mac.keyboard();
    for (char step : order) {
      const char upper = static_cast<char>(std::toupper(step));
      const bool down = step == upper;
      switch (upper) {
        case 'C':
          down ? keyboard.pressButton() : keyboard.releaseButton();
          break;
        case 'M':
          down ? keyboard.pressMediaKey(kBrightnessDown) : keyboard.releaseMediaKey(kBrightnessDown);
          break;
        case 'W':
          keyboard.scroll();
          break;
        case 'G':
          keyboard.drag();
          break;
        case 'Z':
          keyboard.trackpadGesture(platform::eventtype::magnify);
          break;
        case 'T':
          keyboard.press(kKeyA);
          keyboard.release(kKeyA);
          for (const sim::TapInfo& tap : keyboard.taps()) keyboard.disableTap(tap.id);
          break;
        case 'O':
          testing::postOwnKeyAndPlayPause(kKeyA, down);
          break;
        case 'R':
        case 'P':
          down ? beginCapture(upper == 'R') : endCapture();
          break;
        case 'E': {
          platform::KeyboardEvent own;
          own.type = down ? platform::eventtype::keyDown : platform::eventtype::keyUp;
          own.keyCode = keys.own;
          own.flags = keyboard.heldFlags();
          keyboard.postEvent(own, platform::EventTapLocation::hid);  // as the keyboard sends it, unmarked
          break;
        }
        case 'S':
          otherTap = down ? takingTap(platform::eventMaskBit(platform::eventtype::flagsChanged)) : nullptr;
          break;
        default: {
          const std::map<char, uint16_t> keyOf = {
              {'K', keys.own}, {'X', keys.other}, {'Y', keys.third}, {'A', kKeyA}, {'L', kCapsLock}};
          down ? keyboard.press(keyOf.at(upper)) : keyboard.release(keyOf.at(upper));
        }
      }
      wait(0.05);
    }
    wait(0.5);
  }

  // An active tap at the head of the stream, made after every detector's, that takes the events of `mask`.
  static std::unique_ptr<platform::EventTap> takingTap(uint64_t mask) {
    auto tap = platform::EventTap::create(
        platform::EventTapLocation::hid, platform::EventTapPlacement::head, mask,
        [](uint32_t, platform::KeyboardEvent&) { return platform::TapVerdict::swallow; });
    EXPECT_TRUE(tap && tap->addToMainRunLoop());
    if (tap) tap->setEnabled(true);
    return tap;
  }
  // What the dashboard's capture does to the keyboard: a tap that takes every key-down and modifier change
  // (when one can be made), and the flag that mutes the detectors.
  void beginCapture(bool withTap) {
    if (withTap) {
      capture = takingTap(platform::eventMaskBit(platform::eventtype::keyDown) |
                          platform::eventMaskBit(platform::eventtype::flagsChanged));
    }
    setRecordingShortcut(true);
  }
  void endCapture() {
    capture.reset();
    setRecordingShortcut(false);
  }

  static constexpr uint16_t kKeyA = 0;
  static constexpr uint16_t kCapsLock = keycode::capsLock;
  static constexpr int kBrightnessDown = 3;

  std::unique_ptr<platform::EventTap> capture;
  std::unique_ptr<platform::EventTap> otherTap;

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
                                                              Detector::actionManagerOnMonitors,
                                                              Detector::styleMonitor),
                                            ::testing::ValuesIn(kOrders)),
                         [](const ::testing::TestParamInfo<std::tuple<Detector, Order>>& info) {
                           return detectorName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// A key-down that a hot key takes never reaches a monitor: a detector on monitors alone still learns of it.
// Control+Option tapped for editing, Control+Option+Space (a fixed dictation hot key) pressed inside it and
// Space released last: no edit tap.
TEST_F(ModifierPressFixture, AKeyDownAHotKeyTookSpoilsThePress) {
  store(Action::editExisting,
        modifierTap(TavikDictationShortcut::kControl | TavikDictationShortcut::kOption));
  start(Detector::actionManagerOnMonitors);
  auto hotKeys = HotKeyManager::make();
  hotKeys->start(activeShortcutsByAction());
  int toggles = 0;
  hotKeys->onHotKey = [&toggles](ShortcutPress) { ++toggles; };
  auto& keyboard = mac.keyboard();
  for (auto [key, down] : {std::pair{keycode::control, true},
                           {keycode::option, true},
                           {keycode::space, true},
                           {keycode::option, false},
                           {keycode::control, false},
                           {keycode::space, false}}) {
    down ? keyboard.press(key) : keyboard.release(key);
    wait(0.05);
  }
  wait(0.5);
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(reports.empty());
}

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
