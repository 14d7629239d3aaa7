#include "shell/hidden_window_memory.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tavik::shell {

namespace {

class HiddenWindowStoreReleaser final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Hide && event->type() != QEvent::Show) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !widget->isWindow()) return false;
    QBackingStore* store = widget->backingStore();
    // Only a window that still has its platform window: resizing the buffer of one without (a widget being
    // destroyed) would make the platform window again on some platforms.
    const QWindow* window = widget->windowHandle();
    if (store == nullptr || window == nullptr || window->handle() == nullptr) return false;
    if (event->type() == QEvent::Hide) {
      // A minimised window is hidden by the system but stays visible to Qt: it keeps its pixels.
      if (!widget->isVisible() && !store->size().isEmpty()) store->resize(QSize(0, 0));
    } else if (store->size() != widget->size()) {
      // The show's own repaint may be limited to what changed; the emptied buffer needs all of it.
      widget->update();
    }
    return false;
  }
};

}  // namespace

void releaseBackingStoresOfHiddenWindows() {
  static QCoreApplication* installedOn = nullptr;  // main thread only
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr || application == installedOn) return;
  installedOn = application;
  application->installEventFilter(new HiddenWindowStoreReleaser(application));
#ifdef __GLIBC__
  // The pixel buffers are mapped memory of their own (glibc maps every allocation from 128 KiB up). When one
  // is freed glibc raises that threshold to its size, so from then on everything up to 3.3 MB comes from
  // the heap, where freed space stays resident between turns (about 0.6 MB more after ten turns). Fixed at
  // glibc's default, such allocations keep being mapped and given back whole; a turn makes none of them.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace tavik::shell
