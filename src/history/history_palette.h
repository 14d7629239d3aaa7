// What the history views use beside the dashboard's palette and card view: a view with no background of its
// own (scroll areas' viewports and documents), the cut of a text to a number of lines ending in "…", and the
// label that shows at most that many lines of its text.
//
// Main thread only. Nothing here fails.
#pragma once

#include <QLabel>
#include <QWidget>

#include "hud/dashboard_palette.h"

namespace tavik {

// No background of its own: what lies behind shows through.
void makeTransparent(QWidget& widget);

// `whole` as a label in `font` shows it at `width` (wrapped by word when `wraps`, else on one line) in at most
// `lines` lines: the whole text when it fits, else its longest prefix (in whole characters) that fits with
// "…" after it. Lines are counted as laid out (a line of CJK glyphs from the fallback font is taller than one
// of Latin letters). A width of 0 or less leaves the text whole.
QString elidedToLines(const QString& whole, const QFont& font, bool wraps, int width, int lines);
// Cuts the label's text so: the whole text then stays in its tooltip.
void elideToLines(QLabel& label, int width, int lines);

// A word-wrapping label that shows at most `maxLines` lines of its text, ending the last in "…" when the text
// needs more, at whatever width its layout gives it; its height for a width is that of the lines it shows.
// `wholeText` is the text it was given; `text()` what it shows; the tooltip holds the whole text when cut.
class TavikLineLimitedLabel : public QLabel {
 public:
  TavikLineLimitedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

  const QString wholeText;
  const int maxLines;

  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace tavik
