// The per-action detectors on the simulated keyboard: key combinations through the tap, the hot key and the
// monitors; modifier taps through the tap counter and its arbitration, in virtual time.
#include "shortcuts/custom_action_shortcut_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shortcuts/hot_key_manager.h"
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
using testing::keycode::space;

// One detector per action, set up as the delegate would: closures first, handler, reload.
class DetectorTest : public testing::ShortcutSimTest {
 protected:
  void startDetectors() {
    for (Action action : Action::allCases()) {
      auto detector = CustomActionShortcutManager::make(action);
      detector->onShortcut = [this](Action fired, ShortcutPress) {
        fired_.push_back(std::string(fired.rawValue()));
      };
      detector->shouldTriggerImmediately = [this](Action fired) {
        return !processing && fired != Action::editExisting && fired != Action::style;
      };
      detector->shouldSkipModifierTrigger = [](Action) { return false; };
      detector->shouldSuppressAfterImmediateTrigger = [this](Action fired) {
        return fired == Action::dictation && recording && !processing;
      };
      detector->installCarbonHandler();
      detector->reload();
      detectors[action] = detector;
    }
  }

  // "action reason" of every accepted trigger, in order.
  std::vector<std::string> triggers() const {
    std::vector<std::string> result;
    const std::string prefix = "custom action shortcut triggered action=";
    for (const std::string& line : logLinesStarting(prefix)) {
      std::string rest = line.substr(prefix.size());
      result.push_back(rest.replace(rest.find(" reason="), 8, " "));
    }
    return result;
  }

  // The Fn suppressor beside the detectors, as launch starts it after them (its tap sees events first).
  void startFnSuppressor() {
    suppressor = SystemFnShortcutSuppressor::make();
    suppressor->onShortcut = [this](Action action, ShortcutPress) {
      fnReports.push_back(std::string(action.rawValue()));
    };
    suppressor->configure(activeShortcutsByAction());
  }

  bool processing = false;
  bool recording = false;
  std::map<Action, std::shared_ptr<CustomActionShortcutManager>> detectors;
  std::shared_ptr<SystemFnShortcutSuppressor> suppressor;
  std::vector<std::string> fnReports;
  std::vector<std::string> fired_;
};

TEST_F(DetectorTest, OptionSpaceIsConsumedByTheTapAndHoldingItNeverTriggersAgain) {
  startDetectors();
  mac.keyboard().press(option);
  mac.keyboard().press(space);
  wait(0.05);
  // Held: the keyboard repeats the key-down.
  for (int i = 0; i < 5; ++i) {
    mac.keyboard().repeat(space);
    wait(0.2);
  }
  mac.keyboard().release(space);
  mac.keyboard().release(option);
  wait(1.0);
  EXPECT_EQ(triggers(), std::vector<std::string>{"quickAsk key-combo-event-tap"});
  EXPECT_EQ(fired_, std::vector<std::string>{"quickAsk"});
  // Neither the space nor its repeats reached the focused field.
  EXPECT_EQ(mac.keyboard().frontAppText(), "");
  // Releasing Option within 0.8 s was not an Option tap for anyone.
  EXPECT_TRUE(logLinesStarting("custom action modifier tap").empty());
}

TEST_F(DetectorTest, ExtraModifiersRecordingAndOnboardingLeaveTheCombinationAlone) {
  struct Panel : OnboardingShortcutPractice {
    bool accepting = false;
    std::vector<Action> handed;
    bool isAcceptingShortcutPractice() const override { return accepting; }
    void handleLiveShortcut(Action action) override { handed.push_back(action); }
  };
  auto panel = std::make_shared<Panel>();
  setShownOnboardingPanel(panel);
  startDetectors();
  gesture({shift, option, space}, 0.03, 0.3);  // Shift+Option+Space
  setRecordingShortcut(true);
  gesture({option, space}, 0.03, 0.3);
  setRecordingShortcut(false);
  panel->accepting = true;
  gesture({option, space}, 0.03, 0.3);
  EXPECT_TRUE(triggers().empty());
  // The tap let the last two pass; the hot key caught them and its path met the same guards.
  EXPECT_TRUE(logged("custom action shortcut ignored shortcut recording action=quickAsk reason=key-combo"));
  EXPECT_TRUE(logged("custom action key combo event tap ignored onboarding demo action=quickAsk"));
  EXPECT_TRUE(logged("custom action Carbon hotkey ignored onboarding demo action=quickAsk"));
  EXPECT_EQ(panel->handed, (std::vector<Action>{Action::quickAsk, Action::quickAsk}));
  // Shift+Option+Space matched nothing and typed its character.
  EXPECT_EQ(mac.keyboard().frontAppText(), "\xc2\xa0");
}

TEST_F(DetectorTest, WithoutTapsTheHotKeyRecognisesTheCombinationOnceTheLegacyHotKeyYields) {
  mac.keyboard().refuseTaps(platform::EventTapLocation::hid);
  mac.keyboard().refuseTaps(platform::EventTapLocation::session);
  int legacy = 0;
  auto hotKeys = HotKeyManager::make();
  hotKeys->onHotKey = [&](ShortcutPress) { ++legacy; };
  hotKeys->start(activeShortcutsByAction());
  startDetectors();
  EXPECT_TRUE(logged(
      "custom action HID event tap failed action=quickAsk shortcut=⌥ + Space; falling back to session tap"));
  EXPECT_TRUE(logged("custom action event tap failed action=quickAsk shortcut=⌥ + Space"));
  // The legacy Option+Space yielded to Quick Ask; the other two fixed hot keys are in force.
  EXPECT_TRUE(logged("hotkey yielded id=1 to action=quickAsk"));
  EXPECT_TRUE(logged("custom action shortcut registered action=quickAsk shortcut=⌥ + Space"));
  EXPECT_FALSE(hotKeys->isRegistered(1));
  EXPECT_TRUE(hotKeys->isRegistered(2) && hotKeys->isRegistered(3));

  gesture({option, space}, 0.03, 0.3);
  EXPECT_EQ(triggers(), std::vector<std::string>{"quickAsk key-combo"});
  EXPECT_EQ(legacy, 0);
  gesture({control, option, space}, 0.03, 0.3);
  EXPECT_EQ(legacy, 1);

  // Quick Ask moves to Option+K: the fixed hot key takes Option+Space back once the detector let it go.
  store(Action::quickAsk, keyCombo(40, S::kOption));
  hotKeys->reconcile(activeShortcutsByAction());
  for (auto& [action, detector] : detectors) detector->reload();
  hotKeys->reconcile(activeShortcutsByAction());
  EXPECT_TRUE(hotKeys->isRegistered(1));
  gesture({option, space}, 0.03, 0.3);
  EXPECT_EQ(legacy, 2);
}

TEST_F(DetectorTest, ATapDisabledByTimeoutIsReenabledAndHandlesTheNextEvent) {
  startDetectors();
  int64_t quickAskTap = 0;
  for (const sim::TapInfo& tap : mac.keyboard().taps()) {
    if (tap.eventMask == CustomActionShortcutManager::kEventMask)
      quickAskTap = tap.id;  // the latest: quickAsk
  }
  mac.keyboard().disableTap(quickAskTap);
  wait(0.01);
  EXPECT_TRUE(logged("custom action event tap re-enabled action=quickAsk"));
  gesture({option, space}, 0.03, 0.3);
  EXPECT_EQ(triggers(), std::vector<std::string>{"quickAsk key-combo-event-tap"});
}

TEST_F(DetectorTest, ReloadPassesThroughIdleAndFollowsTheSettings) {
  startDetectors();
  EXPECT_TRUE(detectors[Action::quickAsk]->hasHotKey());
  EXPECT_TRUE(logged("custom action Fn shortcut delegated to system Fn owner action=dictation shortcut=Fn"));
  EXPECT_TRUE(logged("custom action shortcut skipped action=style handled-by-style-monitor"));
  // A key combination becomes a Control+Option tap: the hot key goes before the modifier monitors start.
  store(Action::quickAsk, modifierTap(S::kControl | S::kOption));
  detectors[Action::quickAsk]->reload();
  EXPECT_FALSE(detectors[Action::quickAsk]->hasHotKey());
  EXPECT_TRUE(detectors[Action::quickAsk]->hasEventTap());
  switchOff(Action::quickAsk);
  detectors[Action::quickAsk]->reload();
  EXPECT_FALSE(detectors[Action::quickAsk]->hasEventTap());
  EXPECT_FALSE(detectors[Action::quickAsk]->hasMonitors());
  EXPECT_TRUE(logged("custom action shortcut disabled action=quickAsk"));
}

// One tap-sequence case: shortcuts to store, then gestures (keys held together, then the gap before the
// next).
struct Step {
  std::vector<uint16_t> keys;
  double gapAfter = 0.5;
  bool click = false;  // a mouse click while the keys are held
};
struct TapCase {
  const char* name;
  std::map<Action, S> shortcuts;
  std::vector<Step> steps;
  std::vector<std::string> expected;  // "action reason"
  bool processing = false;
  bool recording = false;
  // Test listings show the case's name, not its bytes (which change with every link).
  friend void PrintTo(const TapCase& c, std::ostream* out) { *out << c.name; }
};

const S controlTap = S{S::Kind::modifierTap, std::nullopt, S::kControl, 1};
const S controlDouble = S{S::Kind::modifierMultiTap, std::nullopt, S::kControl, 2};

class TapSequenceTest : public DetectorTest, public ::testing::WithParamInterface<TapCase> {};

TEST_P(TapSequenceTest, Fires) {
  const TapCase& c = GetParam();
  // The Fn defaults stay with the Fn suppressor; these cases put actions on Control and Option.
  for (const auto& [action, shortcut] : c.shortcuts) store(action, shortcut);
  processing = c.processing;
  recording = c.recording;
  startDetectors();
  for (const Step& step : c.steps) {
    for (uint16_t key : step.keys) mac.keyboard().press(key);
    wait(0.02);
    if (step.click) mac.keyboard().click();
    wait(0.02);
    for (auto it = step.keys.rbegin(); it != step.keys.rend(); ++it) mac.keyboard().release(*it);
    wait(step.gapAfter);
  }
  wait(1.0);
  EXPECT_EQ(triggers(), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Detectors, TapSequenceTest,
    ::testing::Values(
        TapCase{"edit-single", {}, {{{control}}}, {"editExisting modifier-tap-cg-1x"}},
        TapCase{"edit-click-spoils", {}, {{{control}, 0.5, true}}, {}},
        TapCase{"edit-shift-joined", {}, {{{control, shift}}}, {}},
        TapCase{"two-modifier-tap",
                {{Action::editExisting, S{S::Kind::modifierTap, std::nullopt, S::kControl | S::kOption, 1}}},
                {{{control, option}}},
                {"editExisting modifier-tap-cg-1x"}},
        TapCase{"edit-single-cipher-double-one-tap",
                {{Action::cipher, controlDouble}},
                {{{control}}},
                {"editExisting modifier-tap-cg-1x-delayed"}},
        TapCase{"edit-single-cipher-double-two-taps",
                {{Action::cipher, controlDouble}},
                {{{control}, 0.1}, {{control}}},
                {"cipher modifier-tap-cg-2x-immediate"}},
        TapCase{"double-taps-0.2-apart",
                {{Action::cipher, controlDouble},
                 {Action::editExisting, S{S::Kind::modifierTap, std::nullopt, S::kOption, 1}}},
                {{{control}, 0.16}, {{control}}},
                {"cipher modifier-tap-cg-2x-immediate"}},
        TapCase{"double-taps-0.25-apart",
                {{Action::cipher, controlDouble},
                 {Action::editExisting, S{S::Kind::modifierTap, std::nullopt, S::kOption, 1}}},
                {{{control}, 0.21}, {{control}}},
                {}},
        TapCase{"double-one-tap-resets",
                {{Action::cipher, controlDouble},
                 {Action::editExisting, S{S::Kind::modifierTap, std::nullopt, S::kOption, 1}}},
                {{{control}}},
                {}},
        TapCase{"dictation-optimistic-then-translation",
                {{Action::dictation, controlTap},
                 {Action::translation, controlDouble},
                 {Action::editExisting, S{S::Kind::modifierTap, std::nullopt, S::kOption, 1}}},
                {{{control}, 0.1}, {{control}}},
                {"dictation modifier-tap-cg-1x-optimistic", "translation modifier-tap-cg-2x-immediate",
                 "dictation modifier-tap-cg-1x-optimistic"}},
        TapCase{"dictation-immediate-stop-while-recording",
                {{Action::dictation, controlTap},
                 {Action::translation, controlDouble},
                 {Action::editExisting, S{S::Kind::modifierTap, std::nullopt, S::kOption, 1}}},
                {{{control}, 0.1}, {{control}}},
                {"dictation modifier-tap-cg-1x-immediate-stop"},
                false,
                true},
        TapCase{"dictation-alone-while-processing",
                {{Action::dictation, controlTap},
                 {Action::editExisting, S{S::Kind::modifierTap, std::nullopt, S::kOption, 1}}},
                {{{control}}},
                {"dictation modifier-tap-cg-1x"},
                true},
        TapCase{"dictation-alone-immediate",
                {{Action::dictation, controlTap},
                 {Action::editExisting, S{S::Kind::modifierTap, std::nullopt, S::kOption, 1}}},
                {{{control}, 0.06}, {{control}}},
                {"dictation modifier-tap-cg-1x-immediate"}},
        TapCase{"dictation-alone-twice-past-debounce",
                {{Action::dictation, controlTap},
                 {Action::editExisting, S{S::Kind::modifierTap, std::nullopt, S::kOption, 1}}},
                {{{control}, 0.2}, {{control}}},
                {"dictation modifier-tap-cg-1x-immediate", "dictation modifier-tap-cg-1x-immediate"}}),
    [](const ::testing::TestParamInfo<TapCase>& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST_F(DetectorTest, ADuplicateReportKeepsThePendingDelayedTrigger) {
  store(Action::cipher, controlDouble);
  startDetectors();
  auto& edit = *detectors[Action::editExisting];
  gesture({control}, 0.03, 0.0);
  // The same tap reported again by a monitor, 0.02 s later.
  wait(0.02);
  edit.handleModifierTap("-tap", ShortcutPress(0));
  EXPECT_TRUE(logged("custom action modifier tap duplicate ignored action=editExisting reason=modifier-tap"));
  wait(0.5);
  EXPECT_EQ(triggers(), std::vector<std::string>{"editExisting modifier-tap-cg-1x-delayed"});
  // After a trigger the times are reset: the same report starts a new sequence instead of a duplicate.
  edit.handleModifierTap("-tap", ShortcutPress(0));
  wait(0.5);
  EXPECT_EQ(triggers().size(), 2u);
}

TEST_F(DetectorTest, ControlCipherWaitsForHigherPriorityAndOptionTapsAfterAComboAreSuppressed) {
  store(Action::cipher, controlDouble);
  store(Action::translation, S{S::Kind::modifierTap, std::nullopt, S::kOption, 1});
  startDetectors();
  gesture({control}, 0.03, 0.1);
  gesture({control}, 0.03, 0.1);
  gesture({control}, 0.03, 0.5);
  EXPECT_TRUE(
      logged("custom action modifier tap waiting for higher-priority shortcut action=editExisting count=2 "
             "required=1"));
  // Option+Space is a combination, no Option tap; an Option tap right after it counts for nothing either.
  gesture({option, space}, 0.03, 0.1);
  gesture({option}, 0.03, 0.3);
  EXPECT_TRUE(logged(
      "custom action modifier tap ignored suppressed family action=translation reason=modifier-tap-cg"));
  EXPECT_EQ(triggers(), (std::vector<std::string>{"cipher modifier-tap-cg-2x-immediate",
                                                  "quickAsk key-combo-event-tap"}));
  // Past 0.8 s an Option tap counts again.
  wait(0.5);
  gesture({option}, 0.03, 0.5);
  EXPECT_EQ(triggers().back(), "translation modifier-tap-cg-1x-immediate");
}

// The Fn suppressor's tap comes first and swallows every change involving Fn, so the Control-tap detector
// never sees Fn pressed within its press: it must still learn of it.
TEST_F(DetectorTest, AnFnTapWithinAControlPressSpoilsTheControlTap) {
  startDetectors();
  startFnSuppressor();

  mac.keyboard().press(control);
  wait(0.1);
  gesture({function}, 0.05, 0.1);
  mac.keyboard().release(control);
  wait(0.5);
  EXPECT_TRUE(triggers().empty());
  EXPECT_TRUE(fnReports.empty()) << "Control spoiled the Fn press too";

  gesture({control}, 0.05, 0.5);
  EXPECT_EQ(triggers(), std::vector<std::string>{"editExisting modifier-tap-cg-1x"});
}

// The keys held when a turn was stopped: their release, however late, and the taps that continue that
// multi-tap are no taps; a key not held at the stop taps as usual right after it.
TEST_F(DetectorTest, TheReleaseOfKeysHeldAtAStopIsNoTapHoweverLate) {
  startDetectors();
  startFnSuppressor();

  struct Case {
    const char* name;
    uint16_t stopKey;
    double hold;
  };
  for (const Case& c : {Case{"Fn held 1.5 s", function, 1.5}, Case{"Control held 1.5 s", control, 1.5},
                        Case{"Fn tapped", function, 0.03}}) {
    SCOPED_TRACE(c.name);
    fnReports.clear();
    const size_t triggersBefore = triggers().size();
    mac.keyboard().press(c.stopKey);
    wait(0.01);
    expectStopGestureRelease(mac.keyboard().heldFlags());  // the stop monitor's, on that press
    wait(c.hold);
    mac.keyboard().release(c.stopKey);
    wait(0.15);
    gesture({c.stopKey}, 0.03, 0.5);  // the second tap of a double tap belongs to the stop as well
    EXPECT_TRUE(fnReports.empty());
    EXPECT_EQ(triggers().size(), triggersBefore);
    gesture({c.stopKey}, 0.03, 0.5);  // a later tap is the user's next gesture
    EXPECT_EQ(fnReports.size() + triggers().size() - triggersBefore, 1u);
    wait(0.5);
  }
  EXPECT_TRUE(logged("system Fn shortcut tap ignored stop release action=dictation"));
  EXPECT_TRUE(logged("custom action modifier tap ignored stop release action=editExisting"));

  // A stop made with Control held expects nothing of Fn: an Fn tap right after it counts.
  fnReports.clear();
  mac.keyboard().press(control);
  wait(0.01);
  expectStopGestureRelease(mac.keyboard().heldFlags());
  mac.keyboard().release(control);
  wait(0.05);
  gesture({function}, 0.03, 0.5);
  EXPECT_EQ(fnReports, std::vector<std::string>{"dictation"});
}

}  // namespace
}  // namespace tavik
