// One rule for every path that sets a shortcut: no two active actions end up with shortcuts the detectors
// cannot tell apart. The table plays every path (recording, switching on, restoring a default, the dated
// migrations, settings read at launch as another writer left them) against every kind of clash (a modifier
// tap, a multi-tap, a key combination, an Fn tap), and checks that the path was refused (nothing changed, the
// status line and the notice card name the holder, the log says so) or, for what was read, put right and
// logged; and, whatever the path, that the settings then keep the rule.
#include "app/dashboard/shortcut_recorder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

#include "app/dashboard/dashboard_settings.h"
#include "platform/files.h"
#include "shortcut_recorder_fixture.h"

namespace tavik {
namespace {

using testing::Action;
using testing::kControl, testing::kFn, testing::kOption, testing::kShift;
using testing::S;

enum class Path { record, enable, reset, cipherMigration, baselineMigration, launchRead };
enum class Outcome { refused, backToDefault, switchedOff, applied };

const S kFnTap{S::Kind::modifierTap, std::nullopt, kFn, 1};
const S kFnDoubleTap{S::Kind::modifierMultiTap, std::nullopt, kFn, 2};
const S kFnTripleTap{S::Kind::modifierMultiTap, std::nullopt, kFn, 3};
const S kFnShiftTap{S::Kind::modifierTap, std::nullopt, kFn | kShift, 1};
const S kControlTap{S::Kind::modifierTap, std::nullopt, kControl, 1};
// The same gesture as kControlTap, stored without its tap count (an earlier writer's spelling).
const S kControlTapUncounted{S::Kind::modifierTap, std::nullopt, kControl, std::nullopt};
const S kShiftTap{S::Kind::modifierTap, std::nullopt, kShift, 1};
const S kOptionTap{S::Kind::modifierTap, std::nullopt, kOption, 1};
const S kOptionSpace{S::Kind::keyCombo, 49, kOption, std::nullopt};
const S kControlK{S::Kind::keyCombo, 40, kControl, std::nullopt};
const S kControlOptionTap{S::Kind::modifierTap, std::nullopt, kControl | kOption, 1};
// Presses the style entry takes as the choice of a style: its modifiers held with a digit key.
const S kOptionDigit1{S::Kind::keyCombo, 18, kOption, std::nullopt};
const S kOptionDigit2{S::Kind::keyCombo, 19, kOption, std::nullopt};
const S kControlDigit3{S::Kind::keyCombo, 20, kControl, std::nullopt};
const S kOptionKeypad5{S::Kind::keyCombo, 87, kOption, std::nullopt};
const S kOptionF1{S::Kind::keyCombo, 122, kOption, std::nullopt};
const S kFnOptionTap{S::Kind::modifierTap, std::nullopt, kFn | kOption, 1};

struct Row {
  const char* name;
  Path path;
  std::vector<std::pair<Action, S>> stored;  // the settings before, without a clash (but for launchRead)
  std::vector<Action> switchedOff;
  Action action;    // what the path sets
  S shortcut;       // the clashing shortcut
  Action holder;    // who keeps it
  Outcome outcome;  // for `action`
  friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

// One row a line or two, read across: path, settings before, what the path sets, who holds it, the outcome.
// clang-format off
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Recording: the shortcut another action holds, by default or stored.
      {"RecordFnTap", Path::record, {}, {}, Action::translation, kFnTap, Action::dictation, Outcome::refused},
      {"RecordMultiTap", Path::record, {}, {}, Action::quickAsk, kFnDoubleTap, Action::translation,
       Outcome::refused},
      {"RecordKeyCombo", Path::record, {{Action::quickAsk, kControlK}}, {}, Action::translation, kControlK,
       Action::quickAsk, Outcome::refused},
      {"RecordModifierTap", Path::record, {}, {}, Action::quickAsk, kControlTap, Action::editExisting,
       Outcome::refused},
      {"RecordModifierTapStoredUncounted", Path::record, {{Action::cipher, kControlTapUncounted}},
       {Action::editExisting}, Action::quickAsk, kControlTap, Action::cipher, Outcome::refused},
      // The style entry: a key combination of its modifiers and a digit chooses a style too.
      {"RecordStyleDigitCombo", Path::record, {}, {}, Action::quickAsk, kOptionDigit1, Action::style,
       Outcome::refused},
      {"RecordStyleOverADigitCombo", Path::record, {{Action::quickAsk, kControlDigit3}}, {}, Action::style,
       kControlTap, Action::quickAsk, Outcome::refused},
      // Switching on: the action's default was given to another while it was off.
      {"EnableFnShiftTap", Path::enable, {{Action::translation, kFnShiftTap}}, {Action::cipher}, Action::cipher,
       kFnShiftTap, Action::translation, Outcome::refused},
      {"EnableMultiTap", Path::enable, {{Action::quickAsk, kFnDoubleTap}}, {Action::translation},
       Action::translation, kFnDoubleTap, Action::quickAsk, Outcome::refused},
      {"EnableKeyCombo", Path::enable, {{Action::translation, kOptionSpace}}, {Action::quickAsk},
       Action::quickAsk, kOptionSpace, Action::translation, Outcome::refused},
      {"EnableModifierTap", Path::enable, {{Action::quickAsk, kControlTap}}, {Action::editExisting},
       Action::editExisting, kControlTap, Action::quickAsk, Outcome::refused},
      {"EnableStyleOverADigitCombo", Path::enable, {{Action::quickAsk, kOptionDigit2}}, {Action::style},
       Action::style, kOptionTap, Action::quickAsk, Outcome::refused},
      // Restoring a default that another action holds now.
      {"ResetFnTap", Path::reset, {{Action::dictation, kControlK}, {Action::translation, kFnTap}}, {},
       Action::dictation, kFnTap, Action::translation, Outcome::refused},
      {"ResetMultiTap", Path::reset, {{Action::translation, kControlOptionTap}, {Action::quickAsk, kFnDoubleTap}},
       {}, Action::translation, kFnDoubleTap, Action::quickAsk, Outcome::refused},
      {"ResetKeyCombo", Path::reset, {{Action::quickAsk, kControlK}, {Action::translation, kOptionSpace}}, {},
       Action::quickAsk, kOptionSpace, Action::translation, Outcome::refused},
      {"ResetModifierTap", Path::reset, {{Action::editExisting, kShiftTap}, {Action::cipher, kControlTap}}, {},
       Action::editExisting, kControlTap, Action::cipher, Outcome::refused},
      {"ResetSwitchedOffModifierTap", Path::reset, {{Action::quickAsk, kControlTap}}, {Action::editExisting},
       Action::editExisting, kControlTap, Action::quickAsk, Outcome::refused},
      // The cipher migration's new default (an Fn + Shift tap) taken by another action: the triple tap stays.
      {"CipherMigrationFnShiftTap", Path::cipherMigration,
       {{Action::cipher, kFnTripleTap}, {Action::editExisting, kFnShiftTap}}, {}, Action::cipher, kFnShiftTap,
       Action::editExisting, Outcome::refused},
      // The baseline puts every action on its default, which never clash, whatever was stored.
      {"BaselineMigrationOverAClash", Path::baselineMigration,
       {{Action::translation, kFnTap}, {Action::quickAsk, kControlTap}}, {Action::cipher}, Action::translation,
       kFnTap, Action::dictation, Outcome::applied},
      // Settings as another writer left them: the later action in case order loses, to its default or, when
      // that clashes too, switched off.
      {"LaunchReadFnTap", Path::launchRead, {{Action::translation, kFnTap}}, {}, Action::translation, kFnTap,
       Action::dictation, Outcome::backToDefault},
      {"LaunchReadMultiTap", Path::launchRead, {{Action::quickAsk, kFnDoubleTap}}, {}, Action::quickAsk,
       kFnDoubleTap, Action::translation, Outcome::backToDefault},
      {"LaunchReadKeyCombo", Path::launchRead, {{Action::translation, kOptionSpace}}, {}, Action::quickAsk,
       kOptionSpace, Action::translation, Outcome::switchedOff},
      {"LaunchReadModifierTap", Path::launchRead, {{Action::quickAsk, kControlTap}}, {}, Action::quickAsk,
       kControlTap, Action::editExisting, Outcome::backToDefault},
      {"LaunchReadStyleKeypadDigit", Path::launchRead, {{Action::quickAsk, kOptionKeypad5}}, {},
       Action::quickAsk, kOptionKeypad5, Action::style, Outcome::backToDefault},
      // Fn among the style's modifiers: a digit's key-down may come without it.
      {"LaunchReadStyleWithFnOverAnFKey", Path::launchRead,
       {{Action::editExisting, kOptionF1}, {Action::style, kFnOptionTap}}, {}, Action::style, kFnOptionTap,
       Action::editExisting, Outcome::switchedOff},
      {"LaunchReadModifierTapStoredUncounted", Path::launchRead, {{Action::cipher, kControlTapUncounted}}, {},
       Action::editExisting, kControlTap, Action::cipher, Outcome::switchedOff},
  };
  return table;
}
// clang-format on

class ShortcutSettingRuleTest : public testing::ShortcutRecorderTest,
                                public ::testing::WithParamInterface<Row> {
 protected:
  // The user performs `shortcut` during a capture.
  void perform(const S& shortcut) {
    if (shortcut.kind == S::Kind::keyCombo) {
      key(*shortcut.keyCode, shortcut.modifiersRaw);
      return;
    }
    for (int64_t i = 0; i < shortcut.effectiveTapCount(); ++i) tapModifiers(shortcut.modifiersRaw);
    sim::runFor(0.8);
  }
  std::string plainLog() {
    return platform::files::readAll(mac.home().path() / "plain.log").valueOr(std::string());
  }
};

// No two active actions hold shortcuts the detectors cannot tell apart.
std::vector<std::string> clashes() {
  std::vector<std::string> found;
  const auto active = activeShortcutsByAction();
  for (const auto& [a, first] : active) {
    for (const auto& [b, second] : active) {
      if (a < b && shortcutsClash(a, first, b, second))
        found.push_back(std::string(a.rawValue()) + "/" + std::string(b.rawValue()));
    }
  }
  return found;
}

TEST_P(ShortcutSettingRuleTest, EveryPathKeepsTheRule) {
  const Row& row = GetParam();
  auto& defaults = platform::UserDefaults::standard();
  // Past the migrations (a launch that has run them), but for the rows that play them.
  defaults.setBool(kShortcutDefaultBaselineMigrationKey, row.path != Path::baselineMigration);
  defaults.setBool(kCipherShortcutMigrationKey,
                   row.path != Path::baselineMigration && row.path != Path::cipherMigration);
  for (const auto& [action, shortcut] : row.stored) defaults.setData(action.storageKey(), shortcut.toJSON());
  for (Action action : row.switchedOff) defaults.setBool(action.disabledKey(), true);
  std::optional<std::optional<S>> before;  // the action's effective shortcut, read before a refused path
  if (row.path != Path::launchRead && row.path != Path::baselineMigration)
    before = row.action.effectiveShortcut();
  sim::runFor(0);  // settings written here as by another process are announced when read
  const int notificationsBefore = notifications_;

  switch (row.path) {
    case Path::record:
      recorder_.beginShortcutRecording(row.action);
      perform(row.shortcut);
      break;
    case Path::enable:
      recorder_.toggleShortcutDisabled(row.action);
      break;
    case Path::reset:
      recorder_.resetShortcutToDefault(row.action);
      break;
    case Path::cipherMigration:
    case Path::baselineMigration:
      applyDatedShortcutMigrations();
      break;
    case Path::launchRead:
      break;
  }

  EXPECT_EQ(clashes(), std::vector<std::string>{});
  const std::optional<S> held = row.holder.effectiveShortcut();
  const std::string title(shortcutActionTitle(row.holder));
  const std::string log = plainLog();
  switch (row.outcome) {
    case Outcome::refused:
      EXPECT_TRUE(held && shortcutsClash(row.holder, *held, row.action, row.shortcut))
          << "the holder keeps its shortcut";
      EXPECT_EQ(row.action.effectiveShortcut(), *before) << "the refused path changed nothing";
      EXPECT_EQ(notifications_, notificationsBefore);
      EXPECT_NE(log.find("shortcut change refused action=" + std::string(row.action.rawValue()) +
                         " holder=" + std::string(row.holder.rawValue())),
                std::string::npos)
          << log;
      if (row.path == Path::cipherMigration) {
        EXPECT_EQ(row.action.storedShortcut(), kFnTripleTap) << "the cipher keeps working as it did";
        EXPECT_TRUE(defaults.boolean(kCipherShortcutMigrationKey).value_or(false)) << "still one-shot";
      } else {
        EXPECT_EQ(rows_.status, "这个快捷键已用于" + title + "，请换一个。");
        EXPECT_EQ(rows_.notices,
                  (std::vector<std::string>{"快捷键已占用|这个入口已用于" + title + "，请换一个。"}));
        if (row.path != Path::record) {
          EXPECT_EQ(rows_.values[row.action], row.action.displayText()) << "the row shows what is in force";
        } else {
          EXPECT_TRUE(recorder_.shortcutRecordingAction()) << "the capture goes on";
        }
      }
      break;
    case Outcome::backToDefault:
    case Outcome::switchedOff: {
      EXPECT_TRUE(held && shortcutsClash(row.holder, *held, row.action, row.shortcut))
          << "the earlier action keeps its shortcut";
      const bool off = row.outcome == Outcome::switchedOff;
      EXPECT_EQ(row.action.effectiveShortcut(),
                off ? std::nullopt : std::optional<S>(row.action.defaultShortcut()));
      EXPECT_EQ(row.action.isDisabled(), off);
      EXPECT_NE(log.find("shortcut conflict resolved action=" + std::string(row.action.rawValue()) +
                         " holder=" + std::string(row.holder.rawValue())),
                std::string::npos)
          << log;
      // Put right once: the fix is written back, and reading again changes and logs nothing more.
      EXPECT_EQ(defaults.boolean(row.action.disabledKey()).value_or(false), off);
      EXPECT_FALSE(defaults.contains(row.action.storageKey()));
      const std::string once = plainLog();
      ASSERT_TRUE(defaults.synchronize());
      (void)activeShortcutsByAction();
      EXPECT_EQ(plainLog(), once);
      // The person is told once, where the rows are shown, which action lost what to whom; until the rows
      // are shown the settings file keeps it for a later launch.
      const std::string kept =
          "tavik.shortcut." + std::string(row.action.rawValue()) + ".conflictResolution.v1";
      rows_.shown = false;
      recorder_.tellResolvedConflicts();
      EXPECT_EQ(rows_.status, "");
      EXPECT_TRUE(platform::UserDefaults("com.dorvanthel.app").contains(kept)) << "kept for the next launch";
      rows_.shown = true;
      recorder_.tellResolvedConflicts();
      const std::string lost =
          row.action == Action::style ? row.shortcut.styleDisplayText() : row.shortcut.displayText();
      const std::string actionTitle(shortcutActionTitle(row.action));
      EXPECT_EQ(rows_.status,
                actionTitle + "原来的快捷键 " + lost + " 与" + title + "冲突，" +
                    (off ? "已禁用" + actionTitle + "，可重新设置后启用。"
                         : "已恢复默认：" + std::string(row.action.defaultDisplayText()) + "。"));
      EXPECT_EQ(rows_.values[row.action], row.action.displayText());
      rows_.status.clear();
      recorder_.tellResolvedConflicts();
      EXPECT_EQ(rows_.status, "") << "told once";
      EXPECT_FALSE(platform::UserDefaults("com.dorvanthel.app").contains(kept)) << "nor at the next launch";
      break;
    }
    case Outcome::applied:
      for (Action action : Action::allCases())
        EXPECT_EQ(action.effectiveShortcut(), action.defaultShortcut());
      EXPECT_EQ(log.find("shortcut change refused"), std::string::npos) << log;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(PathsAndClashes, ShortcutSettingRuleTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// Settings another process writes while the app runs reach the detectors: the first read that finds them
// (a detector's, a menu's, the dashboard's) announces them once, and the settings rows follow; a read that
// finds nothing new announces nothing.
using ShortcutSettingsReadTest = testing::ShortcutRecorderTest;

TEST_F(ShortcutSettingsReadTest, SettingsChangedElsewhereAreAnnouncedOnceAndShown) {
  (void)activeShortcutsByAction();
  sim::runFor(0);
  const int before = notifications_;
  platform::UserDefaults anotherProcess("com.dorvanthel.app");
  anotherProcess.setData(Action(Action::translation).storageKey(), kOptionSpace.toJSON());

  (void)activeShortcutsByAction();  // as the tap counter reads on every tap
  sim::runFor(0);
  EXPECT_EQ(notifications_, before + 1);
  EXPECT_EQ(rows_.values[Action::translation], "⌥ + Space");
  EXPECT_EQ(rows_.values[Action::quickAsk], "已禁用");
  EXPECT_EQ(rows_.disableTitles[Action::quickAsk], "启用");

  (void)activeShortcutsByAction();
  (void)Action(Action::quickAsk).displayText();
  sim::runFor(0);
  EXPECT_EQ(notifications_, before + 1) << "announced once";
}

// The defaults keep the rule among themselves, or the baseline could never apply and a reset could refuse
// itself.
TEST(ShortcutSettingRuleDefaults, NoTwoDefaultsClash) {
  for (Action a : Action::allCases()) {
    for (Action b : Action::allCases()) {
      if (a >= b) continue;
      EXPECT_FALSE(shortcutsClash(a, a.defaultShortcut(), b, b.defaultShortcut()))
          << a.rawValue() << b.rawValue();
    }
  }
}

}  // namespace
}  // namespace tavik
