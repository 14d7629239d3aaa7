#include "hud/line_limited_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace tavik {

namespace {

constexpr int kUnbounded = 1 << 20;

// As tall as `text` is drawn at `width`, wrapped by word.
int wrappedHeight(const QString& text, const QFont& font, int width) {
  return QFontMetrics(font).boundingRect(QRect(0, 0, width, kUnbounded), Qt::TextWordWrap, text).height();
}

}  // namespace

QString elidedToLines(const QString& whole, const QFont& font, bool wraps, int width, int lines, int height) {
  auto fits = [&](const QString& text) {
    // Laid out as drawn: the painter starts a new line at every line break of the text (a list dictated
    // line by line), a text layout only at the line separator.
    QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font);
    layout.beginLayout();
    int count = 0;
    bool fits = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(wraps ? width : kUnbounded);
      if (++count > lines || line.naturalTextWidth() > width) {
        fits = false;
        break;
      }
    }
    layout.endLayout();
    // A first line always shows: a label is at least one line tall.
    return fits && (count <= 1 || wrappedHeight(text, font, width) <= height);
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
    : QLabel(text, parent), maxLines(std::max(lines, 1)) {
  setWordWrap(maxLines > 1);
  setTextFormat(Qt::PlainText);
}

void TavikLineLimitedLabel::setElideMode(Qt::TextElideMode mode) {
  elideMode_ = mode;
  update();
}

QString TavikLineLimitedLabel::shownAt(int width, int height) const {
  const QString whole = text();
  const QFont& drawn = font();
  for (const Cut& cut : cuts_) {
    if (cut.width == width && cut.height == height && cut.wraps == wordWrap() && cut.mode == elideMode_ &&
        cut.whole == whole && cut.font == drawn) {
      return cut.shown;
    }
  }
  Cut& cut = cuts_[nextCut_];
  nextCut_ = (nextCut_ + 1) % cuts_.size();
  cut = Cut{whole, drawn, width, height, wordWrap(), elideMode_, cutAt(width, height)};
  return cut.shown;
}

QString TavikLineLimitedLabel::cutAt(int width, int height) const {
  if (maxLines == 1 && elideMode_ != Qt::ElideRight) {
    return width <= 0 ? text() : fontMetrics().elidedText(text(), elideMode_, width);
  }
  return elidedToLines(text(), font(), wordWrap(), width, maxLines, height);
}

QString TavikLineLimitedLabel::shownText() const {
  const QRect area = contentsRect();
  return shownAt(area.width(), area.height());
}

int TavikLineLimitedLabel::heightForWidth(int width) const {
  // As tall as the lines shown at that width, measured as they are drawn.
  const QMargins margins = contentsMargins();
  const int inner = std::max(1, width - margins.left() - margins.right());
  const QString shown = shownAt(inner, INT_MAX);
  const int lines = wordWrap() ? wrappedHeight(shown, font(), inner) : fontMetrics().height();
  return lines + margins.top() + margins.bottom();
}

QSize TavikLineLimitedLabel::sizeHint() const {
  if (!wordWrap()) return QLabel::sizeHint();
  // As wide as the lines shown at most 80 average characters apart (the room a wrapping label asks for), and
  // as tall as they are there. Measured on what is shown, not the whole text: a label's own hint lays the
  // whole text out at several widths, and a list rebuilds every row's label.
  const QMargins margins = contentsMargins();
  const int room = std::min(fontMetrics().averageCharWidth() * 80, maximumWidth());
  const int inner = std::max(1, room - margins.left() - margins.right());
  const QString shown = shownAt(inner, INT_MAX);
  const QRect drawn =
      QFontMetrics(font()).boundingRect(QRect(0, 0, inner, kUnbounded), Qt::TextWordWrap, shown);
  const int width = drawn.width() + margins.left() + margins.right();
  return {width, heightForWidth(width)};
}

QSize TavikLineLimitedLabel::minimumSizeHint() const {
  // Any width: the text is cut to what fits.
  const QMargins margins = contentsMargins();
  return {0, fontMetrics().height() + margins.top() + margins.bottom()};
}

void TavikLineLimitedLabel::updateToolTip(const QString& shown) {
  const QString tip = shown == text() ? QString() : text();
  if (toolTip() != tip) setToolTip(tip);
}

void TavikLineLimitedLabel::paintEvent(QPaintEvent*) {
  const QString shown = shownText();
  updateToolTip(shown);  // the text may have changed since the last resize
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
  painter.drawText(contentsRect(), static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0),
                   shown);
}

void TavikLineLimitedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  updateToolTip(shownText());
}

TavikLineLimitedLabel* makeLineLimitedLabel(const std::string& text, int lines, double points,
                                            FontWeight weight, const QColor& color, QWidget* parent) {
  auto* label = new TavikLineLimitedLabel(qs(text), lines, parent);
  label->setFont(systemFont(points, weight));
  setLabelColor(*label, color);
  return label;
}

}  // namespace tavik
