#include "shortcuts/shortcut_action.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/defaults.h"
#include "platform/files.h"
#include "platform/notifications.h"
#include "support/kept_files.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

using Kind = TavikDictationShortcut::Kind;
using S = TavikDictationShortcut;
using Action = TavikShortcutAction;

S shortcut(Kind kind, uint64_t modifiers, std::optional<uint16_t> keyCode = std::nullopt,
           std::optional<int64_t> tapCount = std::nullopt) {
  S s;
  s.kind = kind;
  s.modifiersRaw = modifiers;
  s.keyCode = keyCode;
  s.tapCount = tapCount;
  return s;
}

platform::UserDefaults& defaults() {
  return platform::UserDefaults::standard();
}

// A temporary home (so the user defaults start empty), the plain log in it, and a count of change
// notifications.
class ShortcutSettingsTest : public ::testing::Test {
 protected:
  ShortcutSettingsTest() {
    setPlainLogPathForTesting(home_.path() / "plain.log");
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        tavikDictationShortcutChanged, [this](const platform::Notification&) { ++notifications_; });
  }
  ~ShortcutSettingsTest() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
    setPlainLogPathForTesting({});
  }

  void store(Action action, const S& value) { defaults().setData(action.storageKey(), value.toJSON()); }
  void storeRaw(Action action, const std::string& data) { defaults().setData(action.storageKey(), data); }
  std::optional<std::string> stored(Action action) { return defaults().data(action.storageKey()); }
  std::string plainLog() { return platform::files::readAll(home_.path() / "plain.log").valueOr(""); }

  testing::TemporaryHome home_;
  platform::NotificationCenter::Token token_ = 0;
  int notifications_ = 0;
};

TEST(ShortcutActionTest, RawValuesAndKeys) {
  const std::vector<std::tuple<Action, std::string, std::string, std::string>> cases = {
      {Action::dictation, "dictation", "tavik.dictationShortcut.v1", "tavik.shortcut.dictation.disabled.v1"},
      {Action::translation, "translation", "tavik.shortcut.translation.v1",
       "tavik.shortcut.translation.disabled.v1"},
      {Action::cipher, "cipher", "tavik.shortcut.cipher.v1", "tavik.shortcut.cipher.disabled.v1"},
      {Action::editExisting, "editExisting", "tavik.shortcut.editExisting.v1",
       "tavik.shortcut.editExisting.disabled.v1"},
      {Action::style, "style", "tavik.shortcut.style.v1", "tavik.shortcut.style.disabled.v1"},
      {Action::quickAsk, "quickAsk", "tavik.shortcut.quickAsk.v1", "tavik.shortcut.quickAsk.disabled.v1"},
  };
  ASSERT_EQ(Action::allCases().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [action, raw, storage, disabled] = cases[i];
    EXPECT_EQ(Action::allCases()[i], action);
    EXPECT_EQ(action.rawValue(), raw);
    EXPECT_EQ(Action::fromRawValue(raw), action);
    EXPECT_EQ(action.storageKey(), storage);
    EXPECT_EQ(action.disabledKey(), disabled);
  }
  EXPECT_EQ(Action::fromRawValue("Dictation"), std::nullopt);
  EXPECT_EQ(Action::fromRawValue(""), std::nullopt);
}

TEST(DictationShortcutTest, DisplayTexts) {
  const std::vector<std::pair<S, std::string>> cases = {
      {shortcut(Kind::keyCombo, S::kOption, 49), "⌥ + Space"},
      {shortcut(Kind::keyCombo, S::kControl, 40), "⌃ + K"},
      {shortcut(Kind::keyCombo, 0, 24), "Key 24"},
      {shortcut(Kind::keyCombo, 0, 200), "Key 200"},
      {shortcut(Kind::keyCombo, S::kCommand | S::kShift | S::kControl | S::kOption | S::kFunction, 123),
       "⌃ + ⌥ + ⇧ + ⌘ + Fn + ←"},
      {shortcut(Kind::keyCombo, S::kCommand, std::nullopt, 2), "⌘"},  // no key code; the tap count is ignored
      {shortcut(Kind::keyCombo, 0), "未设置"},
      {shortcut(Kind::modifierMultiTap, S::kOption, std::nullopt, 5), "5 次 ⌥"},
      {shortcut(Kind::modifierMultiTap, S::kOption), "⌥"},
      {shortcut(Kind::modifierTap, S::kFunction, std::nullopt, 3), "三击 Fn"},
      {shortcut(Kind::modifierTap, S::kFunction | S::kShift, 12, 1), "⇧ + Fn"},  // key code ignored
      {shortcut(Kind::modifierTap, 0), "未设置"},
      {shortcut(Kind::modifierTap, 0, std::nullopt, 2), "双击 未设置"},
      {shortcut(Kind::modifierTap, S::kControl, std::nullopt, -4), "⌃"},
      // Device-dependent bits (which of the two keys) show nothing of their own.
      {shortcut(Kind::modifierTap, S::kControl | 0x1), "⌃"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value.displayText(), text) << value.toJSON();
}

TEST(DictationShortcutTest, KeyNames) {
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {0, "A"},           {11, "B"},        {46, "M"},
      {29, "0"},          {22, "6"},        {23, "5"},
      {36, "Return"},     {53, "Esc"},      {117, "Forward Delete"},
      {121, "Page Down"}, {122, "F1"},      {111, "F12"},
      {126, "↑"},         {10, "Key 10"},   {50, "Key 50"},
      {82, "Key 82"},     {127, "Key 127"}, {65535, "Key 65535"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(shortcutKeyName(code), name) << code;
}

TEST(DictationShortcutTest, StyleDisplayText) {
  EXPECT_EQ(shortcut(Kind::modifierTap, S::kOption | S::kControl).styleDisplayText(), "⌃ + ⌥ + 1-8");
  EXPECT_EQ(shortcut(Kind::modifierTap, 0x100).styleDisplayText(), "未设置");
}

TEST(DictationShortcutTest, RefusalRules) {
  struct Case {
    Action action;
    S value;
    bool refused;
  };
  const std::vector<Case> cases = {
      {Action::style, shortcut(Kind::modifierTap, S::kOption, std::nullopt, 2), true},
      {Action::style, shortcut(Kind::modifierMultiTap, S::kOption, std::nullopt, 1), false},
      {Action::style, shortcut(Kind::modifierTap, 0x00FF), true},  // device bits only: no modifier
      {Action::style, shortcut(Kind::keyCombo, S::kOption, 18), true},
      {Action::style, shortcut(Kind::modifierTap, S::kCommand), false},
      {Action::translation, shortcut(Kind::modifierMultiTap, S::kCommand | 0x8, std::nullopt, 2), true},
      {Action::dictation, shortcut(Kind::modifierTap, S::kCommand), true},
      {Action::dictation, shortcut(Kind::modifierTap, S::kCommand | S::kShift), false},
      {Action::quickAsk, shortcut(Kind::keyCombo, S::kFunction, 49), true},
      {Action::quickAsk, shortcut(Kind::keyCombo, S::kCommand, 49), false},
      {Action::quickAsk, shortcut(Kind::keyCombo, 0, 49), false},
      {Action::cipher, shortcut(Kind::modifierTap, S::kFunction), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.isDisallowed(c.action), c.refused) << c.action.rawValue() << " " << c.value.toJSON();
  }
}

TEST(DictationShortcutTest, JsonRoundTripAndStrictReads) {
  const S combo = shortcut(Kind::keyCombo, S::kOption, 49);
  EXPECT_EQ(combo.toJSON(), R"({"keyCode":49,"kind":"keyCombo","modifiersRaw":524288})");
  EXPECT_EQ(S::fromJSON(combo.toJSON()), combo);
  const S tap = shortcut(Kind::modifierMultiTap, 0xFFFFFFFFFFFFFFFFull, std::nullopt, 3);
  EXPECT_EQ(S::fromJSON(tap.toJSON()), tap);

  EXPECT_EQ(S::fromJSON(R"({"kind":"modifierTap","modifiersRaw":8388608,"extra":[1]})"),
            shortcut(Kind::modifierTap, S::kFunction));
  EXPECT_EQ(S::fromJSON(R"({"kind":"keyCombo","modifiersRaw":0,"keyCode":65535})")->keyCode, 65535);
  const std::vector<std::string> unreadable = {
      "",
      "not json",
      "[]",
      R"({"modifiersRaw":0})",
      R"({"kind":"modifierTap"})",
      R"({"kind":"hold","modifiersRaw":0})",
      R"({"kind":"modifierTap","modifiersRaw":-1})",
      R"({"kind":"modifierTap","modifiersRaw":"8388608"})",
      R"({"kind":"keyCombo","modifiersRaw":0,"keyCode":65536})",
      R"({"kind":"keyCombo","modifiersRaw":0,"keyCode":-1})",
      R"({"kind":3,"modifiersRaw":0})",
  };
  for (const std::string& data : unreadable) EXPECT_EQ(S::fromJSON(data), std::nullopt) << data;
}

// Every stored field with a value of another type: the whole value does not decode (no field is read as
// absent), while the same value with the field's proper type does.
struct WrongTypedField {
  std::string field;
  std::string goodValue;
  std::vector<std::string> wrongValues;
};

const std::vector<WrongTypedField>& wrongTypedFields() {
  static const std::vector<WrongTypedField> fields = {
      {"kind", R"("keyCombo")", {"2", "true", "null", R"(["keyCombo"])", R"({"raw":"keyCombo"})"}},
      {"modifiersRaw", "524288", {R"("524288")", "524288.5", "-1", "true", "null", "[524288]", "{}"}},
      {"keyCode", "40", {R"("40")", "40.5", "-1", "65536", "true", "[40]", R"({"code":40})"}},
      {"tapCount", "2", {R"("2")", "2.5", "9223372036854775808", "true", "[2]", "{}"}},
  };
  return fields;
}

// A stored value with every field set, `field` holding `value`.
std::string storedValueWith(const std::string& field, const std::string& value) {
  std::string json = "{";
  for (const WrongTypedField& f : wrongTypedFields()) {
    if (json.size() > 1) json += ",";
    json += "\"" + f.field + "\":" + (f.field == field ? value : f.goodValue);
  }
  return json + "}";
}

TEST(DictationShortcutTest, WrongTypedFieldDoesNotDecode) {
  for (const WrongTypedField& f : wrongTypedFields()) {
    EXPECT_EQ(S::fromJSON(storedValueWith(f.field, f.goodValue)), shortcut(Kind::keyCombo, S::kOption, 40, 2))
        << f.field;
    for (const std::string& wrong : f.wrongValues) {
      EXPECT_EQ(S::fromJSON(storedValueWith(f.field, wrong)), std::nullopt) << f.field << ": " << wrong;
    }
  }
  // The optional fields may be left out or null; integral numbers written with a fraction part read as such.
  EXPECT_EQ(
      S::fromJSON(R"({"kind":"modifierMultiTap","modifiersRaw":8388608,"keyCode":null,"tapCount":2.0})"),
      shortcut(Kind::modifierMultiTap, S::kFunction, std::nullopt, 2));
  EXPECT_EQ(S::fromJSON(R"({"kind":"keyCombo","modifiersRaw":524288.0,"keyCode":40,"tapCount":null})"),
            shortcut(Kind::keyCombo, S::kOption, 40));
}

TEST_F(ShortcutSettingsTest, DefaultsAndTheirFixedTexts) {
  const std::vector<std::tuple<Action, S, std::string>> cases = {
      {Action::dictation, shortcut(Kind::modifierTap, 0x800000, std::nullopt, 1), "Fn"},
      {Action::translation, shortcut(Kind::modifierMultiTap, 0x800000, std::nullopt, 2), "双击 Fn"},
      {Action::cipher, shortcut(Kind::modifierTap, 0x820000, std::nullopt, 1), "Fn + ⇧"},
      {Action::editExisting, shortcut(Kind::modifierTap, 0x40000, std::nullopt, 1), "⌃"},
      {Action::style, shortcut(Kind::modifierTap, 0x80000, std::nullopt, 1), "⌥ + 1-8"},
      {Action::quickAsk, shortcut(Kind::keyCombo, 0x80000, 49), "⌥ + Space"},
  };
  std::map<Action, S> expectedActive;
  for (const auto& [action, value, text] : cases) {
    EXPECT_EQ(action.defaultShortcut(), value);
    EXPECT_FALSE(value.isDisallowed(action)) << action.rawValue();
    EXPECT_EQ(action.storedShortcut(), std::nullopt);
    EXPECT_EQ(action.effectiveShortcut(), value);
    EXPECT_EQ(action.displayText(), text);
    EXPECT_FALSE(action.isDisabled());
    expectedActive.emplace(action, value);
  }
  EXPECT_EQ(activeShortcutsByAction(), expectedActive);
}

TEST_F(ShortcutSettingsTest, StoredValueEqualToTheDefaultIsRemovedOnRead) {
  store(Action::dictation, Action(Action::dictation).defaultShortcut());
  EXPECT_EQ(Action(Action::dictation).storedShortcut(), std::nullopt);
  EXPECT_EQ(stored(Action::dictation), std::nullopt);
  EXPECT_EQ(Action(Action::dictation).displayText(), "Fn");
  EXPECT_EQ(notifications_, 0);
}

TEST_F(ShortcutSettingsTest, RefusedStoredValueIsRemovedAndTheDefaultApplies) {
  store(Action::translation, shortcut(Kind::modifierMultiTap, S::kCommand, std::nullopt, 2));
  EXPECT_EQ(Action(Action::translation).effectiveShortcut(), Action(Action::translation).defaultShortcut());
  EXPECT_EQ(stored(Action::translation), std::nullopt);

  store(Action::style, shortcut(Kind::modifierTap, S::kOption, std::nullopt, 2));
  EXPECT_EQ(activeShortcutsByAction().at(Action::style), Action(Action::style).defaultShortcut());
  EXPECT_EQ(stored(Action::style), std::nullopt);
  EXPECT_EQ(notifications_, 0);
}

TEST_F(ShortcutSettingsTest, StoredChoicesShowTheirOwnTexts) {
  const S controlOption = shortcut(Kind::modifierTap, S::kControl | S::kOption, std::nullopt, 1);
  store(Action::style, controlOption);
  store(Action::quickAsk, shortcut(Kind::keyCombo, S::kControl, 40));
  store(Action::cipher, shortcut(Kind::modifierTap, S::kFunction | S::kShift, std::nullopt, 2));
  EXPECT_EQ(Action(Action::style).storedShortcut(), controlOption);
  EXPECT_EQ(Action(Action::style).displayText(), "⌃ + ⌥ + 1-8");
  EXPECT_EQ(Action(Action::quickAsk).displayText(), "⌃ + K");
  EXPECT_EQ(Action(Action::cipher).displayText(), "双击 ⇧ + Fn");
  EXPECT_EQ(activeShortcutsByAction().at(Action::quickAsk), shortcut(Kind::keyCombo, S::kControl, 40));
}

TEST_F(ShortcutSettingsTest, DisabledActionKeepsItsStoredValue) {
  const S choice = shortcut(Kind::modifierMultiTap, S::kControl, std::nullopt, 2);
  store(Action::cipher, choice);
  defaults().setBool("tavik.shortcut.cipher.disabled.v1", true);
  const Action cipher = Action::cipher;
  EXPECT_TRUE(cipher.isDisabled());
  EXPECT_EQ(cipher.storedShortcut(), std::nullopt);
  EXPECT_EQ(cipher.effectiveShortcut(), std::nullopt);
  EXPECT_EQ(cipher.displayText(), "已禁用");
  EXPECT_EQ(activeShortcutsByAction().count(Action::cipher), 0u);
  EXPECT_EQ(activeShortcutsByAction().size(), 5u);
  EXPECT_EQ(stored(Action::cipher), choice.toJSON());

  defaults().setBool("tavik.shortcut.cipher.disabled.v1", false);
  EXPECT_EQ(cipher.effectiveShortcut(), choice);
}

TEST_F(ShortcutSettingsTest, DictationCannotBeDisabled) {
  defaults().setBool("tavik.shortcut.dictation.disabled.v1", true);
  const Action dictation = Action::dictation;
  EXPECT_FALSE(dictation.isDisabled());
  EXPECT_EQ(dictation.effectiveShortcut(), dictation.defaultShortcut());
  EXPECT_EQ(dictation.displayText(), "Fn");
  EXPECT_EQ(activeShortcutsByAction().count(Action::dictation), 1u);
}

TEST_F(ShortcutSettingsTest, UndecodableValueStaysAcrossReads) {
  storeRaw(Action::editExisting, "{not json");
  storeRaw(Action::quickAsk, R"({"kind":"keyCombo","modifiersRaw":0,"keyCode":70000})");
  defaults().setString(Action(Action::style).storageKey(), "a string, not data");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(activeShortcutsByAction().at(Action::editExisting),
              Action(Action::editExisting).defaultShortcut());
    EXPECT_EQ(Action(Action::quickAsk).effectiveShortcut(), Action(Action::quickAsk).defaultShortcut());
    EXPECT_EQ(Action(Action::style).displayText(), "⌥ + 1-8");
  }
  EXPECT_EQ(stored(Action::editExisting), "{not json");
  EXPECT_TRUE(stored(Action::quickAsk).has_value());
  EXPECT_EQ(defaults().string(Action(Action::style).storageKey()), "a string, not data");
}

// A double Fn tap stored with its count as a text must not become dictation's single Fn tap, nor a key
// combination stored with its key as a text one without a key: the default applies and the value stays.
TEST_F(ShortcutSettingsTest, WrongTypedStoredValueKeepsTheDefaultAndStays) {
  storeRaw(Action::translation, R"({"kind":"modifierMultiTap","modifiersRaw":8388608,"tapCount":"2"})");
  storeRaw(Action::quickAsk, R"({"kind":"keyCombo","modifiersRaw":524288,"keyCode":"40"})");
  storeRaw(Action::cipher, R"({"kind":"keyCombo","modifiersRaw":262144,"keyCode":40.5})");
  EXPECT_EQ(Action(Action::translation).displayText(), "双击 Fn");
  EXPECT_EQ(Action(Action::quickAsk).displayText(), "⌥ + Space");
  for (const WrongTypedField& f : wrongTypedFields()) {
    for (const std::string& wrong : f.wrongValues) {
      SCOPED_TRACE(f.field + ": " + wrong);
      storeRaw(Action::editExisting, storedValueWith(f.field, wrong));
      EXPECT_EQ(Action(Action::editExisting).storedShortcut(), std::nullopt);
      EXPECT_EQ(stored(Action::editExisting), storedValueWith(f.field, wrong));
    }
  }
  const std::map<Action, S> active = activeShortcutsByAction();
  for (Action action : {Action::translation, Action::quickAsk, Action::cipher, Action::editExisting}) {
    EXPECT_EQ(active.at(action), action.defaultShortcut()) << action.rawValue();
    EXPECT_TRUE(stored(action).has_value()) << action.rawValue();
  }
  EXPECT_EQ(notifications_, 0);
}

TEST_F(ShortcutSettingsTest, BaselineMigrationClearsEverySettingOnce) {
  const S choice = shortcut(Kind::modifierMultiTap, S::kControl, std::nullopt, 2);
  for (Action action : Action::allCases()) {
    store(action, choice);
    defaults().setBool(action.disabledKey(), true);
  }
  applyShortcutDefaultBaselineMigration();
  for (Action action : Action::allCases()) {
    EXPECT_FALSE(defaults().contains(action.storageKey())) << action.rawValue();
    EXPECT_FALSE(defaults().contains(action.disabledKey())) << action.rawValue();
  }
  EXPECT_EQ(defaults().boolean(kShortcutDefaultBaselineMigrationKey), true);
  EXPECT_EQ(notifications_, 1);
  EXPECT_NE(plainLog().find("shortcut default baseline migration applied"), std::string::npos);

  // Once applied, later choices are the user's.
  store(Action::translation, choice);
  applyShortcutDefaultBaselineMigration();
  EXPECT_EQ(Action(Action::translation).storedShortcut(), choice);
  EXPECT_EQ(notifications_, 1);
}

// A launch whose settings file could not be read (every descriptor in use) sees both flags and every choice
// as unset: the migrations wait for a launch that reads the file, instead of clearing the user's choices
// once it reads again.
TEST_F(ShortcutSettingsTest, MigrationsWaitForASettingsFileThatCouldNotBeRead) {
  const S choice = shortcut(Kind::modifierMultiTap, S::kControl, std::nullopt, 2);
  const S oldCipherDefault = shortcut(Kind::modifierMultiTap, S::kFunction, std::nullopt, 3);
  for (Action action : Action::allCases())
    store(action, action == Action::cipher ? oldCipherDefault : choice);
  defaults().setBool(Action(Action::translation).disabledKey(), true);
  defaults().setBool(kShortcutDefaultBaselineMigrationKey, true);
  defaults().setBool(kCipherShortcutMigrationKey, true);
  const platform::Path file = home_.path() / "Library" / "Preferences" / (defaults().domain() + ".json");
  const std::string before = platform::files::readAll(file).valueOr("");
  {
    // Another home looked at, so the next look at this home's file is a first one again, as at a launch.
    testing::TemporaryHome elsewhere;
    EXPECT_TRUE(defaults().valuesKnown());
  }
  {
    testing::DescriptorsUsedUp used;
    ASSERT_TRUE(used.active());
    applyDatedShortcutMigrations();
  }
  EXPECT_EQ(platform::files::readAll(file).valueOr(""), before);
  for (Action action : Action::allCases())
    EXPECT_EQ(stored(action), (action == Action::cipher ? oldCipherDefault : choice).toJSON())
        << action.rawValue();
  EXPECT_EQ(defaults().boolean(Action(Action::translation).disabledKey()), true);
  EXPECT_EQ(notifications_, 0);
}

TEST_F(ShortcutSettingsTest, CipherMigrationRemovesOnlyTheOldTripleTapDefault) {
  const S oldDefault = shortcut(Kind::modifierMultiTap, S::kFunction, std::nullopt, 3);
  store(Action::cipher, oldDefault);
  applyCipherShortcutDefaultMigration();
  EXPECT_EQ(stored(Action::cipher), std::nullopt);
  EXPECT_EQ(notifications_, 1);
  EXPECT_NE(plainLog().find("cipher shortcut old default migrated to Fn+Shift"), std::string::npos);
  EXPECT_EQ(defaults().boolean(kCipherShortcutMigrationKey), true);

  // Stored after the flag is set, it stays.
  store(Action::cipher, oldDefault);
  applyCipherShortcutDefaultMigration();
  EXPECT_EQ(Action(Action::cipher).storedShortcut(), oldDefault);
  EXPECT_EQ(notifications_, 1);
}

TEST_F(ShortcutSettingsTest, CipherMigrationKeepsOtherChoicesAndStillSetsItsFlag) {
  const std::vector<std::string> kept = {
      shortcut(Kind::modifierTap, S::kFunction, std::nullopt, 3).toJSON(),       // a tap kind, not multi-tap
      shortcut(Kind::modifierMultiTap, S::kFunction, std::nullopt, 2).toJSON(),  // a double tap
      shortcut(Kind::modifierMultiTap, S::kFunction | 0x1, std::nullopt, 3).toJSON(),  // other raw flags
      "{broken",
  };
  for (const std::string& data : kept) {
    testing::TemporaryHome home;
    storeRaw(Action::cipher, data);
    applyCipherShortcutDefaultMigration();
    EXPECT_EQ(stored(Action::cipher), data);
    EXPECT_EQ(defaults().boolean(kCipherShortcutMigrationKey), true);
  }
  testing::TemporaryHome emptyHome;
  applyCipherShortcutDefaultMigration();
  EXPECT_EQ(defaults().boolean(kCipherShortcutMigrationKey), true);
  EXPECT_EQ(notifications_, 0);
}

TEST_F(ShortcutSettingsTest, LaunchMigrationsRunInOrder) {
  store(Action::cipher, shortcut(Kind::modifierMultiTap, S::kFunction, std::nullopt, 3));
  applyDatedShortcutMigrations();
  EXPECT_EQ(stored(Action::cipher), std::nullopt);
  // The baseline removed the old default first; the cipher migration found nothing to do.
  EXPECT_EQ(notifications_, 1);
  EXPECT_TRUE(defaults().boolean(kShortcutDefaultBaselineMigrationKey).value_or(false));
  EXPECT_TRUE(defaults().boolean(kCipherShortcutMigrationKey).value_or(false));
}

TEST(OnboardingShortcutTest, DisplayTextExpansion) {
  EXPECT_EQ(onboardingShortcutDisplayText("双击 Fn"), "双击 fn / Globe");
  EXPECT_EQ(onboardingShortcutDisplayText("⌥ + Space"), "⌥ Option + Space 空格");
  EXPECT_EQ(onboardingShortcutDisplayText("⌃ + ⇧ + ⌘ + K"), "⌃ Control + ⇧ Shift + ⌘ Command + K");
  EXPECT_EQ(onboardingShortcutDisplayText("fn"), "fn");  // case-sensitive
}

class PracticePanel : public OnboardingShortcutPractice {
 public:
  bool accepting = true;
  std::vector<TavikShortcutAction> handled;
  bool isAcceptingShortcutPractice() const override { return accepting; }
  void handleLiveShortcut(TavikShortcutAction action) override { handled.push_back(action); }
};

TEST(OnboardingShortcutTest, PressesReachOnlyAnAcceptingShownPanel) {
  notifyOnboardingShortcutTriggered(Action::dictation);  // nothing shown: nothing happens

  auto panel = std::make_shared<PracticePanel>();
  setShownOnboardingPanel(panel);
  notifyOnboardingShortcutTriggered(Action::translation);
  panel->accepting = false;
  notifyOnboardingShortcutTriggered(Action::cipher);
  panel->accepting = true;
  notifyOnboardingShortcutTriggered(Action::quickAsk);
  EXPECT_EQ(panel->handled, (std::vector<TavikShortcutAction>{Action::translation, Action::quickAsk}));

  // The reference is weak: a closed (destroyed) panel receives nothing and keeps nothing alive.
  std::weak_ptr<PracticePanel> weak = panel;
  panel.reset();
  EXPECT_TRUE(weak.expired());
  notifyOnboardingShortcutTriggered(Action::style);
  setShownOnboardingPanel({});
}

}  // namespace
}  // namespace tavik
