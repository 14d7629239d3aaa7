#include "shell/qt_platform.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

namespace tavik::shell {

void chooseQtPlatformSettings() {
  // Under X11 Qt hands a window's new pixels to the X server in a shared-memory segment and then waits for
  // the server's completion event, which its X event thread reads and passes on to the main thread: two more
  // wake-ups for every repaint, and the recording overlay repaints its waveform 18 times a second. Sent
  // through the socket instead, the server copies the few changed pixels and answers nothing: a recording
  // wakes the process about 60 times a second less, and the server does less work too.
  setenv("QT_XCB_NO_MITSHM", "1", 0);
}

std::optional<platform::Rect> realDisplayArea() {
  const QString plugin = QGuiApplication::platformName();
  if (plugin == QStringLiteral("offscreen") || plugin == QStringLiteral("minimal")) return std::nullopt;
  QScreen* screen = QGuiApplication::screenAt(QPoint(0, 0));
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  const QRect area = screen->availableGeometry();
  return platform::Rect{double(area.x()), double(area.y()), double(area.width()), double(area.height())};
}

}  // namespace tavik::shell
