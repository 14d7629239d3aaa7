// The fixture of the tests that run the assembled app on a real X server of the test program's own (an Xvfb
// whose display a test resizes with xrandr, a window manager on it where a test asks for one) and read what a
// person sees from the X server: which window lies under a point, where a window's frame stands.
//
// The program starts its X server before Qt connects; where none can be started a test says so and skips.
#pragma once

#include "app_world.h"
#include "support/qt_offscreen.h"
#include "support/render_check.h"
#include "support/x_server.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/action_menu.h"
#include "app/ui/app_delegate.h"
#include "dashboard/dashboard_window_controller.h"
#include "onboarding/onboarding_page_views.h"
#include "shell/ui/desktop_window.h"
#include "shell/ui/display_follower.h"

namespace tavik::shell {

// The X server of this program: an Xvfb on a display number it picks itself, its framebuffer large enough
// for every display size a test sets. It ends with the program (it is killed when its parent dies). Empty
// `display` and a reason when it could not be started.
struct XServer {
  std::string display;
  std::string failure;
};

inline const testing::Xvfb& programXvfb() {
  static const testing::Xvfb xvfb(2560, 1440);
  return xvfb;
}

inline const XServer& xServer() {
  static const XServer server = [] {
    const testing::Xvfb& xvfb = programXvfb();
    if (xvfb.display.empty()) return XServer{"", xvfb.failure};
    setenv("DISPLAY", xvfb.display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return XServer{xvfb.display, ""};
  }();
  return server;
}

using testing::settleUntil;

inline void settle() {
  settleUntil(nullptr, 0.3);
}

using testing::settleClicks;

using testing::describe;

inline std::string describe(QSize size) {
  return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

class WindowStackingTest : public testing::AppWorld {
 protected:
  std::unique_ptr<testing::WindowManager> windowManager;  // first, so ended last: after the windows went

  static void SetUpTestSuite() { xServer(); }
  void SetUp() override {
    if (xServer().display.empty())
      GTEST_SKIP() << "no X server for the stacking tests: " << xServer().failure;
    if (std::system("command -v xrandr >/dev/null") != 0)
      GTEST_SKIP() << "no xrandr to size the X server's display (scripts/setup installs x11-xserver-utils)";
  }
  ~WindowStackingTest() override {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window != desktop.get()) window->hide();
    desktop.reset();
    follower.reset();
  }

  // A window manager (openbox) on this program's X server for this test alone; the test is skipped where it
  // cannot manage the screen.
  void manageWindows() {
    windowManager = std::make_unique<testing::WindowManager>(programXvfb());
    if (!windowManager->failure.empty()) GTEST_SKIP() << windowManager->failure;
  }

  // Set up for a test that reads the X server's own frames (with xprop and xwininfo), under a window manager
  // where `windowManager` says so.
  void setUpReadingServerFrames(bool windowManager) {
    WindowStackingTest::SetUp();
    if (IsSkipped()) return;
    if (std::system("command -v xprop xwininfo >/dev/null") != 0)
      GTEST_SKIP() << "no xprop or xwininfo (scripts/setup installs x11-utils)";
    if (windowManager) manageWindows();
  }

  // The real display becomes `size`, as a change of resolution makes it; Qt hears of it from the server.
  void setDisplay(QSize size) {
    ASSERT_NO_FATAL_FAILURE(changeDisplay(size));
    ASSERT_TRUE(settleUntil([&] {
      QScreen* primary = QGuiApplication::primaryScreen();
      return primary != nullptr && primary->geometry().size() == size;
    })) << "the display did not become "
        << size.width() << "x" << size.height();
  }

  // The server's display becomes `size`, before Qt has heard of it.
  static void changeDisplay(QSize size) {
    // A monitor of another name takes the output's place (one of the same name cannot be changed).
    static int changes = 0;
    const std::string command = "xrandr --setmonitor tavik" + std::to_string(++changes) + " " +
                                std::to_string(size.width()) + "/300x" + std::to_string(size.height()) +
                                "/200+0+0 screen >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The shown windows of the process not wholly on a display of `size`.
  static std::vector<std::string> windowsOffDisplay(QSize size) {
    std::vector<std::string> off;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible() && !QRect(QPoint(0, 0), size).contains(window->frameGeometry()))
        off.push_back(std::string(window->metaObject()->className()) + " at " +
                      describe(window->frameGeometry()));
    return off;
  }

  // Started as main starts it: the display followed, the desktop's window up before the launch.
  void launch(const std::string& scenario, QSize display) {
    setDisplay(display);
    start(scenario, {}, [&] {
      follower = std::make_unique<DisplayFollower>(mac);
      desktop = std::make_unique<DesktopWindow>(mac, std::vector<platform::Path>{});
      // As main shows it: the status menu in its menu bar, the Dock icon at its foot.
      desktop->showDockIcon();
      desktop->showActionMenu(buildActionMenu({}));
      desktop->show();
    });
    sim::runFor(1);
    settle();
  }

  TavikDashboardWindowController& dashboard() { return app->delegate->dashboard(); }

  QPoint fnCentre() { return desktop->fnButton().mapToGlobal(desktop->fnButton().rect().center()); }
  // What a click on the Fn button's middle reaches: the button, or the window over it.
  std::string underFn() { return reached(desktop->fnButton(), "Fn"); }
  // What a click on the desktop window's field reaches: the field, or the window over it.
  std::string underField() { return reached(desktop->field(), "the field"); }
  std::string reached(QWidget& control, const std::string& name) {
    QWidget* hit = QApplication::widgetAt(control.mapToGlobal(control.rect().center()));
    if (hit == &control || (hit != nullptr && control.isAncestorOf(hit))) return name;
    if (hit == nullptr) return "nothing";
    if (hit->window() == control.window())
      return std::string(hit->metaObject()->className()) + " over " + name + " at " +
             describe(QRect(control.mapToGlobal(QPoint(0, 0)), control.size()));
    return "a window " + std::string(hit->window()->metaObject()->className()) + " \"" +
           hit->window()->windowTitle().toStdString() + "\"";
  }

  static constexpr const char* desktopTitle = "模拟桌面";
  static constexpr const char* boardTitle = "Tavik · 说话，不要打字";

  // The X window titled `title` (Qt makes a window again when its flags change: asked when used).
  static std::string windowId(const std::string& title) {
    const auto found = programXvfb().run("xdotool search --name '^" + title + "$'");
    return found ? found->substr(0, found->find('\n')) : "none";
  }

  // The frame the X server gives the window titled `title`: its contents where X has them, widened by the
  // extents it holds.
  static std::optional<QRect> serverFrame(const std::string& title) {
    const std::string id = windowId(title);
    const auto info = programXvfb().run("xwininfo -id " + id);
    const auto extents = programXvfb().run("xprop -id " + id + " _NET_FRAME_EXTENTS");
    if (!info || !extents) return std::nullopt;
    auto field = [&](const char* name) {
      const size_t at = info->find(name);
      return at == std::string::npos ? -1 : std::atoi(info->c_str() + at + std::strlen(name));
    };
    int left = 0, right = 0, top = 0, bottom = 0;
    if (const size_t at = extents->find(" = "); at != std::string::npos)
      std::sscanf(extents->c_str() + at, " = %d, %d, %d, %d", &left, &right, &top, &bottom);
    return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                 field("Height:"))
        .marginsAdded(QMargins(left, top, right, bottom));
  }

  static std::string serverFrameText(const std::string& title) {
    const std::optional<QRect> frame = serverFrame(title);
    return frame ? describe(*frame) : "(unknown)";
  }

  // The widget a click at `point` reaches, and the window it lies in.
  static std::string reachedAt(QPoint point) {
    QWidget* hit = QApplication::widgetAt(point);
    if (hit == nullptr) return "nothing";
    return std::string(hit->metaObject()->className()) + " of the window " +
           hit->window()->metaObject()->className() + " at " + describe(hit->window()->frameGeometry());
  }

  // The controls of `window` a person clicks or types into (shown ones): buttons, text fields, the guide's
  // shortcut rows. Each that the desktop's window covers, or whose middle reaches another widget, is named.
  std::vector<std::string> unreachableControls(QWidget& window) {
    std::vector<std::string> unreachable;
    for (QWidget* control : window.findChildren<QWidget*>()) {
      const bool clicked = qobject_cast<QAbstractButton*>(control) != nullptr ||
                           qobject_cast<QAbstractScrollArea*>(control) != nullptr ||
                           dynamic_cast<TavikOnboardingShortcutDemoView*>(control) != nullptr;
      if (!clicked || !control->isVisible()) continue;
      const QRect at(control->mapToGlobal(QPoint(0, 0)), control->size());
      QWidget* hit = QApplication::widgetAt(at.center());
      const bool reached = hit == control || (hit != nullptr && control->isAncestorOf(hit));
      if (!reached || at.intersects(desktop->frameGeometry()))
        unreachable.push_back(std::string(control->metaObject()->className()) + " \"" +
                              control->property("text").toString().toStdString() + "\" at " + describe(at));
    }
    return unreachable;
  }

  // The dashboard's sidebar buttons that the desktop's window covers or whose middle reaches another widget.
  std::vector<std::string> unreachableSidebarButtons() {
    std::vector<std::string> unreachable;
    for (const auto& [section, button] : dashboard().sidebarButtons) {
      const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
      QWidget* hit = QApplication::widgetAt(at.center());
      if ((hit != button && !button->isAncestorOf(hit)) || at.intersects(desktop->frameGeometry()))
        unreachable.push_back(button->text().toStdString() + " at " + describe(at) +
                              ", its middle reaching " + reachedAt(at.center()) + ", the dashboard's frame " +
                              describe(dashboard().window().frameGeometry()) + " and contents " +
                              describe(dashboard().window().geometry()) + "; the X server frames it at " +
                              serverFrameText(boardTitle) + ", the desktop's window at " +
                              serverFrameText(desktopTitle));
    }
    return unreachable;
  }

  // The frames of the shown windows once none has changed for 1.5 s: under a window manager (slow to answer
  // on a loaded machine) they stand where it put them only when it has answered each move and resize.
  static void settleFrames() {
    auto frames = [] {
      std::vector<QRect> all;
      for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) all.push_back(window->frameGeometry());
      return all;
    };
    std::vector<QRect> last = frames();
    auto since = std::chrono::steady_clock::now();
    settleUntil(
        [&] {
          if (std::vector<QRect> now = frames(); now != last) {
            last = std::move(now);
            since = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(1500);
        },
        10);
  }

  // The dashboard's sidebar buttons that a click in their middle (xdotool, from outside, as a person's)
  // does not take to their page.
  std::vector<std::string> unclickableSidebarButtons() {
    std::vector<std::string> unclickable;
    for (const auto& [section, button] : dashboard().sidebarButtons) {
      const QPoint middle = button->mapToGlobal(button->rect().center());
      sim::runFor(0);
      const bool shown =
          testing::clickOnX(middle.x(), middle.y()) && settleClicks([&, value = section] {
            return dashboard().selectedSection == value && dashboard().sectionViews[value]->isVisible();
          });
      if (!shown) unclickable.push_back(button->text().toStdString());
    }
    return unclickable;
  }

  std::unique_ptr<DisplayFollower> follower;
  std::unique_ptr<DesktopWindow> desktop;
};

}  // namespace tavik::shell
