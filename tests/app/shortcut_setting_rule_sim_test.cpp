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
const S kOptionSpace{S::Kind::keyCombo, 49, kOption, std::nullopt};
const S kControlK{S::Kind::keyCombo, 40, kControl, std::nullopt};
const S kControlOptionTap{S::Kind::modifierTap, std::nullopt, kControl | kOption, 1};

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
      // Switching on: the action's default was given to another while it was off.
      {"EnableFnShiftTap", Path::enable, {{Action::translation, kFnShiftTap}}, {Action::cipher}, Action::cipher,
       kFnShiftTap, Action::translation, Outcome::refused},
      {"EnableMultiTap", Path::enable, {{Action::quickAsk, kFnDoubleTap}}, {Action::translation},
       Action::translation, kFnDoubleTap, Action::quickAsk, Outcome::refused},
      {"EnableKeyCombo", Path::enable, {{Action::translation, kOptionSpace}}, {Action::quickAsk},
       Action::quickAsk, kOptionSpace, Action::translation, Outcome::refused},
      {"EnableModifierTap", Path::enable, {{Action::quickAsk, kControlTap}}, {Action::editExisting},
       Action::editExisting, kControlTap, Action::quickAsk, Outcome::refused},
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

// No two active actions (style apart) hold shortcuts the detectors cannot tell apart.
std::vector<std::string> clashes() {
  std::vector<std::string> found;
  const auto active = activeShortcutsByAction();
  for (const auto& [a, first] : active) {
    for (const auto& [b, second] : active) {
      if (a < b && a != Action::style && b != Action::style && first.conflictsWith(second))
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
      EXPECT_TRUE(held && held->conflictsWith(row.shortcut)) << "the holder keeps its shortcut";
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
      EXPECT_TRUE(held && held->conflictsWith(row.shortcut)) << "the earlier action keeps its shortcut";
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

// The defaults keep the rule among themselves, or the baseline could never apply and a reset could refuse
// itself.
TEST(ShortcutSettingRuleDefaults, NoTwoDefaultsClash) {
  for (Action a : Action::allCases()) {
    for (Action b : Action::allCases()) {
      if (a >= b || a == Action::style || b == Action::style) continue;
      EXPECT_FALSE(a.defaultShortcut().conflictsWith(b.defaultShortcut())) << a.rawValue() << b.rawValue();
    }
  }
}

}  // namespace
}  // namespace tavik
