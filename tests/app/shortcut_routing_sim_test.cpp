// What a recognised gesture does to the turn: dispatch per action and state, the mode entries, the
// custom-shortcut runtime policy (residue, skip, upgrade), Escape, the legacy hot keys, style digits and
// the modifier taps. The turn itself is the routing-only stand-in; tests set the turn flags directly.
#include "app/shortcut_routing.h"

#include "app/access_gates.h"
#include "app_fixture.h"
#include "platform/audio.h"
#include "platform/permissions.h"
#include "platform/sim/permissions.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {
namespace {

using Kind = TavikDictationShortcut::Kind;
constexpr uint64_t kFn = TavikDictationShortcut::kFunction;
// A report's press, made now.
ShortcutPress aPress() {
  return ShortcutPress(0);
}

class RoutingTest : public testing::AppTest {
 protected:
  RoutingTest() {
    signIn();
    mac.permissions().grantAll();
    AccessGateHooks gateHooks;
    gateHooks.showDashboard = [this] { shown.push_back("dashboard"); };
    gates = AccessGates::make(state, log, turn, sessions, gateHooks);
    ShortcutRoutingHooks hooks;
    hooks.onboardingAcceptsPractice = [this] { return onboarding; };
    hooks.isRecordingShortcut = [this] { return recordingShortcut; };
    hooks.showModePalette = [this](const std::optional<platform::Screen>&) { shown.push_back("palette"); };
    hooks.hideModePalette = [this] { shown.push_back("palette-hidden"); };
    hooks.updateOverlayModeTitle = [this](const RecordingMode& mode) {
      shown.push_back("title " + mode.taskName());
    };
    routing = ShortcutRouting::make(state, log, turn, *gates, hooks);
  }
  ~RoutingTest() override {
    clearModifierSuppressionsForTesting();
    platform::UserDefaults::standard().remove("tavik.shortcut.translation.disabled.v1");
  }

  void startBusy(const RecordingMode& mode) {
    state.currentRecordingMode = mode;
    state.isRecording = true;
    state.currentMetrics = std::make_shared<TurnMetrics>();
  }
  // A press while idle (recording the start) and the turn then recording in `mode`.
  void pressToStart(TavikShortcutAction action, const RecordingMode& mode) {
    routing->handleCustomShortcut(action, aPress());
    startBusy(mode);
  }
  std::string lastCall() const { return turn.calls().empty() ? "" : turn.calls().back(); }

  AppDelegateState state;
  TurnStateLog log{state, nullptr};
  RoutingOnlyTurnEntries turn;
  std::shared_ptr<AccessGates> gates;
  std::shared_ptr<ShortcutRouting> routing;
  std::vector<std::string> shown;
  bool onboarding = false;
  bool recordingShortcut = false;
};

TEST_F(RoutingTest, EachActionWhileIdleReachesItsEntry) {
  struct Case {
    TavikShortcutAction action;
    std::string call;
  };
  for (const Case& c : {Case{TavikShortcutAction::dictation, "toggle mode=dictation"},
                        Case{TavikShortcutAction::editExisting, "toggle mode=edit_existing"},
                        Case{TavikShortcutAction::quickAsk, "toggle mode=quick_ask"},
                        Case{TavikShortcutAction::translation, "toggle mode=english_translation"},
                        Case{TavikShortcutAction::cipher, "toggle mode=morse_cipher"}}) {
    routing->handleCustomShortcut(c.action, aPress());
    EXPECT_EQ(lastCall(), c.call) << c.action.rawValue();
    EXPECT_EQ(state.activeCustomShortcutAction, std::optional<TavikShortcutAction>(c.action));
  }
  EXPECT_EQ(events("option_triple_tap_start").size(), 1u);
  EXPECT_EQ(events("custom_shortcut_pressed").size(), 5u);

  size_t calls = turn.calls().size();
  routing->handleCustomShortcut(TavikShortcutAction::style, aPress());
  EXPECT_EQ(turn.calls().size(), calls) << "the style palette starts nothing";
  EXPECT_EQ(shown, std::vector<std::string>{"palette"});
  EXPECT_EQ(events("style_palette_shown").size(), 1u);
  EXPECT_EQ(state.activeCustomShortcutAction, std::optional<TavikShortcutAction>(TavikShortcutAction::cipher))
      << "a style press records no start";
}

TEST_F(RoutingTest, TranslationAndCipherSwitchOrStopARunningTurn) {
  pressToStart(TavikShortcutAction::dictation, RecordingMode::dictation());
  routing->startEnglishTranslationShortcut(aPress());
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::englishTranslation());
  EXPECT_EQ(state.activeCustomShortcutAction,
            std::optional<TavikShortcutAction>(TavikShortcutAction::translation));
  EXPECT_EQ(state.currentMetrics->value("recordingMode"), std::optional<AnyValue>("english_translation"));
  EXPECT_TRUE(state.currentMetrics->marks().count("translationModeSelected"));
  EXPECT_EQ(shown.back(), "title english_translation");
  EXPECT_TRUE(logged("recording mode switched to english translation"));
  EXPECT_TRUE(events("recording_mode_switched").empty());

  routing->startMorseCipherShortcut(aPress());
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::morseCipher());
  EXPECT_EQ(lastValues("recording_mode_switched")["newMode"], "morse_cipher");
  routing->startMorseCipherShortcut(aPress());
  EXPECT_EQ(lastCall(), "stop force=false");
  EXPECT_TRUE(logged("cipher shortcut stops current cipher recording"));

  state.currentRecordingMode = RecordingMode::englishTranslation();
  routing->startEnglishTranslationShortcut(aPress());
  EXPECT_EQ(lastCall(), "stop force=false");

  // While processing: translation only logs, cipher logs and warns, style refuses.
  state.isRecording = false;
  state.isProcessing = true;
  size_t calls = turn.calls().size();
  routing->startEnglishTranslationShortcut(aPress());
  routing->startMorseCipherShortcut(aPress());
  routing->showStylePaletteShortcut();
  EXPECT_EQ(turn.calls().size(), calls);
  EXPECT_TRUE(logged("option double tap ignored processing"));
  EXPECT_EQ(events("option_triple_tap_ignored_processing").size(), 1u);
  EXPECT_EQ(events("style_palette_ignored_state").size(), 1u);
}

TEST_F(RoutingTest, CipherSwitchWithTheCipherDisabledLeavesNoActiveShortcut) {
  platform::UserDefaults::standard().setBool("tavik.shortcut.cipher.disabled.v1", true);
  startBusy(RecordingMode::englishTranslation());
  routing->startMorseCipherShortcut(aPress());
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::morseCipher());
  EXPECT_EQ(state.activeCustomShortcutAction,
            std::optional<TavikShortcutAction>(TavikShortcutAction::cipher));
  EXPECT_FALSE(state.activeCustomShortcut.has_value());
  platform::UserDefaults::standard().remove("tavik.shortcut.cipher.disabled.v1");
}

TEST_F(RoutingTest, ASecondFnTapWithinTheWindowUpgradesToTranslation) {
  routing->handleSystemFnShortcut(TavikShortcutAction::dictation, aPress());
  startBusy(RecordingMode::dictation());
  sim::runFor(0.25);
  routing->handleSystemFnShortcut(TavikShortcutAction::dictation, aPress());
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::englishTranslation());
  EXPECT_TRUE(logged("system Fn shortcut active tap upgraded trigger=dictation target=translation"));
  json::Json values = lastValues("system_fn_shortcut_active_tap_upgraded");
  EXPECT_EQ(values["targetShortcut"], "双击 Fn");
  EXPECT_EQ(values["recentTapCount"], 1);
  EXPECT_EQ(values["elapsedMs"], 250);
  ASSERT_TRUE(state.recentCustomShortcutRecordingStart);
  EXPECT_EQ(state.recentCustomShortcutRecordingStart->action, TavikShortcutAction::translation);
  EXPECT_EQ(state.recentCustomShortcutRecordingStart->tapCount, 2);
}

TEST_F(RoutingTest, AFnTapAfterTheWindowOrWithoutACandidateIsIgnored) {
  routing->handleSystemFnShortcut(TavikShortcutAction::dictation, aPress());
  startBusy(RecordingMode::dictation());
  sim::runFor(0.35);
  routing->handleSystemFnShortcut(TavikShortcutAction::dictation, aPress());
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::dictation());
  EXPECT_EQ(lastValues("system_fn_shortcut_ignored_active_state")["isRecording"], true);

  // Translation switched off: nothing to upgrade to, even within the window.
  platform::UserDefaults::standard().setBool("tavik.shortcut.translation.disabled.v1", true);
  state = AppDelegateState();
  routing->handleSystemFnShortcut(TavikShortcutAction::dictation, aPress());
  startBusy(RecordingMode::dictation());
  sim::runFor(0.1);
  EXPECT_FALSE(routing->upgradeActiveTapShortcut(TavikShortcutAction::dictation, aPress()));
}

TEST_F(RoutingTest, UpgradeTargetsAreOrderedByTapCountThenName) {
  auto tap = [](uint64_t modifiers, std::optional<int64_t> taps) {
    return TavikDictationShortcut{taps && *taps > 1 ? Kind::modifierMultiTap : Kind::modifierTap,
                                  std::nullopt, modifiers, taps};
  };
  CustomShortcutRecentStart recent{TavikShortcutAction::dictation, kFn, 1, 100};
  struct Case {
    const char* name;
    ActiveShortcutMap map;
    std::optional<TavikShortcutAction> target;
  };
  const Case cases[] = {
      {"counts 3 and 2: the 2",
       {{TavikShortcutAction::dictation, tap(kFn, 1)},
        {TavikShortcutAction::cipher, tap(kFn, 3)},
        {TavikShortcutAction::quickAsk, tap(kFn, 2)}},
       TavikShortcutAction::quickAsk},
      {"two on 3: the first name",
       {{TavikShortcutAction::dictation, tap(kFn, 1)},
        {TavikShortcutAction::translation, tap(kFn, 3)},
        {TavikShortcutAction::editExisting, tap(kFn, 3)}},
       TavikShortcutAction::editExisting},
      {"Fn plus shift is another family",
       {{TavikShortcutAction::dictation, tap(kFn, 1)},
        {TavikShortcutAction::translation, tap(kFn | TavikDictationShortcut::kShift, 2)}},
       std::nullopt},
      {"no entry for the trigger", {{TavikShortcutAction::translation, tap(kFn, 2)}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto target =
        CustomShortcutRuntimePolicy::upgradeTarget(TavikShortcutAction::dictation, recent, 100.3, c.map);
    EXPECT_EQ(target ? std::optional<TavikShortcutAction>(target->action) : std::nullopt, c.target) << c.name;
  }
  EXPECT_FALSE(CustomShortcutRuntimePolicy::upgradeTarget(TavikShortcutAction::dictation, recent, 100.301,
                                                          cases[0].map))
      << "the window is 0.3 s inclusive";
  EXPECT_TRUE(CustomShortcutRuntimePolicy::hasHigherTapShortcut(cases[0].map, kFn, 1));
  EXPECT_FALSE(CustomShortcutRuntimePolicy::hasHigherTapShortcut(cases[0].map, kFn, 3));
}

TEST_F(RoutingTest, TheResidueOfTheStartingGestureIsIgnoredUntilTheStopShortcutArms) {
  pressToStart(TavikShortcutAction::editExisting, RecordingMode::editExisting());
  state.recordingStopShortcutArmAt = platform::Clock::monotonic() + 0.75;
  sim::runFor(0.2);
  size_t calls = turn.calls().size();
  routing->customShortcutPressed(TavikShortcutAction::editExisting, aPress());
  sim::runUntilIdle();
  EXPECT_EQ(turn.calls().size(), calls);
  json::Json values = lastValues("custom_shortcut_start_residual_ignored");
  EXPECT_EQ(values["currentMode"], "edit_existing");
  EXPECT_EQ(values["activeShortcut"], "⌃");
  EXPECT_EQ(values["elapsedMs"], 200);
  EXPECT_EQ(values["remainingArmMs"], 550);

  sim::runFor(0.6);
  routing->customShortcutPressed(TavikShortcutAction::editExisting, aPress());
  sim::runUntilIdle();
  EXPECT_EQ(lastCall(), "toggle mode=edit_existing") << "after the arm time the press reaches the toggle";
}

// A Fn tap reaches the routing while a turn runs only when the stop monitor did not stop on its press (it
// was handled before the monitor watched): from the stop's arm time on, by its own press, it stops the turn,
// also one still starting; before it, and while processing, it is ignored.
TEST_F(RoutingTest, AFnTapFromTheStopArmTimeOnStopsTheTurn) {
  routing->handleSystemFnShortcut(TavikShortcutAction::dictation, aPress());
  state.isStartingRecording = true;
  const uint64_t armAt = platform::currentHostTime() + platform::hostTimeForSeconds(0.75);
  state.recordingStopShortcutArmAt = platform::secondsForHostTime(armAt);
  sim::runFor(2.0);
  size_t calls = turn.calls().size();
  // Handled 2 s after the start, made 1 ns before the arm time.
  routing->handleSystemFnShortcut(TavikShortcutAction::dictation, ShortcutPress(armAt - 1));
  EXPECT_EQ(turn.calls().size(), calls) << lastCall();
  EXPECT_EQ(lastValues("system_fn_shortcut_ignored_active_state")["isStartingRecording"], true);

  routing->handleSystemFnShortcut(TavikShortcutAction::dictation, ShortcutPress(armAt));
  EXPECT_EQ(lastCall(), "stop force=false");
  EXPECT_EQ(lastValues("system_fn_shortcut_stop_after_arm")["isStartingRecording"], true);

  state.isStartingRecording = false;
  state.isProcessing = true;
  calls = turn.calls().size();
  routing->handleSystemFnShortcut(TavikShortcutAction::dictation, aPress());
  EXPECT_EQ(turn.calls().size(), calls) << "a tap while processing stops nothing";
}

TEST_F(RoutingTest, ARepeatedTapBelongingToALongerMultiTapIsSkipped) {
  routing->handleCustomShortcut(TavikShortcutAction::dictation, aPress());
  startBusy(RecordingMode::dictation());
  sim::runFor(0.2);
  EXPECT_TRUE(routing->shouldSkipModifierTrigger(TavikShortcutAction::dictation));
  EXPECT_TRUE(logged("custom modifier trigger skipped action=dictation activeAction=dictation"));
  sim::runFor(0.2);
  EXPECT_FALSE(routing->shouldSkipModifierTrigger(TavikShortcutAction::dictation));
}

TEST_F(RoutingTest, AFinishedTurnsShortcutStopsWatchingTheNextTurn) {
  pressToStart(TavikShortcutAction::editExisting, RecordingMode::editExisting());
  state.isRecording = false;
  routing->turnEnded();
  EXPECT_FALSE(state.activeCustomShortcutAction);
  EXPECT_FALSE(state.activeCustomShortcut);
  EXPECT_FALSE(state.recentCustomShortcutRecordingStart);
  EXPECT_EQ(state.activeCustomShortcutActivatedAt, kAppDistantPast);

  // The next turn is started by a digit: a Control tap must not stop it as if the edit shortcut ran it.
  routing->handleStyleDigit(2, aPress());
  startBusy(RecordingMode::styled(VoiceStylePreset::gentleFollowUp));
  routing->handleControlSingleTap();
  EXPECT_EQ(lastCall(), "start mode=style_gentle_follow_up");
  EXPECT_EQ(lastValues("control_single_tap_stop_ignored")["activeAction"], "none");
}

TEST_F(RoutingTest, EscapeCancelsOnlyAStartingOrRecordingTurn) {
  routing->escapeCancelRequested("raw-hid-escape", 1);
  state.isProcessing = true;
  routing->escapeCancelRequested("raw-hid-escape", 2);
  EXPECT_EQ(events("escape_cancel_ignored_not_recording").size(), 2u);
  EXPECT_TRUE(turn.calls().empty());
  state.isProcessing = false;
  state.isStartingRecording = true;
  routing->escapeCancelRequested("raw-hid-escape", 3);
  EXPECT_EQ(lastCall(), "cancel source=raw-hid-escape");
  EXPECT_TRUE(logged("escape cancel requested source=raw-hid-escape"));
}

TEST_F(RoutingTest, AnEscapeCountsOnceFromThePressThatStartedTheTurn) {
  state.isStartingRecording = true;
  state.recordingStartPressAt = 100;
  // Before the press: no cancel. At or after it: a cancel, once per press, whichever listener heard it.
  routing->escapeCancelRequested("input-journal", 99);
  EXPECT_TRUE(turn.calls().empty());
  EXPECT_EQ(events("escape_cancel_ignored_before_start").size(), 1u);
  routing->escapeCancelRequested("input-journal", 100);
  EXPECT_EQ(turn.calls(), std::vector<std::string>{"cancel source=input-journal"});
  routing->escapeCancelRequested("escape-event-tap", 100);
  routing->escapeCancelRequested("raw-hid-escape", 100);
  EXPECT_EQ(turn.calls().size(), 1u) << "one press heard three times is one press";
  routing->escapeCancelRequested("global-monitor", 101);
  EXPECT_EQ(turn.calls().size(), 2u);
}

TEST_F(RoutingTest, LegacyHotKeysToggleDictationUnlessPracticeOrRecording) {
  recordingShortcut = true;
  routing->handleLegacyHotKey(aPress());
  sim::runUntilIdle();
  EXPECT_TRUE(logged("hotkey ignored shortcut recording"));
  onboarding = true;
  routing->handleLegacyHotKey(aPress());
  sim::runUntilIdle();
  EXPECT_TRUE(logged("hotkey ignored onboarding demo"));
  EXPECT_TRUE(turn.calls().empty());
  onboarding = recordingShortcut = false;
  routing->handleLegacyHotKey(aPress());
  EXPECT_TRUE(turn.calls().empty()) << "judged on the main queue, later";
  sim::runUntilIdle();
  EXPECT_EQ(lastCall(), "toggle mode=dictation");
  EXPECT_EQ(events("hotkey_pressed_legacy").size(), 1u);
}

TEST_F(RoutingTest, StyleDigits) {
  routing->handleStyleDigit(3, aPress());
  EXPECT_EQ(shown, std::vector<std::string>{"palette-hidden"});
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::styled(VoiceStylePreset::gentleRebuttal));
  ASSERT_TRUE(state.currentMetrics);
  EXPECT_TRUE(state.currentMetrics->marks().count("hotkey"));
  EXPECT_TRUE(state.currentMetrics->marks().count("styleModeSelected"));
  EXPECT_EQ(state.currentMetrics->value("stylePreset"), std::optional<AnyValue>("style_gentle_rebuttal"));
  EXPECT_EQ(state.currentMetrics->value("recordingMode"), std::optional<AnyValue>("style_gentle_rebuttal"));
  EXPECT_TRUE(logged("style mode selected digit=3 preset=style_gentle_rebuttal"));
  EXPECT_EQ(lastValues("style_mode_selected")["digit"], 3);
  EXPECT_EQ(lastCall(), "start mode=style_gentle_rebuttal");
  EXPECT_EQ(state.lastToggleAt, kAppDistantPast) << "the toggle and its debounce are not used";

  state.isRecording = true;
  routing->handleStyleDigit(5, aPress());
  EXPECT_TRUE(logged("style digit ignored starting=false recording=true processing=false"));
  EXPECT_EQ(lastValues("style_digit_ignored_state")["digit"], 5);
  state.isRecording = false;
  for (int digit : {0, 9}) {
    routing->handleStyleDigit(digit, aPress());
    EXPECT_TRUE(logged("style digit ignored unknown=" + std::to_string(digit)));
  }
  EXPECT_EQ(events("style_digit_ignored_unknown").size(), 2u);
  EXPECT_EQ(turn.calls().size(), 1u);
}

TEST_F(RoutingTest, StyleDigitDuringPracticeOrSignedOut) {
  sessions.clear();
  onboarding = true;
  routing->handleStyleDigit(4, aPress());
  EXPECT_TRUE(logged("style digit ignored onboarding demo digit=4"));
  EXPECT_TRUE(events("login_required").empty()) << "no gate runs during practice";
  onboarding = false;
  routing->handleStyleDigit(4, aPress());
  EXPECT_EQ(lastValues("login_required")["reason"], "style-digit-4");
  EXPECT_TRUE(events("permission_gate_shown").empty()) << "the permission gate is not reached";
  EXPECT_TRUE(turn.calls().empty());
}

TEST_F(RoutingTest, ControlTaps) {
  routing->handleControlSingleTap();
  EXPECT_TRUE(logged("left control single tap no-op"));

  pressToStart(TavikShortcutAction::editExisting, RecordingMode::editExisting());
  routing->handleControlSingleTap();
  EXPECT_EQ(lastCall(), "stop force=false");
  EXPECT_EQ(events("control_single_tap_stop_requested").size(), 1u);

  state = AppDelegateState();
  pressToStart(TavikShortcutAction::dictation, RecordingMode::dictation());
  routing->handleControlSingleTap();
  json::Json values = lastValues("control_single_tap_stop_ignored");
  EXPECT_EQ(values["activeAction"], "dictation");
  EXPECT_EQ(values["activeShortcut"], "Fn");
  EXPECT_EQ(values["reason"], "active-shortcut-mismatch");

  state.isRecording = false;
  state.isProcessing = true;
  routing->handleControlSingleTap();
  EXPECT_TRUE(logged("left control single tap ignored processing"));

  routing->handleControlDoubleTap(aPress());
  EXPECT_TRUE(logged("default control double tap ignored custom translation shortcut configured"));
  routing->handleControlTripleTap();
  EXPECT_TRUE(logged("default control triple tap ignored custom cipher shortcut configured"));
}

TEST_F(RoutingTest, DefaultGestureRule) {
  EXPECT_TRUE(isDefaultGestureInForce(TavikShortcutAction::translation, Kind::modifierMultiTap, kFn, 2));
  EXPECT_FALSE(isDefaultGestureInForce(TavikShortcutAction::translation, Kind::modifierMultiTap,
                                       TavikDictationShortcut::kOption, 2));
  EXPECT_TRUE(isDefaultGestureInForce(TavikShortcutAction::dictation, Kind::modifierTap, kFn, 1));
  EXPECT_FALSE(isDefaultGestureInForce(TavikShortcutAction::style, Kind::modifierTap,
                                       TavikDictationShortcut::kOption, 1));
  platform::UserDefaults::standard().setBool("tavik.shortcut.translation.disabled.v1", true);
  EXPECT_FALSE(isDefaultGestureInForce(TavikShortcutAction::translation, Kind::modifierMultiTap, kFn, 2));
}

TEST_F(RoutingTest, PredicatesOfTheDetectors) {
  struct Case {
    const char* state;
    bool starting, recording, processing;
  };
  for (const Case& c : {Case{"idle", false, false, false}, Case{"starting", true, false, false},
                        Case{"recording", false, true, false}, Case{"processing", false, false, true}}) {
    state.isStartingRecording = c.starting;
    state.isRecording = c.recording;
    state.isProcessing = c.processing;
    bool busy = c.starting || c.recording;
    for (TavikShortcutAction action : TavikShortcutAction::allCases()) {
      bool immediate = action != TavikShortcutAction::editExisting && action != TavikShortcutAction::style;
      EXPECT_EQ(routing->shouldTriggerImmediately(action), immediate && !c.processing) << c.state;
      EXPECT_EQ(routing->shouldSuppressAfterImmediateTrigger(action),
                action == TavikShortcutAction::dictation && busy)
          << c.state;
    }
    EXPECT_EQ(routing->styleMonitorShouldHandle(), !busy && !c.processing) << c.state;
    EXPECT_EQ(routing->styleMonitorShouldTriggerStandaloneTap(), busy) << c.state;
    EXPECT_EQ(routing->isIdleForAutomaticUpdate(), !busy && !c.processing) << c.state;
  }
  state = AppDelegateState();
  recordingShortcut = true;
  EXPECT_FALSE(routing->isIdleForAutomaticUpdate());
  EXPECT_FALSE(routing->styleMonitorShouldHandle());
}

}  // namespace
}  // namespace tavik
