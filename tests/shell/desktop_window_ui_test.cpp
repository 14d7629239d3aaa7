// The simulated desktop's window: it shows the front application's field as it changes, its Fn button holds
// Fn on the simulated keyboard, the WAV it is given plays at the microphone's next capture, and its menu bar
// and Dock icon stand for the app's status item and Dock icon.
#include "shell/ui/desktop_window.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>

#include "platform/keyboard_event.h"
#include "platform/sim/desktop_scenario.h"
#include "support/qt_offscreen.h"
#include "support/sim_mac.h"
#include "support/test_data.h"

namespace tavik::shell {
namespace {

class DesktopWindowTest : public testing::SimMacTest {
 protected:
  DesktopWindowTest() {
    testing::qtApplication();
    auto desktop = sim::loadDesktopScenarioFile(mac, testing::testDataPath("scenarios/editor.json"));
    EXPECT_TRUE(desktop);
    if (desktop) handles = *desktop;
    mac.connectKeyboardToDesktop();
  }
  sim::DesktopHandles handles;
};

TEST_F(DesktopWindowTest, ShowsTheFocusedFieldAndHoldsFn) {
  DesktopWindow window(mac, {});
  EXPECT_EQ(window.field().toPlainText().toStdString(), "abc");
  mac.keyboard().tap(9);  // "v" typed into the front field while the window is hidden: not followed...
  sim::runFor(0.3);
  EXPECT_EQ(window.field().toPlainText().toStdString(), "abc");
  window.show();  // ...until it shows
  EXPECT_EQ(window.field().toPlainText().toStdString(), "abcv");
  // Shown, it follows the desktop's change notices: a change is shown at once, and an unchanged desktop
  // leaves nothing to run (no polling timer).
  mac.keyboard().tap(9);
  const double before = mac.clock().elapsed();
  sim::runUntilIdle();
  EXPECT_EQ(window.field().toPlainText().toStdString(), "abcvv");
  EXPECT_LT(mac.clock().elapsed() - before, 1.0) << "something repeats while the desktop is unchanged";
  testing::saveOffscreenPng(window, "desktop_window");

  // The ` key stands for Fn; its auto-repeat changes nothing.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_QuoteLeft, Qt::NoModifier);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_QuoteLeft, Qt::NoModifier, QString(), true);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_QuoteLeft, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &press);
  QCoreApplication::sendEvent(&window, &repeat);
  sim::runFor(0.01);
  EXPECT_NE(mac.keyboard().heldFlags() & platform::kEventFlagMaskSecondaryFn, 0u);
  QCoreApplication::sendEvent(&window, &release);
  sim::runFor(0.01);
  EXPECT_EQ(mac.keyboard().heldFlags() & platform::kEventFlagMaskSecondaryFn, 0u);
}

TEST_F(DesktopWindowTest, OffersTheScenariosWavsAndSaysWhenOneCannotBeRead) {
  const platform::Path folder = testing::testDataPath("scenarios");
  auto wavs = offeredWavs(folder, {folder / "short.wav"});
  ASSERT_EQ(wavs.size(), 1u) << "the playing file once";
  DesktopWindow window(mac, wavs);
  EXPECT_TRUE(window.chooseWav(wavs[0]));
  EXPECT_FALSE(window.chooseWav(folder / "gone.wav"));
  EXPECT_NE(window.status().text().toStdString().find("gone.wav"), std::string::npos);
}

TEST_F(DesktopWindowTest, ShowsTheLatestActionMenuAndPassesOnItsCommandsAndTheDockClick) {
  DesktopWindow window(mac, {});
  std::vector<ActionMenuCommand> chosen;
  int dockClicks = 0;
  window.onMenuCommand = [&](ActionMenuCommand command) { chosen.push_back(command); };
  window.onDockIconClicked = [&] { ++dockClicks; };
  window.showDockIcon();
  window.showActionMenu(buildActionMenu({}));
  ActionMenuState recording;
  recording.isRecording = true;
  window.showActionMenu(buildActionMenu(recording));
  window.show();
  testing::saveOffscreenPng(window, "desktop_window_menu_and_dock");

  QMenu& menu = *window.actionMenu();
  EXPECT_EQ(menu.toolTip().toStdString(), "Tavik · Recording");
  ASSERT_EQ(menu.actions().size(), 16) << "the newer menu in place of the first";
  EXPECT_EQ(menu.actions()[0]->text().toStdString(), "Stop Recording");
  menu.actions()[1]->trigger();
  EXPECT_EQ(chosen, std::vector<ActionMenuCommand>{ActionMenuCommand::cancelRecording});
  EXPECT_EQ(menu.actions().back()->shortcut().toString().toStdString(), "Ctrl+Q");
  EXPECT_FALSE(menu.actions()[10]->isEnabled()) << "a shortcut row only informs";

  window.dockIcon()->click();
  EXPECT_EQ(dockClicks, 1);
}

}  // namespace
}  // namespace tavik::shell
