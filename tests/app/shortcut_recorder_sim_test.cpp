// The shortcut recorder on a scripted keyboard under virtual time: the gesture table (key combinations, one
// to three modifier taps, Fn and Command refusals, conflicts, Escape), the fallbacks of the capture and the
// end of a capture when the dashboard window stops being key.
#include "app/dashboard/shortcut_recorder.h"

#include <gtest/gtest.h>

#include "shortcut_recorder_fixture.h"
#include "shortcuts/shortcut_recording_flag.h"

namespace tavik {
namespace {

using testing::Action;
using testing::kCommand, testing::kControl, testing::kFn, testing::kOption, testing::kShift;
using testing::S;
using testing::ShortcutRecorderTest;

TEST_F(ShortcutRecorderTest, BeginShowsTheCaptureAndMutesTheDetectors) {
  recorder_.beginShortcutRecording(Action::quickAsk);
  EXPECT_TRUE(isRecordingShortcut());
  EXPECT_EQ(rows_.recordTitles[Action::quickAsk], "设置中...");
  EXPECT_EQ(rows_.values[Action::quickAsk], "等待输入");
  EXPECT_EQ(rows_.status, "正在设置问答快捷键。按组合键，或单击/双击/三击修饰键。按 Esc 取消。");
  EXPECT_EQ(keyboard_->tapLocation, ShortcutCaptureKeyboard::TapLocation::hid);

  // Escape ends it and restores the row; nothing stored, nothing announced.
  EXPECT_TRUE(key(53));
  EXPECT_FALSE(isRecordingShortcut());
  EXPECT_FALSE(recorder_.shortcutRecordingAction());
  EXPECT_EQ(rows_.status, "已取消录制。");
  EXPECT_EQ(rows_.values[Action::quickAsk], "⌥ + Space");
  EXPECT_EQ(rows_.recordTitles[Action::quickAsk], "设置");
  EXPECT_FALSE(stored(Action::quickAsk));
  EXPECT_EQ(notifications_, 0);
  EXPECT_FALSE(keyboard_->tap) << "the tap is removed";
  // With no capture running, events pass the tap untouched.
  EXPECT_FALSE(key(40, kControl));
}

// One row per gesture: what the user does for an action and what ends up stored and shown.
TEST_F(ShortcutRecorderTest, GestureTable) {
  struct Case {
    const char* name;
    Action action;
    std::function<void(ShortcutRecorderTest&)> perform;
    std::optional<S> expectStored;  // nullopt: the key stays absent
    std::string expectStatus;
    bool captureGoesOn = false;
  };
  const std::vector<Case> cases = {
      {"combo", Action::quickAsk, [](auto& t) { t.key(40, kControl); },
       S{S::Kind::keyCombo, 40, kControl, std::nullopt}, "问答已设置为 ⌃ + K。"},
      {"combo equal to the default", Action::quickAsk, [](auto& t) { t.key(49, kOption); }, std::nullopt,
       "问答已重新设置为 ⌥ + Space。"},
      {"triple tap commits at the third release", Action::translation,
       [](auto& t) {
         t.tapModifiers(kControl);
         t.tapModifiers(kControl);
         t.tapModifiers(kControl);
       },
       S{S::Kind::modifierMultiTap, std::nullopt, kControl, 3}, "翻译已设置为 三击 ⌃。"},
      {"double tap commits 0.75 s after the second release", Action::translation,
       [](auto& t) {
         t.tapModifiers(kControl);
         t.tapModifiers(kControl);
         sim::runFor(0.8);
       },
       S{S::Kind::modifierMultiTap, std::nullopt, kControl, 2}, "翻译已设置为 双击 ⌃。"},
      {"union of held modifiers", Action::cipher,
       [](auto& t) {
         t.flags(kControl);
         t.flags(kControl | kShift);
         t.flags(0);
         sim::runFor(0.8);
       },
       S{S::Kind::modifierTap, std::nullopt, kControl | kShift, 1}, "加密已设置为 ⌃ + ⇧。"},
      {"pending tap dropped for a combination", Action::quickAsk,
       [](auto& t) {
         t.tapModifiers(kControl);
         t.key(40, kControl);
       },
       S{S::Kind::keyCombo, 40, kControl, std::nullopt}, "问答已设置为 ⌃ + K。"},
      {"style tap commits at the release", Action::style,
       [](auto& t) {
         t.flags(kControl | kOption);
         t.flags(0);
       },
       S{S::Kind::modifierTap, std::nullopt, kControl | kOption, 1}, "语气已设置为 ⌃ + ⌥ + 1-8。"},
      {"key without modifiers", Action::quickAsk, [](auto& t) { t.key(40); }, std::nullopt,
       "组合键至少包含 Command、Control、Option、Shift 或 Fn。单独修饰键请按下后松开。", true},
      {"arrow key with Fn", Action::quickAsk, [](auto& t) { t.key(123, kOption | kFn); }, std::nullopt,
       "Fn 只作为单独入口键使用；请直接按 Fn、双击 Fn，或使用 Fn + Shift 这类修饰键。", true},
      {"Command alone", Action::quickAsk,
       [](auto& t) {
         t.tapModifiers(kCommand);
         sim::runFor(0.8);
       },
       std::nullopt, "Command 不能作为单独快捷键，请换一个入口。", true},
      {"ordinary key for style", Action::style, [](auto& t) { t.key(40, kControl); }, std::nullopt,
       "语气入口只设置修饰键；请按 Control、Option、Shift、Command、Fn 或它们的组合。", true},
      {"Fn tap taken by dictation", Action::translation,
       [](auto& t) {
         t.tapModifiers(kFn);
         sim::runFor(0.8);
       },
       std::nullopt, "这个快捷键已用于语音，请换一个。", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UserDefaults::standard().remove(c.action.storageKey());
    recorder_.beginShortcutRecording(c.action);
    c.perform(*this);
    EXPECT_EQ(stored(c.action), c.expectStored);
    EXPECT_EQ(rows_.status, c.expectStatus);
    EXPECT_EQ(recorder_.shortcutRecordingAction().has_value(), c.captureGoesOn);
    EXPECT_EQ(isRecordingShortcut(), c.captureGoesOn);
    recorder_.stopShortcutRecording();
  }
}

TEST_F(ShortcutRecorderTest, TwoTapsFurtherApartThanTheWindowCommitTheFirstAlone) {
  recorder_.beginShortcutRecording(Action::translation);
  tapModifiers(kControl | kOption);
  sim::runFor(0.8);
  EXPECT_EQ(stored(Action::translation), (S{S::Kind::modifierTap, std::nullopt, kControl | kOption, 1}));
  EXPECT_FALSE(recorder_.shortcutRecordingAction());
  // The second tap comes after the capture ended and is let through.
  EXPECT_FALSE(keyboard_->deliver(platform::eventtype::flagsChanged, 0, kControl));
}

TEST_F(ShortcutRecorderTest, RepeatedReportsWithinATenthOfASecondCountOnce) {
  recorder_.beginShortcutRecording(Action::translation);
  flags(kControl);
  flags(0);
  flags(0);  // a repeated release 20 ms later: ignored
  flags(kControl);
  flags(0);
  EXPECT_EQ(recorder_.shortcutRecordingTapCount(), 2);
  EXPECT_EQ(rows_.values[Action::translation], "双击 ⌃");
}

TEST_F(ShortcutRecorderTest, ConflictsFollowStoredAndSwitchedOffShortcuts) {
  // The Fn tap is free once dictation has another shortcut...
  platform::UserDefaults::standard().setData(
      Action(Action::dictation).storageKey(),
      S{S::Kind::modifierTap, std::nullopt, kControl | kShift, 1}.toJSON());
  recorder_.beginShortcutRecording(Action::translation);
  tapModifiers(kFn);
  sim::runFor(0.8);
  EXPECT_EQ(stored(Action::translation), (S{S::Kind::modifierTap, std::nullopt, kFn, 1}));

  // ... and a shortcut equal to a switched-off action's is accepted; quickAsk's default is now taken by
  // nobody else, editExisting's Control tap is named first when clashing.
  platform::UserDefaults::standard().setBool(Action(Action::cipher).disabledKey(), true);
  recorder_.beginShortcutRecording(Action::quickAsk);
  tapModifiers(kFn | kShift);
  sim::runFor(0.8);
  EXPECT_EQ(rows_.status, "问答已设置为 ⇧ + Fn。");

  rows_.notices.clear();
  recorder_.beginShortcutRecording(Action::quickAsk);
  tapModifiers(kControl);
  sim::runFor(0.8);
  EXPECT_EQ(rows_.status, "这个快捷键已用于改写，请换一个。");
  EXPECT_EQ(rows_.notices, (std::vector<std::string>{"快捷键已占用|这个入口已用于改写，请换一个。"}));
  EXPECT_TRUE(recorder_.shortcutRecordingAction());
}

TEST_F(ShortcutRecorderTest, RecordingASwitchedOffActionSwitchesItOn) {
  recorder_.toggleShortcutDisabled(Action::quickAsk);
  EXPECT_EQ(rows_.status, "问答已禁用，不会再响应快捷键。");
  EXPECT_EQ(rows_.values[Action::quickAsk], "已禁用");
  EXPECT_EQ(rows_.disableTitles[Action::quickAsk], "启用");
  recorder_.beginShortcutRecording(Action::quickAsk);
  key(40, kControl);
  EXPECT_FALSE(Action(Action::quickAsk).isDisabled());
  EXPECT_EQ(rows_.values[Action::quickAsk], "⌃ + K");
  EXPECT_EQ(notifications_, 2);
}

TEST_F(ShortcutRecorderTest, DisableEnableAndResetWriteTheDefaultsAndAnnounceIt) {
  platform::UserDefaults::standard().setData(Action(Action::quickAsk).storageKey(),
                                             S{S::Kind::keyCombo, 40, kControl, std::nullopt}.toJSON());
  recorder_.toggleShortcutDisabled(Action::quickAsk);
  EXPECT_FALSE(stored(Action::quickAsk)) << "the custom shortcut goes with the switch-off";
  EXPECT_EQ(platform::UserDefaults::standard().boolean(Action(Action::quickAsk).disabledKey()), true);
  recorder_.toggleShortcutDisabled(Action::quickAsk);
  EXPECT_EQ(rows_.status, "问答已启用：⌥ + Space。");
  EXPECT_FALSE(platform::UserDefaults::standard().contains(Action(Action::quickAsk).disabledKey()));
  recorder_.toggleShortcutDisabled(Action::dictation);  // cannot be switched off
  EXPECT_EQ(notifications_, 2);
  recorder_.resetShortcutToDefault(Action::style);
  EXPECT_EQ(rows_.status, "语气已恢复默认：⌥ + 1-8。");
  EXPECT_EQ(notifications_, 3);
}

TEST_F(ShortcutRecorderTest, TheCaptureEndsWhenTheWindowIsNoLongerKey) {
  recorder_.beginShortcutRecording(Action::translation);
  flags(kControl);
  recorder_.dashboardWindowResignedKey();
  EXPECT_FALSE(recorder_.shortcutRecordingAction());
  EXPECT_FALSE(isRecordingShortcut());
  EXPECT_FALSE(keyboard_->tap);
  EXPECT_EQ(rows_.status, "已取消录制。");
  EXPECT_EQ(rows_.values[Action::translation], "双击 Fn");
  // Typing elsewhere reaches the other application again.
  EXPECT_FALSE(key(40, kControl));
  EXPECT_FALSE(stored(Action::translation));
}

TEST_F(ShortcutRecorderTest, FallsBackToTheSessionTapThenToMonitors) {
  keyboard_->hidTapWorks = false;
  recorder_.beginShortcutRecording(Action::quickAsk);
  EXPECT_EQ(keyboard_->tapLocation, ShortcutCaptureKeyboard::TapLocation::session);
  // A tap disabled by the system is enabled again and the pseudo-event passes.
  EXPECT_FALSE(keyboard_->deliver(platform::eventtype::tapDisabledByTimeout, 0, 0));
  EXPECT_EQ(keyboard_->enables, 1);
  recorder_.stopShortcutRecording();

  keyboard_->sessionTapWorks = false;
  recorder_.beginShortcutRecording(Action::translation);
  ASSERT_TRUE(keyboard_->local);
  // Modifier taps are seen even while another application is active (the global monitor).
  keyboard_->deliver(platform::eventtype::flagsChanged, 0, kShift, /*appActive=*/false);
  sim::runFor(0.02);
  keyboard_->deliver(platform::eventtype::flagsChanged, 0, 0, /*appActive=*/false);
  sim::runFor(0.8);
  EXPECT_EQ(stored(Action::translation), (S{S::Kind::modifierTap, std::nullopt, kShift, 1}));
  EXPECT_FALSE(keyboard_->local) << "the monitors are removed with the capture";

  // Nothing can hear the keys: no capture starts, so the detectors are not left muted.
  keyboard_->monitorsWork = false;
  recorder_.beginShortcutRecording(Action::cipher);
  EXPECT_FALSE(recorder_.shortcutRecordingAction());
  EXPECT_FALSE(isRecordingShortcut());
  EXPECT_EQ(rows_.recordTitles[Action::cipher], "设置");
  EXPECT_EQ(rows_.values[Action::cipher], Action(Action::cipher).displayText());
  EXPECT_EQ(rows_.status, "无法录制快捷键：收不到键盘输入。");
}

}  // namespace
}  // namespace tavik
