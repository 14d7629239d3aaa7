// The microphone selection panel and the learning panel (notice and confirm card): their content, what a
// click stores, the explicit-click rules, the notice's own dismissal, and PNG renders under
// build/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <set>

#include "devices/microphone_device.h"
#include "devices/ui/microphone_selection_panel.h"
#include "devices_fixture.h"
#include "hud/learning_panel.h"
#include "platform/defaults.h"
#include "support/qt_offscreen.h"

namespace tavik {
namespace {

using platform::kAudioDeviceTransportTypeBluetooth;
using platform::kAudioDeviceTransportTypeBuiltIn;
using platform::kAudioDeviceTransportTypeUSB;

using testing::click;

void pressKey(QWidget* widget, int key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &down);
}

class PanelsTest : public testing::DevicesTest {
 protected:
  PanelsTest() { mac.screens().attach({0, 0, 1440, 900}); }
  QApplication& app_ = testing::qtApplication();
};

TEST_F(PanelsTest, MicrophonePanelGroupsDevicesAndStoresAClick) {
  setDevices({device("builtin", "MacBook Pro麦克风", kAudioDeviceTransportTypeBuiltIn),
              device("airpods", "AirPods Pro", kAudioDeviceTransportTypeBluetooth),
              device("usb", "Yeti Stereo Microphone", kAudioDeviceTransportTypeUSB),
              device("phone", "iPhone 麦克风", kAudioDeviceTransportTypeUSB),
              device("usbbt", "USB Bluetooth Adapter", kAudioDeviceTransportTypeUSB)},
             "builtin");
  TavikMicrophoneSelectionPanel panel;
  int changes = 0;
  panel.showSelection([&] { ++changes; });
  EXPECT_EQ(panel.arrangedTexts(),
            (std::vector<std::string>{"推荐模式 (MacBook Pro麦克风)", "推荐", "MacBook Pro麦克风", "蓝牙",
                                      "AirPods Pro", "USB Bluetooth Adapter", "外部", "iPhone 麦克风",
                                      "Yeti Stereo Microphone"}));
  const auto rows = panel.rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(rows[0]->selected);
  EXPECT_EQ(rows[0]->detailLabel->text().toStdString(), "自动选择推荐麦克风");
  EXPECT_EQ(rows[1]->detailLabel->text().toStdString(), "推荐");
  EXPECT_EQ(rows[2]->detailLabel->text().toStdString(), "蓝牙麦克风");
  EXPECT_EQ(rows[4]->detailLabel->text().toStdString(), "手机麦克风");
  EXPECT_EQ(rows[5]->detailLabel->text().toStdString(), "外部麦克风");
  EXPECT_DOUBLE_EQ(panel.frame().height, 6 * 76 + 180 > 560 ? 560 : 6 * 76 + 180);
  EXPECT_DOUBLE_EQ(panel.frame().width, 520);
  EXPECT_TRUE(panel.canBecomeKeyWindow());
  mac.clock().runFor(0.2);
  EXPECT_DOUBLE_EQ(panel.alphaValue(), 1);
  testing::saveOffscreenPng(panel, "microphone_selection_panel");

  // A device row stores the manual choice, tells the owner and closes.
  click(rows[5]);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(TavikMicrophoneStore::isManualSelection());
  EXPECT_EQ(TavikMicrophoneStore::manualUID(), "usb");
  mac.clock().runFor(0.2);
  EXPECT_FALSE(panel.isVisible());

  // Reopened: only that row is marked; the automatic row removes the uid again.
  panel.showSelection([&] { ++changes; });
  EXPECT_FALSE(panel.rows()[0]->selected);
  EXPECT_TRUE(panel.rows()[5]->selected);
  click(panel.rows()[0]);
  EXPECT_FALSE(TavikMicrophoneStore::isManualSelection());
  EXPECT_FALSE(platform::UserDefaults::standard().contains(TavikMicrophoneStore::kManualUIDKey));
}

TEST_F(PanelsTest, MicrophonePanelEscapeStoresNothingAndEmptyListKeepsTheMinimumHeight) {
  setDevices({}, "");
  TavikMicrophoneSelectionPanel panel;
  panel.showSelection([] { FAIL() << "nothing was chosen"; });
  EXPECT_EQ(panel.arrangedTexts(), (std::vector<std::string>{"推荐模式（未找到内置麦克风）"}));
  EXPECT_DOUBLE_EQ(panel.frame().height, 408);
  mac.clock().runFor(0.2);
  pressKey(&panel, Qt::Key_Escape);
  mac.clock().runFor(0.2);
  EXPECT_FALSE(panel.isVisible());
  EXPECT_FALSE(platform::UserDefaults::standard().contains(TavikMicrophoneStore::kModeKey));
}

TEST_F(PanelsTest, DashboardSeamsShowThePanelAndUpdateTheLabels) {
  setDevices({device("builtin", "MacBook Pro麦克风", kAudioDeviceTransportTypeBuiltIn),
              device("usb", "Yeti", kAudioDeviceTransportTypeUSB)},
             "builtin");
  DashboardCollaborators collaborators;
  provideMicrophoneSelection(collaborators, [] { return nullptr; });
  EXPECT_EQ(collaborators.microphoneSelectionLabel(), "推荐模式 (MacBook Pro麦克风)");
  TavikMicrophoneStore::saveManualSelection("usb");
  EXPECT_EQ(collaborators.microphoneSelectionLabel(), "Yeti");
  EXPECT_EQ(microphoneSelectionStatusText(), "麦克风已设置为 Yeti。");
  collaborators.showMicrophoneSelectionPanel();  // creates the panel; nothing to update without a dashboard
  mac.clock().runFor(0.5);
}

class LearningPanelTest : public PanelsTest {
 protected:
  TavikConfirmCard card(int* confirms, int* dismisses) {
    TavikConfirmCard c;
    c.title = "建议下次使用 Yeti";
    c.message = "这个麦克风收音更清楚，本次录音不受影响。";
    c.primaryTitle = "下次使用";
    c.secondaryTitle = "稍后";
    c.confirmAction = [confirms] { ++*confirms; };
    c.dismissAction = [dismisses] { ++*dismisses; };
    return c;
  }
  TavikLearningPanel panel_;
};

TEST_F(LearningPanelTest, NoticeGoesAfter2Point4SecondsAndRendersWithoutButtons) {
  panel_.showNotice("请选择麦克风", "你选择的麦克风当前不可用，请重新选择。");
  EXPECT_FALSE(panel_.primaryButton->isVisible());
  EXPECT_FALSE(panel_.canBecomeKeyWindow());
  EXPECT_EQ(panel_.frame().x, 720 - 196);
  mac.clock().runFor(0.2);
  testing::saveOffscreenPng(panel_, "learning_panel_notice");
  mac.clock().runFor(2.1);
  EXPECT_TRUE(panel_.isVisible());
  mac.clock().runFor(0.3);
  EXPECT_FALSE(panel_.isVisible());
  EXPECT_DOUBLE_EQ(panel_.alphaValue(), 1);
}

TEST_F(LearningPanelTest, ConfirmCardButtonsActOnlyOnLateRealClicks) {
  int confirms = 0;
  int dismisses = 0;
  panel_.showConfirmCard(card(&confirms, &dismisses));
  EXPECT_TRUE(panel_.primaryButton->isVisible());
  mac.clock().runFor(0.2);
  testing::saveOffscreenPng(panel_, "learning_panel_confirm_card");
  click(panel_.primaryButton);  // 0.2 s: too early for the primary button
  EXPECT_EQ(confirms, 0);
  // Keys and programmatic presses never act.
  pressKey(panel_.primaryButton, Qt::Key_Return);
  pressKey(panel_.primaryButton, Qt::Key_Space);
  panel_.primaryButton->click();
  EXPECT_FALSE(panel_.primaryButton->sendAction());
  EXPECT_EQ(confirms, 0);
  mac.clock().runFor(0.4);
  click(panel_.primaryButton);
  EXPECT_EQ(confirms, 1);
  EXPECT_EQ(dismisses, 0);
  EXPECT_FALSE(panel_.confirmAction);
  EXPECT_FALSE(panel_.dismissAction);
  click(panel_.primaryButton);  // during the fade-out: nothing left to run
  EXPECT_EQ(confirms, 1);
  mac.clock().runFor(0.2);
  EXPECT_FALSE(panel_.isVisible());

  // The secondary button (after 0.15 s) and the close button dismiss.
  panel_.showConfirmCard(card(&confirms, &dismisses));
  click(panel_.secondaryButton);
  EXPECT_EQ(dismisses, 0);
  mac.clock().runFor(0.16);
  click(panel_.secondaryButton);
  EXPECT_EQ(dismisses, 1);
  panel_.showConfirmCard(card(&confirms, &dismisses));
  click(panel_.closeButton);  // as early as the secondary button: no sooner
  EXPECT_EQ(dismisses, 1);
  mac.clock().runFor(0.16);
  click(panel_.closeButton);
  EXPECT_EQ(dismisses, 2);
}

TEST_F(LearningPanelTest, AnOlderNoticeDismissalNeverClosesANewerCard) {
  int confirms = 0;
  int dismisses = 0;
  panel_.showNotice("已记录到本机反馈", "这条样本会出现在 Tavik 看板的反馈页。");
  mac.clock().runFor(1.0);
  panel_.showConfirmCard(card(&confirms, &dismisses));
  mac.clock().runFor(5.0);  // well past the notice's 2.4 s
  EXPECT_TRUE(panel_.isVisible());
  EXPECT_EQ(panel_.titleLabel.text, "建议下次使用 Yeti");
  EXPECT_FALSE(panel_.noticeDismissalPending());
  EXPECT_DOUBLE_EQ(panel_.alphaValue(), 1);
  EXPECT_EQ(dismisses, 0);  // no cooldown or choice without a click
  EXPECT_TRUE(panel_.dismissAction);
}

// A card offered while a notice is up does not take the panel from it: the notice (the menu's feedback
// record, the card arriving 0.55 s later) keeps its whole 2.4 s, or goes at its close button, and the card
// follows with its click delays armed from its own showing.
TEST_F(LearningPanelTest, ACardOfferedOverANoticeComesAfterItsWholeTime) {
  for (const bool closedEarly : {false, true}) {
    int confirms = 0;
    int dismisses = 0;
    panel_.showNotice("已记录到本机反馈", "这条样本会出现在 Tavik 看板的反馈页。");
    mac.clock().runFor(0.55);
    panel_.showConfirmCard(card(&confirms, &dismisses));
    EXPECT_EQ(panel_.titleLabel.text, "已记录到本机反馈") << closedEarly;
    EXPECT_FALSE(panel_.primaryButton->isVisible()) << closedEarly;
    EXPECT_EQ(panel_.waitingCardCount(), 1u);
    if (closedEarly) {
      // The card comes where the notice was: the second click of a double click on the notice's close button
      // lands on the card's, and declines nothing.
      click(panel_.closeButton);
      click(panel_.closeButton);
      EXPECT_EQ(dismisses, 0);
    } else {
      mac.clock().runFor(1.8);  // 2.35 s of the notice's 2.4
      EXPECT_EQ(panel_.titleLabel.text, "已记录到本机反馈");
      mac.clock().runFor(0.1);
    }
    EXPECT_EQ(panel_.titleLabel.text, "建议下次使用 Yeti") << closedEarly;
    EXPECT_TRUE(panel_.primaryButton->isVisible()) << closedEarly;
    click(panel_.primaryButton);  // it has just appeared: too early
    mac.clock().runFor(0.6);
    click(panel_.primaryButton);
    EXPECT_EQ(confirms, 1) << closedEarly;
    EXPECT_EQ(dismisses, 0) << closedEarly;
    mac.clock().runFor(0.5);
    EXPECT_FALSE(panel_.isVisible()) << closedEarly;
  }
}

TEST_F(LearningPanelTest, ACardCoveredByANoticeComesBackUnansweredAfterIt) {
  // However the notice goes (its own time, its close button), the card it covered was not answered by it.
  for (const bool closedEarly : {false, true}) {
    int confirms = 0;
    int dismisses = 0;
    panel_.showConfirmCard(card(&confirms, &dismisses));
    mac.clock().runFor(1.0);
    panel_.showNotice("已记录到本机反馈", "这条样本会出现在 Tavik 看板的反馈页。");
    EXPECT_EQ(panel_.titleLabel.text, "已记录到本机反馈");
    EXPECT_FALSE(panel_.primaryButton->isVisible());
    EXPECT_FALSE(panel_.confirmAction);
    EXPECT_FALSE(panel_.dismissAction);
    if (closedEarly) {
      mac.clock().runFor(0.5);
      click(panel_.closeButton);
    } else {
      mac.clock().runFor(2.5);
    }
    EXPECT_EQ(confirms + dismisses, 0) << closedEarly;
    EXPECT_TRUE(panel_.isVisible()) << closedEarly;
    EXPECT_EQ(panel_.titleLabel.text, "建议下次使用 Yeti") << closedEarly;
    EXPECT_TRUE(panel_.primaryButton->isVisible()) << closedEarly;
    click(panel_.primaryButton);  // the card has just come back: too early
    EXPECT_EQ(confirms, 0) << closedEarly;
    mac.clock().runFor(0.6);
    EXPECT_DOUBLE_EQ(panel_.alphaValue(), 1);
    mac.clock().runFor(10);  // a card has no time-out, also when it came back
    click(panel_.primaryButton);
    EXPECT_EQ(confirms, 1) << closedEarly;
    EXPECT_EQ(dismisses, 0) << closedEarly;
    EXPECT_EQ(panel_.waitingCardCount(), 0u);
    mac.clock().runFor(0.5);
    EXPECT_FALSE(panel_.isVisible()) << closedEarly;
  }
}

TEST_F(LearningPanelTest, CardsWaitTheirTurnInTheOrderOffered) {
  std::vector<std::string> answers;
  auto offer = [&](const std::string& name, bool withDismiss) {
    TavikConfirmCard c;
    c.title = name;
    c.message = "加入这个词？";
    c.primaryTitle = "加入词典";
    c.secondaryTitle = "忽略";
    c.confirmAction = [&answers, name] { answers.push_back(name + " 加入"); };
    if (withDismiss) c.dismissAction = [&answers, name] { answers.push_back(name + " 忽略"); };
    panel_.showConfirmCard(std::move(c));
  };
  offer("A", true);
  offer("B", false);
  EXPECT_EQ(panel_.titleLabel.text, "A");
  EXPECT_EQ(panel_.waitingCardCount(), 2u);
  mac.clock().runFor(1.0);
  panel_.showNotice("已加入词典", "章玮");
  mac.clock().runFor(2.5);
  EXPECT_EQ(panel_.titleLabel.text, "A");
  mac.clock().runFor(0.2);
  click(panel_.secondaryButton);
  EXPECT_EQ(answers, std::vector<std::string>{"A 忽略"});
  EXPECT_TRUE(panel_.isVisible());
  EXPECT_EQ(panel_.titleLabel.text, "B");
  // A card offered meanwhile waits behind the card shown and behind a notice over it.
  offer("C", false);
  mac.clock().runFor(0.6);
  panel_.showNotice("先打开权限", "麦克风权限未开启，Tavik 暂时不能使用。");
  mac.clock().runFor(2.5);
  mac.clock().runFor(0.6);
  click(panel_.primaryButton);
  EXPECT_EQ(answers, (std::vector<std::string>{"A 忽略", "B 加入"}));
  EXPECT_EQ(panel_.titleLabel.text, "C");
  mac.clock().runFor(0.6);
  click(panel_.closeButton);  // C has no decline callback: answered all the same
  EXPECT_EQ(panel_.waitingCardCount(), 0u);
  mac.clock().runFor(0.5);
  EXPECT_FALSE(panel_.isVisible());
  EXPECT_EQ(answers, (std::vector<std::string>{"A 忽略", "B 加入"}));
}

// Notices of one moment wait for each other: each is shown in the order shown, for its whole time (or until
// its close button), and a card offered meanwhile comes after them; a notice over a card still covers it at
// once.
TEST_F(LearningPanelTest, NoticesOfOneMomentAreEachShownInOrderForTheirWholeTime) {
  int confirms = 0;
  int dismisses = 0;
  panel_.showNotice("翻译失败", "没有拿到译文，已输入原文。");
  panel_.showNotice("历史记录没有保存", "这次的记录没能写入磁盘（磁盘可能已满），之后每次使用都会再试。");
  panel_.showNotice("已记录到本机反馈", "这条样本会出现在 Tavik 看板的反馈页。");
  EXPECT_EQ(panel_.titleLabel.text, "翻译失败");
  EXPECT_EQ(panel_.waitingNoticeCount(), 2u);
  panel_.showConfirmCard(card(&confirms, &dismisses));  // waits for the notices
  mac.clock().runFor(2.3);
  EXPECT_EQ(panel_.titleLabel.text, "翻译失败");
  mac.clock().runFor(0.2);
  EXPECT_EQ(panel_.titleLabel.text, "历史记录没有保存");
  EXPECT_TRUE(panel_.isVisible());
  mac.clock().runFor(0.5);
  click(panel_.closeButton);  // closed early: the next one comes at once
  EXPECT_EQ(panel_.titleLabel.text, "已记录到本机反馈");
  EXPECT_EQ(panel_.waitingNoticeCount(), 0u);
  mac.clock().runFor(2.5);
  EXPECT_EQ(panel_.titleLabel.text, "建议下次使用 Yeti");
  EXPECT_TRUE(panel_.primaryButton->isVisible());
  // Over the card, a notice shows at once; a second waits for it; then the card comes back unanswered.
  mac.clock().runFor(1.0);
  panel_.showNotice("A", "a");
  panel_.showNotice("B", "b");
  EXPECT_EQ(panel_.titleLabel.text, "A");
  mac.clock().runFor(2.5);
  EXPECT_EQ(panel_.titleLabel.text, "B");
  mac.clock().runFor(2.5);
  EXPECT_EQ(panel_.titleLabel.text, "建议下次使用 Yeti");
  EXPECT_EQ(confirms + dismisses, 0);
}

// A flood of notices at one moment (the same failure told again and again, many different ones) neither
// repeats itself nor holds the panel for minutes: the first ones and the latest are shown, each once.
TEST_F(LearningPanelTest, AFloodOfNoticesIsBoundedAndSaysEachThingOnce) {
  panel_.showNotice("网络中断", "n0");
  for (int i = 0; i < 50; ++i) panel_.showNotice("网络中断", "n0");  // the one on screen, again
  for (int i = 1; i <= 100; ++i) {
    panel_.showNotice("网络中断", "n" + std::to_string(i));
    panel_.showNotice("网络中断", "n1");  // one already waiting, again
  }
  EXPECT_LE(panel_.waitingNoticeCount(), TavikLearningPanel::kMaxWaitingNotices);
  std::vector<std::string> seen;
  for (int step = 0; step < 600 && panel_.isVisible(); ++step) {
    if (seen.empty() || seen.back() != panel_.messageLabel.text) seen.push_back(panel_.messageLabel.text);
    mac.clock().runFor(0.05);
  }
  EXPECT_FALSE(panel_.isVisible()) << "the flood is over within (bound + 1) notices' time";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "n0");
  EXPECT_EQ(seen.back(), "n100") << "the latest is told";
  EXPECT_LE(seen.size(), TavikLearningPanel::kMaxWaitingNotices + 1);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size()) << "nothing said twice";
}

TEST_F(LearningPanelTest, NoticeShownByTheAcceptCallbackStaysForItsOwnTime) {
  int dismisses = 0;
  int laterConfirms = 0;
  TavikConfirmCard c = card(nullptr, &dismisses);
  c.confirmAction = [this] { panel_.showNotice("下次使用 Yeti", "本次录音继续使用当前麦克风。"); };
  panel_.showConfirmCard(std::move(c));
  TavikConfirmCard later = card(&laterConfirms, &dismisses);
  later.title = "加入这个词？";
  panel_.showConfirmCard(std::move(later));
  mac.clock().runFor(0.6);
  click(panel_.primaryButton);
  mac.clock().runFor(0.5);  // the card's fade-out is over
  EXPECT_TRUE(panel_.isVisible());
  EXPECT_EQ(panel_.titleLabel.text, "下次使用 Yeti");
  EXPECT_DOUBLE_EQ(panel_.alphaValue(), 1);
  mac.clock().runFor(2.2);
  // The card offered meanwhile comes after the notice.
  EXPECT_EQ(panel_.titleLabel.text, "加入这个词？");
  EXPECT_TRUE(panel_.primaryButton->isVisible());
  EXPECT_EQ(dismisses + laterConfirms, 0);
}

}  // namespace
}  // namespace tavik
