#include "hud/quick_ask_answer_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

#include <algorithm>

#include "base/text.h"
#include "hud/hud_style.h"

namespace tavik {
namespace {

FontWeight fontWeight(QuickAskTextAttributes::Weight weight) {
  switch (weight) {
    case QuickAskTextAttributes::Weight::medium:
      return FontWeight::medium;
    case QuickAskTextAttributes::Weight::semibold:
      return FontWeight::semibold;
    case QuickAskTextAttributes::Weight::regular:
      break;
  }
  return FontWeight::regular;
}

QTextCharFormat charFormat(const QuickAskTextRun& run) {
  const QuickAskTextAttributes attributes = quickAskTextAttributes(run.style);
  QTextCharFormat format;
  format.setFont(systemFont(attributes.fontSize, fontWeight(attributes.weight)));
  format.setForeground(attributes.colour == QuickAskTextAttributes::Colour::systemBlue
                           ? systemBlueAlpha(attributes.alpha)
                           : whiteAlpha(attributes.alpha));
  format.setFontUnderline(attributes.underline);
  if (run.link) {
    format.setAnchor(true);
    format.setAnchorHref(QString::fromStdString(*run.link));
  }
  return format;
}

}  // namespace

QuickAskAnswerTextView::QuickAskAnswerTextView() = default;
QuickAskAnswerTextView::~QuickAskAnswerTextView() = default;

void QuickAskAnswerTextView::setAttributedText(QuickAskAttributedText text) {
  text_ = std::move(text);
  selectedLocation_ = 0;
  selectedLength_ = 0;
}

size_t QuickAskAnswerTextView::utf16Length() const {
  return text::utf16Length(text_.string());
}

void QuickAskAnswerTextView::setSelectedRange(size_t utf16Location, size_t utf16Length) {
  const size_t length = this->utf16Length();
  selectedLocation_ = std::min(utf16Location, length);
  selectedLength_ = std::min(utf16Length, length - selectedLocation_);
  if (onSelectionChange) onSelectionChange();
}

std::optional<std::string> QuickAskAnswerTextView::selectedSubstring() const {
  if (selectedLength_ == 0 || selectedLocation_ + selectedLength_ > utf16Length()) return std::nullopt;
  return text::utf16Substring(text_.string(), selectedLocation_, selectedLength_);
}

std::optional<std::string> QuickAskAnswerTextView::linkAt(size_t utf16Index) const {
  size_t start = 0;
  for (const QuickAskTextRun& run : text_.runs) {
    const size_t end = start + text::utf16Length(run.text);
    if (utf16Index >= start && utf16Index < end) return run.link;
    start = end;
  }
  return std::nullopt;
}

bool QuickAskAnswerTextView::clickCharacter(size_t utf16Index) {
  const std::optional<std::string> link = linkAt(utf16Index);
  if (!link || !onLinkClick) return false;
  return onLinkClick(*link);
}

std::unique_ptr<QTextDocument> QuickAskAnswerTextView::makeDocument(double width) const {
  auto document = std::make_unique<QTextDocument>();
  document->setDocumentMargin(0);  // no line-fragment padding
  document->setTextWidth(std::max(width, 1.0));
  QTextOption option = document->defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document->setDefaultTextOption(option);
  QTextCursor cursor(document.get());
  QTextBlockFormat block;
  const QuickAskTextAttributes body = quickAskTextAttributes(QuickAskTextStyle::body);
  block.setLineHeight(body.lineSpacing, QTextBlockFormat::LineDistanceHeight);
  block.setBottomMargin(body.paragraphSpacing);
  cursor.setBlockFormat(block);
  for (const QuickAskTextRun& run : text_.runs) {
    cursor.insertText(QString::fromStdString(run.text), charFormat(run));
  }
  return document;
}

double QuickAskAnswerTextView::usedHeight(double width) const {
  if (text_.runs.empty()) return 0;
  return makeDocument(width)->size().height();
}

void QuickAskAnswerTextView::drawContent(QPainter& painter) const {
  if (text_.runs.empty()) return;
  std::unique_ptr<QTextDocument> document = makeDocument(frame.width());
  painter.save();
  painter.translate(0, kVerticalInset);
  QAbstractTextDocumentLayout::PaintContext context;
  if (selectedLength_ > 0) {
    QTextCursor selection(document.get());
    selection.setPosition(static_cast<int>(selectedLocation_));
    selection.setPosition(static_cast<int>(selectedLocation_ + selectedLength_), QTextCursor::KeepAnchor);
    QAbstractTextDocumentLayout::Selection highlight;
    highlight.cursor = selection;
    highlight.format.setBackground(systemBlueAlpha(0.45));
    context.selections.push_back(highlight);
  }
  document->documentLayout()->draw(&painter, context);
  painter.restore();
}

}  // namespace tavik
