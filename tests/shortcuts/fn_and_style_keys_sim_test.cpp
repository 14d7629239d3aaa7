// The style key monitor and the Fn suppressor on the simulated keyboard, in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shortcuts/control_style_key_monitor.h"
#include "shortcuts/shortcut_fixture.h"
#include "shortcuts/system_fn_shortcut_suppressor.h"

namespace tavik {
namespace {

using Action = TavikShortcutAction;
using S = TavikDictationShortcut;
using testing::keycode::control;
using testing::keycode::function;
using testing::keycode::option;
using testing::keycode::shift;

constexpr uint16_t kDigit3 = 20;
constexpr uint16_t kDigit5 = 23;
constexpr uint16_t kDigit9 = 25;
constexpr uint16_t kKeypad4 = 86;
constexpr uint16_t kF4 = 118;

class StyleKeyTest : public testing::ShortcutSimTest {
 protected:
  void start() {
    monitor = ControlStyleKeyMonitor::make();
    monitor->shouldHandle = [this] { return !recording; };
    monitor->shouldTriggerStandaloneTap = [this] { return recording; };
    monitor->onSingleTap = [this](ShortcutPress) { calls.push_back("single"); };
    monitor->onDoubleTap = [this](ShortcutPress) { calls.push_back("double"); };
    monitor->onTripleTap = [this](ShortcutPress) { calls.push_back("triple"); };
    monitor->onModePaletteShow = [this] { calls.push_back("show"); };
    monitor->onModePaletteHide = [this] { calls.push_back("hide"); };
    monitor->onStyleDigit = [this](int64_t digit, ShortcutPress) {
      calls.push_back("style " + std::to_string(digit));
    };
    monitor->isTurnRunning = [this] { return recording; };
    monitor->onStyleDigitIgnored = [this](int64_t digit) {
      calls.push_back("ignored " + std::to_string(digit));
    };
    monitor->start();
  }

  bool recording = false;
  std::shared_ptr<ControlStyleKeyMonitor> monitor;
  std::vector<std::string> calls;
};

TEST_F(StyleKeyTest, DigitsWhileHoldingOptionChooseAStyleAndNoCharacterLeaks) {
  start();
  mac.keyboard().press(option);
  mac.keyboard().tap(kDigit3);
  mac.keyboard().press(kDigit5);
  // A held digit repeats: the repeats are withheld as well.
  mac.keyboard().repeat(kDigit5);
  mac.keyboard().repeat(kDigit5);
  mac.keyboard().release(kDigit5);
  mac.keyboard().release(option);
  wait(0.1);
  EXPECT_EQ(calls, (std::vector<std::string>{"show", "hide", "style 5"}));
  EXPECT_TRUE(logged("style digit released=5 shortcut=⌥ + 1-8"));
  // A key that is no style digit is typed, and makes the gesture no choice of a style.
  calls.clear();
  mac.keyboard().press(option);
  mac.keyboard().tap(kDigit3);
  mac.keyboard().tap(kDigit9);
  mac.keyboard().release(option);
  wait(0.1);
  EXPECT_EQ(calls, (std::vector<std::string>{"show", "hide"}));
  EXPECT_EQ(mac.keyboard().frontAppText(), "ª");  // Option-9 only
}

TEST_F(StyleKeyTest, KeypadAndFunctionKeysSelectExtraModifiersDoNot) {
  start();
  gesture({option, kKeypad4}, 0.03, 0.1);
  gesture({option, kF4}, 0.03, 0.1);
  gesture({shift, option, kDigit3}, 0.03, 0.1);
  gesture({option}, 0.03, 0.1);  // alone while idle: palette only
  EXPECT_EQ(calls,
            (std::vector<std::string>{"show", "hide", "style 4", "show", "hide", "style 4", "show", "hide"}));
}

TEST_F(StyleKeyTest, TapsWhileRecordingCountSingleDoubleTripleWithDebounceAndSuppression) {
  recording = true;
  start();
  for (int i = 0; i < 4; ++i) gesture({option}, 0.03, 0.1);
  wait(0.5);
  gesture({option}, 0.02, 0.0);
  gesture({option}, 0.02, 0.5);  // 0.02 s after the previous tap: debounced
  EXPECT_TRUE(logged("left control tap ignored debounce"));
  setStyleKeyModifierSuppression(S::kOption, shortcutNow() + 0.8);
  gesture({option}, 0.03, 0.5);
  EXPECT_EQ(calls, (std::vector<std::string>{"single", "double", "triple", "single", "single"}));
}

TEST_F(StyleKeyTest, DuringATurnADigitIsWithheldAndReportedIgnoredAndAnyKeyMakesThePressNoTap) {
  recording = true;
  start();
  mac.keyboard().press(option);
  mac.keyboard().press(kDigit3);
  mac.keyboard().repeat(kDigit3);
  mac.keyboard().release(kDigit3);
  mac.keyboard().release(option);
  wait(0.5);
  gesture({option, kDigit9}, 0.03, 0.5);  // not a digit of a style: typed, and no tap either
  EXPECT_EQ(calls, std::vector<std::string>{"ignored 3"});
  EXPECT_EQ(mac.keyboard().frontAppText(), "ª");
}

TEST_F(StyleKeyTest, SwitchedOffTheEntryDoesNothing) {
  switchOff(Action::style);
  start();
  gesture({option, kDigit3}, 0.03, 0.1);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(logged("style key monitor reloaded shortcut=已禁用"));
}

// The Fn suppressor with the default shortcuts (dictation Fn, translation double Fn, cipher Fn+Shift).
class FnSuppressorTest : public testing::ShortcutSimTest {
 protected:
  void start() {
    suppressor = SystemFnShortcutSuppressor::make();
    suppressor->onShortcut = [this](Action action, ShortcutPress) {
      reports.push_back(std::string(action.rawValue()));
    };
    suppressor->configure(activeShortcutsByAction());
  }
  std::shared_ptr<SystemFnShortcutSuppressor> suppressor;
  std::vector<std::string> reports;
};

TEST_F(FnSuppressorTest, FnGesturesAreSwallowedAndRecognised) {
  start();
  gesture({function}, 0.03, 0.5);
  EXPECT_EQ(reports, std::vector<std::string>{"dictation"});
  // Both Fn events were swallowed: nothing reached the front application.
  EXPECT_TRUE(mac.keyboard().frontAppEvents().empty());

  gesture({function}, 0.03, 0.1);
  gesture({function}, 0.03, 0.5);
  // Each action counts for itself: the third tap reports dictation again and completes translation.
  EXPECT_EQ(reports, (std::vector<std::string>{"dictation", "dictation", "dictation", "translation"}));

  reports.clear();
  gesture({function, shift}, 0.03, 0.5);  // cipher, not dictation
  gesture({function, control}, 0.03, 0.5);
  gesture({function}, 0.03, 0.27);  // two taps 0.3 s apart: never translation
  gesture({function}, 0.03, 0.5);
  EXPECT_EQ(reports, (std::vector<std::string>{"cipher", "dictation", "dictation"}));
  // Every change into, within or out of a state with Fn held was swallowed, Shift's and Control's included.
  EXPECT_TRUE(mac.keyboard().frontAppEvents().empty());
}

TEST_F(FnSuppressorTest, FnHeldWithAnotherKeyIsAKeyCombinationNotATap) {
  start();
  for (uint16_t key : {platform::keycode::deleteKey, platform::keycode::leftArrow, uint16_t{kF4}}) {
    gesture({function, key}, 0.03, 0.5);
  }
  EXPECT_TRUE(reports.empty());
  // The keys themselves went through untouched.
  EXPECT_EQ(mac.keyboard().frontAppEvents().size(), 6u);
  gesture({function}, 0.03, 0.5);
  EXPECT_EQ(reports, std::vector<std::string>{"dictation"});
}

TEST_F(FnSuppressorTest, RecordingSystemDefinedDisabledTapAndRefusedHid) {
  mac.keyboard().refuseTaps(platform::EventTapLocation::hid);
  start();
  EXPECT_TRUE(logged("system Fn suppressor event tap failed location=hid-head"));
  EXPECT_TRUE(logged("system Fn suppressor event taps started location=session-head"));

  setRecordingShortcut(true);
  gesture({function}, 0.03, 0.5);
  setRecordingShortcut(false);
  EXPECT_TRUE(reports.empty());

  // With Fn held, a system-defined event of Fn's own is swallowed; a media key is the user's: it reaches
  // the system, and makes the press no Fn tap.
  mac.keyboard().press(function);
  mac.keyboard().systemDefined(0, 0x100);
  mac.keyboard().pressMediaKey(3);
  mac.keyboard().releaseMediaKey(3);
  mac.keyboard().release(function);
  mac.keyboard().systemDefined(0, 0x100);  // without Fn: passes
  wait(0.5);
  std::vector<int64_t> reachedTheSystem;
  for (const auto& delivery : mac.keyboard().deliveries())
    if (delivery.kind == sim::KeyDelivery::Kind::system) reachedTheSystem.push_back(delivery.event.data1);
  EXPECT_EQ(reachedTheSystem, (std::vector<int64_t>{0x30a00, 0x30b00, 0x100}));
  EXPECT_TRUE(reports.empty());

  mac.keyboard().disableTap(mac.keyboard().taps().at(0).id);
  wait(0.01);
  EXPECT_TRUE(logged("system Fn suppressor event taps re-enabled source=session-head"));
  reports.clear();
  gesture({function}, 0.03, 0.5);
  EXPECT_EQ(reports, std::vector<std::string>{"dictation"});
}

TEST_F(FnSuppressorTest, WithoutFnTapShortcutsThereIsNoTap) {
  // One, two and three taps: no two actions may share a shortcut.
  store(Action::dictation, modifierTap(S::kControl | S::kOption, 1));
  store(Action::translation, modifierTap(S::kControl | S::kOption, 2));
  store(Action::cipher, modifierTap(S::kControl | S::kOption, 3));
  start();
  EXPECT_FALSE(suppressor->isRunning());
  gesture({function}, 0.03, 0.5);
  EXPECT_EQ(mac.keyboard().frontAppEvents().size(), 2u);
}

}  // namespace
}  // namespace tavik
