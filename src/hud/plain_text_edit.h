// `PlainTextEdit`: the app's plain text box (a `QPlainTextEdit` whose press ends with a drag of its text).
//
// Qt never hands the release that ends a drag to the widget the drag started in, and a text box keeps its
// press for a release, with its auto-scroll timer running when the move that began the drag was already
// outside it (a quick flick, or moves read together behind a busy moment): each tick moved the pointer "with
// the left button held" and started the same drag again, which then waited for a release that came already
// (every key and click of the app went to it, one drag after another, for good), or, after an Escape, ran on
// to the release the Escape was meant to spare. Here the press ends with the drag, as its release would end
// it, and the selection and the caret stay as the drag left them.
//
// Main thread only.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>

namespace tavik {

class PlainTextEdit : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  bool moving_ = false;  // in a move's handling (a drag of the text starts and ends inside one)
  bool childAdded_ = false;
  QPointer<QObject> child_;  // what the viewport got as a child meanwhile: the drag (Qt deletes it later)
};

}  // namespace tavik
