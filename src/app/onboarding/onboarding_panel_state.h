// The onboarding panel's state and the logic that runs on it without a view: the guide pages and the page on
// screen, the shortcut coach (its steps and key flashes), the four key highlight sets and their operations,
// the keyboard coach's input side (key events from the panel's monitors and event tap turned into key
// identifiers and highlights) and the shortcut practice of the shortcuts page (modifier taps, multi-taps, key
// combinations and the style digits recognised from key events, each demo trigger passing a 0.18 s filter
// before it runs a coach step).
//
// The panel (src/onboarding/) owns one state through a shared pointer and implements `OnboardingPanelHost`:
// what only a window knows (visible, key, the application active, an event tap installed) and what only views
// do (render the page, recolour the key views). Deferred steps (coach steps, flashes, the pending decision of
// a first modifier tap) run on the main queue and hold the state weakly; one that finds it gone does nothing.
// The state is also the process-wide shortcut practice receiver (`setShownOnboardingPanel`) while the
// shortcuts page is on screen.
//
// Times are wall-clock seconds (`platform::Clock::now`) taken when an event is handled. Main thread only.
// Nothing fails: events the coach cannot name are ignored.
#pragma once

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/onboarding/guide_pages.h"
#include "app/onboarding/key_identifiers.h"
#include "app/onboarding/keyboard_layout.h"
#include "app/onboarding/keyboard_profile.h"
#include "core/account_session.h"
#include "platform/dispatch.h"
#include "platform/keyboard_event.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {

inline constexpr const char* kShortcutCoachSeenKey = "tavik.onboarding.shortcutCoachSeen.v1";
inline constexpr const char* kOnboardingSeenGlobalKey = "tavik.onboarding.v3.seen.global";
// "tavik.onboarding.v3.seen." + the account's user ID as it is, or its lower-cased e-mail when the ID is
// empty.
std::string onboardingSeenKey(const TavikAccountSession& session);

// Timing of the practice: a demo's duplicate filter, the multi-tap window, the Fn fallback guards, the flash
// step.
inline constexpr double kShortcutDemoTriggerFilter = 0.18;
inline constexpr double kShortcutDemoTapWindow = 0.34;
inline constexpr double kFnFallbackToggleGuard = 0.04;
inline constexpr double kReliableFnStateWindow = 0.08;
inline constexpr double kShortcutFlashStep = 0.13;

class OnboardingPanelHost {
 public:
  virtual ~OnboardingPanelHost() = default;
  virtual bool isPanelVisible() const = 0;
  virtual bool isApplicationActive() const = 0;
  // The panel is the key window (or the application's key window is the panel).
  virtual bool isPanelKeyWindow() const = 0;
  virtual bool hasCoachEventTap() const = 0;
  // Enables the coach's event tap again after the system disabled it.
  virtual void enableCoachEventTap() = 0;
  // The render pass of the page at `pageIndex` (it calls `resetPageState` on its way).
  virtual void renderPage() = 0;
  // Recolours every registered key view from the highlight sets (`keyHighlightLook`).
  virtual void refreshKeyHighlights() = 0;
};

class OnboardingPanelState : public OnboardingShortcutPractice,
                             public std::enable_shared_from_this<OnboardingPanelState> {
 public:
  static constexpr double kDistantPast = std::numeric_limits<double>::lowest();

  // Reads "tavik.onboarding.shortcutCoachSeen.v1" for `shortcutCoachActive`; the profile is the caller's.
  explicit OnboardingPanelState(TavikKeyboardProfile profile);
  ~OnboardingPanelState() override;

  void setHost(OnboardingPanelHost* host) { host_ = host; }

  // ---- Pages and coach (pages built on first access, then kept)
  const std::vector<GuidePage>& pages() const;
  bool isCoachingCurrentPage() const;
  // The page at `pageIndex`, none outside the list.
  const GuidePage* currentPage() const;

  // ---- Shortcut practice (OnboardingShortcutPractice)
  bool isAcceptingShortcutPractice() const override;
  void handleLiveShortcut(TavikShortcutAction action) override;

  // ---- Keyboard coach input
  // The handler of the local and global event monitors.
  void handleCoachKeyEvent(const platform::AppKitEvent& event);
  // The tap handler: true drops the event.
  bool handleCoachTapEvent(uint32_t type, const platform::KeyboardEvent& event);
  // The tap's callback; `panel` is the tap's (not retained) user data. Returns the event, or none to drop it.
  static std::optional<platform::KeyboardEvent> coachTapCallback(
      const std::weak_ptr<OnboardingPanelState>& panel, uint32_t type, const platform::KeyboardEvent& event);
  void toggleFnFallbackHighlight(double time);

  // ---- Practice branches and rules
  void practiceKeyDown(const std::string& identifier, uint16_t keyCode, uint64_t flags, double time);
  void practiceKeyUp(const std::string& identifier);
  void practiceFlagsChanged(const std::string& identifier, uint64_t flags, double time);
  void registerShortcutDemoTrigger(ShortcutDemo demo, double time);
  uint64_t demoModifierFlags(const std::string& identifier, uint64_t flags, double time);
  void updatePhysicalModifierHighlight(const std::string& identifier, uint64_t flags);
  void refreshShortcutDemoPressedHighlights();
  void handleShortcutDemoModifierChange(uint64_t oldFlags, uint64_t newFlags, double time);
  void recheckHeldShortcutDemoKeys(uint64_t flags, double time);
  void matchShortcutDemoKeyCombo(const std::string& identifier, uint64_t flags, double time);
  void countShortcutDemoModifierTap(uint64_t mask, double time);
  void resetShortcutDemoModifierTaps(uint64_t mask);

  // ---- Coach steps
  void advanceShortcutCoach(ShortcutDemo demo);
  static void scheduleShortcutCoachStep(const std::weak_ptr<OnboardingPanelState>& panel, ShortcutDemo demo);
  void playShortcutKeyFlash(const KeyIdentifierSet& keys, int count);
  void cancelShortcutFlashes();

  // ---- Key highlights
  void setTargetKeyboardHighlights(const KeyIdentifierSet& keys);
  void showKeysPressed(const KeyIdentifierSet& keys);
  struct KeyLook {
    KeyHighlightState state = KeyHighlightState::normal;
    double alpha = 1.0;
  };
  // How a registered key view of `identifier` is drawn now.
  KeyLook keyHighlightLook(const std::string& identifier) const;
  // The target keys of the page about to be rendered (practice: its focus keys; shortcuts page: the keys of
  // the selected demo's entry, none without a selection).
  KeyIdentifierSet pageTargetKeys(const GuidePage& page) const;

  // ---- `TavikOnboardingPanel.shortcutPracticePanel`: the panel whose shortcuts page is on screen (weak),
  // which the shortcut detectors hand their triggers to (`notifyOnboardingShortcutTriggered`).
  static std::shared_ptr<OnboardingPanelState> shortcutPracticePanel();
  static void setShortcutPracticePanel(const std::shared_ptr<OnboardingPanelState>& panel);
  // Clears the reference only when it refers to `panel`.
  static void clearShortcutPracticePanel(const OnboardingPanelState* panel);

  // ---- Render pass: empties the per-page coach and demo state.
  void resetPageState();

  // ---- Fields
  int pageIndex = 0;
  std::optional<ShortcutDemo> selectedShortcutDemo;
  int shortcutCoachNextIndex = 0;
  bool shortcutCoachActive = true;
  TavikKeyboardProfile keyboardProfile;

  KeyIdentifierSet targetKeyboardHighlights;
  KeyIdentifierSet pressedKeyHighlights;
  KeyIdentifierSet pressedPhysicalModifierHighlights;
  KeyIdentifierSet pressedModifierHighlights;
  double lastFnFallbackToggleTime = 0;
  double lastReliableFnStateEventTime = kDistantPast;

  uint64_t shortcutDemoObservedModifierFlags = 0;
  KeyIdentifierSet shortcutDemoPressedKeyIDs;
  std::map<uint64_t, int> shortcutDemoModifierTapCounts;
  std::map<uint64_t, double> shortcutDemoModifierLastTapTimes;
  std::map<uint64_t, std::shared_ptr<platform::WorkItem>> shortcutDemoModifierTapWorkItems;
  std::map<ShortcutDemo, double> shortcutDemoLastTriggerTimes;
  std::vector<std::shared_ptr<platform::WorkItem>> shortcutFlashWorkItems;

 private:
  std::optional<std::string> coachKeyIdentifier(uint16_t keyCode, uint64_t flags) const;
  void applyHighlightRules(uint32_t type, const std::string& identifier, uint64_t flags, double time,
                           bool fromTap);
  void practiceEvent(uint32_t type, const std::string& identifier, uint16_t keyCode, uint64_t flags,
                     double time);
  void recomputePressedModifiers();
  void refreshKeyHighlights();
  bool isVisible() const;

  OnboardingPanelHost* host_ = nullptr;
  mutable std::optional<std::vector<GuidePage>> pages_;
  // Set while a coach step re-renders its page: the trigger filter outlives that render.
  bool renderingForCoachStep_ = false;
};

// `hasTapCountConflict(modifiers:)` of the shortcuts in force: whether one modifier mask serves demos of
// different tap counts.
bool hasTapCountConflict(uint64_t mask);

}  // namespace tavik
