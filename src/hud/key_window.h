// Which of the application's windows is key. Qt's active window stands for it, with one exception: a window
// that is not one of the application's (`markOutsideApplication`: the Linux shell's window onto the simulated
// desktop, which stands for the Mac's own keyboard and screen) never takes key status. While such a window is
// Qt's active window, the window that was key before stays key, as a Mac's key window stays key while the
// person types on the keyboard. When no window of this process is active (another program is in front), none
// is key.
//
// Views ask `isKeyWindow` where they would ask `QWidget::isActiveWindow`. The record is brought up to date
// before an activation change reaches the windows, so a window's own `changeEvent(ActivationChange)` already
// reads the new answer; a key window that lost Qt's activation to such an outside window, and so stayed key,
// gets one more ActivationChange when key status later moves to another window.
//
// Main thread only, with a QApplication. The record follows Qt's activation events from the first call on (a
// filter on the application that looks at their type only); the first call takes Qt's active window as it is.
#pragma once

class QWidget;

namespace tavik {

// The application's key window; none while no window of the application is key or the key one is hidden.
QWidget* applicationKeyWindow();
// Whether `widget`'s window is the application's key window.
bool isKeyWindow(const QWidget* widget);

// `window` is not one of the application's windows: its activation never changes the key window.
void markOutsideApplication(QWidget& window);
bool isOutsideApplication(const QWidget* window);

}  // namespace tavik
