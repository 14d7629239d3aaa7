// The onboarding panel's state without a view: the shortcut practice of the shortcuts page fed with synthetic
// key events in virtual time, the keyboard coach's highlight rules and event tap, and the coach steps.
#include <gtest/gtest.h>

#include <vector>

#include "app/onboarding/onboarding_panel_state.h"
#include "platform/defaults.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

using platform::AppKitEvent;
namespace et = platform::eventtype;
using Shortcut = TavikDictationShortcut;

constexpr uint64_t kFn = 0x800000, kShift = 0x20000, kControl = 0x40000, kOption = 0x80000;
constexpr uint16_t kFnCode = 63, kShiftCode = 56, kControlCode = 59, kOptionCode = 58, kSpaceCode = 49;

// A panel that is visible, key and in front unless a test says otherwise; its render pass empties the state
// and records which demo was selected, so each render is one coach step.
class FakePanel : public OnboardingPanelHost {
 public:
  explicit FakePanel(OnboardingPanelState& state) : state_(state) {}
  bool isPanelVisible() const override { return visible; }
  bool isApplicationActive() const override { return active; }
  bool isPanelKeyWindow() const override { return key; }
  bool hasCoachEventTap() const override { return tap; }
  void enableCoachEventTap() override { ++tapEnables; }
  void renderPage() override {
    state_.resetPageState();
    if (state_.selectedShortcutDemo) steps.push_back(*state_.selectedShortcutDemo);
  }
  void refreshKeyHighlights() override { ++refreshes; }

  bool visible = true, active = true, key = true, tap = false;
  int tapEnables = 0, refreshes = 0;
  std::vector<ShortcutDemo> steps;

 private:
  OnboardingPanelState& state_;
};

class OnboardingPracticeTest : public testing::SimMacTest {
 protected:
  OnboardingPracticeTest()
      : state(std::make_shared<OnboardingPanelState>(TavikKeyboardProfile{})), panel(*state) {
    state->setHost(&panel);
  }
  ~OnboardingPracticeTest() override { state->setHost(nullptr); }

  void flags(uint16_t code, uint64_t flags) { deliver(et::flagsChanged, code, flags); }
  void keyDown(uint16_t code, uint64_t flags = 0) { deliver(et::keyDown, code, flags); }
  void keyUp(uint16_t code, uint64_t flags = 0) { deliver(et::keyUp, code, flags); }
  void deliver(uint32_t type, uint16_t code, uint64_t flags) {
    AppKitEvent event;
    event.type = type;
    event.modifierFlags = flags;
    event.keyCode = code;
    state->handleCoachKeyEvent(event);
  }
  void wait(double seconds) { mac.clock().runFor(seconds); }
  platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
  void store(TavikShortcutAction action, const Shortcut& shortcut) {
    defaults().setData(action.storageKey(), shortcut.toJSON());
  }

  std::shared_ptr<OnboardingPanelState> state;
  FakePanel panel;
};

platform::KeyboardEvent tapEvent(uint32_t type, uint16_t code, uint64_t flags) {
  platform::KeyboardEvent event;
  event.type = type;
  event.keyCode = code;
  event.flags = flags;
  return event;
}

// The edge cases of the practice, each a script of key events in virtual time and the coach steps it runs.
TEST_F(OnboardingPracticeTest, DefaultsFnTapFiresDictationAfterTheTapWindow) {
  flags(kFnCode, kFn);
  wait(0.05);
  EXPECT_TRUE(panel.steps.empty()) << "Fn is shared with the double tap: nothing fires on the press";
  flags(kFnCode, 0);
  wait(0.33);
  EXPECT_TRUE(panel.steps.empty());
  wait(0.02);
  EXPECT_EQ(panel.steps, std::vector{ShortcutDemo::dictation});
}

TEST_F(OnboardingPracticeTest, DefaultsDoubleFnTapFiresTranslationOnly) {
  flags(kFnCode, kFn);
  wait(0.05);
  flags(kFnCode, 0);
  wait(0.1);
  flags(kFnCode, kFn);
  wait(0.05);
  flags(kFnCode, 0);
  wait(1);
  EXPECT_EQ(panel.steps, std::vector{ShortcutDemo::translation});
}

TEST_F(OnboardingPracticeTest, DefaultsSingleModifierShortcutsFireOnThePress) {
  flags(kControlCode, kControl);
  wait(0.01);
  EXPECT_EQ(panel.steps, std::vector{ShortcutDemo::editExisting});
  flags(kControlCode, 0);
  wait(0.5);
  EXPECT_EQ(panel.steps.size(), 1u);

  // Fn, then Shift held with it: the cipher demo, as soon as both are held.
  panel.steps.clear();
  flags(kFnCode, kFn);
  wait(0.05);
  flags(kShiftCode, kFn | kShift);
  wait(0.01);
  EXPECT_EQ(panel.steps, std::vector{ShortcutDemo::cipher});
}

TEST_F(OnboardingPracticeTest, DefaultsOptionWithADigitFiresTheToneDemo) {
  flags(kOptionCode, kOption);
  keyDown(25, kOption);  // 9
  keyUp(25, kOption);
  keyDown(29, kOption);  // 0
  keyUp(29, kOption);
  wait(0.5);
  EXPECT_TRUE(panel.steps.empty());
  keyDown(20, kOption);  // 3
  wait(0.01);
  EXPECT_EQ(panel.steps, std::vector{ShortcutDemo::tone});
  EXPECT_TRUE(state->pressedKeyHighlights.contains("digit-3"));
  EXPECT_TRUE(state->pressedModifierHighlights.contains("option-left"));
}

TEST_F(OnboardingPracticeTest, DefaultsSpaceHeldThenOptionFiresQuickAsk) {
  keyDown(kSpaceCode);
  wait(0.1);
  EXPECT_TRUE(panel.steps.empty());
  flags(kOptionCode, kOption);
  wait(0.01);
  EXPECT_EQ(panel.steps, std::vector{ShortcutDemo::quickAsk});
}

TEST_F(OnboardingPracticeTest, TripleControlTapBesideTheControlTap) {
  store(TavikShortcutAction::translation,
        Shortcut{Shortcut::Kind::modifierMultiTap, std::nullopt, kControl, 3});
  auto taps = [this](int count) {
    for (int i = 0; i < count; ++i) {
      flags(kControlCode, kControl);
      wait(0.05);
      flags(kControlCode, 0);
      wait(0.1);
    }
  };
  taps(1);
  wait(0.3);
  EXPECT_EQ(panel.steps, std::vector{ShortcutDemo::editExisting}) << "one tap: editExisting after 0.34 s";
  panel.steps.clear();
  wait(1);
  taps(2);
  wait(1);
  EXPECT_TRUE(panel.steps.empty()) << "two quick taps fire nothing";
  taps(3);
  wait(1);
  EXPECT_EQ(panel.steps, std::vector{ShortcutDemo::translation});
}

TEST_F(OnboardingPracticeTest, SwitchedOffEntriesNeverFire) {
  defaults().setBool(TavikShortcutAction(TavikShortcutAction::editExisting).disabledKey(), true);
  defaults().setBool(TavikShortcutAction(TavikShortcutAction::dictation).disabledKey(), true);
  flags(kControlCode, kControl);
  flags(kControlCode, 0);
  wait(1);
  EXPECT_TRUE(panel.steps.empty());
  // Dictation cannot be switched off.
  flags(kFnCode, kFn);
  flags(kFnCode, 0);
  wait(1);
  EXPECT_EQ(panel.steps, std::vector{ShortcutDemo::dictation});
}

TEST_F(OnboardingPracticeTest, OnePressFromTwoSourcesRunsOneCoachStep) {
  // The coach recognises the Control press itself; the step runs (and renders the page) before the
  // detector's hand-off of the same press arrives. The render must not forget the trigger.
  flags(kControlCode, kControl);
  wait(0.05);
  ASSERT_EQ(panel.steps, std::vector{ShortcutDemo::editExisting});
  state->handleLiveShortcut(TavikShortcutAction::editExisting);
  wait(0.1);
  EXPECT_EQ(panel.steps.size(), 1u);
  // Outside the 0.18 s filter a second trigger runs a second step.
  wait(0.1);
  state->handleLiveShortcut(TavikShortcutAction::editExisting);
  wait(0.01);
  EXPECT_EQ(panel.steps.size(), 2u);
  // A real page change starts the filter afresh.
  state->registerShortcutDemoTrigger(ShortcutDemo::cipher, platform::Clock::now());
  state->resetPageState();
  state->registerShortcutDemoTrigger(ShortcutDemo::cipher, platform::Clock::now());
  wait(0.01);
  EXPECT_EQ(panel.steps.size(), 4u);
}

TEST_F(OnboardingPracticeTest, LiveShortcutsOnlyWhileAccepted) {
  panel.key = false;
  state->handleLiveShortcut(TavikShortcutAction::quickAsk);
  wait(0.5);
  EXPECT_TRUE(panel.steps.empty());
  EXPECT_FALSE(state->isAcceptingShortcutPractice());
  panel.key = true;
  state->pageIndex = 1;
  EXPECT_FALSE(state->isAcceptingShortcutPractice());
  state->pageIndex = 0;
  EXPECT_TRUE(state->isAcceptingShortcutPractice());
  state->handleLiveShortcut(TavikShortcutAction::quickAsk);
  wait(0.01);
  EXPECT_EQ(panel.steps, std::vector{ShortcutDemo::quickAsk});
}

TEST_F(OnboardingPracticeTest, TapConflictsWithTheDefaults) {
  EXPECT_TRUE(hasTapCountConflict(kFn));
  EXPECT_FALSE(hasTapCountConflict(kFn | kShift));
  EXPECT_FALSE(hasTapCountConflict(kControl));
  EXPECT_FALSE(hasTapCountConflict(kOption));
}

// ---- Highlight mode (the panel is visible but not practising)

class CoachHighlightTest : public OnboardingPracticeTest {
 protected:
  CoachHighlightTest() {
    panel.key = false;
    state->setTargetKeyboardHighlights({"fn", "a"});
  }
};

TEST_F(CoachHighlightTest, KeysLightOnlyWhenTheyAreTargets) {
  keyDown(50);  // no identifier, no Fn state known: ignored
  EXPECT_TRUE(state->pressedKeyHighlights.empty());
  EXPECT_TRUE(state->pressedPhysicalModifierHighlights.empty());
  keyDown(50, kFn);  // the same code with the Fn flag is the Fn key
  EXPECT_TRUE(state->pressedPhysicalModifierHighlights.contains("fn"));
  keyUp(50, kFn);
  keyDown(1);  // "s": not a target
  EXPECT_TRUE(state->pressedKeyHighlights.empty());
  keyDown(0);  // "a": a target, pressed until its key up
  EXPECT_EQ(state->keyHighlightLook("a").state, KeyHighlightState::pressed);
  keyUp(0);
  EXPECT_EQ(state->keyHighlightLook("a").state, KeyHighlightState::target);
  // A held modifier that is not a target is recorded but drawn as a plain key.
  flags(kControlCode, kControl);
  EXPECT_TRUE(state->pressedPhysicalModifierHighlights.contains("control-left"));
  EXPECT_TRUE(state->pressedModifierHighlights.empty());
  EXPECT_EQ(state->keyHighlightLook("control-left").state, KeyHighlightState::normal);
  EXPECT_EQ(state->keyHighlightLook("control-left").alpha, 0.86);
  // Hidden: nothing changes.
  panel.visible = false;
  keyDown(0);
  EXPECT_TRUE(state->pressedKeyHighlights.empty());
}

TEST_F(CoachHighlightTest, FnWithoutItsFlagTogglesOnceAndNotRightAfterAReliableEvent) {
  flags(kFnCode, 0);
  flags(kFnCode, 0);  // the same moment: within 0.04 s of the toggle
  EXPECT_TRUE(state->pressedModifierHighlights.contains("fn"));
  wait(0.2);
  flags(kFnCode, 0);
  EXPECT_FALSE(state->pressedModifierHighlights.contains("fn"));

  // A reliable Fn press, then within 0.08 s a flagless report while the keyboard still holds Fn: a second
  // report of the press, "fn" stays lit. Once the keyboard has let go of Fn, a flagless report so soon is
  // the release of a quick tap: "fn" comes up.
  mac.keyboard().press(kFnCode);
  flags(kFnCode, kFn);
  EXPECT_TRUE(state->pressedModifierHighlights.contains("fn"));
  wait(0.02);
  flags(kFnCode, 0);
  EXPECT_TRUE(state->pressedModifierHighlights.contains("fn"));
  mac.keyboard().release(kFnCode);
  wait(0.02);
  flags(kFnCode, 0);
  EXPECT_FALSE(state->pressedModifierHighlights.contains("fn"));
  flags(kFnCode, kFn);
  EXPECT_TRUE(state->pressedModifierHighlights.contains("fn"));

  // With an event tap, the monitors leave the fallback to the tap.
  wait(1);
  panel.tap = true;
  flags(kFnCode, 0);
  EXPECT_TRUE(state->pressedModifierHighlights.contains("fn"));
}

TEST_F(OnboardingPracticeTest, TheTapDropsFnOnlyWhilePractising) {
  const std::weak_ptr<OnboardingPanelState> weak = state;
  const platform::KeyboardEvent fnDown = tapEvent(et::flagsChanged, kFnCode, kFn);
  const platform::KeyboardEvent letter = tapEvent(et::keyDown, 0, 0);
  const platform::KeyboardEvent fnLetter = tapEvent(et::keyDown, 0, kFn);
  EXPECT_FALSE(OnboardingPanelState::coachTapCallback(weak, et::flagsChanged, fnDown).has_value());
  EXPECT_FALSE(OnboardingPanelState::coachTapCallback(weak, et::keyDown, fnLetter).has_value());
  EXPECT_TRUE(OnboardingPanelState::coachTapCallback(weak, et::keyDown, letter).has_value());
  panel.key = false;  // highlight mode: nothing is dropped
  EXPECT_TRUE(OnboardingPanelState::coachTapCallback(weak, et::flagsChanged, fnDown).has_value());
  // The system disabled the tap: the next callback enables it again and passes the notice on.
  panel.tap = true;
  const platform::KeyboardEvent disabled = tapEvent(et::tapDisabledByTimeout, 0, 0);
  EXPECT_TRUE(OnboardingPanelState::coachTapCallback(weak, et::tapDisabledByTimeout, disabled).has_value());
  EXPECT_EQ(panel.tapEnables, 1);
  // A panel that is gone passes everything.
  panel.key = true;
  state->setHost(nullptr);
  std::weak_ptr<OnboardingPanelState> gone;
  EXPECT_TRUE(OnboardingPanelState::coachTapCallback(gone, et::flagsChanged, fnDown).has_value());
}

// ---- Coach steps

TEST_F(OnboardingPracticeTest, CoachStepsMoveTheIndexAndSwitchTheCoachOff) {
  state->shortcutCoachNextIndex = 2;
  state->advanceShortcutCoach(ShortcutDemo::tone);
  EXPECT_EQ(state->shortcutCoachNextIndex, 5);
  state->shortcutCoachNextIndex = 3;
  state->advanceShortcutCoach(ShortcutDemo::dictation);
  EXPECT_EQ(state->shortcutCoachNextIndex, 3);
  EXPECT_TRUE(state->shortcutCoachActive);
  state->advanceShortcutCoach(ShortcutDemo::quickAsk);
  EXPECT_EQ(state->shortcutCoachNextIndex, 6);
  EXPECT_FALSE(state->shortcutCoachActive);
  EXPECT_EQ(defaults().boolean(kShortcutCoachSeenKey), true);
  // A later panel does not run the coach; on a practice page a step moves nothing.
  OnboardingPanelState later(TavikKeyboardProfile{});
  EXPECT_FALSE(later.shortcutCoachActive);
  EXPECT_FALSE(later.isCoachingCurrentPage());
}

TEST_F(OnboardingPracticeTest, TranslationFlashesTwiceEveryOtherDemoOnce) {
  // Samples of the "fn" key's look at each 0.13 s step after the step.
  auto flashes = [this](ShortcutDemo demo, const std::string& key) {
    state->advanceShortcutCoach(demo);
    std::vector<KeyHighlightState> looks{state->keyHighlightLook(key).state};
    for (int i = 0; i < 4; ++i) {
      wait(0.13);
      looks.push_back(state->keyHighlightLook(key).state);
    }
    return looks;
  };
  using S = KeyHighlightState;
  EXPECT_EQ(flashes(ShortcutDemo::translation, "fn"),
            (std::vector{S::pressed, S::target, S::pressed, S::target, S::target}));
  EXPECT_EQ(flashes(ShortcutDemo::dictation, "fn"),
            (std::vector{S::pressed, S::target, S::target, S::target, S::target}));
  EXPECT_EQ(flashes(ShortcutDemo::quickAsk, "space"),
            (std::vector{S::pressed, S::target, S::target, S::target, S::target}));
  // A new flash cancels the pending steps of the one before.
  state->advanceShortcutCoach(ShortcutDemo::translation);
  state->advanceShortcutCoach(ShortcutDemo::editExisting);
  wait(1);
  EXPECT_EQ(state->targetKeyboardHighlights, (KeyIdentifierSet{"control-left"}));
}

TEST_F(OnboardingPracticeTest, SetTargetsKeepsHeldModifiersThatStayTargets) {
  state->pressedPhysicalModifierHighlights = {"fn", "control-left"};
  state->pressedKeyHighlights = {"a"};
  state->setTargetKeyboardHighlights({"fn", "shift-left"});
  EXPECT_EQ(state->pressedModifierHighlights, (KeyIdentifierSet{"fn"}));
  EXPECT_TRUE(state->pressedKeyHighlights.empty());
  EXPECT_EQ(state->keyHighlightLook("a").alpha, 0.86);
  state->setTargetKeyboardHighlights({});
  EXPECT_EQ(state->keyHighlightLook("a").alpha, 1.0);
}

}  // namespace
}  // namespace tavik
