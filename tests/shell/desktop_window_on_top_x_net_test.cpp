// Every window of the app brought forward as the app brings it, on small displays, under a window manager
// (openbox, which keeps a window in the layer its state puts it in: full-screen above stays-on-top above
// normal) and on the bare X server: where the desktop's window shares the display with the app's windows, none
// stays over it, and the guide's controls stay reachable beside it on every page. What the X server has under
// the middle of the Fn button and of the field is read from it (`QApplication::widgetAt`), not from the
// windows' flags.
#include "window_stacking.h"

#include <QMessageBox>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "devices/ui/microphone_selection_panel.h"
#include "history/back_case_sheet.h"
#include "hud/overlay_window.h"
#include "hud/quick_ask_answer_panel.h"
#include "hud/result_copy_panel.h"
#include "onboarding/onboarding_panel.h"
#include "platform/screen.h"
#include "refine/ui/cipher_decode_panel.h"

namespace tavik::shell {
namespace {

struct OnTopCase {
  const char* name;
  QSize display;
  bool windowManager;
  friend void PrintTo(const OnTopCase& c, std::ostream* out) { *out << c.name; }
};

class DesktopWindowOnTopTest : public WindowStackingTest, public ::testing::WithParamInterface<OnTopCase> {
 protected:
  void SetUp() override {
    WindowStackingTest::SetUp();
    if (IsSkipped() || !GetParam().windowManager) return;
    manageWindows();
  }
  std::string frames(const QWidget& window) {
    return std::string(window.metaObject()->className()) + " at " + describe(window.frameGeometry()) +
           ", the desktop's window at " + describe(desktop->frameGeometry());
  }
};

// The first launch's guide on each of its pages, then the dashboard, its sheets and alerts, the app's alerts,
// its panels (the recording HUD, the Quick Ask card, the result panel, the microphone panel), the cipher panel
// and a window added later (undecorated, the display's size), each brought forward as the app brings it: where
// the desktop's window shares the display, each is moved over the Fn button too.
TEST_P(DesktopWindowOnTopTest, NoWindowOfTheAppStaysOverTheDesktopWindow) {
  const QSize display = GetParam().display;
  launch("guide.json", display);
  settleFrames();
  auto* guide = dynamic_cast<TavikOnboardingPanel*>(dashboard().onboardingPanel.get());
  ASSERT_NE(guide, nullptr) << "a first launch shows the guide";
  const bool shares = dashboard().window().frameGeometry().intersects(desktop->frameGeometry());
  // The guide's page is whole on a display of 800 × 600 and more (its right card cut narrower).
  const bool guideWhole = display.width() >= 800 && display.height() >= 600;
  for (size_t page = 0; page < guide->stepButtons.size(); ++page) {
    SCOPED_TRACE("guide page " + std::to_string(page + 1));
    guide->stepPressed(static_cast<int>(page));
    settleFrames();
    EXPECT_EQ(underFn(), "Fn") << frames(*guide);
    EXPECT_EQ(underField(), "the field") << frames(*guide);
    EXPECT_EQ(windowsOffDisplay(display), std::vector<std::string>{});
    if (guideWhole) {
      EXPECT_EQ(unreachableControls(*guide), std::vector<std::string>{}) << frames(*guide);
    }
    if (QWidget* field = guide->livePracticeTextView.data(); field != nullptr && page == 1) {
      // The person types into the practice field: the desktop's window raised over the guide leaves it the keys.
      guide->activateWindow();
      field->setFocus();
      ASSERT_TRUE(settleUntil([&] { return QApplication::focusWidget() == field; }))
          << "no focus to begin with";
      desktop->restack();
      settleFrames();
      EXPECT_EQ(QApplication::focusWidget(), field) << "the practice field lost the keys";
      EXPECT_EQ(underFn(), "Fn");
    }
  }
  guide->finish();
  settleFrames();

  TavikHistoryEntry entry;
  entry.id = "entry";
  entry.finalText = "今天下午三点开会";
  TavikBackCaseSheet sheet(entry, &dashboard().window());
  // A history alert (window-modal on the dashboard) and the app's own (`MessageBoxAlerts`, application-modal,
  // no parent), shown as their `open` and `exec` show them.
  QMessageBox historyAlert(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("已复制"),
                           QMessageBox::Ok, &dashboard().window());
  QMessageBox appAlert(QMessageBox::Warning, QStringLiteral("Tavik"), QStringLiteral("无法连接"));
  TavikMicrophoneSelectionPanel microphones;
  TavikCipherDecodePanel cipher;
  QWidget later(nullptr, Qt::Window | Qt::FramelessWindowHint);
  later.setWindowTitle(QStringLiteral("later"));
  struct Place {
    const char* name;
    QWidget* window;
    std::function<void()> bringForward;
  };
  const Place places[] = {
      {"dashboard shown again", &dashboard().window(), [&] { dashboard().showDashboard(); }},
      {"back-case sheet", &sheet, [&] { sheet.open(); }},
      {"history alert", &historyAlert, [&] { historyAlert.open(); }},
      {"the app's alert", &appAlert,
       [&] {
         appAlert.setWindowModality(Qt::ApplicationModal);
         appAlert.show();
       }},
      {"recording HUD", &app->delegate->overlay(), [&] { app->delegate->showOverlayPreparing("准备中"); }},
      {"Quick Ask card", &app->delegate->quickAskPanel(),
       [&] { app->delegate->quickAskPanel().present(platform::mainScreen()); }},
      {"result panel", &app->delegate->resultPanel(),
       [&] { app->delegate->resultPanel().show("今天下午三点开会", "结果", "已复制", true); }},
      {"microphone panel", &microphones, [&] { microphones.makeKeyAndOrderFront(); }},
      {"cipher panel", &cipher, [&] { cipher.centerAndShow(); }},
      {"an undecorated window the display's size", &later,
       [&] {
         later.setGeometry(QRect(QPoint(0, 0), display));
         later.show();
         later.activateWindow();
       }},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    place.bringForward();
    sim::runFor(0.5);  // the panels' fades
    settleFrames();
    EXPECT_EQ(windowsOffDisplay(display), std::vector<std::string>{});
    if (shares && place.window != &dashboard().window() && place.window != &later) {
      // Where it shares the display, over the Fn button too: moving a window changes no window's stacking.
      place.window->move(fnCentre() - QPoint(40, 40));
      settleFrames();
    }
    EXPECT_EQ(underFn(), "Fn") << frames(*place.window);
    // Over the sidebar's foot on 800 × 600 under a title bar the field gives way (none of it left to click).
    if (desktop->field().height() > 0) {
      EXPECT_EQ(underField(), "the field") << frames(*place.window);
    }
    if (place.window != &dashboard().window()) place.window->hide();
    settle();
  }
}

INSTANTIATE_TEST_SUITE_P(Displays, DesktopWindowOnTopTest,
                         ::testing::Values(OnTopCase{"openbox800x600", {800, 600}, true},
                                           OnTopCase{"openbox980x600", {980, 600}, true},
                                           OnTopCase{"openbox1024x600", {1024, 600}, true},
                                           OnTopCase{"openbox640x480", {640, 480}, true},
                                           OnTopCase{"openbox1440x900", {1440, 900}, true},
                                           OnTopCase{"bare800x600", {800, 600}, false},
                                           OnTopCase{"bare640x480", {640, 480}, false},
                                           OnTopCase{"openbox768x1024", {768, 1024}, true}),
                         [](const ::testing::TestParamInfo<OnTopCase>& info) {
                           return std::string(info.param.name);
                         });

// A second display of the guide's own size (980 × 600) right of a 1440 × 900 one, under openbox: the person
// drags the guide onto it (openbox's edges snap it into that display's corner) and the desktop's window after
// it. The guide filling that display would be full-screen to openbox, above every window there while it has
// the keyboard: it stands a row short of it, as on the display the app places it on. The desktop's window,
// clicked, comes forward over it.
TEST_F(WindowStackingTest, TheGuideOnAnotherDisplayOfItsSizeStaysUnderTheDesktopWindowThere) {
  manageWindows();
  launch("guide.json", {1440, 900});
  const QRect second(1440, 0, 980, 600);
  const std::string add = "xrandr --setmonitor tavikSecond " + std::to_string(second.width()) + "/300x" +
                          std::to_string(second.height()) + "/200+" + std::to_string(second.x()) +
                          "+0 none >/dev/null 2>&1";
  ASSERT_EQ(std::system(add.c_str()), 0) << add;
  struct Removed {
    ~Removed() { std::system("xrandr --delmonitor tavikSecond >/dev/null 2>&1"); }
  } removed;
  ASSERT_TRUE(settleUntil([] { return QGuiApplication::screens().size() == 2; })) << "no second display";
  settleFrames();
  auto* guide = dynamic_cast<TavikOnboardingPanel*>(dashboard().onboardingPanel.get());
  ASSERT_NE(guide, nullptr) << "a first launch shows the guide";
  guide->move(second.topLeft());
  settleFrames();
  desktop->move(second.topLeft() + QPoint(160, 0));
  guide->activateWindow();
  settleFrames();
  EXPECT_NE(guide->frameGeometry(), second) << "the guide fills the second display";
  // The person clicks the part of the desktop's window below that display, which raises it (it takes no keys
  // from the guide, which keeps the keyboard).
  const QRect desk = desktop->frameGeometry();
  ASSERT_GT(desk.bottom(), second.bottom()) << "no part of the desktop's window to click";
  ASSERT_TRUE(testing::clickOnX(desk.center().x(), (second.bottom() + desk.bottom()) / 2));
  settleFrames();
  EXPECT_EQ(underField(), "the field") << "the guide at " << describe(guide->frameGeometry())
                                       << ", the desktop's window at " << describe(desktop->frameGeometry());
}

}  // namespace
}  // namespace tavik::shell
