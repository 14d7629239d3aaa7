#include "shortcuts/shortcut_action.h"

#include <mutex>
#include <utility>

#include "base/text.h"
#include "core/log.h"
#include "platform/defaults.h"
#include "platform/notifications.h"

namespace tavik {
namespace {

using Kind = TavikDictationShortcut::Kind;

constexpr uint16_t kSpaceKeyCode = 49;

platform::UserDefaults& defaults() {
  return platform::UserDefaults::standard();
}

void postShortcutsChanged() {
  platform::NotificationCenter::defaultCenter().post(tavikDictationShortcutChanged);
}

struct ShownOnboardingPanel {
  std::mutex mutex;
  std::weak_ptr<OnboardingShortcutPractice> panel;
};

ShownOnboardingPanel& shownOnboardingPanel() {
  static ShownOnboardingPanel instance;
  return instance;
}

}  // namespace

const std::array<TavikShortcutAction, 6>& TavikShortcutAction::allCases() {
  static const std::array<TavikShortcutAction, 6> cases = {dictation,    translation, cipher,
                                                           editExisting, style,       quickAsk};
  return cases;
}

std::optional<TavikShortcutAction> TavikShortcutAction::fromRawValue(std::string_view raw) {
  for (TavikShortcutAction action : allCases()) {
    if (action.rawValue() == raw) return action;
  }
  return std::nullopt;
}

std::string_view TavikShortcutAction::rawValue() const {
  switch (value_) {
    case dictation:
      return "dictation";
    case translation:
      return "translation";
    case cipher:
      return "cipher";
    case editExisting:
      return "editExisting";
    case style:
      return "style";
    case quickAsk:
      return "quickAsk";
  }
  return "dictation";
}

std::string TavikShortcutAction::storageKey() const {
  if (value_ == dictation) return "tavik.dictationShortcut.v1";
  return "tavik.shortcut." + std::string(rawValue()) + ".v1";
}

std::string TavikShortcutAction::disabledKey() const {
  return "tavik.shortcut." + std::string(rawValue()) + ".disabled.v1";
}

bool TavikShortcutAction::isDisabled() const {
  if (value_ == dictation) return false;
  return defaults().boolean(disabledKey()).value_or(false);
}

TavikDictationShortcut TavikShortcutAction::defaultShortcut() const {
  using S = TavikDictationShortcut;
  switch (value_) {
    case dictation:
      return S{Kind::modifierTap, std::nullopt, S::kFunction, 1};
    case translation:
      return S{Kind::modifierMultiTap, std::nullopt, S::kFunction, 2};
    case cipher:
      return S{Kind::modifierTap, std::nullopt, S::kFunction | S::kShift, 1};
    case editExisting:
      return S{Kind::modifierTap, std::nullopt, S::kControl, 1};
    case style:
      return S{Kind::modifierTap, std::nullopt, S::kOption, 1};
    case quickAsk:
      return S{Kind::keyCombo, kSpaceKeyCode, S::kOption, std::nullopt};
  }
  return S{Kind::modifierTap, std::nullopt, S::kFunction, 1};
}

std::string_view TavikShortcutAction::defaultDisplayText() const {
  // Fixed texts rather than computed ones: the cipher default reads "Fn + ⇧" (Fn first), while the computed
  // text of the same shortcut would be "⇧ + Fn".
  switch (value_) {
    case dictation:
      return "Fn";
    case translation:
      return "双击 Fn";
    case cipher:
      return "Fn + ⇧";
    case editExisting:
      return "⌃";
    case style:
      return "⌥ + 1-8";
    case quickAsk:
      return "⌥ + Space";
  }
  return "Fn";
}

std::optional<TavikDictationShortcut> TavikShortcutAction::storedShortcut() const {
  if (isDisabled()) return std::nullopt;
  const std::optional<std::string> data = defaults().data(storageKey());
  if (!data) return std::nullopt;
  // An undecodable value stays where it is: the default applies, and nothing the user stored is lost.
  const std::optional<TavikDictationShortcut> shortcut = TavikDictationShortcut::fromJSON(*data);
  if (!shortcut) return std::nullopt;
  if (*shortcut == defaultShortcut() || shortcut->isDisallowed(*this)) {
    defaults().remove(storageKey());
    return std::nullopt;
  }
  return shortcut;
}

std::optional<TavikDictationShortcut> TavikShortcutAction::effectiveShortcut() const {
  if (isDisabled()) return std::nullopt;
  if (std::optional<TavikDictationShortcut> stored = storedShortcut()) return stored;
  return defaultShortcut();
}

std::string TavikShortcutAction::displayText() const {
  if (isDisabled()) return "已禁用";
  if (value_ == style) {
    const std::optional<TavikDictationShortcut> effective = effectiveShortcut();
    return effective ? effective->styleDisplayText() : std::string(defaultDisplayText());
  }
  const std::optional<TavikDictationShortcut> stored = storedShortcut();
  return stored ? stored->displayText() : std::string(defaultDisplayText());
}

std::map<TavikShortcutAction, TavikDictationShortcut> activeShortcutsByAction() {
  std::map<TavikShortcutAction, TavikDictationShortcut> active;
  for (TavikShortcutAction action : TavikShortcutAction::allCases()) {
    if (action.isDisabled()) continue;
    active.emplace(action, action.storedShortcut().value_or(action.defaultShortcut()));
  }
  return active;
}

namespace {

// A migration decides on its flag and the user's choices; read from a settings file that could not be read
// yet they all look unset, and the migration would clear choices it never saw once the file reads again. It
// waits for a launch that reads the file.
bool settingsUnread(const char* migration) {
  if (defaults().valuesKnown()) return false;
  debugLog(std::string("shortcut migration deferred, settings not read migration=") + migration);
  return true;
}

}  // namespace

void applyShortcutDefaultBaselineMigration() {
  if (settingsUnread("baseline")) return;
  if (defaults().boolean(kShortcutDefaultBaselineMigrationKey).value_or(false)) return;
  for (TavikShortcutAction action : TavikShortcutAction::allCases()) {
    defaults().remove(action.storageKey());
    defaults().remove(action.disabledKey());
  }
  defaults().setBool(kShortcutDefaultBaselineMigrationKey, true);
  debugLog("shortcut default baseline migration applied");
  postShortcutsChanged();
}

void applyCipherShortcutDefaultMigration() {
  if (settingsUnread("cipher")) return;
  if (defaults().boolean(kCipherShortcutMigrationKey).value_or(false)) return;
  const std::string key = TavikShortcutAction(TavikShortcutAction::cipher).storageKey();
  // The earlier cipher default, an Fn triple tap; any other stored choice is the user's and stays.
  const TavikDictationShortcut oldDefault =
      TavikDictationShortcut{Kind::modifierMultiTap, std::nullopt, TavikDictationShortcut::kFunction, 3};
  const std::optional<std::string> data = defaults().data(key);
  if (data && TavikDictationShortcut::fromJSON(*data) == oldDefault) {
    defaults().remove(key);
    debugLog("cipher shortcut old default migrated to Fn+Shift");
    postShortcutsChanged();
  }
  defaults().setBool(kCipherShortcutMigrationKey, true);
}

void applyDatedShortcutMigrations() {
  applyShortcutDefaultBaselineMigration();
  applyCipherShortcutDefaultMigration();
}

std::string onboardingShortcutDisplayText(std::string_view displayText) {
  static constexpr std::pair<std::string_view, std::string_view> kExpansions[] = {
      {"Fn", "fn / Globe"}, {"⌥", "⌥ Option"},  {"⌃", "⌃ Control"},
      {"⇧", "⇧ Shift"},     {"⌘", "⌘ Command"}, {"Space", "Space 空格"},
  };
  std::string expanded(displayText);
  for (const auto& [from, to] : kExpansions) expanded = text::replaceAll(expanded, from, to);
  return expanded;
}

void setShownOnboardingPanel(std::weak_ptr<OnboardingShortcutPractice> panel) {
  ShownOnboardingPanel& shown = shownOnboardingPanel();
  std::lock_guard lock(shown.mutex);
  shown.panel = std::move(panel);
}

bool isOnboardingShortcutPracticeActive() {
  std::shared_ptr<OnboardingShortcutPractice> panel;
  {
    ShownOnboardingPanel& shown = shownOnboardingPanel();
    std::lock_guard lock(shown.mutex);
    panel = shown.panel.lock();
  }
  return panel && panel->isAcceptingShortcutPractice();
}

void notifyOnboardingShortcutTriggered(TavikShortcutAction action) {
  std::shared_ptr<OnboardingShortcutPractice> panel;
  {
    ShownOnboardingPanel& shown = shownOnboardingPanel();
    std::lock_guard lock(shown.mutex);
    panel = shown.panel.lock();
  }
  // Called outside the lock: the panel may show or close itself (and so set the reference) while it handles
  // it.
  if (panel && panel->isAcceptingShortcutPractice()) panel->handleLiveShortcut(action);
}

}  // namespace tavik
