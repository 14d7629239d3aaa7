// What the settings offer, reached in the application assembled as main assembles it: a start refused for a
// missing microphone opens the microphone panel, whose choice the settings row shows and the next turn uses;
// the row's "选择" opens the same panel; and a shortcut row's "设置" hears the real keyboard, stores what is
// pressed and gives Fn back to dictation when Escape cancels; switching an action on or restoring its default
// never gives it a shortcut another action holds, nor does a settings file read at launch.
#include "app_world.h"

#include <QApplication>
#include <QPushButton>

#include "core/log.h"
#include "core/recording_mode.h"
#include "devices/microphone_device.h"
#include "devices/ui/microphone_selection_panel.h"
#include "hud/line_limited_label.h"
#include "platform/files.h"
#include "platform/keyboard_event.h"
#include "shortcuts/shortcut_recording_flag.h"

namespace tavik {
namespace {

class SettingsReachTest : public testing::AppWorld {
 protected:
  // The microphone panel on screen, if any.
  TavikMicrophoneSelectionPanel* microphonePanel() {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* panel = dynamic_cast<TavikMicrophoneSelectionPanel*>(widget); panel && panel->isVisible())
        return panel;
    return nullptr;
  }
  TavikMicrophoneRowView* usbRow(TavikMicrophoneSelectionPanel& panel) {
    for (TavikMicrophoneRowView* row : panel.rows())
      if (row->titleLabel->text() == QString::fromUtf8("USB 麦克风")) return row;
    return nullptr;
  }
  TavikDashboardWindowController& dashboard() { return app->delegate->dashboard(); }
  std::string text(QLabel* label) { return label ? label->text().toStdString() : "<none>"; }
  void press(const char* label) {
    for (QPushButton* button : dashboard().window().findChildren<QPushButton*>())
      if (button->text() == QString::fromUtf8(label)) return button->click();
    ADD_FAILURE() << "no button " << label;
  }
  void tapFn() {
    mac.keyboard().tap(platform::keycode::function);
    sim::runFor(0.5);
  }
  bool dictating() { return app->delegate->state().isBusy(); }
  // Starts the editor scenario and waits until the turn its timeline starts has ended.
  void startIdle() {
    start("editor.json");
    sim::runFor(2.6);
    tapFn();
    sim::runFor(6);
    ASSERT_TRUE(app->delegate->state().isIdle());
  }
  std::string row(TavikShortcutAction action) { return text(dashboard().shortcutValueLabels.at(action)); }
  // 翻译 on ⌥ Space (问答's default); 加密 on a tap of ⌃ (改写's).
  static TavikDictationShortcut optionSpace() {
    return {TavikDictationShortcut::Kind::keyCombo, 49, TavikDictationShortcut::kOption, std::nullopt};
  }
  static TavikDictationShortcut controlTap() {
    return {TavikDictationShortcut::Kind::modifierTap, std::nullopt, TavikDictationShortcut::kControl, 1};
  }
  RecordingMode mode() { return app->delegate->state().currentRecordingMode; }
};

TEST_F(SettingsReachTest, AnUnpluggedManualMicrophoneOpensThePanelWhoseChoiceTheNextTurnUses) {
  start("editor.json");
  TavikMicrophoneStore::saveManualSelection("unplugged-headset");
  sim::runFor(1.6);  // the timeline's Fn tap at 1.5 s
  EXPECT_FALSE(dictating());
  EXPECT_EQ(app->beeps, 1);
  EXPECT_EQ(dashboard().selectedSection, TavikDashboardSection::settings);
  EXPECT_EQ(text(dashboard().settingsStatusLabel), "你选择的麦克风当前不可用，请重新选择。");
  TavikMicrophoneSelectionPanel* panel = microphonePanel();
  ASSERT_NE(panel, nullptr) << "the refusal opens the microphone panel";
  for (TavikMicrophoneRowView* row : panel->rows())
    EXPECT_FALSE(row->selected) << "the stored device is gone";
  ASSERT_NE(usbRow(*panel), nullptr);

  usbRow(*panel)->onSelect();
  sim::runFor(0.5);
  EXPECT_EQ(microphonePanel(), nullptr) << "a choice closes the panel";
  EXPECT_EQ(text(dashboard().microphoneValueLabel), "USB 麦克风");
  EXPECT_EQ(text(dashboard().settingsStatusLabel), "麦克风已设置为 USB 麦克风。");
  dashboard().renderSettingsSection();
  EXPECT_EQ(text(dashboard().microphoneValueLabel), "USB 麦克风") << "the row shows the stored choice";

  // The settings row's button opens the panel again, with the choice marked.
  press("选择");
  panel = microphonePanel();
  ASSERT_NE(panel, nullptr) << "选择 opens the microphone panel";
  ASSERT_NE(usbRow(*panel), nullptr);
  EXPECT_TRUE(usbRow(*panel)->selected);
  panel->closePressed();

  tapFn();
  EXPECT_TRUE(dictating()) << "the chosen microphone lets the turn start";
  EXPECT_EQ(app->beeps, 1);
}

TEST_F(SettingsReachTest, TheShortcutRecorderHearsTheKeyboardAndEscapeGivesFnBack) {
  start("editor.json");
  sim::runFor(2.6);
  tapFn();  // the timeline's tap started a turn; this one ends it
  sim::runFor(6);
  ASSERT_FALSE(dictating()) << app->delegate->state().isStartingRecording
                            << app->delegate->state().isRecording;
  const uint16_t q = *shell::keyCodeNamed("Q");

  dashboard().selectSection(TavikDashboardSection::settings);
  dashboard().recordShortcutPressed("quickAsk");
  EXPECT_TRUE(isRecordingShortcut());
  mac.keyboard().press(platform::keycode::control);
  mac.keyboard().tap(q);
  mac.keyboard().release(platform::keycode::control);
  sim::runFor(0.1);
  EXPECT_FALSE(isRecordingShortcut());
  EXPECT_EQ(text(dashboard().shortcutValueLabels.at(TavikShortcutAction::quickAsk)), "⌃ + Q");
  EXPECT_EQ(text(dashboard().settingsStatusLabel), "问答已设置为 ⌃ + Q。");
  EXPECT_EQ(TavikShortcutAction(TavikShortcutAction::quickAsk).displayText(), "⌃ + Q");

  dashboard().recordShortcutPressed("translation");
  ASSERT_TRUE(isRecordingShortcut());
  tapFn();
  EXPECT_FALSE(dictating()) << "while recording, Fn belongs to the recorder";
  mac.keyboard().tap(platform::keycode::escape);
  sim::runFor(0.1);
  EXPECT_FALSE(isRecordingShortcut());
  EXPECT_EQ(text(dashboard().settingsStatusLabel), "已取消录制。");
  EXPECT_EQ(text(dashboard().shortcutValueLabels.at(TavikShortcutAction::translation)), "双击 Fn");
  EXPECT_FALSE(TavikShortcutAction(TavikShortcutAction::translation).storedShortcut());
  tapFn();
  EXPECT_TRUE(dictating()) << "after Escape Fn starts dictation again";
}

// The two ways the settings form could give one shortcut to two actions: switching 问答 on after its ⌥ Space
// went to 翻译, and restoring 语音's Fn after a single Fn tap went to 翻译. Both are refused and say who holds
// the shortcut; the shortcut keeps starting the action that holds it.
TEST_F(SettingsReachTest, SwitchingOnOrRestoringNeverGivesAShortcutTwice) {
  startIdle();
  dashboard().selectSection(TavikDashboardSection::settings);
  dashboard().toggleShortcutDisabledPressed("quickAsk");
  dashboard().recordShortcutPressed("translation");
  mac.keyboard().press(platform::keycode::option);
  mac.keyboard().tap(platform::keycode::space);
  mac.keyboard().release(platform::keycode::option);
  sim::runFor(0.1);
  ASSERT_EQ(row(TavikShortcutAction::translation), "⌥ + Space");

  dashboard().toggleShortcutDisabledPressed("quickAsk");
  EXPECT_EQ(text(dashboard().settingsStatusLabel), "这个快捷键已用于翻译，请换一个。");
  EXPECT_EQ(row(TavikShortcutAction::quickAsk), "已禁用");
  EXPECT_EQ(dashboard().shortcutDisableButtons.at(TavikShortcutAction::quickAsk)->text().toStdString(),
            "启用");
  EXPECT_EQ(row(TavikShortcutAction::translation), "⌥ + Space");

  dashboard().recordShortcutPressed("dictation");
  mac.keyboard().press(platform::keycode::control);
  mac.keyboard().tap(*shell::keyCodeNamed("K"));
  mac.keyboard().release(platform::keycode::control);
  sim::runFor(0.1);
  dashboard().recordShortcutPressed("translation");
  tapFn();
  sim::runFor(0.8);
  ASSERT_EQ(row(TavikShortcutAction::translation), "Fn");
  dashboard().resetShortcutPressed("dictation");
  EXPECT_EQ(text(dashboard().settingsStatusLabel), "这个快捷键已用于翻译，请换一个。");
  EXPECT_EQ(row(TavikShortcutAction::dictation), "⌃ + K");

  tapFn();
  EXPECT_TRUE(dictating());
  EXPECT_EQ(mode(), RecordingMode::englishTranslation()) << "Fn starts the action that holds it";
}

// A settings file that another writer left with 翻译 on a single Fn tap, which 语音 has by default: at launch
// 翻译 goes back to its own default and the log says so; Fn starts dictation and a double tap translation.
TEST_F(SettingsReachTest, ASettingsFileWithAClashIsPutRightAtLaunch) {
  setPlainLogPathForTesting(mac.home().path() / "plain.log");
  leaveShortcutSetting(
      TavikShortcutAction::translation,
      {TavikDictationShortcut::Kind::modifierTap, std::nullopt, TavikDictationShortcut::kFunction, 1});
  startIdle();
  EXPECT_EQ(mode(), RecordingMode::dictation()) << "the timeline's Fn tap started dictation";
  dashboard().selectSection(TavikDashboardSection::settings);
  EXPECT_EQ(row(TavikShortcutAction::translation), "双击 Fn");
  EXPECT_FALSE(platform::UserDefaults::standard().contains(
      TavikShortcutAction(TavikShortcutAction::translation).storageKey()));
  const std::string log = platform::files::readAll(mac.home().path() / "plain.log").valueOr(std::string());
  EXPECT_NE(
      log.find("shortcut conflict resolved action=translation holder=dictation shortcut=Fn outcome=default"),
      std::string::npos);
  setPlainLogPathForTesting({});
}

// A settings file an older build left gives 翻译 ⌥ Space, 问答's key: at launch 问答 is switched off. The
// person is told so once, where the shortcuts are shown: not on the overview, on the settings section, and
// no more after a relaunch; a new clash (another process giving 加密 ⌃) is told again, while the rows show.
TEST_F(SettingsReachTest, AClashPutRightAtLaunchIsToldOnceWhereTheShortcutsAreShown) {
  leaveShortcutSetting(TavikShortcutAction::translation, optionSpace());
  const std::string told = "问答原来的快捷键 ⌥ + Space 与翻译冲突，已禁用问答，可重新设置后启用。";
  startIdle();
  ASSERT_TRUE(dashboard().window().isVisible());
  dashboard().selectSection(TavikDashboardSection::overview);
  EXPECT_EQ(text(dashboard().settingsStatusLabel), "") << "not where the shortcuts are not shown";
  dashboard().selectSection(TavikDashboardSection::settings);
  EXPECT_EQ(row(TavikShortcutAction::quickAsk), "已禁用");
  EXPECT_EQ(text(dashboard().settingsStatusLabel), told);

  // A relaunch on the same home: the settings show without the news.
  runner.reset();
  app.reset();
  shell::AppAssemblyOptions options;
  options.ownPid = 4242;
  app = shell::assembleApp(mac, std::move(options));
  app->delegate->applicationDidFinishLaunching();
  sim::runFor(1);
  dashboard().selectSection(TavikDashboardSection::settings);
  EXPECT_EQ(row(TavikShortcutAction::quickAsk), "已禁用");
  EXPECT_EQ(text(dashboard().settingsStatusLabel), "") << "told once, across launches";

  platform::UserDefaults anotherProcess("com.dorvanthel.app");
  anotherProcess.setData(TavikShortcutAction(TavikShortcutAction::cipher).storageKey(),
                         TavikDictationShortcut{TavikDictationShortcut::Kind::modifierTap, std::nullopt,
                                                TavikDictationShortcut::kControl, 1}
                             .toJSON());
  (void)activeShortcutsByAction();  // as a detector reads on every tap
  sim::runFor(0.1);
  EXPECT_EQ(row(TavikShortcutAction::editExisting), "已禁用");
  EXPECT_EQ(text(dashboard().settingsStatusLabel),
            "改写原来的快捷键 ⌃ 与加密冲突，已禁用改写，可重新设置后启用。");
}

// Two clashes in one settings file: both actions are named, and the status line shows the whole of it.
TEST_F(SettingsReachTest, TwoClashesAtLaunchAreBothToldWhole) {
  leaveShortcutSetting(TavikShortcutAction::translation, optionSpace());
  leaveShortcutSetting(TavikShortcutAction::cipher, controlTap());
  startIdle();
  dashboard().selectSection(TavikDashboardSection::settings);
  sim::runFor(0.1);
  EXPECT_EQ(row(TavikShortcutAction::quickAsk), "已禁用");
  EXPECT_EQ(row(TavikShortcutAction::editExisting), "已禁用");
  const std::string told = text(dashboard().settingsStatusLabel);
  EXPECT_NE(told.find("问答的 ⌥ + Space 归翻译，已禁用"), std::string::npos) << told;
  EXPECT_NE(told.find("改写的 ⌃ 归加密，已禁用"), std::string::npos) << told;
  const auto* line = dynamic_cast<const TavikLineLimitedLabel*>(dashboard().settingsStatusLabel);
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->isCut()) << "shown: " << line->shownText().toStdString();
}

// Another process leaves a clash while the person records a shortcut: the capture keeps its row and the
// status line; the notice follows the capture's own word once it ends.
TEST_F(SettingsReachTest, AClashPutRightWhileRecordingIsToldWhenTheCaptureEnds) {
  startIdle();
  dashboard().selectSection(TavikDashboardSection::settings);
  dashboard().recordShortcutPressed("quickAsk");
  ASSERT_TRUE(isRecordingShortcut());
  platform::UserDefaults anotherProcess("com.dorvanthel.app");
  anotherProcess.setData(TavikShortcutAction(TavikShortcutAction::cipher).storageKey(),
                         TavikDictationShortcut{TavikDictationShortcut::Kind::modifierTap, std::nullopt,
                                                TavikDictationShortcut::kControl, 1}
                             .toJSON());
  (void)activeShortcutsByAction();
  sim::runFor(0.1);
  EXPECT_EQ(text(dashboard().shortcutValueLabels.at(TavikShortcutAction::quickAsk)), "等待输入");
  EXPECT_EQ(text(dashboard().settingsStatusLabel).find("冲突"), std::string::npos) << "not over the capture";
  mac.keyboard().tap(platform::keycode::escape);
  sim::runFor(0.1);
  ASSERT_FALSE(isRecordingShortcut());
  EXPECT_EQ(text(dashboard().settingsStatusLabel),
            "已取消录制。 改写原来的快捷键 ⌃ 与加密冲突，已禁用改写，可重新设置后启用。");
}

// The clash put right at launch, then set anew by hand in the settings file before the settings were opened
// (问答 on again, on a key of its own): the notice would say 问答 is off, which it is no more, so none is told.
TEST_F(SettingsReachTest, AClashSetRightByHandBeforeTheSettingsOpenIsNotTold) {
  leaveShortcutSetting(TavikShortcutAction::translation, optionSpace());
  startIdle();
  dashboard().selectSection(TavikDashboardSection::overview);
  platform::UserDefaults byHand("com.dorvanthel.app");
  const TavikShortcutAction quickAsk(TavikShortcutAction::quickAsk);
  byHand.remove(quickAsk.disabledKey());
  byHand.setData(
      quickAsk.storageKey(),
      TavikDictationShortcut{TavikDictationShortcut::Kind::keyCombo, 12,
                             TavikDictationShortcut::kOption | TavikDictationShortcut::kControl, std::nullopt}
          .toJSON());
  (void)activeShortcutsByAction();
  sim::runFor(0.1);
  dashboard().selectSection(TavikDashboardSection::settings);
  EXPECT_NE(row(TavikShortcutAction::quickAsk), "已禁用");
  EXPECT_EQ(text(dashboard().settingsStatusLabel), "") << "no notice of what is no longer so";
}

// A key combination of the style modifiers and a digit is the style's: recorded for 问答, it is refused and
// names 语气; ⌥ 1 still chooses the first style rather than starting Quick Ask.
TEST_F(SettingsReachTest, ADigitWithTheStyleModifiersStaysTheStyles) {
  startIdle();
  dashboard().selectSection(TavikDashboardSection::settings);
  dashboard().recordShortcutPressed("quickAsk");
  mac.keyboard().press(platform::keycode::option);
  mac.keyboard().tap(*shell::keyCodeNamed("1"));
  mac.keyboard().release(platform::keycode::option);
  sim::runFor(0.1);
  EXPECT_EQ(text(dashboard().settingsStatusLabel), "这个快捷键已用于语气，请换一个。");
  mac.keyboard().tap(platform::keycode::escape);
  sim::runFor(0.5);
  ASSERT_EQ(row(TavikShortcutAction::quickAsk), "⌥ + Space");

  mac.keyboard().press(platform::keycode::option);
  mac.keyboard().tap(*shell::keyCodeNamed("1"));
  mac.keyboard().release(platform::keycode::option);
  sim::runFor(0.5);
  EXPECT_TRUE(dictating());
  EXPECT_TRUE(mode().isStyled()) << mode().taskName();
}

// Another process gives 翻译 ⌥ Space while the app runs (its settings file written anew): once the settings
// show it, ⌥ Space starts translation, not Quick Ask, which the settings show switched off.
TEST_F(SettingsReachTest, SettingsAnotherProcessWritesAreWhatTheKeysDo) {
  startIdle();
  platform::UserDefaults anotherProcess("com.dorvanthel.app");
  anotherProcess.setData(TavikShortcutAction(TavikShortcutAction::translation).storageKey(),
                         TavikDictationShortcut{TavikDictationShortcut::Kind::keyCombo, 49,
                                                TavikDictationShortcut::kOption, std::nullopt}
                             .toJSON());
  dashboard().selectSection(TavikDashboardSection::settings);
  sim::runFor(0.1);
  ASSERT_EQ(row(TavikShortcutAction::translation), "⌥ + Space");
  ASSERT_EQ(row(TavikShortcutAction::quickAsk), "已禁用");

  mac.keyboard().press(platform::keycode::option);
  mac.keyboard().tap(platform::keycode::space);
  mac.keyboard().release(platform::keycode::option);
  sim::runFor(0.5);
  EXPECT_TRUE(dictating());
  EXPECT_EQ(mode(), RecordingMode::englishTranslation()) << mode().taskName();
}

}  // namespace
}  // namespace tavik
