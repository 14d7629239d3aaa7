#include "shell/ui/display_follower.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "dashboard/dashboard_window_controller.h"
#include "onboarding/onboarding_panel.h"
#include "shell/qt_platform.h"
#include "shell/ui/desktop_window.h"
#include "shell/window_arrangement.h"

namespace tavik::shell {
namespace {

platform::Rect rectOf(const QRect& rect) {
  return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

// A window's minimum size that a refit lowered to the display: the size it had, and the one it was given.
constexpr const char* kOwnMinimum = "tavikOwnMinimumSize";
constexpr const char* kLoweredMinimum = "tavikLoweredMinimumSize";

// The minimum size `window` asks for: the one it had before a refit lowered it, unless it set another since.
QSize ownMinimum(const QWidget& window) {
  const QVariant lowered = window.property(kLoweredMinimum);
  if (lowered.isValid() && lowered.toSize() == window.minimumSize())
    return window.property(kOwnMinimum).toSize();
  return window.minimumSize();
}

// `window`'s minimum is now the one it has; `own` is the one it asks for where the display has the room.
void rememberMinimum(QWidget& window, QSize own) {
  const bool lowered = window.minimumSize() != own;
  window.setProperty(kOwnMinimum, lowered ? QVariant(own) : QVariant());
  window.setProperty(kLoweredMinimum, lowered ? QVariant(window.minimumSize()) : QVariant());
}

bool kept(const QWidget& window) {
  return window.isVisible() && window.windowType() != Qt::Popup && window.windowType() != Qt::ToolTip;
}

// A window the window manager draws no frame around.
bool undecorated(const QWidget& window) {
  return window.windowFlags().testFlag(Qt::FramelessWindowHint);
}

// Whether a window manager takes `window` at `frame` for a full-screen window of old, above every other.
bool takenForFullScreen(const QWidget& window, const platform::Rect& frame) {
  return undecorated(window) && keptFromFullScreen(frame, realScreenFrames()) != frame;
}

bool onAnother(const QWidget& window, const std::vector<platform::Rect>& others) {
  return std::any_of(others.begin(), others.end(),
                     [&](const platform::Rect& other) { return within(rectOf(windowFrame(window)), other); });
}

// Keeps every shown window of the process on `display`, one on another display (which did not change under
// it) on that one.
void keepOnDisplay(const platform::Rect& display, const std::vector<platform::Rect>& others) {
  const std::vector<platform::Rect> screens = realScreenFrames();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!kept(*window)) continue;
    // One on another display stays where it is, unless a window manager would take it for full-screen there.
    const platform::Rect now = rectOf(windowFrame(*window));
    const auto other =
        std::find_if(others.begin(), others.end(), [&](const platform::Rect& o) { return within(now, o); });
    if (other != others.end() && !takenForFullScreen(*window, now)) continue;
    const platform::Rect& on = other != others.end() ? *other : display;
    const platform::Rect shortDisplay = keptFromFullScreen(on, screens);
    const QSize decoration = windowFrame(*window).size() - window->size();
    const QSize own = ownMinimum(*window);
    // An undecorated window that would fill a display that is a whole screen (one without panels of its own:
    // the guide on 800 × 600) would be full-screen to a window manager, which keeps it above every other
    // window, the desktop's window too, while it has the keyboard: it fills that display less its bottom row.
    platform::Rect area = on;
    if (undecorated(*window) && shortDisplay != on) {
      const QSize fullest = windowFrame(*window).size().expandedTo(own + decoration);
      if (fullest.width() >= on.width && fullest.height() >= on.height) area = shortDisplay;
    }
    // A minimum larger than the display gives way to it, as the dashboard's does when it opens there, and is
    // the window's own again once the display has the room.
    const QSize room = QSize(static_cast<int>(area.width), static_cast<int>(area.height)) - decoration;
    const QSize allowed = own.boundedTo(room);
    if (window->minimumSize() != allowed) window->setMinimumSize(allowed);  // grows a smaller window
    rememberMinimum(*window, own);
    const platform::Rect frame = rectOf(windowFrame(*window));
    // Its contents' minimum too, but on a display smaller than that the window still lies on it (its contents
    // cut where they do not fit), as a window system keeps it there.
    const QSize minimum = allowed.expandedTo(window->minimumSizeHint()).boundedTo(room) + decoration;
    const platform::Rect kept = keptWithin(frame, minimum.width(), minimum.height(), area);
    if (kept == frame) continue;
    placeWindowFrame(*window, QRect(static_cast<int>(kept.x), static_cast<int>(kept.y),
                                    static_cast<int>(kept.width), static_cast<int>(kept.height)));
  }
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
  // Each window's frames as the window system reports them, the windows shown after the last refit too.
  qApp->installEventFilter(this);
  // Decorations that change around contents that stay where they are: the pair placed again with them
  // (`restack`), any other window kept on the display.
  watchFrameExtents(*this, [this](QWidget& window) {
    DesktopWindow* desktop = DesktopWindow::shown();
    if (desktop != nullptr && (&window == desktop || &window == desktop->partner())) desktop->restack();
    heard(window);
  });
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

bool DisplayFollower::eventFilter(QObject* watched, QEvent* event) {
  // The type first, as every event of the process passes here.
  const QEvent::Type type = event->type();
  if ((type != QEvent::Move && type != QEvent::Resize && type != QEvent::Show) || !watched->isWidgetType())
    return false;
  auto* window = static_cast<QWidget*>(watched);
  if (!window->isWindow()) return false;
  // A move or resize the app made, which Qt has just asked the window system for: all of it, not what of it
  // changed alone (`askForWidgetGeometry`).
  if (type != QEvent::Show && !event->spontaneous()) askForWidgetGeometry(*window);
  // What the window system reports, and where the app's own frames can miss: a window as it is shown (the
  // guide dropped from the dashboard's top is wider than an 800 × 600 display), and an undecorated window's
  // every frame (the guide takes its whole size again with each page it shows; over a whole screen it would be
  // full-screen). The app's other moves are placed on the display already.
  if (type == QEvent::Show || event->spontaneous() || undecorated(*window)) heard(*window);
  return false;
}

void DisplayFollower::heard(const QWidget& window) {
  // The desktop's window has its own check (`DesktopWindow::restack`); a refit to come places them all.
  if (!kept(window) || queued_ || dynamic_cast<const DesktopWindow*>(&window) != nullptr) return;
  const std::optional<platform::Rect> display = realDisplayArea();
  if (!display) return;
  const platform::Rect frame = rectOf(windowFrame(window));
  // On a display, this one or another, and not full-screen to a window manager there: nothing to hold.
  if ((within(frame, *display) || onAnother(window, otherRealDisplayAreas())) &&
      !takenForFullScreen(window, frame))
    holds_ = 0;
  else
    holdSoon();
}

void DisplayFollower::holdSoon() {
  if (holds_ >= kMostHolds || std::exchange(holdQueued_, true)) return;
  ++holds_;
  QMetaObject::invokeMethod(
      this,
      [this] {
        holdQueued_ = false;
        const std::optional<platform::Rect> display = realDisplayArea();
        if (!display) return;
        if (!queued_) keepOnDisplay(*display, otherRealDisplayAreas());
      },
      Qt::QueuedConnection);
}

void DisplayFollower::refit() {
  const std::optional<platform::Rect> display = realDisplayArea();
  if (!display) return;
  holds_ = 0;
  const std::vector<platform::Rect> others = otherRealDisplayAreas();
  fitScreensToDisplay(mac_, scenarioScreens_, *display, others);
  keepOnDisplay(*display, others);
  // While the guide is up the dashboard under it opens again on this display, the desktop's window stands
  // beside it and the guide drops from its top, as at a launch here: the guide overhangs the dashboard only
  // where it does then, and the desktop's window takes the spot clear of their controls.
  TavikOnboardingPanel* guide = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* panel = dynamic_cast<TavikOnboardingPanel*>(window);
    if (panel == nullptr || !panel->isVisible() || panel->sheetParent == nullptr) continue;
    guide = panel;
    // Which opens with the minimum that display allows: the window's own is still the one it had.
    const QSize own = ownMinimum(*panel->sheetParent);
    placeDashboardWindowAsOpened(*panel->sheetParent);
    rememberMinimum(*panel->sheetParent, own);
  }
  // Without the guide the dashboard stays where the person put it while the desktop's window is clear of it:
  // the two stand side by side again only where they overlap (the display had no room beside it, or has
  // taken some away).
  DesktopWindow* desktop = DesktopWindow::shown();
  const QWidget* partner = desktop != nullptr ? desktop->partner() : nullptr;
  if (desktop != nullptr &&
      (guide != nullptr || (partner != nullptr && windowFrame(*partner).intersects(windowFrame(*desktop)))))
    desktop->standBesideAgain();
  if (guide != nullptr) guide->placeOnSheetParent();
  // Placed on the simulated main screen, which may reach past the real display's available area (its own
  // panels): kept on it again, the desktop's window above them.
  keepOnDisplay(*display, others);
  if (desktop != nullptr) desktop->restack();
}

}  // namespace tavik::shell
