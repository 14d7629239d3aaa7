#include "shell/ui/display_follower.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "shell/qt_platform.h"
#include "shell/ui/desktop_window.h"
#include "shell/window_arrangement.h"

namespace tavik::shell {
namespace {

platform::Rect rectOf(const QRect& rect) {
  return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

}  // namespace

DisplayFollower::DisplayFollower(sim::Mac& mac)
    : mac_(mac), scenarioScreens_(mac.screens().desktop().screens) {
  for (QScreen* screen : QGuiApplication::screens()) follow(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    follow(screen);
    refitSoon();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, [this] { refitSoon(); });
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { refitSoon(); });
  refit();
}

void DisplayFollower::follow(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, [this] { refitSoon(); });
  connect(screen, &QScreen::availableGeometryChanged, this, [this] { refitSoon(); });
}

void DisplayFollower::refitSoon() {
  if (std::exchange(queued_, true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        queued_ = false;
        refit();
      },
      Qt::QueuedConnection);
}

void DisplayFollower::refit() {
  const std::optional<platform::Rect> display = realDisplayArea();
  if (!display) return;
  const std::vector<platform::Rect> others = otherRealDisplayAreas();
  fitScreensToDisplay(mac_, scenarioScreens_, *display, others);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip)
      continue;
    const platform::Rect frame = rectOf(window->frameGeometry());
    if (std::any_of(others.begin(), others.end(),
                    [&](const platform::Rect& other) { return within(frame, other); }))
      continue;  // on another display, which did not change under it
    const QSize decoration = window->frameGeometry().size() - window->size();
    // A minimum larger than the display gives way to it, as the dashboard's does when it opens there.
    const QSize room =
        QSize(static_cast<int>(display->width), static_cast<int>(display->height)) - decoration;
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
      window->setMinimumSize(window->minimumSize().boundedTo(room));
    const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint()) + decoration;
    const platform::Rect kept = keptWithin(frame, minimum.width(), minimum.height(), *display);
    if (kept == frame) continue;
    window->move(static_cast<int>(kept.x), static_cast<int>(kept.y));
    window->resize(static_cast<int>(kept.width) - decoration.width(),
                   static_cast<int>(kept.height) - decoration.height());
  }
  if (DesktopWindow* desktop = DesktopWindow::shown()) desktop->standBesideAgain();
}

}  // namespace tavik::shell
