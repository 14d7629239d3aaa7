#include "shortcuts/shortcut_action.h"

#include <mutex>

#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"
#include "core/log.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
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

// The stored values as they are, before the conflict rule: the disabled flag and the user's valid choice
// (a value equal to the default or refused for the action is removed here).
bool storedDisabledFlag(TavikShortcutAction action) {
  if (action == TavikShortcutAction::dictation) return false;
  return defaults().boolean(action.disabledKey()).value_or(false);
}

std::optional<TavikDictationShortcut> validStoredShortcut(TavikShortcutAction action) {
  const std::optional<std::string> data = defaults().data(action.storageKey());
  if (!data) return std::nullopt;
  // An undecodable value stays where it is: the default applies, and nothing the user stored is lost.
  const std::optional<TavikDictationShortcut> shortcut = TavikDictationShortcut::fromJSON(*data);
  if (!shortcut) return std::nullopt;
  if (*shortcut == action.defaultShortcut() || shortcut->isDisallowed(action)) {
    defaults().remove(action.storageKey());
    return std::nullopt;
  }
  return shortcut;
}

// One action's setting as every reader sees it.
struct ResolvedSetting {
  bool disabled = false;
  std::optional<TavikDictationShortcut> stored;  // absent while switched off
  TavikDictationShortcut effective;              // meaningful only while on
  bool operator==(const ResolvedSetting&) const = default;
};
using ResolvedSettings = std::array<ResolvedSetting, 6>;

// The first action of `settings` other than `action`, switched on, whose shortcut clashes with `shortcut`;
// only actions before `before` in case order are asked.
std::optional<TavikShortcutAction> conflictingHolder(const ResolvedSettings& settings,
                                                     TavikShortcutAction action,
                                                     const TavikDictationShortcut& shortcut,
                                                     size_t before = 6) {
  for (size_t i = 0; i < before; ++i) {
    const TavikShortcutAction other = TavikShortcutAction::allCases()[i];
    if (other == action || settings[i].disabled) continue;
    if (shortcutsClash(action, shortcut, other, settings[i].effective)) return other;
  }
  return std::nullopt;
}

void logConflictResolved(TavikShortcutAction action, TavikShortcutAction holder,
                         const TavikDictationShortcut& shortcut, std::string_view outcome) {
  debugLog("shortcut conflict resolved action=" + std::string(action.rawValue()) +
           " holder=" + std::string(holder.rawValue()) + " shortcut=" + shortcut.displayText() +
           " outcome=" + std::string(outcome));
}

// Where an action's resolution waits until the user has been told of it.
std::string conflictResolutionKey(TavikShortcutAction action) {
  return "tavik.shortcut." + std::string(action.rawValue()) + ".conflictResolution.v1";
}

// Kept for the user with what they lost: the shortcut the writer left (its display text), the action that
// holds it, and whether the action is now off or back on its default. A later resolution of the same action
// replaces it, so a new clash is told again.
void keepConflictResolution(TavikShortcutAction action, TavikShortcutAction holder,
                            const TavikDictationShortcut& lost, bool disabled) {
  defaults().setObject(
      conflictResolutionKey(action),
      nlohmann::json{
          {"holder", std::string(holder.rawValue())},
          {"shortcut", action == TavikShortcutAction::style ? lost.styleDisplayText() : lost.displayText()},
          {"disabled", disabled}});
}

// The settings in case order under the rule, read once. Whatever wrote the user defaults, an action that
// clashes with an earlier one loses: its stored shortcut is removed (the default applies) and, when the
// default clashes too, it is switched off; the fix is written back so it is logged once. Dictation, the first,
// never loses, which matters as it cannot be switched off.
ResolvedSettings resolveStoredSettings() {
  ResolvedSettings settings;
  for (size_t i = 0; i < settings.size(); ++i) {
    const TavikShortcutAction action = TavikShortcutAction::allCases()[i];
    ResolvedSetting& setting = settings[i];
    setting.disabled = storedDisabledFlag(action);
    if (setting.disabled) continue;
    setting.stored = validStoredShortcut(action);
    setting.effective = setting.stored.value_or(action.defaultShortcut());
    std::optional<TavikShortcutAction> holder = conflictingHolder(settings, action, setting.effective, i);
    if (!holder) continue;
    // What the user had, and who took it, is what they are told, whatever the default then does.
    const TavikDictationShortcut lost = setting.effective;
    const TavikShortcutAction takenBy = *holder;
    if (setting.stored) {
      defaults().remove(action.storageKey());
      logConflictResolved(action, *holder, *setting.stored, "default");
      setting.stored.reset();
      setting.effective = action.defaultShortcut();
      holder = conflictingHolder(settings, action, setting.effective, i);
    }
    if (holder) {
      defaults().setBool(action.disabledKey(), true);
      logConflictResolved(action, *holder, setting.effective, "disabled");
      setting.disabled = true;
    }
    keepConflictResolution(action, takenBy, lost, setting.disabled);
  }
  return settings;
}

// Settings that come out otherwise than at the last read are announced, unless the one writer changed them
// (it announces its own changes).
enum class Announce { changesMadeElsewhere, nothing };

// The settings as every reader sees them, kept until the user defaults change: every detector asks on every
// tap. When they come out otherwise than at the last read though the one writer did not change them (another
// process wrote the settings file while the app runs), `tavikDictationShortcutChanged` is posted on the main
// queue, so the detectors reload and hold what the dashboard and the menus now show.
ResolvedSettings resolvedSettings(Announce announce = Announce::changesMadeElsewhere) {
  static std::mutex mutex;
  static std::optional<std::pair<uint64_t, ResolvedSettings>> cached;
  ResolvedSettings settings;
  bool changedElsewhere = false;
  {
    std::lock_guard lock(mutex);
    uint64_t count = defaults().changeCount();
    if (cached && cached->first == count) return cached->second;
    // Read again after a pass that wrote a fix back (or met another writer), so the settings are kept under
    // the count of what they were read from.
    for (int pass = 0; pass < 3; ++pass) {
      settings = resolveStoredSettings();
      const uint64_t after = defaults().changeCount();
      if (after == count) break;
      count = after;
    }
    changedElsewhere = announce == Announce::changesMadeElsewhere && cached && cached->second != settings;
    cached.emplace(count, settings);
  }
  if (changedElsewhere) platform::DispatchQueue::main().async(postShortcutsChanged);
  return settings;
}

const ResolvedSetting& resolvedSetting(const ResolvedSettings& settings, TavikShortcutAction action) {
  return settings[static_cast<size_t>(TavikShortcutAction::Value(action))];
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
  const ResolvedSettings settings = resolvedSettings();
  return resolvedSetting(settings, *this).disabled;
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
  const ResolvedSettings settings = resolvedSettings();
  return resolvedSetting(settings, *this).stored;
}

std::optional<TavikDictationShortcut> TavikShortcutAction::effectiveShortcut() const {
  const ResolvedSettings settings = resolvedSettings();
  const ResolvedSetting& setting = resolvedSetting(settings, *this);
  if (setting.disabled) return std::nullopt;
  return setting.effective;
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
  const ResolvedSettings settings = resolvedSettings();
  std::map<TavikShortcutAction, TavikDictationShortcut> active;
  for (size_t i = 0; i < settings.size(); ++i) {
    if (!settings[i].disabled) active.emplace(TavikShortcutAction::allCases()[i], settings[i].effective);
  }
  return active;
}

bool shortcutsClash(TavikShortcutAction a, const TavikDictationShortcut& first, TavikShortcutAction b,
                    const TavikDictationShortcut& second) {
  if (a == b) return false;
  if (a == TavikShortcutAction::style) return second.takesStyleDigitOf(first);
  if (b == TavikShortcutAction::style) return first.takesStyleDigitOf(second);
  return first.conflictsWith(second);
}

std::optional<ShortcutConflict> shortcutSettingConflict(const ShortcutSettingChanges& changes) {
  ResolvedSettings settings = resolvedSettings();
  for (const auto& [action, change] : changes) {
    ResolvedSetting& setting = settings[static_cast<size_t>(TavikShortcutAction::Value(action))];
    setting.disabled = change.disabled && action != TavikShortcutAction::dictation;
    setting.stored = setting.disabled ? std::nullopt : change.shortcut;
    setting.effective = change.shortcut.value_or(action.defaultShortcut());
  }
  for (const auto& [action, change] : changes) {
    const ResolvedSetting& setting = resolvedSetting(settings, action);
    if (setting.disabled) continue;
    if (auto holder = conflictingHolder(settings, action, setting.effective)) {
      return ShortcutConflict{action, *holder, setting.effective};
    }
  }
  return std::nullopt;
}

std::vector<ShortcutConflictResolution> takeShortcutConflictResolutions() {
  const ResolvedSettings settings = resolvedSettings();  // whatever the settings hold now is resolved first
  std::vector<ShortcutConflictResolution> untold;
  for (TavikShortcutAction action : TavikShortcutAction::allCases()) {
    const std::string key = conflictResolutionKey(action);
    const std::optional<nlohmann::json> kept = defaults().object(key);
    if (!kept) continue;
    defaults().remove(key);
    const nlohmann::json& value = *kept;
    if (!value.is_object() || !value.contains("holder") || !value["holder"].is_string() ||
        !value.contains("shortcut") || !value["shortcut"].is_string())
      continue;
    const std::optional<TavikShortcutAction> holder =
        TavikShortcutAction::fromRawValue(value["holder"].get<std::string>());
    if (!holder) continue;
    const bool disabled =
        value.contains("disabled") && value["disabled"].is_boolean() && value["disabled"].get<bool>();
    // Told only while still so: an action set anew since (by hand in the settings file, by another process)
    // is off or on its default no more, and the notice would say what is not.
    const ResolvedSetting& now = resolvedSetting(settings, action);
    if (now.disabled != disabled || (!disabled && now.stored)) continue;
    untold.push_back(
        ShortcutConflictResolution{action, *holder, value["shortcut"].get<std::string>(), disabled});
  }
  return untold;
}

void logShortcutChangeRefused(const ShortcutConflict& conflict, std::string_view source) {
  debugLog("shortcut change refused action=" + std::string(conflict.action.rawValue()) +
           " holder=" + std::string(conflict.holder.rawValue()) +
           " shortcut=" + conflict.shortcut.displayText() + " source=" + std::string(source));
}

std::optional<ShortcutConflict> changeShortcutSettings(const ShortcutSettingChanges& changes,
                                                       std::string_view source) {
  if (std::optional<ShortcutConflict> conflict = shortcutSettingConflict(changes)) {
    logShortcutChangeRefused(*conflict, source);
    return conflict;
  }
  for (const auto& [action, change] : changes) {
    // The user (or a migration) sets this action anew: what an earlier read did to it is no news any more.
    defaults().remove(conflictResolutionKey(action));
    const bool off = change.disabled && action != TavikShortcutAction::dictation;
    if (off) {
      defaults().setBool(action.disabledKey(), true);
    } else {
      defaults().remove(action.disabledKey());
    }
    if (off || !change.shortcut || *change.shortcut == action.defaultShortcut()) {
      defaults().remove(action.storageKey());
    } else {
      defaults().setData(action.storageKey(), change.shortcut->toJSON());
    }
  }
  (void)resolvedSettings(Announce::nothing);  // announced here, once
  postShortcutsChanged();
  return std::nullopt;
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
  // Every action on, on its default: the defaults never clash, so the rule lets it through.
  ShortcutSettingChanges baseline;
  for (TavikShortcutAction action : TavikShortcutAction::allCases())
    baseline.emplace(action, ShortcutSetting{});
  const bool applied = !changeShortcutSettings(baseline, "baseline-migration");
  defaults().setBool(kShortcutDefaultBaselineMigrationKey, true);
  if (applied) debugLog("shortcut default baseline migration applied");
}

void applyCipherShortcutDefaultMigration() {
  if (settingsUnread("cipher")) return;
  if (defaults().boolean(kCipherShortcutMigrationKey).value_or(false)) return;
  const TavikShortcutAction cipher = TavikShortcutAction::cipher;
  // The earlier cipher default, an Fn triple tap; any other stored choice is the user's and stays. So does
  // the triple tap when another action has taken the new default meanwhile: the cipher keeps working as it
  // did rather than lose its shortcut.
  const TavikDictationShortcut oldDefault =
      TavikDictationShortcut{Kind::modifierMultiTap, std::nullopt, TavikDictationShortcut::kFunction, 3};
  const std::optional<std::string> data = defaults().data(cipher.storageKey());
  if (data && TavikDictationShortcut::fromJSON(*data) == oldDefault &&
      !changeShortcutSettings({{cipher, ShortcutSetting{cipher.isDisabled(), std::nullopt}}},
                              "cipher-migration")) {
    debugLog("cipher shortcut old default migrated to Fn+Shift");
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
