// Text cut to whole lines: the one way a window's label whose room is capped (a fixed width, a few lines, a
// card of fixed size) shows a text that may need more — whole lines only, never a line sliced at an edge, the
// last ending in "…", and the whole text still reachable as the tool tip.
//
// Main thread only. Nothing here fails.
#pragma once

#include <QLabel>

#include <array>
#include <climits>
#include <string>

#include "hud/dashboard_palette.h"

namespace tavik {

// `whole` as a label in `font` shows it at `width` (wrapped by word when `wraps`, else on one line) in at most
// `lines` lines and `height` pixels: the whole text when it fits, else its longest prefix (in whole
// characters) that fits with "…" after it (nothing but "…" when not even one character does). Lines are
// counted and measured as laid out (a line of CJK glyphs from the fallback font is taller than one of Latin
// letters). A width of 0 or less leaves the text whole.
QString elidedToLines(const QString& whole, const QFont& font, bool wraps, int width, int lines,
                      int height = INT_MAX);
// Cuts the label's text so, for a label laid out once at a known width: the whole text then stays in its
// tool tip.
void elideToLines(QLabel& label, int width, int lines);

// A label that shows at most `maxLines` lines of its text — fewer when its height holds fewer — cut as
// `elidedToLines` cuts, at whatever size its layout gives it. `text()` stays the whole text (set it as any
// label's); `shownText()` is what it draws; while the two differ the whole text is its tool tip. Its height for
// a width is that of the lines it shows. One line does not wrap and may be cut in the middle (a device's
// name, whose end tells devices apart) rather than at the end.
class TavikLineLimitedLabel : public QLabel {
 public:
  TavikLineLimitedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

  const int maxLines;
  // Where a one-line label cuts (the end unless told).
  void setElideMode(Qt::TextElideMode mode);

  // What it shows in its current contents rectangle.
  QString shownText() const;
  bool isCut() const { return shownText() != text(); }

  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString shownAt(int width, int height) const;
  QString cutAt(int width, int height) const;
  void updateToolTip(const QString& shown);

  Qt::TextElideMode elideMode_ = Qt::ElideRight;
  // The last cuts made: a layout asks the height for one width several times, and a paint asks again what a
  // resize just cut. Each is kept with everything it was cut from.
  struct Cut {
    QString whole;
    QFont font;
    int width = -1;
    int height = -1;
    bool wraps = false;
    Qt::TextElideMode mode = Qt::ElideRight;
    QString shown;
  };
  mutable std::array<Cut, 2> cuts_;
  mutable size_t nextCut_ = 0;
};

// A line-limited label in the windows' type: `points` of `weight` in `color`.
TavikLineLimitedLabel* makeLineLimitedLabel(const std::string& text, int lines, double points,
                                            FontWeight weight, const QColor& color,
                                            QWidget* parent = nullptr);

}  // namespace tavik
