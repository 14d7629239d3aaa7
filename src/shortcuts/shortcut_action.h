// `TavikShortcutAction`: the six things a global shortcut can do, and the settings of their shortcuts in the
// user defaults: defaults per action, the user's stored choice, the switch that turns an action off, the
// texts the dashboard shows, the map of every active shortcut, the two dated one-shot migrations run at
// launch, and the notification that tells the detectors to reload.
//
// Nothing is cached: every read goes to the user defaults again, so whatever the dashboard's recorder wrote
// is in force at the next read. Reading a stored shortcut that equals the default or is refused for its
// action removes it. Callers run on the main thread (detector callbacks hop there first); the user defaults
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

  // False for dictation, which cannot be switched off; else the stored boolean (false when absent).
  bool isDisabled() const;
  TavikDictationShortcut defaultShortcut() const;
  // The fixed text of the default ("Fn", "双击 Fn", "Fn + ⇧", "⌃", "⌥ + 1-8", "⌥ + Space").
  std::string_view defaultDisplayText() const;
  // The user's valid choice: absent when the action is switched off (the value stays), nothing or an
  // undecodable value is stored (the value stays), or the value equals the default or is refused (the value
  // is removed, without a notification).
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
