// `TavikShortcutAction`: the six things a global shortcut can do, and the settings of their shortcuts in the
// user defaults: defaults per action, the user's stored choice, the switch that turns an action off, the
// texts the dashboard shows, the map of every active shortcut, the two dated one-shot migrations run at
// launch, and the notification that tells the detectors to reload.
//
// Every read goes to the user defaults again (what is derived from them is kept only until they change), so
// whatever the dashboard's recorder wrote is in force at the next read. Reading a stored shortcut that equals
// the default or is refused for its action removes it; reading settings in which two actions clash puts them
// right, and reading settings that another process changed announces them (see "One rule for every shortcut
// setting" below). Callers run on the main thread (detector callbacks hop there first); the user defaults
// themselves are safe from any thread. Nothing here fails: an unreadable stored value reads as absent and is
// kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shortcuts/dictation_shortcut.h"

namespace tavik {

// The notification posted on the default notification centre (no user info) after any shortcut setting
// changed.
inline constexpr const char* tavikDictationShortcutChanged = "tavikDictationShortcutChanged";

// Flags of the two dated migrations.
inline constexpr const char* kShortcutDefaultBaselineMigrationKey =
    "tavik.shortcut.defaultBaseline.fnDefaults.20260623.v2";
inline constexpr const char* kCipherShortcutMigrationKey = "tavik.shortcut.defaultCipher.fnShift.20260625.v1";

class TavikShortcutAction {
 public:
  // Case order: the order of every iteration over all actions.
  enum Value : uint8_t { dictation, translation, cipher, editExisting, style, quickAsk };

  constexpr TavikShortcutAction(Value value) : value_(value) {}  // NOLINT: an action is its case
  constexpr operator Value() const { return value_; }            // NOLINT: switch and compare on the case

  static const std::array<TavikShortcutAction, 6>& allCases();
  // nullopt for any string but the six raw values.
  static std::optional<TavikShortcutAction> fromRawValue(std::string_view raw);
  // "dictation", "translation", "cipher", "editExisting", "style", "quickAsk".
  std::string_view rawValue() const;

  // "tavik.dictationShortcut.v1" for dictation, else "tavik.shortcut.<raw>.v1".
  std::string storageKey() const;
  // "tavik.shortcut.<raw>.disabled.v1" (for dictation too, though nothing reads it).
  std::string disabledKey() const;

  // False for dictation, which cannot be switched off; else the stored boolean (false when absent), set
  // when the action lost its shortcut to an earlier one.
  bool isDisabled() const;
  TavikDictationShortcut defaultShortcut() const;
  // The fixed text of the default ("Fn", "双击 Fn", "Fn + ⇧", "⌃", "⌥ + 1-8", "⌥ + Space").
  std::string_view defaultDisplayText() const;
  // The user's valid choice: absent when the action is switched off (the value stays), nothing or an
  // undecodable value is stored (the value stays), or the value equals the default, is refused or clashes
  // with an earlier action's shortcut (the value is removed, without a notification).
  std::optional<TavikDictationShortcut> storedShortcut() const;
  // Absent when switched off; else the stored shortcut, else the default.
  std::optional<TavikDictationShortcut> effectiveShortcut() const;
  // What the dashboard shows: "已禁用", the style keys, the stored shortcut or the fixed default text.
  std::string displayText() const;

 private:
  Value value_;
};

// Every action that is not switched off, with its effective shortcut (reading applies the removals of
// `storedShortcut`).
std::map<TavikShortcutAction, TavikDictationShortcut> activeShortcutsByAction();

// --- One rule for every shortcut setting ---
//
// No two active actions hold clashing shortcuts (`shortcutsClash`), and a switched-off action holds nothing.
// Every path that sets a shortcut keeps the rule through `shortcutSettingConflict`:
//   - the dashboard (recording, switching on or off, restoring a default) and the dated migrations change
//     settings only through `changeShortcutSettings`, which refuses a change that would break the rule: it
//     writes nothing, logs "shortcut change refused ..." and answers the conflict for the caller to show;
//   - whatever else wrote the user defaults (a settings file read at launch, an earlier version, another
//     process) is put right when read: every reader above sees the settings resolved in case order, an
//     earlier action keeping its shortcut and a later one that clashes with it going back to its default, or,
//     when that clashes too, being switched off. The fix is written back and logged ("shortcut conflict
//     resolved ...") once, and kept for the user (`takeShortcutConflictResolutions`). Settings that come
//     out otherwise than at the last read, changed by anything but the one writer (another process writing
//     the settings file while the app runs), are announced with `tavikDictationShortcutChanged` on the main
//     queue: the detectors reload and hold what is shown.

// Whether one press could start both `a` holding `first` and `b` holding `second` (or, as it happens, only
// one of them): shortcuts that conflict (`TavikDictationShortcut::conflictsWith`); for the style entry, whose
// modifiers are held with a digit, a key combination that takes a style's digit (`takesStyleDigitOf`); a tap
// of the style modifiers alone chooses no style.
bool shortcutsClash(TavikShortcutAction a, const TavikDictationShortcut& first, TavikShortcutAction b,
                    const TavikDictationShortcut& second);

// What an action's setting becomes: switched off, or on with a shortcut (its default when none).
struct ShortcutSetting {
  bool disabled = false;
  std::optional<TavikDictationShortcut> shortcut;
};
using ShortcutSettingChanges = std::map<TavikShortcutAction, ShortcutSetting>;

// A change refused by the rule: `action` would have `shortcut`, which `holder` has (or would have).
struct ShortcutConflict {
  TavikShortcutAction action;
  TavikShortcutAction holder;
  TavikDictationShortcut shortcut;
  bool operator==(const ShortcutConflict&) const = default;
};

// The rule, for the settings as they would be with `changes` made (the others as they are now): the first
// changed action, in case order, whose shortcut conflicts with another active action's, named with the first
// such action in case order. Nothing when the changes keep the rule. Writes nothing beyond the reads'
// removals.
std::optional<ShortcutConflict> shortcutSettingConflict(const ShortcutSettingChanges& changes);
// The one writer of the shortcut settings. When `shortcutSettingConflict` finds a conflict, nothing is
// written, the plain log says "shortcut change refused action=<raw> holder=<raw> shortcut=<text>
// source=<source>" and the conflict is answered. Otherwise each change is written (the disabled key set or
// removed; the shortcut stored, or removed when it is the default) and `tavikDictationShortcutChanged` posted
// once. Dictation cannot be switched off: its `disabled` is ignored.
std::optional<ShortcutConflict> changeShortcutSettings(const ShortcutSettingChanges& changes,
                                                       std::string_view source);
// An action that lost its shortcut when settings another writer left were put right (a settings file an
// older build left, read at launch; another process): the shortcut it had (display text), the action holding
// it, and whether it is now switched off (else back on its default). Kept in the user defaults until taken, so
// a relaunch does not lose it; a later resolution of the same action replaces it, and a change made through
// `changeShortcutSettings` drops it (the action was set anew).
struct ShortcutConflictResolution {
  TavikShortcutAction action;
  TavikShortcutAction holder;
  std::string shortcut;
  bool disabled = false;
  bool operator==(const ShortcutConflictResolution&) const = default;
};
// The resolutions not taken yet, in case order; taking them removes them, so each is told once.
std::vector<ShortcutConflictResolution> takeShortcutConflictResolutions();

// The log line of a refusal; for a caller that asked `shortcutSettingConflict` before changing anything.
void logShortcutChangeRefused(const ShortcutConflict& conflict, std::string_view source);

// The one-shot migrations of the launch sequence, in this order, each guarded by its flag. The baseline puts
// every user back on the defaults once; the cipher migration removes the earlier cipher default (an Fn triple
// tap) once. Each posts `tavikDictationShortcutChanged` when it changed something.
void applyShortcutDefaultBaselineMigration();
void applyCipherShortcutDefaultMigration();
void applyDatedShortcutMigrations();

// The onboarding panel's longer form of a display text ("双击 Fn" becomes "双击 fn / Globe").
std::string onboardingShortcutDisplayText(std::string_view displayText);

// What the shortcut subsystem needs of the onboarding panel on screen (the panel implements it).
class OnboardingShortcutPractice {
 public:
  virtual ~OnboardingShortcutPractice() = default;
  // True while the panel is visible, key, of the active application and on its shortcuts page.
  virtual bool isAcceptingShortcutPractice() const = 0;
  // Flashes the demo row of the action.
  virtual void handleLiveShortcut(TavikShortcutAction action) = 0;
};

// The process-wide weak reference to the onboarding panel on screen (`TavikOnboardingPanel.shownPanel`); the
// panel sets it when shown and clears it when closed. Main thread.
void setShownOnboardingPanel(std::weak_ptr<OnboardingShortcutPractice> panel);
// The onboarding practice: a panel is on screen and accepts shortcut practice. Main thread.
bool isOnboardingShortcutPracticeActive();
// Hands a shortcut press that a detector held back for the onboarding practice to the panel on screen, when
// there is one and it accepts practice; otherwise nothing. Main thread.
void notifyOnboardingShortcutTriggered(TavikShortcutAction action);

}  // namespace tavik

template <>
struct std::hash<tavik::TavikShortcutAction> {
  size_t operator()(tavik::TavikShortcutAction action) const noexcept {
    return std::hash<uint8_t>()(static_cast<uint8_t>(action));
  }
};
