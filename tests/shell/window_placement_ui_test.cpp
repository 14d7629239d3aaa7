// The windows of a run on real displays of several sizes, the simulated screen (1440 × 900) fitted to each
// as main does it: the dashboard, the first launch's guide, the recording HUD and the desktop's window all
// lie on the display, and the desktop's window stands beside the dashboard and the guide where the display
// has the room, and over the sidebar's foot where it has not. A turn in an application on a second simulated screen shows
// its HUD on the display too, whether the display reaches that screen or not.
#include "app_world.h"

#include <QApplication>
#include <QWidget>

#include <ostream>

#include "dashboard/dashboard_window_controller.h"
#include "hud/overlay_window.h"
#include "onboarding/onboarding_panel.h"
#include "platform/keyboard.h"
#include "shell/ui/desktop_window.h"
#include "shell/window_arrangement.h"

namespace tavik::shell {
namespace {

enum class Moment { firstLaunch, recording, recordingOnSecondScreen };

struct PlacementCase {
  int width;
  int height;
  bool roomBeside;  // whether the desktop's window fits beside the dashboard and the guide
  Moment moment;
  friend void PrintTo(const PlacementCase& c, std::ostream* out) {
    static const char* const moments[] = {"_FirstLaunch", "_Recording", "_RecordingOnSecondScreen"};
    *out << c.width << "x" << c.height << moments[static_cast<int>(c.moment)];
  }
};

std::vector<PlacementCase> placementCases() {
  std::vector<PlacementCase> cases;
  for (auto [width, height, room] : {std::tuple{1024, 768, false}, std::tuple{1280, 800, true},
                                     std::tuple{1440, 900, true}, std::tuple{2560, 1440, true}})
    for (Moment moment : {Moment::firstLaunch, Moment::recording, Moment::recordingOnSecondScreen})
      cases.push_back({width, height, room, moment});
  return cases;
}

std::string describe(const QRect& rect) {
  return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) +
         "x" + std::to_string(rect.height());
}

class WindowPlacementTest : public testing::AppWorld, public ::testing::WithParamInterface<PlacementCase> {
 protected:
  ~WindowPlacementTest() override { window.reset(); }
  std::unique_ptr<DesktopWindow> window;
};

TEST_P(WindowPlacementTest, EveryWindowIsOnTheDisplayAndTheDesktopsWindowUncovered) {
  const PlacementCase& c = GetParam();
  // The display's own panel takes its top 32 px.
  const QRect display(0, 32, c.width, c.height - 32);
  static const char* const scenarios[] = {"guide.json", "menu.json", "second_screen.json"};
  start(scenarios[static_cast<int>(c.moment)], {}, [&] {
    fitScreensToDisplay(
        mac, mac.screens().desktop().screens,
        {double(display.x()), double(display.y()), double(display.width()), double(display.height())});
    window = std::make_unique<DesktopWindow>(mac, std::vector<platform::Path>{});
    window->show();
  });
  sim::runFor(1);
  QApplication::processEvents();

  std::vector<std::pair<std::string, QWidget*>> windows = {
      {"dashboard", &app->delegate->dashboard().window()}, {"desktop", window.get()}};
  QWidget* guide = nullptr;
  if (c.moment == Moment::firstLaunch) {
    guide = dynamic_cast<TavikOnboardingPanel*>(app->delegate->dashboard().onboardingPanel.get());
    ASSERT_NE(guide, nullptr) << "a first launch shows the guide";
    windows.emplace_back("guide", guide);
  } else {
    mac.keyboard().tap(platform::keycode::function);
    sim::runFor(0.5);
    QApplication::processEvents();
    ASSERT_TRUE(app->delegate->overlay().isVisible()) << "no recording";
    windows.emplace_back("recording HUD", &app->delegate->overlay());
  }
  for (const auto& [name, shown] : windows) {
    EXPECT_TRUE(shown->isVisible()) << name;
    EXPECT_TRUE(display.contains(shown->frameGeometry()))
        << name << " at " << describe(shown->frameGeometry());
  }
  EXPECT_GE(window->width(), window->minimumSizeHint().width()) << "the desktop window's controls are cut";

  const QRect desk = window->frameGeometry();
  // Whatever the display, the controls a person needs stay uncovered: the dashboard's sections and the
  // guide's steps.
  std::vector<QWidget*> controls;
  for (const auto& [section, button] : app->delegate->dashboard().sidebarButtons) controls.push_back(button);
  if (auto* panel = dynamic_cast<TavikOnboardingPanel*>(guide)) {
    controls.push_back(panel->previousButton);
    controls.push_back(panel->nextButton);
  }
  for (QWidget* control : controls) {
    const QRect at(control->mapToGlobal(QPoint(0, 0)), control->size());
    EXPECT_FALSE(desk.intersects(at)) << control->objectName().toStdString() << " at " << describe(at)
                                      << " under the desktop's window at " << describe(desk);
  }
  // Where they must share the display, the desktop's window (the Mac's keyboard and screen) stays above them:
  // window_stacking_x_net_test.cpp reads that from a real X server.
  for (QWidget* cover : {&app->delegate->dashboard().window(), guide}) {
    if (cover == nullptr || !c.roomBeside) continue;
    EXPECT_FALSE(desk.intersects(cover->frameGeometry()))
        << "desktop " << describe(desk) << " under " << describe(cover->frameGeometry());
  }
}

INSTANTIATE_TEST_SUITE_P(Displays, WindowPlacementTest, ::testing::ValuesIn(placementCases()));

}  // namespace
}  // namespace tavik::shell
