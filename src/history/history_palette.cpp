#include "history/history_palette.h"

#include <QPalette>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <vector>

namespace tavik {

void makeTransparent(QWidget& widget) {
  widget.setAutoFillBackground(false);
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, Qt::transparent);
  palette.setColor(QPalette::Base, Qt::transparent);
  widget.setPalette(palette);
}

QString elidedToLines(const QString& whole, const QFont& font, bool wraps, int width, int lines) {
  auto fits = [&](const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(wraps ? width : 1 << 20);
      if (++count > lines || line.naturalTextWidth() > width) {
        layout.endLayout();
        return false;
      }
    }
    layout.endLayout();
    return true;
  };
  if (width <= 0 || fits(whole)) return whole;
  // The longest prefix (in whole characters) that still fits with the ellipsis.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole);
  std::vector<int> ends;
  for (int at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) ends.push_back(at);
  size_t low = 0, high = ends.size();
  while (low < high) {
    const size_t middle = (low + high + 1) / 2;
    if (fits(whole.left(ends[middle - 1]) + QStringLiteral("…"))) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return (low == 0 ? QString() : whole.left(ends[low - 1])) + QStringLiteral("…");
}

void elideToLines(QLabel& label, int width, int lines) {
  const QString whole = label.text();
  const QString shown = elidedToLines(whole, label.font(), label.wordWrap(), width, lines);
  if (shown == whole) return;
  label.setToolTip(whole);
  label.setText(shown);
}

// ---- Line-limited label

TavikLineLimitedLabel::TavikLineLimitedLabel(const QString& text, int lines, QWidget* parent)
    : QLabel(text, parent), wholeText(text), maxLines(lines) {
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
}

int TavikLineLimitedLabel::heightForWidth(int width) const {
  // As tall as the lines shown at that width, measured as the label draws them.
  const QMargins margins = contentsMargins();
  const int inner = std::max(1, width - margins.left() - margins.right());
  const QString shown = elidedToLines(wholeText, font(), true, inner, maxLines);
  return fontMetrics().boundingRect(QRect(0, 0, inner, 1 << 20), Qt::TextWordWrap, shown).height() +
         margins.top() + margins.bottom();
}

QSize TavikLineLimitedLabel::sizeHint() const {
  const QSize hint = QLabel::sizeHint();
  return {hint.width(), heightForWidth(hint.width())};
}

QSize TavikLineLimitedLabel::minimumSizeHint() const {
  // Any width: the text is cut to what fits.
  return {0, fontMetrics().height()};
}

void TavikLineLimitedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  const QString shown = elidedToLines(wholeText, font(), true, contentsRect().width(), maxLines);
  setToolTip(shown == wholeText ? QString() : wholeText);
  if (text() != shown) setText(shown);
}

}  // namespace tavik
