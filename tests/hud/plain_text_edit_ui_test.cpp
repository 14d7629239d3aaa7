// The app's plain text box and a drag of its selected text: the drag ends the press, so a drag begun with the
// pointer already outside the box (its auto-scroll timer running after it) starts no other drag after it,
// whatever the button does meanwhile, and the selection stays as the drag left it. (The offscreen platform's
// drag ends as it starts; on X the real drag: HeldKeysOnXTest's drags of the field's text.)
#include "hud/plain_text_edit.h"

#include <gtest/gtest.h>

#include <QChildEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTextCursor>

#include "support/qt_offscreen.h"

namespace tavik {
namespace {

// Counts the drags a box's viewport starts: each drag's object is a child of it (the only one that is no
// widget; gone again before the counting ends).
class DragCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded && !static_cast<QChildEvent*>(event)->child()->isWidgetType())
      ++drags;
    return false;
  }
  int drags = 0;
};

// The word "abc" selected, pressed, and the pointer moved off the box with the button held: one drag, then
// `seconds` of the event loop.
int dragsOfOnePress(QPlainTextEdit& box, double seconds) {
  box.setPlainText("abc def");
  box.resize(200, 100);
  box.show();
  QCoreApplication::processEvents();
  QTextCursor word = box.textCursor();
  word.setPosition(0);
  word.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
  box.setTextCursor(word);
  DragCounter counter;
  box.viewport()->installEventFilter(&counter);
  QTextCursor inWord = box.textCursor();
  inWord.setPosition(1);
  const QPointF on = box.cursorRect(inWord).center();
  const QPointF off(on.x() + 40, box.viewport()->height() + 60);
  QMouseEvent press(QEvent::MouseButtonPress, on, box.viewport()->mapToGlobal(on), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(box.viewport(), &press);
  QCursor::setPos(box.viewport()->mapToGlobal(off.toPoint()));  // where the auto-scroll timer finds it
  QMouseEvent move(QEvent::MouseMove, off, box.viewport()->mapToGlobal(off), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(box.viewport(), &move);
  QElapsedTimer running;
  running.start();
  while (running.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  box.viewport()->removeEventFilter(&counter);
  return counter.drags;
}

TEST(PlainTextEditTest, ADragOfItsTextEndsThePressAndKeepsTheSelection) {
  testing::qtApplication();
  PlainTextEdit box;
  EXPECT_EQ(dragsOfOnePress(box, 0.6), 1) << "the box dragged its text again after the drag";
  EXPECT_EQ(box.textCursor().selectedText().toStdString(), "abc") << "the drag's end moved the selection";
  // A plain QPlainTextEdit drags again at each tick of its auto-scroll timer (the fault this box mends).
  QPlainTextEdit plain;
  EXPECT_GT(dragsOfOnePress(plain, 0.6), 2);
}

}  // namespace
}  // namespace tavik
