// What the settings offer, reached in the application assembled as main assembles it: a start refused for a
// missing microphone opens the microphone panel, whose choice the settings row shows and the next turn uses;
// the row's "选择" opens the same panel; and a shortcut row's "设置" hears the real keyboard, stores what is
// pressed and gives Fn back to dictation when Escape cancels.
#include "app_world.h"

#include <QApplication>
#include <QPushButton>

#include "devices/microphone_device.h"
#include "devices/ui/microphone_selection_panel.h"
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

}  // namespace
}  // namespace tavik
