#include "shell/qt_platform.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QMargins>
#include <QMoveEvent>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/audio.h"

namespace tavik::shell {

void chooseQtPlatformSettings() {
  // Under X11 Qt hands a window's new pixels to the X server in a shared-memory segment and then waits for
  // the server's completion event, which its X event thread reads and passes on to the main thread: two more
  // wake-ups for every repaint, and the recording overlay repaints its waveform 18 times a second. Sent
  // through the socket instead, the server copies the few changed pixels and answers nothing: a recording
  // wakes the process about 60 times a second less, and the server does less work too.
  setenv("QT_XCB_NO_MITSHM", "1", 0);
}

namespace {

// The platform's real screens, the one holding Qt's origin first; none without a display.
std::vector<QScreen*> realScreens() {
  const QString plugin = QGuiApplication::platformName();
  if (plugin == QStringLiteral("offscreen") || plugin == QStringLiteral("minimal")) return {};
  QScreen* origin = QGuiApplication::screenAt(QPoint(0, 0));
  if (origin == nullptr) origin = QGuiApplication::primaryScreen();
  if (origin == nullptr) return {};
  std::vector<QScreen*> screens{origin};
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != origin) screens.push_back(screen);
  return screens;
}

platform::Rect availableArea(const QScreen& screen) {
  const QRect area = screen.availableGeometry();
  return platform::Rect{double(area.x()), double(area.y()), double(area.width()), double(area.height())};
}

}  // namespace

std::optional<platform::Rect> realDisplayArea() {
  const std::vector<QScreen*> screens = realScreens();
  if (screens.empty()) return std::nullopt;
  return availableArea(*screens.front());
}

std::vector<platform::Rect> otherRealDisplayAreas() {
  std::vector<platform::Rect> areas;
  const std::vector<QScreen*> screens = realScreens();
  for (size_t i = 1; i < screens.size(); ++i) areas.push_back(availableArea(*screens[i]));
  return areas;
}

std::vector<platform::Rect> realScreenFrames() {
  std::vector<platform::Rect> frames;
  QRect all;
  for (const QScreen* screen : realScreens()) {
    const QRect frame = screen->geometry();
    frames.push_back({double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())});
    all = all.united(frame);
  }
  if (frames.size() > 1)
    frames.push_back({double(all.x()), double(all.y()), double(all.width()), double(all.height())});
  return frames;
}

QMargins windowDecoration(const QWidget& window) {
  // The margins the window system last gave this window, kept on it: a window re-created under a window
  // manager gets the same decorations again.
  static constexpr const char* kKnown = "tavikWindowDecoration";
  const QRect frame = window.frameGeometry();
  const QRect contents = window.geometry();
  const QMargins margins(contents.left() - frame.left(), contents.top() - frame.top(),
                         frame.right() - contents.right(), frame.bottom() - contents.bottom());
  if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
    return window.property(kKnown).value<QMargins>();
  if (const QVariant known = window.property(kKnown); !known.isValid() || known.value<QMargins>() != margins)
    const_cast<QWidget&>(window).setProperty(kKnown, QVariant::fromValue(margins));
  return margins;
}

QRect windowFrame(const QWidget& window) {
  return window.geometry().marginsAdded(windowDecoration(window));
}

void placeWindowFrame(QWidget& window, const QRect& frame) {
  window.setGeometry(frame.marginsRemoved(windowDecoration(window)));
  askForWidgetGeometry(window);
}

void askForWidgetGeometry(QWidget& window) {
  // Qt asks the window system only for what of its widget's geometry changed, the rest at its window's, the
  // last the window system reported. Where that is another (the answer to an earlier request, come after later
  // ones), a move asks for the old size again (and a window manager keeping the window on the display puts it
  // where that size fits), a resize for the old place: the window stays there while Qt has it where it was
  // put. The window is asked for the whole of its widget's geometry then.
  QWindow* handle = window.windowHandle();
  if (handle != nullptr && handle->handle() != nullptr && window.isVisible() &&
      handle->geometry() != window.geometry())
    handle->setGeometry(window.geometry());
}

std::optional<WindowSystemTime> windowSystemTimeNow() {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return std::nullopt;
  // A connection of its own: Qt's event thread reads every event of Qt's, and would take the answer. The
  // display is the one Qt connected to ($DISPLAY).
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  std::optional<WindowSystemTime> time;
  if (xcb_connection_has_error(connection) == 0) {
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screen.rem > 0; ++i) xcb_screen_next(&screen);
    if (screen.rem > 0) {
      const xcb_window_t window = xcb_generate_id(connection);
      const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen.data->root, 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
      xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                          nullptr);
      xcb_flush(connection);
      // Null once the connection breaks.
      while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        const bool answer = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        if (answer)
          time = WindowSystemTime{reinterpret_cast<xcb_property_notify_event_t*>(event)->time,
                                  platform::currentHostTime()};
        std::free(event);
        if (answer) break;
      }
    }
  }
  xcb_disconnect(connection);  // its window goes with it
  return time;
}

uint32_t xWindowOf(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  // QWindow::winId would make the window where there is none.
  if (handle == nullptr || handle->handle() == nullptr) return 0;
  return static_cast<uint32_t>(handle->winId());
}

std::optional<QSize> windowSystemSizeOf(const QWidget& window) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return std::nullopt;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  const uint32_t id = xWindowOf(window);
  if (x11 == nullptr || id == 0) return std::nullopt;
  xcb_get_geometry_reply_t* reply =
      xcb_get_geometry_reply(x11->connection(), xcb_get_geometry(x11->connection(), id), nullptr);
  if (reply == nullptr) return std::nullopt;
  const QSize size(reply->width, reply->height);
  std::free(reply);
  // The window system counts device pixels.
  return size / window.devicePixelRatio();
}

namespace {

// A FocusOut on a window `matches` says is watched runs `lost`.
class KeyboardLossWatch final : public QObject, public QAbstractNativeEventFilter {
 public:
  KeyboardLossWatch(QObject& owner, std::function<bool(uint32_t window)> matches, std::function<void()> lost)
      : QObject(&owner), matches_(std::move(matches)), lost_(std::move(lost)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    const std::optional<xcb_generic_event_t> event = qtXEvent(eventType, message);
    if (!event || xEventKind(*event) != XCB_FOCUS_OUT) return false;
    const auto out = xEventAs<xcb_focus_out_event_t>(*event);
    // Neither the pointer's passing (the focus is elsewhere already) nor the focus moving into a window inside
    // this one takes the keyboard from it.
    if (out.detail == XCB_NOTIFY_DETAIL_POINTER || out.detail == XCB_NOTIFY_DETAIL_INFERIOR) return false;
    if (matches_(out.event)) lost_();
    return false;
  }

 private:
  std::function<bool(uint32_t window)> matches_;
  std::function<void()> lost_;
};

}  // namespace

// Not inlined: its frame is the one the suppression names, in every build.
[[gnu::noinline]] size_t qtXEventCopy(const QByteArray& eventType, const void* message, void* into,
                                      size_t capacity) {
  if (message == nullptr || eventType != "xcb_generic_event_t") return 0;
  const auto* generic = static_cast<const xcb_generic_event_t*>(message);
  size_t size = sizeof(xcb_generic_event_t);
  // libxcb keeps a generic event's further words after its first 32 bytes and the sequence.
  if ((generic->response_type & 0x7f) == XCB_GE_GENERIC)
    size += 4 * static_cast<size_t>(static_cast<const xcb_ge_generic_event_t*>(message)->length);
  std::memcpy(into, message, std::min(size, capacity));
  return size;
}

std::optional<xcb_generic_event_t> qtXEvent(const QByteArray& eventType, const void* message) {
  xcb_generic_event_t event;
  if (qtXEventCopy(eventType, message, &event, sizeof event) == 0) return std::nullopt;
  return event;
}

void watchKeyboardLoss(QWidget& window, std::function<void()> lost) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  new KeyboardLossWatch(
      window, [window = QPointer<QWidget>(&window)](uint32_t x) { return window && xWindowOf(*window) == x; },
      std::move(lost));
}

void watchAppKeyboardLoss(QObject& owner, std::function<void()> lost) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  new KeyboardLossWatch(
      owner,
      [](uint32_t x) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.begin(), windows.end(),
                           [x](const QWidget* w) { return xWindowOf(*w) == x; });
      },
      std::move(lost));
}

namespace {

class FrameExtentsWatch final : public QObject, public QAbstractNativeEventFilter {
 public:
  FrameExtentsWatch(QObject& owner, xcb_atom_t extents, std::function<void(QWidget&)> changed)
      : QObject(&owner), extents_(extents), changed_(std::move(changed)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    const std::optional<xcb_generic_event_t> event = qtXEvent(eventType, message);
    if (!event || xEventKind(*event) != XCB_PROPERTY_NOTIFY) return false;
    const auto notify = xEventAs<xcb_property_notify_event_t>(*event);
    if (notify.atom != extents_) return false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (xWindowOf(*window) != notify.window) continue;
      // After Qt has read the event (which marks the window's margins to be read again).
      QMetaObject::invokeMethod(
          this, [this, window = QPointer<QWidget>(window)] { tell(window); }, Qt::QueuedConnection);
      break;
    }
    return false;
  }

  // A window minimised when its decorations changed, told as it is restored.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::WindowStateChange && !window->isMinimized()) {
      window->removeEventFilter(this);
      QMetaObject::invokeMethod(
          this, [this, window = QPointer<QWidget>(window)] { tell(window); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  void tell(QWidget* window) {
    if (window == nullptr || !window->isVisible()) return;
    // A minimised window has no frame on the display, and placing it would restore it (the window manager
    // maps a window it is asked to move or raise): told once it is restored.
    if (window->isMinimized()) {
      window->installEventFilter(this);  // once however many changes came meanwhile
      return;
    }
    // Qt takes a window's margins into its widget's frame when it hears the window moved: told so at its own
    // place, it reads the new margins and tells the widget nothing.
    if (QWindow* handle = window->windowHandle()) {
      QMoveEvent told(handle->position(), handle->position());
      QCoreApplication::sendEvent(handle, &told);
    }
    changed_(*window);
  }

  xcb_atom_t extents_;
  std::function<void(QWidget&)> changed_;
};

}  // namespace

void watchFrameExtents(QObject& owner, std::function<void(QWidget&)> changed) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  static constexpr char kName[] = "_NET_FRAME_EXTENTS";
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
  if (reply == nullptr) return;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  new FrameExtentsWatch(owner, atom, std::move(changed));
}

}  // namespace tavik::shell
