#include "app/shortcut_routing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/log.h"
#include "platform/defaults.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

namespace {
using Kind = TavikDictationShortcut::Kind;
constexpr uint64_t kFamilyMask = TavikDictationShortcut::kDeviceIndependentMask;

bool isTapKind(const TavikDictationShortcut& shortcut) {
  return shortcut.kind == Kind::modifierTap || shortcut.kind == Kind::modifierMultiTap;
}

// The recent start's tap count covers the trigger's: at least the trigger's count when it has one of 1 or
// more, else at least 1.
bool recentCoversTrigger(const CustomShortcutRecentStart& recent, const TavikDictationShortcut& trigger) {
  if (trigger.tapCount && *trigger.tapCount >= 1) return recent.tapCount >= *trigger.tapCount;
  return recent.tapCount >= 1;
}

// Whole milliseconds, truncated. Wall seconds near 1.8e9 carry about 1e-7 s of rounding, so a gap of exactly
// 0.55 s may read as 0.54999...; a microsecond of slack keeps it at 550.
int64_t wholeMs(double seconds) {
  return static_cast<int64_t>(std::trunc(seconds * 1000 + (seconds >= 0 ? 1e-3 : -1e-3)));
}

std::string boolText(bool value) {
  return value ? "true" : "false";
}

std::string rawName(std::optional<TavikShortcutAction> action) {
  return action ? std::string(action->rawValue()) : "none";
}

std::string shortcutText(const std::optional<TavikDictationShortcut>& shortcut) {
  if (!shortcut) return "none";
  std::string text = shortcut->displayText();
  return text.empty() ? "none" : text;
}

CustomShortcutRecentStart recentStartOf(TavikShortcutAction action, const TavikDictationShortcut& shortcut,
                                        double now) {
  return {action, shortcut.modifiersRaw & kFamilyMask, shortcut.effectiveTapCount(), now};
}
}  // namespace

TavikShortcutAction actionForRecordingMode(const RecordingMode& mode) {
  switch (mode.modeCase()) {
    case RecordingMode::Case::dictation:
      return TavikShortcutAction::dictation;
    case RecordingMode::Case::editExisting:
      return TavikShortcutAction::editExisting;
    case RecordingMode::Case::englishTranslation:
      return TavikShortcutAction::translation;
    case RecordingMode::Case::morseCipher:
      return TavikShortcutAction::cipher;
    case RecordingMode::Case::quickAsk:
      return TavikShortcutAction::quickAsk;
    case RecordingMode::Case::styled:
      break;
  }
  return TavikShortcutAction::style;
}

namespace CustomShortcutRuntimePolicy {

bool hasHigherTapShortcut(const ActiveShortcutMap& map, uint64_t modifiers, std::optional<int64_t> tapCount) {
  int64_t floor = tapCount && *tapCount >= 1 ? *tapCount : 1;
  for (const auto& [action, shortcut] : map) {
    if (!isTapKind(shortcut)) continue;
    if ((shortcut.modifiersRaw & kFamilyMask) != (modifiers & kFamilyMask)) continue;
    if (shortcut.effectiveTapCount() > floor) return true;
  }
  return false;
}

std::optional<ShortcutUpgradeCandidate> upgradeTarget(TavikShortcutAction trigger,
                                                      const std::optional<CustomShortcutRecentStart>& recent,
                                                      double now, const ActiveShortcutMap& map) {
  if (!recent || map.empty()) return std::nullopt;
  auto entry = map.find(trigger);
  if (entry == map.end()) return std::nullopt;
  const TavikDictationShortcut& triggerShortcut = entry->second;
  if (!isTapKind(triggerShortcut) || (triggerShortcut.modifiersRaw & kFamilyMask) != recent->modifierFlags)
    return std::nullopt;
  if (!recentCoversTrigger(*recent, triggerShortcut)) return std::nullopt;
  if (now - recent->at > kUpgradeWindow) return std::nullopt;
  std::vector<ShortcutUpgradeCandidate> candidates;
  for (const auto& [action, shortcut] : map) {
    if (action == recent->action || !isTapKind(shortcut)) continue;
    if ((shortcut.modifiersRaw & kFamilyMask) != (triggerShortcut.modifiersRaw & kFamilyMask)) continue;
    if (!shortcut.tapCount || *shortcut.tapCount <= recent->tapCount) continue;
    candidates.push_back({action, shortcut});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.shortcut.effectiveTapCount() != b.shortcut.effectiveTapCount())
      return a.shortcut.effectiveTapCount() < b.shortcut.effectiveTapCount();
    return a.action.rawValue() < b.action.rawValue();
  });
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

}  // namespace CustomShortcutRuntimePolicy

bool isDefaultGestureInForce(TavikShortcutAction action, Kind kind, uint64_t modifiers, int64_t tapCount) {
  if (action != TavikShortcutAction::dictation && action.isDisabled()) return false;
  if (action.storedShortcut()) return false;
  struct Default {
    TavikShortcutAction action;
    Kind kind;
    uint64_t modifiers;
    int64_t taps;
  };
  static const Default table[] = {
      {TavikShortcutAction::dictation, Kind::modifierTap, TavikDictationShortcut::kFunction, 1},
      {TavikShortcutAction::translation, Kind::modifierMultiTap, TavikDictationShortcut::kFunction, 2},
      {TavikShortcutAction::cipher, Kind::modifierTap,
       TavikDictationShortcut::kFunction | TavikDictationShortcut::kShift, 1},
      {TavikShortcutAction::editExisting, Kind::modifierTap, TavikDictationShortcut::kControl, 1},
  };
  auto own =
      std::find_if(std::begin(table), std::end(table), [&](const Default& d) { return d.action == action; });
  if (own == std::end(table) || own->kind != kind || own->modifiers != modifiers || own->taps != tapCount)
    return false;
  for (TavikShortcutAction other :
       {TavikShortcutAction::dictation, TavikShortcutAction::translation, TavikShortcutAction::cipher,
        TavikShortcutAction::editExisting, TavikShortcutAction::quickAsk}) {
    if (other == action) continue;
    auto stored = other.storedShortcut();
    if (stored && stored->kind == kind && !stored->keyCode && stored->modifiersRaw == modifiers &&
        stored->tapCount && *stored->tapCount == tapCount)
      return false;
  }
  return true;
}

std::shared_ptr<ShortcutRouting> ShortcutRouting::make(AppDelegateState& state, TurnStateLog& log,
                                                       TurnEntries& turn, AccessGates& gates,
                                                       ShortcutRoutingHooks hooks) {
  return std::make_shared<ShortcutRouting>(state, log, turn, gates, std::move(hooks));
}

ShortcutRouting::ShortcutRouting(AppDelegateState& state, TurnStateLog& log, TurnEntries& turn,
                                 AccessGates& gates, ShortcutRoutingHooks hooks)
    : state_(state), log_(log), turn_(turn), gates_(gates), hooks_(std::move(hooks)) {}

ActiveShortcutMap ShortcutRouting::activeShortcuts() const {
  return hooks_.activeShortcuts ? hooks_.activeShortcuts() : activeShortcutsByAction();
}

bool ShortcutRouting::onboardingPractice() const {
  return hooks_.onboardingAcceptsPractice && hooks_.onboardingAcceptsPractice();
}

bool ShortcutRouting::recordingShortcut() const {
  return hooks_.isRecordingShortcut && hooks_.isRecordingShortcut();
}

// --- Predicates ---

bool ShortcutRouting::shouldTriggerImmediately(TavikShortcutAction action) const {
  if (action == TavikShortcutAction::editExisting || action == TavikShortcutAction::style) return false;
  return !state_.isProcessing;
}

bool ShortcutRouting::shouldSuppressAfterImmediateTrigger(TavikShortcutAction action) const {
  return action == TavikShortcutAction::dictation && !state_.isProcessing && state_.isBusy();
}

bool ShortcutRouting::styleMonitorShouldHandle() const {
  if (onboardingPractice() || recordingShortcut() || state_.isBusy()) return false;
  return !state_.isProcessing;
}

bool ShortcutRouting::styleMonitorShouldTriggerStandaloneTap() const {
  if (onboardingPractice() || recordingShortcut()) return false;
  return state_.isBusy() && !state_.isProcessing;
}

bool ShortcutRouting::styleMonitorTurnRunning() const {
  return !onboardingPractice() && !recordingShortcut() && !state_.isIdle();
}

bool ShortcutRouting::isIdleForAutomaticUpdate() const {
  return !recordingShortcut() && state_.isIdle();
}

// --- Presses ---

namespace {

// While the routing judges a shortcut's report, the turn it starts knows the press the report carries.
class ReportedStart {
 public:
  ReportedStart(AppDelegateState& state, ShortcutPress press)
      : state_(state), previous_(state.reportedStartPressAt) {
    state_.reportedStartPressAt = press.hostTime();
  }
  ~ReportedStart() { state_.reportedStartPressAt = previous_; }
  ReportedStart(const ReportedStart&) = delete;
  ReportedStart& operator=(const ReportedStart&) = delete;

 private:
  AppDelegateState& state_;
  std::optional<uint64_t> previous_;
};

}  // namespace

void ShortcutRouting::customShortcutPressed(TavikShortcutAction action, ShortcutPress press) {
  debugLog("custom action shortcut pressed action=" + std::string(action.rawValue()));
  std::weak_ptr<ShortcutRouting> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, action, press] {
    if (auto self = weak.lock()) self->handleCustomShortcut(action, press);
  });
}

void ShortcutRouting::handleCustomShortcut(TavikShortcutAction action, ShortcutPress press) {
  ReportedStart reported(state_, press);
  log_.logState("custom_shortcut_pressed", DiagnosticLevel::info, {{"action", action.rawValue()}});
  double now = state_.reportedPressTime();
  if (shouldIgnoreResidualStart(action, now)) return;
  if (state_.isIdle() && action != TavikShortcutAction::style) recordCustomShortcutStart(action);
  switch (action) {
    case TavikShortcutAction::dictation:
      return turn_.toggleRecording(RecordingMode::dictation());
    case TavikShortcutAction::editExisting:
      return turn_.toggleRecording(RecordingMode::editExisting());
    case TavikShortcutAction::quickAsk:
      return turn_.toggleRecording(RecordingMode::quickAsk());
    case TavikShortcutAction::translation:
      return startEnglishTranslationShortcut(press);
    case TavikShortcutAction::cipher:
      return startMorseCipherShortcut(press);
    case TavikShortcutAction::style:
      return showStylePaletteShortcut();
  }
}

void ShortcutRouting::recordCustomShortcutStart(TavikShortcutAction action) {
  auto shortcut = action.effectiveShortcut();
  if (!shortcut) {
    state_.recentCustomShortcutRecordingStart.reset();
    state_.activeCustomShortcutAction.reset();
    state_.activeCustomShortcut.reset();
    return;
  }
  double now = state_.reportedPressTime();
  state_.activeCustomShortcutAction = action;
  state_.activeCustomShortcut = shortcut;
  state_.activeCustomShortcutActivatedAt = now;
  if (isTapKind(*shortcut)) {
    state_.recentCustomShortcutRecordingStart = recentStartOf(action, *shortcut, now);
  } else {
    state_.recentCustomShortcutRecordingStart.reset();
  }
}

void ShortcutRouting::clearCustomShortcutRuntimeState() {
  state_.recentCustomShortcutRecordingStart.reset();
  state_.activeCustomShortcutAction.reset();
  state_.activeCustomShortcut.reset();
  state_.activeCustomShortcutActivatedAt = kAppDistantPast;
}

void ShortcutRouting::turnEnded() {
  clearCustomShortcutRuntimeState();
}

bool ShortcutRouting::shouldIgnoreResidualStart(TavikShortcutAction action, double now) {
  if (state_.isProcessing || !state_.isBusy()) return false;
  if (!state_.activeCustomShortcutAction || *state_.activeCustomShortcutAction != action) return false;
  if (actionForRecordingMode(state_.currentRecordingMode) != action) return false;
  if (!state_.activeCustomShortcut || !isTapKind(*state_.activeCustomShortcut)) return false;
  if (isStopPress(now)) return false;
  log_.logState("custom_shortcut_start_residual_ignored", DiagnosticLevel::info,
                {{"action", action.rawValue()},
                 {"activeAction", state_.activeCustomShortcutAction->rawValue()},
                 {"currentMode", state_.currentRecordingMode.taskName()},
                 {"activeShortcut", state_.activeCustomShortcut->displayText()},
                 {"elapsedMs", wholeMs(now - state_.activeCustomShortcutActivatedAt)},
                 {"remainingArmMs", std::max<int64_t>(0, wholeMs(state_.recordingStopShortcutArmAt - now))}});
  return true;
}

bool ShortcutRouting::isStopPress(double at) const {
  return !(at < state_.recordingStopShortcutArmAt);
}

bool ShortcutRouting::shouldSkipModifierTrigger(TavikShortcutAction action) {
  if (state_.isProcessing || !state_.isBusy()) return false;
  ActiveShortcutMap map = activeShortcuts();
  TavikShortcutAction activeAction = actionForRecordingMode(state_.currentRecordingMode);
  auto entry = map.find(action);
  if (entry == map.end() || entry->second.kind == Kind::keyCombo) return false;
  const TavikDictationShortcut& trigger = entry->second;
  const auto& recent = state_.recentCustomShortcutRecordingStart;
  if (!recent || recent->action != action) return false;
  if ((trigger.modifiersRaw & kFamilyMask) != recent->modifierFlags) return false;
  if (!recentCoversTrigger(*recent, trigger)) return false;
  if (state_.reportedPressTime() - recent->at > CustomShortcutRuntimePolicy::kUpgradeWindow) return false;
  if (!CustomShortcutRuntimePolicy::hasHigherTapShortcut(map, trigger.modifiersRaw, trigger.tapCount))
    return false;
  debugLog("custom modifier trigger skipped action=" + std::string(action.rawValue()) +
           " activeAction=" + std::string(activeAction.rawValue()));
  return true;
}

bool ShortcutRouting::upgradeActiveTapShortcut(TavikShortcutAction trigger, ShortcutPress press) {
  if (state_.isProcessing || !state_.isBusy()) return false;
  // The window runs between the two taps' own presses: a second tap handled seconds late (behind a stalled
  // main thread, with the first) is still within it.
  ReportedStart reported(state_, press);
  double now = state_.reportedPressTime();
  auto recent = state_.recentCustomShortcutRecordingStart;
  auto target = CustomShortcutRuntimePolicy::upgradeTarget(trigger, recent, now, activeShortcuts());
  if (!target) return false;
  debugLog("system Fn shortcut active tap upgraded trigger=" + std::string(trigger.rawValue()) +
           " target=" + std::string(target->action.rawValue()));
  log_.logState("system_fn_shortcut_active_tap_upgraded", DiagnosticLevel::info,
                {{"triggerAction", trigger.rawValue()},
                 {"targetAction", target->action.rawValue()},
                 {"targetShortcut", target->shortcut.displayText()},
                 {"recentAction", recent->action.rawValue()},
                 {"recentTapCount", recent->tapCount},
                 {"elapsedMs", wholeMs(now - recent->at)}});
  handleCustomShortcut(target->action, press);
  state_.recentCustomShortcutRecordingStart = recentStartOf(target->action, target->shortcut, now);
  return true;
}

void ShortcutRouting::handleSystemFnShortcut(TavikShortcutAction action, ShortcutPress press) {
  std::string name(action.rawValue());
  if (onboardingPractice()) {
    debugLog("system Fn shortcut interceptor ignored onboarding demo action=" + name);
    notifyOnboardingShortcutTriggered(action);
    return;
  }
  // The release of the keys that stopped the last turn never reaches here: the suppressor tells it apart.
  if (state_.isIdle()) {
    debugLog("system Fn shortcut interceptor triggered action=" + name);
    handleCustomShortcut(action, press);
    return;
  }
  if (upgradeActiveTapShortcut(action, press)) return;
  // A Fn tap made after the turn's stop shortcut armed is its stop. The stop monitor stops the turn on the
  // press and the tap's release is never reported (the suppressor knows the stopping gesture), so a tap
  // that reaches here was made while the main thread was late: handled before the turn's start ran, it came
  // before the monitor was watching. A turn without a stop monitor (no arm time) keeps its Fn taps ignored.
  const double pressedAt = inputEventTime(press.hostTime());
  if (!state_.isProcessing && state_.recordingStopShortcutArmAt != kAppDistantPast &&
      isStopPress(pressedAt)) {
    debugLog("system Fn shortcut interceptor stops turn action=" + name);
    log_.logState("system_fn_shortcut_stop_after_arm", DiagnosticLevel::info,
                  {{"action", name},
                   {"isStartingRecording", state_.isStartingRecording},
                   {"afterArmMs", wholeMs(pressedAt - state_.recordingStopShortcutArmAt)}});
    turn_.stopRecording(false);
    return;
  }
  debugLog("system Fn shortcut interceptor ignored active state action=" + name);
  log_.logState("system_fn_shortcut_ignored_active_state", DiagnosticLevel::info,
                {{"action", name},
                 {"isRecording", state_.isRecording},
                 {"isStartingRecording", state_.isStartingRecording},
                 {"isProcessing", state_.isProcessing}});
}

void ShortcutRouting::handleLegacyHotKey(ShortcutPress press) {
  debugLog("hotkey pressed");
  std::weak_ptr<ShortcutRouting> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, press] {
    auto self = weak.lock();
    if (!self) return;
    if (self->onboardingPractice()) return debugLog("hotkey ignored onboarding demo");
    if (self->recordingShortcut()) return debugLog("hotkey ignored shortcut recording");
    ReportedStart reported(self->state_, press);
    self->log_.logState("hotkey_pressed_legacy", DiagnosticLevel::info);
    self->turn_.toggleRecording(RecordingMode::dictation());
  });
}

void ShortcutRouting::escapeCancelRequested(const std::string& source, uint64_t pressedAt) {
  // One press counts once for a turn, however many listeners heard it. A turn started after that press was
  // counted, from a report queued behind it (a double tap's second tap on a busy main thread), counts it
  // again: its own press may come before the Escape.
  if (pressedAt <= state_.lastEscapePressAt && state_.sessionID == state_.lastEscapeSessionID) {
    debugLog("escape cancel duplicate ignored source=" + source);
    return;
  }
  state_.lastEscapePressAt = std::max(state_.lastEscapePressAt, pressedAt);
  state_.lastEscapeSessionID = state_.sessionID;
  if (!state_.isBusy()) {
    log_.logState("escape_cancel_ignored_not_recording", DiagnosticLevel::warning, {{"source", source}});
    return;
  }
  if (pressedAt < state_.recordingStartPressAt) {
    log_.logState(
        "escape_cancel_ignored_before_start", DiagnosticLevel::info,
        {{"source", source},
         {"beforeStartMs", static_cast<int64_t>((state_.recordingStartPressAt - pressedAt) / 1000000)}});
    return;
  }
  debugLog("escape cancel requested source=" + source);
  log_.logState("escape_cancel_requested", DiagnosticLevel::info, {{"source", source}});
  turn_.cancelRecording(source);
}

// --- Mode entries ---

void ShortcutRouting::startEnglishTranslationShortcut(ShortcutPress press) {
  ReportedStart reported(state_, press);
  if (state_.isProcessing) return debugLog("option double tap ignored processing");
  if (state_.isBusy()) {
    if (state_.currentRecordingMode == RecordingMode::englishTranslation()) {
      debugLog("translation shortcut stops current translation recording");
      return turn_.stopRecording(false);
    }
    state_.activeCustomShortcutAction = TavikShortcutAction::translation;
    state_.activeCustomShortcut = TavikShortcutAction(TavikShortcutAction::translation).effectiveShortcut();
    state_.activeCustomShortcutActivatedAt = state_.reportedPressTime();
    state_.currentRecordingMode = RecordingMode::englishTranslation();
    if (state_.currentMetrics) state_.currentMetrics->setValue("recordingMode", "english_translation");
    if (hooks_.recordTranslationTargetValues) hooks_.recordTranslationTargetValues();
    if (state_.currentMetrics) state_.currentMetrics->mark("translationModeSelected");
    if (hooks_.updateOverlayModeTitle) hooks_.updateOverlayModeTitle(state_.currentRecordingMode);
    return debugLog("recording mode switched to english translation");
  }
  if (!gates_.ensureLoggedIn("option-double-tap") || !gates_.ensurePermissions("option-double-tap")) return;
  turn_.toggleRecording(RecordingMode::englishTranslation());
}

void ShortcutRouting::startMorseCipherShortcut(ShortcutPress press) {
  ReportedStart reported(state_, press);
  if (state_.isProcessing) {
    debugLog("option triple tap ignored processing");
    return log_.logState("option_triple_tap_ignored_processing", DiagnosticLevel::warning);
  }
  if (state_.isBusy()) {
    if (state_.currentRecordingMode == RecordingMode::morseCipher()) {
      debugLog("cipher shortcut stops current cipher recording");
      return turn_.stopRecording(false);
    }
    state_.activeCustomShortcutAction = TavikShortcutAction::cipher;
    state_.activeCustomShortcut = TavikShortcutAction(TavikShortcutAction::cipher).effectiveShortcut();
    state_.activeCustomShortcutActivatedAt = state_.reportedPressTime();
    state_.currentRecordingMode = RecordingMode::morseCipher();
    if (state_.currentMetrics) {
      state_.currentMetrics->setValue("recordingMode", "morse_cipher");
      state_.currentMetrics->mark("cipherModeSelected");
    }
    if (hooks_.updateOverlayModeTitle) hooks_.updateOverlayModeTitle(state_.currentRecordingMode);
    debugLog("recording mode switched to morse cipher");
    return log_.logState("recording_mode_switched", DiagnosticLevel::info, {{"newMode", "morse_cipher"}});
  }
  if (!gates_.ensureLoggedIn("option-triple-tap") || !gates_.ensurePermissions("option-triple-tap")) return;
  log_.logState("option_triple_tap_start", DiagnosticLevel::info, {{"mode", "morse_cipher"}});
  turn_.toggleRecording(RecordingMode::morseCipher());
}

void ShortcutRouting::showStylePaletteShortcut() {
  if (!gates_.ensureLoggedIn("style-palette") || !gates_.ensurePermissions("style-palette")) return;
  if (!state_.isIdle()) return log_.logState("style_palette_ignored_state", DiagnosticLevel::warning);
  auto screen = platform::screenUnderMouse();
  state_.currentTargetScreen = screen;
  if (hooks_.showModePalette) hooks_.showModePalette(screen);
  debugLog("style mode palette shown");
  AnyValue screenValue = screen ? AnyValue(AnyValue::Rect{screen->frame.x, screen->frame.y,
                                                          screen->frame.width, screen->frame.height})
                                : AnyValue("none");
  log_.logState("style_palette_shown", DiagnosticLevel::info, {{"screen", screenValue}});
}

// --- Style digits and modifier taps ---

void ShortcutRouting::handleStyleDigit(int digit, ShortcutPress press) {
  ReportedStart reported(state_, press);
  std::string digitText = std::to_string(digit);
  if (onboardingPractice()) {
    debugLog("style digit ignored onboarding demo digit=" + digitText);
    return notifyOnboardingShortcutTriggered(TavikShortcutAction::style);
  }
  std::string reason = "style-digit-" + digitText;
  if (!gates_.ensureLoggedIn(reason) || !gates_.ensurePermissions(reason)) return;
  if (!state_.isIdle()) return ignoreStyleDigitDuringTurn(digit);
  auto preset = voiceStylePresetFromRawValue(digit);
  if (!preset) {
    debugLog("style digit ignored unknown=" + digitText);
    return log_.logState("style_digit_ignored_unknown", DiagnosticLevel::warning, {{"digit", digit}});
  }
  if (hooks_.hideModePalette) hooks_.hideModePalette();
  RecordingMode mode = RecordingMode::styled(*preset);
  std::string presetID(identifier(*preset));
  state_.currentRecordingMode = mode;
  state_.currentMetrics = std::make_shared<TurnMetrics>();
  state_.currentMetrics->mark("hotkey");
  state_.currentMetrics->mark("styleModeSelected");
  state_.currentMetrics->setValue("recordingMode", presetID);
  state_.currentMetrics->setValue("stylePreset", presetID);
  debugLog("style mode selected digit=" + digitText + " preset=" + presetID);
  log_.logState("style_mode_selected", DiagnosticLevel::info, {{"digit", digit}, {"preset", presetID}});
  turn_.startRecording(mode);
}

void ShortcutRouting::ignoreStyleDigitDuringTurn(int digit) {
  debugLog("style digit ignored starting=" + boolText(state_.isStartingRecording) +
           " recording=" + boolText(state_.isRecording) + " processing=" + boolText(state_.isProcessing));
  log_.logState("style_digit_ignored_state", DiagnosticLevel::warning, {{"digit", digit}});
}

void ShortcutRouting::handleControlSingleTap() {
  if (onboardingPractice()) {
    debugLog("left control single tap ignored onboarding demo");
    return notifyOnboardingShortcutTriggered(TavikShortcutAction::editExisting);
  }
  if (state_.isProcessing) return debugLog("left control single tap ignored processing");
  if (!state_.isBusy()) return debugLog("left control single tap no-op");
  const auto& active = state_.activeCustomShortcut;
  if (active && active->kind == Kind::modifierTap &&
      (active->modifiersRaw & kFamilyMask) == TavikDictationShortcut::kControl &&
      (!active->tapCount || *active->tapCount <= 1)) {
    debugLog("left control single tap stops recording");
    log_.logState("control_single_tap_stop_requested", DiagnosticLevel::info);
    return turn_.stopRecording(false);
  }
  debugLog("left control single tap ignored activeShortcut=" + shortcutText(active));
  log_.logState("control_single_tap_stop_ignored", DiagnosticLevel::info,
                {{"reason", "active-shortcut-mismatch"},
                 {"activeAction", rawName(state_.activeCustomShortcutAction)},
                 {"activeShortcut", shortcutText(active)}});
}

void ShortcutRouting::handleControlDoubleTap(ShortcutPress press) {
  ReportedStart reported(state_, press);
  if (onboardingPractice()) {
    debugLog("left control double tap ignored onboarding demo");
    return notifyOnboardingShortcutTriggered(TavikShortcutAction::translation);
  }
  auto style = TavikShortcutAction(TavikShortcutAction::style).effectiveShortcut();
  uint64_t modifiers = style ? (style->modifiersRaw & kFamilyMask) : TavikDictationShortcut::kControl;
  if (isDefaultGestureInForce(TavikShortcutAction::translation, Kind::modifierMultiTap, modifiers, 2)) {
    debugLog("left control double tap english translation");
    return startEnglishTranslationShortcut(press);
  }
  debugLog("default control double tap ignored custom translation shortcut configured");
}

void ShortcutRouting::handleControlTripleTap() {
  if (onboardingPractice()) {
    debugLog("left control triple tap ignored onboarding demo");
    return notifyOnboardingShortcutTriggered(TavikShortcutAction::cipher);
  }
  debugLog("default control triple tap ignored custom cipher shortcut configured");
}

}  // namespace tavik
