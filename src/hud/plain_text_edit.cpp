#include "hud/plain_text_edit.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QTextCursor>

#include <utility>

namespace tavik {

void PlainTextEdit::timerEvent(QTimerEvent* event) {
  const bool outer = std::exchange(ticking_, true);
  QPlainTextEdit::timerEvent(event);
  ticking_ = outer;
}

void PlainTextEdit::mouseMoveEvent(QMouseEvent* event) {
  if (ticking_ && !QGuiApplication::mouseButtons().testFlag(Qt::LeftButton)) {
    // The auto-scroll timer's move, with the button let go where this box never heard it (a drag took the
    // release): the press ends here, and the timer with it.
    const QTextCursor kept = textCursor();
    QMouseEvent release(QEvent::MouseButtonRelease, event->position(), event->scenePosition(),
                        event->globalPosition(), Qt::LeftButton, Qt::NoButton, event->modifiers());
    QPlainTextEdit::mouseReleaseEvent(&release);
    setTextCursor(kept);
    return;
  }
  QPlainTextEdit::mouseMoveEvent(event);
}

}  // namespace tavik
