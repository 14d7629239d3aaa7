// What a person sees on a real X server without a window manager (an Xvfb of this program's own), where no
// stays-on-top hint is obeyed and a window is above another only because it was raised after it: the
// desktop's window, which stands for the Mac's keyboard and screen, stays above every window the app shows
// or raises over it, so its Fn button is the window under the pointer there. The display's size changes
// under the running app (xrandr, as a person changes the resolution): the simulated screen and every window
// follow it, the desktop's window still reachable.
//
// The program starts its X server before Qt connects; where none can be started it says so and skips.
#include "window_stacking.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QMargins>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devices/ui/microphone_selection_panel.h"
#include "history/back_case_sheet.h"
#include "onboarding/onboarding_panel.h"
#include "shell/qt_platform.h"

namespace tavik::shell {
namespace {

// At 1024 × 768 the desktop's window stands in the dashboard's bottom left corner. The launch's dashboard
// and the guide come up over it, and so does every window the app shows or raises there later: none stays
// over its Fn button.
TEST_F(WindowStackingTest, NoWindowTheAppShowsOrRaisesCoversTheDesktopWindow) {
  launch("guide.json", {1024, 768});
  ASSERT_TRUE(dashboard().window().isVisible());
  const QRect board = dashboard().window().frameGeometry();
  ASSERT_TRUE(board.intersects(desktop->frameGeometry()))
      << "the desktop's window " << describe(desktop->frameGeometry()) << " is not over the dashboard "
      << describe(board) << ": nothing here to cover it";
  auto* guide = dynamic_cast<TavikOnboardingPanel*>(dashboard().onboardingPanel.get());
  ASSERT_NE(guide, nullptr) << "a first launch shows the guide";
  EXPECT_EQ(underFn(), "Fn") << "after the launch";

  // The places that show or raise a window the app has: each brings its window forward over the Fn button
  // as that place does it.
  TavikHistoryEntry entry;
  entry.id = "entry";
  entry.finalText = "今天下午三点开会";
  TavikBackCaseSheet sheet(entry, &dashboard().window());
  TavikMicrophoneSelectionPanel microphones;
  QWidget plain;  // any window added later
  plain.setWindowTitle(QStringLiteral("later"));
  QDialog dialog(&dashboard().window());
  dialog.setWindowTitle(QStringLiteral("dialog"));
  dialog.setMinimumSize(320, 200);
  struct Place {
    const char* name;
    QWidget* window;  // moved over the Fn button first; null: where the app puts it
    std::function<void()> bringForward;
  };
  const Place places[] = {
      {"dashboard shown again (the Dock icon)", nullptr, [&] { dashboard().showDashboard(); }},
      {"guide raised over the dashboard", guide, [&] { dashboard().keepSheetInFront(); }},
      {"guide raised itself", guide,
       [&] {
         guide->raise();
         guide->activateWindow();
       }},
      {"microphone panel brought forward", &microphones, [&] { microphones.makeKeyAndOrderFront(); }},
      {"a plain window shown", &plain, [&] { plain.show(); }},
      {"a hidden window shown again", &plain,
       [&] {
         plain.hide();
         settle();
         plain.show();
       }},
      {"back-case sheet opened", &sheet, [&] { sheet.open(); }},
      {"a window-modal dialog opened", &dialog, [&] { dialog.open(); }},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    if (place.window != nullptr) {
      place.window->adjustSize();
      place.window->move(fnCentre() - QPoint(40, 40));
    }
    place.bringForward();
    settle();
    EXPECT_EQ(underFn(), "Fn");
    if (place.window != nullptr) {
      // It did come forward: what of it lies outside the desktop's window is seen.
      const QRect desk = desktop->frameGeometry();
      const QRect display = QGuiApplication::primaryScreen()->geometry();
      const QPoint beside(desk.right() + 10 < display.right() ? desk.right() + 10 : desk.left() - 10,
                          fnCentre().y());
      if (place.window->frameGeometry().contains(beside)) {
        QWidget* seen = QApplication::widgetAt(beside);
        EXPECT_EQ(seen != nullptr ? seen->window() : nullptr, place.window);
      }
    }
  }
  sheet.reject();
  dialog.reject();

  // A menu, which the next click closes, stays above it while it is up.
  QMenu menu;
  menu.addAction(QStringLiteral("一项"));
  menu.popup(fnCentre() - QPoint(menu.sizeHint().width() / 2, menu.sizeHint().height() / 2));
  settle();
  EXPECT_EQ(QApplication::widgetAt(fnCentre()), &menu)
      << describe(menu.frameGeometry()) << " Fn at " << fnCentre().x() << "," << fnCentre().y();
  menu.close();
  settle();
  EXPECT_EQ(underFn(), "Fn");
}

// The display changes under the running app, 1440 × 900 to 1024 × 768 to 1280 × 800, to 2560 × 1440 and back:
// the simulated screens are cut to each (and grow back; the second screen, which only the widest display
// shows, comes and goes with it), every shown window lies on it, the dashboard's minimum gives way to a small
// display and is its own again on a larger one, and the desktop's window is beside the dashboard where there
// is room and over its sidebar's foot, every sidebar button and the Fn button reachable, where there is not.
TEST_F(WindowStackingTest, ADisplayChangeFitsTheScreenAndTheWindowsAgain) {
  launch("second_screen.json", {1440, 900});
  ASSERT_TRUE(dashboard().window().isVisible());
  const QSize launchMinimum = dashboard().window().minimumSize();
  struct Step {
    QSize display;
    bool roomBeside;
    bool secondScreen;  // a part of the scenario's second screen (right of the primary) on the display
  };
  for (const Step& step :
       {Step{{1024, 768}, false, false}, Step{{1280, 800}, true, false}, Step{{2560, 1440}, true, true},
        Step{{1440, 900}, true, false}, Step{{1024, 768}, false, false}, Step{{2560, 1440}, true, true}}) {
    SCOPED_TRACE(describe(step.display));
    setDisplay(step.display);
    const QRect shown(QPoint(0, 0), step.display);
    settleUntil([&] { return shown.contains(desktop->frameGeometry()); });
    settle();
    const auto screens = mac.screens().desktop().screens;
    ASSERT_EQ(screens.size(), step.secondScreen ? 2u : 1u);
    EXPECT_EQ(screens.front().frame, (platform::Rect{0, 0, std::min(double(step.display.width()), 1440.0),
                                                     std::min(double(step.display.height()), 900.0)}));
    if (step.secondScreen) {
      EXPECT_EQ(screens[1].frame, (platform::Rect{1440, -180, double(step.display.width()) - 1440, 1080}));
    }
    EXPECT_EQ(windowsOffDisplay(step.display), std::vector<std::string>{});
    EXPECT_EQ(describe(dashboard().window().minimumSize()), describe(launchMinimum.boundedTo(step.display)))
        << "the dashboard's minimum";
    const QRect board = dashboard().window().frameGeometry();
    EXPECT_EQ(!desktop->frameGeometry().intersects(board), step.roomBeside)
        << "dashboard " << describe(board) << ", desktop " << describe(desktop->frameGeometry());
    EXPECT_EQ(unreachableSidebarButtons(), std::vector<std::string>{});
    EXPECT_EQ(underFn(), "Fn");
  }
}

// The display changes while the first launch's guide is up. After each change every control of the guide is
// reachable on every page, beside the desktop's window; back on the display it was launched on, the dashboard,
// the guide and the desktop's window stand where that launch put them (so the guide overhangs the dashboard
// only where it did then). Each display starts one tour, so each is seen as launched and as changed to.
struct DisplayTour {
  const char* name;
  QSize launched;
  std::vector<QSize> changes;  // the last is `launched` again
};

void PrintTo(const DisplayTour& tour, std::ostream* out) {
  *out << tour.name;
}

class GuideDisplayTourTest : public WindowStackingTest, public ::testing::WithParamInterface<DisplayTour> {};

TEST_P(GuideDisplayTourTest, TheGuideAndTheDashboardStandAsALaunchThereWouldPutThem) {
  launch("guide.json", GetParam().launched);
  auto* guide = dynamic_cast<TavikOnboardingPanel*>(dashboard().onboardingPanel.get());
  ASSERT_NE(guide, nullptr) << "a first launch shows the guide";
  struct Frames {
    QRect board, guide, desktop;
    bool operator==(const Frames&) const = default;
  };
  auto frames = [&] {
    return Frames{dashboard().window().frameGeometry(), guide->frameGeometry(), desktop->frameGeometry()};
  };
  auto describeFrames = [](const Frames& f) {
    return "dashboard " + describe(f.board) + ", guide " + describe(f.guide) + ", desktop " +
           describe(f.desktop);
  };
  const Frames atLaunch = frames();
  for (const QSize& display : GetParam().changes) {
    SCOPED_TRACE(describe(display));
    setDisplay(display);
    settleUntil([&] { return QRect(QPoint(0, 0), display).contains(desktop->frameGeometry()); });
    settle();
    ASSERT_TRUE(guide->isVisible());
    EXPECT_TRUE(QRect(QPoint(0, 0), display).contains(guide->frameGeometry()))
        << describe(guide->frameGeometry());
    for (size_t page = 0; page < guide->stepButtons.size(); ++page) {
      SCOPED_TRACE("guide page " + std::to_string(page + 1));
      guide->stepPressed(static_cast<int>(page));
      settle();
      EXPECT_EQ(unreachableControls(*guide), std::vector<std::string>{});
      EXPECT_EQ(underFn(), "Fn");
    }
    guide->stepPressed(0);
    settle();
  }
  EXPECT_EQ(describeFrames(frames()), describeFrames(atLaunch)) << "back on the display it was launched on";
}

INSTANTIATE_TEST_SUITE_P(
    Displays, GuideDisplayTourTest,
    ::testing::Values(DisplayTour{"from1440x900", {1440, 900}, {{1024, 768}, {1280, 800}, {1440, 900}}},
                      DisplayTour{"from1024x768", {1024, 768}, {{1440, 900}, {1280, 800}, {1024, 768}}},
                      DisplayTour{"from1280x800", {1280, 800}, {{1024, 768}, {1440, 900}, {1280, 800}}}),
    [](const ::testing::TestParamInfo<DisplayTour>& info) { return std::string(info.param.name); });

// At 1024 × 768 the desktop's window must share the display with the dashboard and the first launch's guide:
// on every page of the guide each of its controls (steps, exit, shortcut rows, practice field, back and next)
// is reachable and uncovered, and so is the Fn button; with the guide done, each of the dashboard's sidebar
// buttons. Typing in the practice field keeps its focus while the app brings another window forward.
TEST_F(WindowStackingTest, EveryControlOfTheGuideAndTheDashboardStaysReachableBesideTheDesktopWindow) {
  launch("guide.json", {1024, 768});
  auto* guide = dynamic_cast<TavikOnboardingPanel*>(dashboard().onboardingPanel.get());
  ASSERT_NE(guide, nullptr) << "a first launch shows the guide";
  ASSERT_TRUE(guide->frameGeometry().intersects(desktop->frameGeometry())) << "no need to share the display";
  TavikMicrophoneSelectionPanel microphones;
  for (size_t page = 0; page < guide->stepButtons.size(); ++page) {
    SCOPED_TRACE("guide page " + std::to_string(page + 1));
    guide->stepPressed(static_cast<int>(page));
    settle();
    if (std::getenv("TAVIK_STACKING_SHOTS") != nullptr)
      QGuiApplication::primaryScreen()->grabWindow(0).save(
          QString("%1/guide%2.png").arg(std::getenv("TAVIK_STACKING_SHOTS")).arg(page));
    EXPECT_EQ(unreachableControls(*guide), std::vector<std::string>{});
    EXPECT_EQ(underFn(), "Fn");
    if (QWidget* field = guide->livePracticeTextView.data(); field != nullptr && page == 1) {
      // The person types into the practice field; a panel the app brings forward meanwhile leaves it the keys.
      guide->activateWindow();
      field->setFocus();
      settleUntil([&] { return QApplication::focusWidget() == field; });
      microphones.move(fnCentre() - QPoint(40, 40));
      microphones.orderFrontRegardless();
      settle();
      EXPECT_EQ(underFn(), "Fn");
      EXPECT_EQ(QApplication::focusWidget(), field) << "the practice field lost the keys";
      microphones.hide();
      settle();
    }
  }
  guide->finish();
  settleUntil([&] { return !guide->isVisible(); });
  settle();
  EXPECT_EQ(unreachableSidebarButtons(), std::vector<std::string>{}) << "with the guide done";
  EXPECT_EQ(windowsOffDisplay(QSize(1024, 768)), std::vector<std::string>{}) << "with the guide done";
  // Back over the sidebar's foot, off the dashboard's pages (whose controls reach down to their bottom).
  int sidebarRight = 0;
  for (const auto& [section, button] : dashboard().sidebarButtons)
    sidebarRight = std::max(sidebarRight, button->mapToGlobal(QPoint(button->width(), 0)).x());
  EXPECT_LE(desktop->frameGeometry().right(), sidebarRight + 20)
      << "the desktop's window at " << describe(desktop->frameGeometry()) << " is not over the sidebar";
  EXPECT_EQ(underFn(), "Fn") << "with the guide done";
}

// A window the app has up while the display changes under the guide, 1440 × 900 to 1024 × 768, to 640 × 480
// (smaller than the dashboard's and the guide's minimums) and back: every shown window lies on each display,
// the Fn button is reachable, the guide's controls too while it is up (it is on a later page, or closed right
// after the first change), and back on the launch display the dashboard asks for its own minimum again.
enum class UpDuringChange {
  guideOnLastPage,
  guideClosedAfterChange,
  guideClosedOnTheSmallDisplay,
  microphones,
  backCase,
  dialog,
  gate
};

struct WindowUp {
  const char* name;
  UpDuringChange what;
};

void PrintTo(const WindowUp& up, std::ostream* out) {
  *out << up.name;
}

class WindowUpDuringDisplayChangeTest : public WindowStackingTest,
                                        public ::testing::WithParamInterface<WindowUp> {};

TEST_P(WindowUpDuringDisplayChangeTest, EveryWindowStaysOnTheDisplayAndFnReachable) {
  launch("guide.json", {1440, 900});
  auto* guide = dynamic_cast<TavikOnboardingPanel*>(dashboard().onboardingPanel.get());
  ASSERT_NE(guide, nullptr) << "a first launch shows the guide";
  const QSize launchMinimum = dashboard().window().minimumSize();
  TavikHistoryEntry entry;
  entry.id = "entry";
  entry.finalText = "今天下午三点开会";
  TavikBackCaseSheet sheet(entry, &dashboard().window());
  TavikMicrophoneSelectionPanel microphones;
  QDialog dialog(&dashboard().window());
  dialog.setWindowTitle(QStringLiteral("dialog"));
  dialog.setMinimumSize(320, 200);
  QWidget* up = nullptr;  // the window that must stay up
  switch (GetParam().what) {
    case UpDuringChange::guideOnLastPage:
      guide->stepPressed(static_cast<int>(guide->stepButtons.size()) - 1);
      break;
    case UpDuringChange::guideClosedAfterChange:
    case UpDuringChange::guideClosedOnTheSmallDisplay:
      break;
    case UpDuringChange::microphones:
      microphones.makeKeyAndOrderFront();
      up = &microphones;
      break;
    case UpDuringChange::backCase:
      sheet.open();
      up = &sheet;
      break;
    case UpDuringChange::dialog:
      dialog.open();
      up = &dialog;
      break;
    case UpDuringChange::gate:
      app->delegate->gates().showPermissionGate(std::nullopt, "test");
      break;
  }
  settle();
  for (const QSize& display : {QSize(1024, 768), QSize(640, 480), QSize(1440, 900)}) {
    SCOPED_TRACE(describe(display));
    setDisplay(display);
    // Right after the change, before the app has heard of it.
    if ((GetParam().what == UpDuringChange::guideClosedAfterChange ||
         (GetParam().what == UpDuringChange::guideClosedOnTheSmallDisplay && display.width() < 800)) &&
        guide->isVisible())
      guide->finish();
    settleUntil([&] { return QRect(QPoint(0, 0), display).contains(desktop->frameGeometry()); });
    settle();
    EXPECT_EQ(windowsOffDisplay(display), std::vector<std::string>{});
    EXPECT_EQ(underFn(), "Fn");
    if (up != nullptr) {
      EXPECT_TRUE(up->isVisible()) << up->metaObject()->className() << " closed";
    }
    if (GetParam().what == UpDuringChange::guideOnLastPage && display.width() >= 800) {
      EXPECT_TRUE(guide->isVisible());
      EXPECT_EQ(unreachableControls(*guide), std::vector<std::string>{});
    }
    if (!guide->isVisible() && display.width() >= 800) {
      EXPECT_EQ(unreachableSidebarButtons(), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(describe(dashboard().window().minimumSize()), describe(launchMinimum))
      << "the dashboard's minimum";
  EXPECT_EQ(describe(guide->minimumSize()),
            describe(QSize(TavikOnboardingPanel::kContentWidth, TavikOnboardingPanel::kContentHeight)))
      << "the guide's minimum";
  sheet.reject();
  dialog.reject();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowUpDuringDisplayChangeTest,
    ::testing::Values(WindowUp{"guideOnLastPage", UpDuringChange::guideOnLastPage},
                      WindowUp{"guideClosedAfterChange", UpDuringChange::guideClosedAfterChange},
                      WindowUp{"guideClosedOnTheSmallDisplay", UpDuringChange::guideClosedOnTheSmallDisplay},
                      WindowUp{"microphonePanel", UpDuringChange::microphones},
                      WindowUp{"backCaseSheet", UpDuringChange::backCase},
                      WindowUp{"windowModalDialog", UpDuringChange::dialog},
                      WindowUp{"permissionGate", UpDuringChange::gate}),
    [](const ::testing::TestParamInfo<WindowUp>& info) { return std::string(info.param.name); });

// Without the guide. Two display changes with no pass of the event loop between them end as the last alone
// would; a dashboard the person moved stays where they put it while it lies on the display; a minimum the app
// set itself while the display was small is the one it keeps once the display grows.
TEST_F(WindowStackingTest, ADisplayChangeLeavesWhatThePersonAndTheAppChose) {
  launch("second_screen.json", {1440, 900});
  QWidget& board = dashboard().window();
  const QSize launchMinimum = board.minimumSize();

  ASSERT_NO_FATAL_FAILURE(changeDisplay({640, 480}));
  setDisplay({1280, 800});
  settle();
  EXPECT_EQ(mac.screens().desktop().screens.front().frame, (platform::Rect{0, 0, 1280, 800}));
  EXPECT_EQ(windowsOffDisplay({1280, 800}), std::vector<std::string>{});
  EXPECT_EQ(describe(board.minimumSize()), describe(launchMinimum)) << "after two quick changes";
  EXPECT_EQ(unreachableSidebarButtons(), std::vector<std::string>{});
  EXPECT_EQ(underFn(), "Fn");

  // Lower, clear of the desktop's window beside it.
  ASSERT_FALSE(board.frameGeometry().intersects(desktop->frameGeometry()));
  board.move(board.x(), board.y() + 30);
  settle();
  const QRect moved = board.frameGeometry();
  for (const QSize& display : {QSize(2560, 1440), QSize(1440, 900)}) {
    SCOPED_TRACE(describe(display));
    setDisplay(display);
    settle();
    EXPECT_EQ(describe(board.frameGeometry()), describe(moved)) << "the dashboard the person moved";
    EXPECT_EQ(windowsOffDisplay(display), std::vector<std::string>{});
    EXPECT_EQ(underFn(), "Fn");
  }

  setDisplay({640, 480});
  settle();
  board.setMinimumSize(600, 400);
  setDisplay({1440, 900});
  settle();
  EXPECT_EQ(describe(board.minimumSize()), "600x400")
      << "the minimum the app set while the display was small";
}

// A frame the window system reports after the app kept its windows on the display: a window manager's late
// answer to a request made for the display before (the dashboard's frame for 1440 × 900, or its contents
// filling the display put below a title bar: `0,25 802x625` under openbox on 800 × 600), sent here from
// outside (xdotool) as the window system's own. It is placed back on the display, the sidebar and the Fn
// button reachable.
// (The desktop's window given a size from outside is the person's resize, kept: `ResizedByThePerson…`.)
struct LateFrame {
  const char* name;
  QRect frame;  // the dashboard's contents, as the window system reports them
};

void PrintTo(const LateFrame& late, std::ostream* out) {
  *out << late.name;
}

class LateFrameTest : public WindowStackingTest, public ::testing::WithParamInterface<LateFrame> {};

TEST_P(LateFrameTest, TheDashboardIsPlacedBackOnTheDisplay) {
  const QSize display(800, 600);
  launch("second_screen.json", display);
  settleFrames();
  ASSERT_EQ(windowsOffDisplay(display), std::vector<std::string>{});
  const QRect late = GetParam().frame;
  const std::string command =
      std::string("xdotool search --name '^Tavik · 说话，不要打字$' windowmove --sync ") +
      std::to_string(late.x()) + " " + std::to_string(late.y()) + " windowsize --sync " +
      std::to_string(late.width()) + " " + std::to_string(late.height()) + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  settleFrames();
  EXPECT_EQ(windowsOffDisplay(display), std::vector<std::string>{});
  EXPECT_EQ(unreachableSidebarButtons(), std::vector<std::string>{})
      << "the desktop's window at " << describe(desktop->frameGeometry());
  EXPECT_EQ(underFn(), "Fn");
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LateFrameTest,
    ::testing::Values(LateFrame{"fillingTheDisplayBelowATitleBar", QRect(0, 25, 800, 600)},
                      LateFrame{"asOnTheLargerDisplay", QRect(0, 92, 1180, 700)}),
    [](const ::testing::TestParamInfo<LateFrame>& info) { return std::string(info.param.name); });

// Under a window manager that decorates, places and constrains windows as a desktop's does (openbox, on this
// program's X server for this test alone): it answers each move and resize when it will, frames the windows,
// and moves them itself when the display changes. The display goes through every change between 1440 × 900,
// 1024 × 768, 1280 × 960 and 800 × 600 (each one the display has to each other one), launched on each: after
// every change each window lies on the display, and each sidebar entry is uncovered and, clicked from outside,
// shows its page; the Fn button is reachable. The same on the bare X server, from two of them.
struct DisplayCircuit {
  const char* name;
  std::vector<QSize> displays;  // the first is the launch's
  bool windowManager = true;    // false: the bare X server, for the same changes
};

void PrintTo(const DisplayCircuit& circuit, std::ostream* out) {
  *out << circuit.name;
}

// Every change between the four displays once, from `first`: a circuit through each ordered pair.
DisplayCircuit everyChangeFrom(const char* name, int first, bool windowManager = true) {
  const QSize sizes[] = {{1440, 900}, {1024, 768}, {1280, 960}, {800, 600}};
  const int order[] = {0, 1, 0, 2, 0, 3, 1, 2, 1, 3, 2, 3, 0};
  DisplayCircuit circuit{name, {}, windowManager};
  // The circuit turned so that it starts (and ends) on `first`.
  const int start = static_cast<int>(std::find(order, order + 12, first) - order);
  for (int step = 0; step <= 12; ++step) circuit.displays.push_back(sizes[order[(start + step) % 12]]);
  return circuit;
}

class WindowManagerDisplayTest : public WindowStackingTest,
                                 public ::testing::WithParamInterface<DisplayCircuit> {
 protected:
  void SetUp() override {
    WindowStackingTest::SetUp();
    if (IsSkipped() || !GetParam().windowManager) return;
    manageWindows();
  }
};

TEST_P(WindowManagerDisplayTest, EverySidebarEntryStaysReachableAfterEachChange) {
  const std::vector<QSize>& displays = GetParam().displays;
  launch("second_screen.json", displays.front());
  ASSERT_TRUE(dashboard().window().isVisible());
  settleFrames();
  for (size_t step = 0; step < displays.size(); ++step) {
    const QSize display = displays[step];
    SCOPED_TRACE(step == 0 ? "launched on " + describe(display)
                           : "change " + std::to_string(step) + " to " + describe(display));
    if (step > 0) setDisplay(display);
    settleFrames();
    EXPECT_EQ(windowsOffDisplay(display), std::vector<std::string>{});
    EXPECT_EQ(unreachableSidebarButtons(), std::vector<std::string>{})
        << "the desktop's window at " << describe(desktop->frameGeometry());
    EXPECT_EQ(underFn(), "Fn");
    EXPECT_EQ(unclickableSidebarButtons(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Circuits, WindowManagerDisplayTest,
    ::testing::Values(everyChangeFrom("from1440x900", 0), everyChangeFrom("from1024x768", 1),
                      everyChangeFrom("from1280x960", 2), everyChangeFrom("from800x600", 3),
                      everyChangeFrom("bareFrom1440x900", 0, false),
                      everyChangeFrom("bareFrom800x600", 3, false)),
    [](const ::testing::TestParamInfo<DisplayCircuit>& info) { return std::string(info.param.name); });

// A window whose Qt window has another size than its widget (the window system's answer to an earlier
// request, come after later ones and told to the widget as a move alone: the desktop's window after a
// display change under openbox; here a size asked for on the Qt window itself) is placed at a frame of its
// widget's size. Qt moves a window whose widget has the size asked for at its Qt window's size: the old one
// was asked for again, and under openbox, which keeps a window on the display, the window stood higher, at
// that size, while Qt had it at the frame asked for (the dashboard's last sidebar entry under it). The same
// where the app moves or resizes a window otherwise than by its frame, the display followed as main does:
// moved by the widget alone (the guide on its dashboard, a sheet on its window) or grown by a minimum it is
// given (a window kept on a display that grew back, the desktop's window in its spot). On the bare X server
// and under openbox the window stands on the X server where it was put, at the size asked for, and Qt has it
// there too.
class PlacedAtAnotherSizeTest : public WindowStackingTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    setUpReadingServerFrames(GetParam());
    if (IsSkipped()) return;
    follower = std::make_unique<DisplayFollower>(mac);
  }
};

TEST_P(PlacedAtAnotherSizeTest, AWindowStandsWhereItWasPutAtTheSizeAskedFor) {
  setDisplay({800, 600});
  QWidget window;
  window.setWindowTitle(QStringLiteral("placed at another size"));
  window.setMinimumSize(100, 100);
  window.show();
  settleFrames();
  // Once more when the window manager has framed it: placed by its decorations then.
  for (int framed = 0; framed < 2; ++framed) {
    placeWindowFrame(window, QRect(0, 250, 240, 300));
    settleFrames();
  }
  ASSERT_EQ(serverFrameText("placed at another size"), describe(QRect(0, 250, 240, 300)));
  // The Qt window at another size, the window moved at its widget's; then the Qt window at another place,
  // the window resized where its widget is.
  struct Change {
    const char* name;
    QRect before, put;
    std::function<void(QWindow&)> qtWindowOnly;
    std::function<void(QWidget&, const QRect&)> place = placeWindowFrame;
  };
  auto taller = [](QWindow& qt) { qt.resize(qt.size() + QSize(0, 150)); };
  auto higher = [](QWindow& qt) { qt.setPosition(qt.position() - QPoint(0, 200)); };
  const Change changes[] = {
      {"moved", QRect(0, 400, 240, 150), QRect(0, 420, 240, 150), taller},
      {"resized", QRect(0, 420, 240, 150), QRect(0, 420, 240, 170), higher},
      {"moved by the widget alone", QRect(0, 400, 240, 150), QRect(0, 420, 240, 150), taller,
       [](QWidget& widget, const QRect& put) { widget.move(put.topLeft()); }},
      // Last: the window keeps that minimum.
      {"grown by its minimum", QRect(0, 400, 240, 150), QRect(0, 400, 240, 190), higher,
       [](QWidget& widget, const QRect& put) {
         widget.setMinimumSize(put.size() - (windowFrame(widget).size() - widget.size()));
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    placeWindowFrame(window, change.before);
    settleFrames();
    change.qtWindowOnly(*window.windowHandle());
    change.place(window, change.put);
    settleFrames();
    EXPECT_EQ(serverFrameText("placed at another size"), describe(change.put)) << "on the X server";
    EXPECT_EQ(describe(windowFrame(window)), describe(change.put)) << "as Qt has it";
  }
}

INSTANTIATE_TEST_SUITE_P(WindowSystems, PlacedAtAnotherSizeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "underOpenbox" : "bare");
                         });

// The window manager's decorations change and nothing else: it sets a window's _NET_FRAME_EXTENTS (set here
// from outside with xprop, as openbox sets them when it frames a window or changes its decorations) and, the
// windows placed by their contents (static gravity), sends no move or resize. The frame the server now gives
// the window (its contents where X has them, the extents it says) is placed back on the display, and the pair
// stands where it did: each sidebar entry uncovered, Fn reachable.
struct ExtentsChange {
  const char* name;
  bool desktopWindow;  // the desktop's window, else the dashboard
  QMargins extents;    // left, top, right, bottom
  QSize display;       // launched on it: the dashboard filling it, or the desktop's window with room
};

void PrintTo(const ExtentsChange& change, std::ostream* out) {
  *out << change.name;
}

class FrameExtentsTest : public WindowStackingTest, public ::testing::WithParamInterface<ExtentsChange> {
 protected:
  void SetUp() override { setUpReadingServerFrames(true); }

  // Each extents change on the server's windows, heard on Qt's connection while it lasts.
  struct ExtentsHeard final : QAbstractNativeEventFilter {
    ExtentsHeard() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~ExtentsHeard() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
      const std::optional<xcb_generic_event_t> event = qtXEvent(eventType, message);
      if (event && xEventKind(*event) == XCB_PROPERTY_NOTIFY &&
          xEventAs<xcb_property_notify_event_t>(*event).atom == extents)
        ++count;
      return false;
    }
    xcb_atom_t extents = [] {
      xcb_connection_t* connection = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
      xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 0, 18, "_NET_FRAME_EXTENTS"), nullptr);
      const xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
      std::free(reply);
      return atom;
    }();
    int count = 0;
  };

  // Each window on a display of `size`, as the X server frames it and as Qt has it; the sidebar uncovered,
  // Fn reachable.
  void expectOnTheDisplay(QSize display) {
    for (const char* title : {desktopTitle, boardTitle}) {
      const std::optional<QRect> frame = serverFrame(title);
      ASSERT_TRUE(frame) << title;
      EXPECT_TRUE(QRect(QPoint(0, 0), display).contains(*frame))
          << title << " framed at " << describe(*frame) << " by the server";
    }
    EXPECT_EQ(windowsOffDisplay(display), std::vector<std::string>{});
    EXPECT_EQ(unreachableSidebarButtons(), std::vector<std::string>{})
        << "the desktop's window at " << describe(desktop->frameGeometry());
    EXPECT_EQ(underFn(), "Fn");
  }
};

TEST_P(FrameExtentsTest, AWindowWhoseDecorationsAloneChangeIsPlacedBackOnTheDisplay) {
  const QSize display = GetParam().display;
  launch("second_screen.json", display);
  settleFrames();
  ASSERT_EQ(windowsOffDisplay(display), std::vector<std::string>{});
  const QMargins& e = GetParam().extents;
  const std::string command = "xprop -id " + windowId(GetParam().desktopWindow ? desktopTitle : boardTitle) +
                              " -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS " +
                              std::to_string(e.left()) + "," + std::to_string(e.right()) + "," +
                              std::to_string(e.top()) + "," + std::to_string(e.bottom());
  ASSERT_TRUE(programXvfb().run(command)) << command;
  settleFrames();
  expectOnTheDisplay(display);
}

// Decorations changed again and again (a run of xprop on both windows, the app answering meanwhile), the
// dashboard's extents deleted at the end, on a display the pair shares (the desktop's window made again
// above the app's): the app's own placing makes the window manager set the extents again, and that must end.
// Once the frames settle, no extents change for two seconds, and every window is on the display.
TEST_F(FrameExtentsTest, ARunOfDecorationChangesEndsQuietWithEveryWindowOnTheDisplay) {
  const QSize display(800, 600);
  launch("second_screen.json", display);
  settleFrames();
  const std::string desktopId = windowId(desktopTitle), boardId = windowId(boardTitle);
  const std::string done = "/tmp/tavik-extents-run-" + std::to_string(::getpid());
  std::remove(done.c_str());
  auto set = [](const std::string& id, const std::string& extents) {
    return "xprop -id " + id + " -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS " + extents + "; ";
  };
  const std::string run = "(for i in $(seq 1 25); do " +
                          set(desktopId, "$((i % 9)),$((i % 5)),20,$((i % 6))") +
                          set(boardId, "$((i % 7)),1,$((i % 40)),$((i % 11))") + "done; xprop -id " +
                          boardId + " -remove _NET_FRAME_EXTENTS; touch " + done + ") >/dev/null 2>&1 &";
  ASSERT_TRUE(programXvfb().run(run));
  ASSERT_TRUE(settleUntil([&] { return ::access(done.c_str(), F_OK) == 0; }, 60)) << "the run did not end";
  std::remove(done.c_str());
  settleFrames();
  ExtentsHeard heard;
  settleUntil(nullptr, 2);
  EXPECT_EQ(heard.count, 0) << "the decorations still change";
  expectOnTheDisplay(display);
}

// Decorations changed on windows the person minimised (as a window manager that gives an iconified window
// other extents): they stay minimised, and once restored each is on the display.
TEST_F(FrameExtentsTest, DecorationsChangedWhileMinimisedLeaveTheWindowsMinimised) {
  const QSize display(800, 600);
  launch("second_screen.json", display);
  settleFrames();
  auto minimised = [&](const std::string& title) {
    const auto state = programXvfb().run("xprop -id " + windowId(title) + " WM_STATE");
    return state && state->find("Iconic") != std::string::npos;
  };
  // Minimised again while the app restores them on its own (a window placed as it is minimised just after
  // launch under load: another fault, see tests/README.md), up to five times.
  for (int tries = 0; tries < 5 && !(minimised(desktopTitle) && minimised(boardTitle)); ++tries) {
    for (const char* title : {desktopTitle, boardTitle})
      ASSERT_TRUE(programXvfb().run("xdotool windowminimize --sync " + windowId(title))) << title;
    settleFrames();
  }
  ASSERT_TRUE(minimised(desktopTitle) && minimised(boardTitle)) << "the windows do not stay minimised";
  for (const char* title : {desktopTitle, boardTitle})
    ASSERT_TRUE(programXvfb().run("xprop -id " + windowId(title) +
                                  " -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS 3,3,22,9"));
  settleFrames();
  for (const char* title : {desktopTitle, boardTitle})
    EXPECT_TRUE(minimised(title)) << title << " restored as its decorations changed";
  for (const char* title : {boardTitle, desktopTitle})
    ASSERT_TRUE(programXvfb().run("xdotool windowactivate --sync " + windowId(title))) << title;
  settleFrames();
  expectOnTheDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(
    Decorations, FrameExtentsTest,
    ::testing::Values(
        ExtentsChange{"dashboardThickerBorders", false, QMargins(8, 20, 8, 8), QSize(800, 600)},
        ExtentsChange{"dashboardDeeperFoot", false, QMargins(1, 20, 1, 45), QSize(800, 600)},
        ExtentsChange{"desktopWindowThickerBorders", true, QMargins(8, 20, 8, 8), QSize(1024, 768)},
        ExtentsChange{"desktopWindowDeeperFoot", true, QMargins(1, 20, 1, 30), QSize(1024, 768)}),
    [](const ::testing::TestParamInfo<ExtentsChange>& info) { return std::string(info.param.name); });

// What else meets a display change under the window manager: a second change before it answered the first,
// the person dragging the desktop's window meanwhile, the dashboard closed and opened again, a window
// minimised and restored, the window manager itself replaced while the app runs, a display of 640 × 480.
// After each, every shown window lies on the display and the Fn button is reachable, and where the sidebar has
// room beside the desktop's window (800 wide and more), each entry is uncovered.
enum class AlongTheChange {
  quickSuccession,
  draggedMeanwhile,
  dashboardReopened,
  minimisedAndRestored,
  windowManagerReplaced,
  smallest
};

struct Along {
  const char* name;
  AlongTheChange what;
};

void PrintTo(const Along& along, std::ostream* out) {
  *out << along.name;
}

class AlongADisplayChangeTest : public WindowStackingTest, public ::testing::WithParamInterface<Along> {
 protected:
  void SetUp() override {
    WindowStackingTest::SetUp();
    if (IsSkipped()) return;
    manageWindows();
  }
  void expectReachable(QSize display) {
    SCOPED_TRACE("on " + describe(display));
    settleFrames();
    EXPECT_EQ(windowsOffDisplay(display), std::vector<std::string>{});
    EXPECT_EQ(underFn(), "Fn");
    if (display.width() >= 800) {
      EXPECT_EQ(unreachableSidebarButtons(), std::vector<std::string>{})
          << "the desktop's window at " << describe(desktop->frameGeometry());
    }
  }
  // A person's action, from outside (xdotool).
  static void outside(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
  }
};

TEST_P(AlongADisplayChangeTest, EveryWindowStaysOnTheDisplayAndFnReachable) {
  launch("second_screen.json", {1440, 900});
  settleFrames();
  QWidget& board = dashboard().window();
  // Asked by their titles when used: Qt makes a window again when its flags change.
  const std::string desktopWindow = "xdotool search --name '^模拟桌面$' ";
  const std::string boardWindow = "xdotool search --name '^Tavik · 说话，不要打字$' ";
  switch (GetParam().what) {
    case AlongTheChange::quickSuccession:
      for (const auto& [first, second] :
           {std::pair{QSize(1024, 768), QSize(800, 600)}, std::pair{QSize(1440, 900), QSize(1024, 768)},
            std::pair{QSize(800, 600), QSize(1280, 960)}}) {
        ASSERT_NO_FATAL_FAILURE(changeDisplay(first));
        setDisplay(second);
        expectReachable(second);
      }
      break;
    case AlongTheChange::draggedMeanwhile:
      for (const QSize display : {QSize(800, 600), QSize(1440, 900), QSize(1024, 768)}) {
        ASSERT_NO_FATAL_FAILURE(changeDisplay(display));
        outside(desktopWindow + "windowmove 300 200");
        setDisplay(display);
        expectReachable(display);
      }
      break;
    case AlongTheChange::dashboardReopened:
      setDisplay({800, 600});
      settleFrames();
      board.close();
      setDisplay({1024, 768});
      settleFrames();
      dashboard().showDashboard();
      expectReachable({1024, 768});
      setDisplay({800, 600});
      expectReachable({800, 600});
      break;
    case AlongTheChange::minimisedAndRestored:
      setDisplay({800, 600});
      settleFrames();
      outside(desktopWindow + "windowminimize --sync");
      outside(boardWindow + "windowminimize --sync");
      setDisplay({1024, 768});
      settleFrames();
      outside(boardWindow + "windowactivate --sync");
      outside(desktopWindow + "windowactivate --sync");
      expectReachable({1024, 768});
      break;
    case AlongTheChange::windowManagerReplaced:
      setDisplay({800, 600});
      settleFrames();
      windowManager.reset();
      settleFrames();
      windowManager = std::make_unique<testing::WindowManager>(programXvfb());
      ASSERT_EQ(windowManager->failure, "");
      expectReachable({800, 600});
      setDisplay({1024, 768});
      expectReachable({1024, 768});
      break;
    case AlongTheChange::smallest:
      for (const QSize display : {QSize(640, 480), QSize(800, 600), QSize(640, 480), QSize(1440, 900)}) {
        setDisplay(display);
        expectReachable(display);
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, AlongADisplayChangeTest,
    ::testing::Values(Along{"quickSuccession", AlongTheChange::quickSuccession},
                      Along{"draggedMeanwhile", AlongTheChange::draggedMeanwhile},
                      Along{"dashboardReopened", AlongTheChange::dashboardReopened},
                      Along{"minimisedAndRestored", AlongTheChange::minimisedAndRestored},
                      Along{"windowManagerReplaced", AlongTheChange::windowManagerReplaced},
                      Along{"smallest", AlongTheChange::smallest}),
    [](const ::testing::TestParamInfo<Along>& info) { return std::string(info.param.name); });

// At 800 × 600 the settings page is wider than the room the window gives it: its shortcut rows reach past the
// window's right edge, and the page's scroll bar reaches them. A person's clicks from outside (xdotool), on the
// bare X server and under openbox: 设置 in the sidebar, then the far end of the page's scroll bars until
// 翻译's row lies whole in view; its 禁用, what the X server has under its middle, switches 翻译 off, and its
// 恢复默认 gives it its default back.
class SettingsOnASmallDisplayTest : public WindowStackingTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    WindowStackingTest::SetUp();
    if (!IsSkipped() && GetParam()) manageWindows();
  }

  static bool clickAt(QPoint point) { return testing::clickOnX(point.x(), point.y()); }

  // Clicks the far end of the page's scroll bars (right, down), one at a time, until `control` lies whole in
  // the page's view; false when it never does.
  static bool scrolledInto(QScrollArea& page, QWidget& control) {
    for (int click = 0; click < 80; ++click) {
      settleClicks(nullptr, 0.3);
      const QRect at(control.mapTo(page.viewport(), QPoint(0, 0)), control.size());
      const QRect view = page.viewport()->rect();
      if (view.contains(at)) return true;
      QScrollBar* bar = at.right() > view.right() ? page.horizontalScrollBar() : page.verticalScrollBar();
      if (!bar->isVisible()) return false;
      const QPoint farEnd = bar == page.horizontalScrollBar() ? QPoint(bar->width() - 3, bar->height() / 2)
                                                              : QPoint(bar->width() / 2, bar->height() - 3);
      if (!clickAt(bar->mapToGlobal(farEnd))) return false;
    }
    return false;
  }
};

TEST_P(SettingsOnASmallDisplayTest, EveryShortcutRowsButtonsAreReachedThroughThePagesScrollBar) {
  launch("dictionary_turns.json", {800, 600});
  settleFrames();
  ASSERT_EQ(windowsOffDisplay({800, 600}), std::vector<std::string>{});
  TavikSidebarButton* settings = dashboard().sidebarButtons.at(TavikDashboardSection::settings);
  ASSERT_TRUE(clickAt(settings->mapToGlobal(settings->rect().center())));
  ASSERT_TRUE(settleClicks([&] { return dashboard().selectedSection == TavikDashboardSection::settings; }))
      << "设置 clicked from outside";
  auto* page = qobject_cast<QScrollArea*>(dashboard().sectionViews.at(TavikDashboardSection::settings));
  ASSERT_NE(page, nullptr) << "the page lies in no scroll area";
  const TavikShortcutAction translation = TavikShortcutAction::translation;
  QPushButton* disable = dashboard().shortcutDisableButtons.at(translation);
  SCOPED_TRACE("the dashboard at " + describe(dashboard().window().frameGeometry()) + ", the page's view " +
               describe(QRect(page->viewport()->mapToGlobal(QPoint(0, 0)), page->viewport()->size())));
  ASSERT_TRUE(scrolledInto(*page, *disable))
      << "禁用 at " << describe(QRect(disable->mapTo(page, QPoint(0, 0)), disable->size()))
      << " in the page at " << describe(page->geometry());
  EXPECT_EQ(reached(*disable, "禁用"), "禁用");
  ASSERT_TRUE(clickAt(disable->mapToGlobal(disable->rect().center())));
  EXPECT_TRUE(settleClicks([&] { return TavikShortcutAction(translation).isDisabled(); })) << "禁用 clicked";
  EXPECT_EQ(dashboard().shortcutValueLabels.at(translation)->text().toStdString(), "已禁用");

  QPushButton* reset = nullptr;
  for (QPushButton* button :
       dashboard().shortcutDisableButtons.at(translation)->parentWidget()->findChildren<QPushButton*>())
    if (button->text() == QStringLiteral("恢复默认")) reset = button;
  ASSERT_NE(reset, nullptr);
  ASSERT_TRUE(scrolledInto(*page, *reset));
  EXPECT_EQ(reached(*reset, "恢复默认"), "恢复默认");
  ASSERT_TRUE(clickAt(reset->mapToGlobal(reset->rect().center())));
  EXPECT_TRUE(settleClicks([&] { return !TavikShortcutAction(translation).isDisabled(); }))
      << "恢复默认 clicked";
  EXPECT_EQ(dashboard().shortcutValueLabels.at(translation)->text().toStdString(), "双击 Fn");
}

INSTANTIATE_TEST_SUITE_P(Displays, SettingsOnASmallDisplayTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "underOpenbox800x600" : "bare800x600");
                         });

}  // namespace
}  // namespace tavik::shell
