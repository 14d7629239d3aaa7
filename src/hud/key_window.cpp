#include "hud/key_window.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace tavik {
namespace {

constexpr const char* kOutsideApplicationProperty = "tavikOutsideApplication";

// A window that is not the application's, or a panel that never takes the keyboard (the HUD's), never
// becomes key; Qt may still make it its active window (the offscreen platform activates every window shown).
bool takesKeyStatus(const QWidget* window) {
  return !isOutsideApplication(window) && !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

// Qt sends WindowActivate to the newly active window (and its children), then WindowDeactivate to the one
// before, each after `QApplication::activeWindow()` has changed: reading it on either event reads the new
// state.
class KeyWindowRecord final : public QObject {
 public:
  KeyWindowRecord() : QObject(QCoreApplication::instance()) {
    QWidget* active = QApplication::activeWindow();
    if (active != nullptr && takesKeyStatus(active)) key_ = active;
    QCoreApplication::instance()->installEventFilter(this);
  }

  QWidget* keyWindow() const { return key_; }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type == QEvent::WindowActivate || type == QEvent::WindowDeactivate) && receiver->isWidgetType())
      follow(static_cast<QWidget*>(receiver)->window());
    return false;
  }

 private:
  // `changed`: the window that gained or lost Qt's activation.
  void follow(QWidget* changed) {
    QWidget* active = QApplication::activeWindow();
    if (active != nullptr) {
      if (takesKeyStatus(active)) {
        setKey(active);
      } else if (changed == key_) {
        keptWhileInactive_ = true;
      }
    } else if (takesKeyStatus(changed)) {
      // Another program came to the front from one of our windows: none is key. Leaving a window that was not
      // key (the desktop's, say, for a terminal outside the simulated Mac) leaves the key window as it was.
      setKey(nullptr);
    }
  }

  void setKey(QWidget* window) {
    if (key_ == window) {
      keptWhileInactive_ = false;
      return;
    }
    QPointer<QWidget> previous = key_;
    const bool toldByQt = !keptWhileInactive_;
    key_ = window;
    keptWhileInactive_ = false;
    // The previous key window lost Qt's activation earlier and heard then that it stayed key; it hears now
    // that it is no longer, as Qt would have told it.
    if (!toldByQt && previous) {
      QEvent change(QEvent::ActivationChange);
      QCoreApplication::sendEvent(previous.data(), &change);
    }
  }

  QPointer<QWidget> key_;
  // The key window is not Qt's active window: a window that takes no key status was activated after it.
  bool keptWhileInactive_ = false;
};

KeyWindowRecord& record() {
  // Owned by the application object, so a test's next QApplication gets a record of its own.
  static QPointer<KeyWindowRecord> shared;
  if (shared.isNull()) shared = new KeyWindowRecord;
  return *shared;
}

}  // namespace

QWidget* applicationKeyWindow() {
  QWidget* key = record().keyWindow();
  return key != nullptr && key->isVisible() ? key : nullptr;
}

bool isKeyWindow(const QWidget* widget) {
  return widget != nullptr && applicationKeyWindow() == widget->window();
}

void markOutsideApplication(QWidget& window) {
  record();  // follows from now on, so what was key before this window first activates is known
  window.setProperty(kOutsideApplicationProperty, true);
}

bool isOutsideApplication(const QWidget* window) {
  return window != nullptr && window->window()->property(kOutsideApplicationProperty).toBool();
}

}  // namespace tavik
