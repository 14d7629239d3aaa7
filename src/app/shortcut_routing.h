// What a recognised shortcut gesture does to the turn: the delegate's entry points for the per-action
// managers, the Fn suppressor, the legacy hot keys, the Escape monitors and the style key monitor's digits
// and taps; the mode entries for translation, cipher and the style palette; and the custom-shortcut runtime
// policy (which shortcut started the turn, and the rules that skip, ignore or upgrade the taps that follow
// within 0.3 s).
//
// The runtime state lives in `AppDelegateState`. It is cleared by a cancel and, unlike before, also when a
// turn ends (`turnEnded`, called by the turn component): a finished turn's shortcut must not watch the next
// turn started by a digit or a legacy hot key.
//
// Every entry of a gesture that can start a turn takes the press it stands for (`ShortcutPress`, made by the
// detector where it saw the event) and hands it to the turn it starts: every Escape from that press on
// cancels the turn, however late the main thread judged the report. A start from the menu counts from its
// own moment.
//
// Thread: main thread only. `customShortcutPressed` and `handleLegacyHotKey` judge the press in a block on
// the main queue that holds the routing weakly. Nothing fails: a press no rule accepts is logged and dropped.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/access_gates.h"
#include "app/app_delegate_state.h"
#include "app/turn_entries.h"
#include "app/turn_state_log.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

// An action and its shortcut, as the upgrade rule proposes it.
struct ShortcutUpgradeCandidate {
  TavikShortcutAction action;
  TavikDictationShortcut shortcut;
};

using ActiveShortcutMap = std::map<TavikShortcutAction, TavikDictationShortcut>;

namespace CustomShortcutRuntimePolicy {
inline constexpr double kUpgradeWindow = 0.3;
std::optional<ShortcutUpgradeCandidate> upgradeTarget(TavikShortcutAction trigger,
                                                      const std::optional<CustomShortcutRecentStart>& recent,
                                                      double now, const ActiveShortcutMap& map);
bool hasHigherTapShortcut(const ActiveShortcutMap& map, uint64_t modifiers, std::optional<int64_t> tapCount);
}  // namespace CustomShortcutRuntimePolicy

// True when the action's built-in default gesture is the one in force for (kind, modifiers, tap count).
bool isDefaultGestureInForce(TavikShortcutAction action, TavikDictationShortcut::Kind kind,
                             uint64_t modifiers, int64_t tapCount);

struct ShortcutRoutingHooks {
  // The onboarding panel on screen accepts shortcut practice.
  std::function<bool()> onboardingAcceptsPractice;
  // The dashboard records a shortcut.
  std::function<bool()> isRecordingShortcut;
  std::function<void(const std::optional<platform::Screen>&)> showModePalette;
  std::function<void()> hideModePalette;
  std::function<void(const RecordingMode&)> updateOverlayModeTitle;
  // Writes the stored translation target into the current turn metrics.
  std::function<void()> recordTranslationTargetValues;
  // The active shortcuts (`activeShortcutsByAction` unless a test says otherwise).
  std::function<ActiveShortcutMap()> activeShortcuts;
};

class ShortcutRouting : public std::enable_shared_from_this<ShortcutRouting> {
 public:
  static std::shared_ptr<ShortcutRouting> make(AppDelegateState& state, TurnStateLog& log, TurnEntries& turn,
                                               AccessGates& gates, ShortcutRoutingHooks hooks);
  ShortcutRouting(AppDelegateState& state, TurnStateLog& log, TurnEntries& turn, AccessGates& gates,
                  ShortcutRoutingHooks hooks);
  const ShortcutRoutingHooks& hooks() const { return hooks_; }

  // --- Entry points of the detectors ---
  void customShortcutPressed(TavikShortcutAction action, ShortcutPress press);
  void handleCustomShortcut(TavikShortcutAction action, ShortcutPress press);
  bool shouldSkipModifierTrigger(TavikShortcutAction action);
  bool upgradeActiveTapShortcut(TavikShortcutAction trigger, ShortcutPress press);
  void handleSystemFnShortcut(TavikShortcutAction action, ShortcutPress press);
  void handleLegacyHotKey(ShortcutPress press);
  // The one check every Escape passes, whoever heard it (the event tap, the fallback monitors, the raw HID
  // monitor, the input journal read when the monitor is armed): a press at or after the press that started
  // the running turn cancels it; each press (its host time) counts once.
  void escapeCancelRequested(const std::string& source, uint64_t pressedAt);
  // The per-action managers' predicates.
  bool shouldTriggerImmediately(TavikShortcutAction action) const;
  bool shouldSuppressAfterImmediateTrigger(TavikShortcutAction action) const;
  // The style key monitor's predicates.
  bool styleMonitorShouldHandle() const;
  bool styleMonitorShouldTriggerStandaloneTap() const;
  // A turn is starting, recording or processing (outside the onboarding practice and a shortcut recording):
  // the monitor withholds style digits and reports them to `ignoreStyleDigitDuringTurn`.
  bool styleMonitorTurnRunning() const;

  // --- Mode entries ---
  void startEnglishTranslationShortcut(ShortcutPress press);
  void startMorseCipherShortcut(ShortcutPress press);
  void showStylePaletteShortcut();

  // --- Style digits and modifier taps ---
  void handleStyleDigit(int digit, ShortcutPress press);
  // A style digit pressed while a turn runs: logged as ignored, never a start (even once the turn is over).
  void ignoreStyleDigitDuringTurn(int digit);
  void handleControlSingleTap();
  void handleControlDoubleTap(ShortcutPress press);
  void handleControlTripleTap();

  // --- Runtime state ---
  void recordCustomShortcutStart(TavikShortcutAction action);
  void clearCustomShortcutRuntimeState();
  bool shouldIgnoreResidualStart(TavikShortcutAction action, double now);
  // The one check of a stop gesture reported while a turn runs: its press (its own time, `inputEventTime`)
  // came at or after the turn's stop arm time, measured from the press that started the turn. Such a press
  // stops the turn however late its report is handled (while the turn is still starting, or before the stop
  // monitor was watching); one before it is the start gesture's residue.
  bool isStopPress(double at) const;
  // The turn ended (finished, failed or dropped): its shortcut stops watching.
  void turnEnded();
  bool isIdleForAutomaticUpdate() const;

 private:
  ActiveShortcutMap activeShortcuts() const;
  bool onboardingPractice() const;
  bool recordingShortcut() const;

  AppDelegateState& state_;
  TurnStateLog& log_;
  TurnEntries& turn_;
  AccessGates& gates_;
  ShortcutRoutingHooks hooks_;
};

}  // namespace tavik
