// Test support for Qt widget tests: the one QApplication of a test program, its event loop run in real time
// for a real X server, and PNG renders of panels saved under the build folder for people to look at (tests
// assert on state, never on pixels).
//
// Header-only on purpose: only UI tests (which link tavik_ui, and with it Qt) include it, while the shared
// support library stays free of Qt.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/sim/virtual_time.h"
#include "support/test_data.h"

// Fontconfig, which Qt uses to find fonts, keeps its caches for the life of the process and never frees them;
// LeakSanitizer (scripts/test --sanitize) would report them in every UI test. Weak, so several files of one
// program may include this header.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace tavik::testing {

// The QApplication of this test program, created on first use on the offscreen platform (unless the
// environment chose another one) and kept until the program ends.
inline QApplication& qtApplication() {
  static QApplication* app = [] {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "tavik-tests";
    static char* argv[] = {name, nullptr};
    // The offscreen platform has no window stacking and warns on every raise of a shown panel; keep the test
    // output for what matters.
    static QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
          if (message == QStringLiteral("This plugin does not support raise()")) return;
          if (previous != nullptr) previous(type, context, message);
        });
    return new QApplication(argc, argv);  // never destroyed: widgets of static fixtures may outlive main()
  }();
  return *app;
}

// Runs Qt's event loop in real time (a real X server answers there) until `done`, or `seconds` have passed.
inline bool settleUntil(const std::function<bool()>& done, double seconds = 5) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents();
    if (done && done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  QApplication::processEvents();
  return done && done();
}

// Settles as `settleUntil` does, with the simulated Mac's main queue run along with Qt's loop, as in the app: a
// click into a window of the app reaches the Mac's taps on that queue, and the window behind them.
inline bool settleClicks(const std::function<bool()>& done, double seconds = 5) {
  sim::runFor(0);
  return settleUntil(
      [&] {
        sim::runFor(0);
        return done && done();
      },
      seconds);
}

// Renders `widget` (shown or not) over a neutral backdrop with a margin and saves it as
// <build>/screenshots/<name>.png. Returns the path, or an empty path when the file could not be written.
inline platform::Path saveOffscreenPng(QWidget& widget, std::string_view name) {
  constexpr int kMargin = 24;
  constexpr qreal kScale = 2;  // a Retina-like render is easier to read
  const QSize size = widget.size() + QSize(2 * kMargin, 2 * kMargin);
  QImage image(size * kScale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(kScale);
  {
    QPainter painter(&image);
    QLinearGradient backdrop(0, 0, 0, size.height());
    backdrop.setColorAt(0, QColor(0x8d, 0x9b, 0xab));
    backdrop.setColorAt(1, QColor(0xd9, 0xdd, 0xe2));
    painter.fillRect(QRect(QPoint(0, 0), size), backdrop);
    widget.render(&painter, QPoint(kMargin, kMargin), QRegion(), QWidget::DrawChildren);
  }
  platform::Path folder = buildPath("screenshots");
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  platform::Path file = folder / (std::string(name) + ".png");
  if (!image.save(QString::fromStdString(file.string()), "PNG")) return {};
  return file;
}

// A left click: pressed in the middle of the widget and released there, or at `release` (in the widget's
// coordinates; outside it the click is abandoned), delivered to it as a person's click is.
inline void click(QWidget* widget, std::optional<QPointF> release = std::nullopt) {
  const QPointF inside(widget->width() / 2.0, widget->height() / 2.0);
  const QPointF up = release.value_or(inside);
  QMouseEvent press(QEvent::MouseButtonPress, inside, widget->mapToGlobal(inside), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent lift(QEvent::MouseButtonRelease, up, widget->mapToGlobal(up), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &lift);
}

}  // namespace tavik::testing
