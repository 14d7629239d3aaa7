// `PlainTextEdit`: the app's plain text box (a `QPlainTextEdit` whose press ends with a drag of its text).
//
// Qt never hands the release that ends a drag to the widget the drag started in, and a text box whose drag
// began with the pointer already outside it (a quick flick, or moves read together behind a busy moment) keeps
// its auto-scroll timer running after the drop: each tick moves the pointer "with the left button held" and
// starts the same drag again, which then waits for a release that came already. Every key and click of the app
// went to that drag, one after the other, for good. Here a tick with the left button up ends the press as its
// release would have, and leaves the selection and the caret as the drag left them.
//
// Main thread only.
#pragma once

#include <QPlainTextEdit>

namespace tavik {

class PlainTextEdit : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  void timerEvent(QTimerEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  bool ticking_ = false;  // in a timer's tick (the auto-scroll timer moves the pointer from it)
};

}  // namespace tavik
