#include "hud/plain_text_edit.h"

#include <QChildEvent>
#include <QDrag>
#include <QMouseEvent>
#include <QTextCursor>

#include <utility>

namespace tavik {

bool PlainTextEdit::viewportEvent(QEvent* event) {
  if (moving_ && event->type() == QEvent::ChildAdded) {
    childAdded_ = true;
    child_ = static_cast<QChildEvent*>(event)->child();
  }
  return QPlainTextEdit::viewportEvent(event);
}

void PlainTextEdit::mouseMoveEvent(QMouseEvent* event) {
  const bool outer = std::exchange(moving_, true);
  QPlainTextEdit::mouseMoveEvent(event);
  moving_ = outer;
  if (!std::exchange(childAdded_, false)) return;
  // A drag of the text ran in this move (its object is the viewport's child, gone already or of its class).
  const QPointer<QObject> child = std::exchange(child_, nullptr);
  if (child != nullptr && qobject_cast<QDrag*>(child.data()) == nullptr) return;
  // The press ends with it, and the auto-scroll timer with the press.
  const QTextCursor kept = textCursor();
  QMouseEvent release(QEvent::MouseButtonRelease, event->position(), event->scenePosition(),
                      event->globalPosition(), Qt::LeftButton, Qt::NoButton, event->modifiers());
  QPlainTextEdit::mouseReleaseEvent(&release);
  setTextCursor(kept);
}

}  // namespace tavik
