#include "history/history_list_view.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

#include "base/text.h"
#include "core/developer_diagnostics_store.h"
#include "core/developer_reports/history_texts.h"
#include "core/diagnostics.h"
#include "core/display_formats.h"
#include "core/log.h"
#include "history/back_case_sheet.h"
#include "history/history_detail_view_controller.h"
#include "history/history_palette.h"
#include "hud/screen_area.h"
#include "learning/back_case_report.h"
#include "platform/dispatch.h"
#include "platform/pasteboard.h"

namespace tavik {
namespace {

constexpr int kHeaderHeight = 48;
constexpr int kRowHeight = 74;
constexpr int kMinimumContentWidth = 360;

QPushButton* makeRowButton(const std::string& title, int index, QWidget* parent) {
  auto* button = new QPushButton(qs(title), parent);
  button->setFont(systemFont(11, FontWeight::semibold));
  button->setObjectName(QString::number(index));
  button->setFixedSize(54, 26);
  return button;
}

// Labels keep their one-line height or, for the preview, at most two lines.
int labelHeight(QLabel* label, int width, int maxLines) {
  const int line = label->fontMetrics().lineSpacing();
  const int wanted = label->wordWrap() ? label->heightForWidth(std::max(1, width)) : line;
  return std::clamp(wanted, line, line * maxLines);
}

// The "chevron.right.circle.fill" symbol, tinted calibrated white 0.42 at alpha 0.72.
QIcon drawDetailsSymbol() {
  QPixmap pixmap(44, 44);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgbF(0.42, 0.42, 0.42, 0.72));
  painter.drawEllipse(QRectF(1, 1, 20, 20));
  painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(QPolygonF({QPointF(9.5, 6.5), QPointF(14, 11), QPointF(9.5, 15.5)}));
  painter.end();
  return QIcon(pixmap);
}

// A button that is only its symbol: no bezel, no background (a style sheet per row would cost more than the
// rest of the row).
class SymbolButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, iconSize(), rect());
    icon().paint(&painter, area, Qt::AlignCenter, isDown() ? QIcon::Active : QIcon::Normal);
  }
};

QColor selectionHighlight() {
  QColor highlight = paletteAccentBlueColor();
  highlight.setAlphaF(0.08);
  return highlight;
}

// Drawn once: every row shows the same symbol.
const QIcon& detailsSymbol() {
  static const QIcon symbol = drawDetailsSymbol();
  return symbol;
}

}  // namespace

// ---- Row

TavikHistoryManualRowView::TavikHistoryManualRowView(int index, QWidget* parent)
    : QWidget(parent), rowIndex(index) {}

void TavikHistoryManualRowView::mousePressEvent(QMouseEvent* event) {
  if (onSelect) onSelect(rowIndex);
  QWidget::mousePressEvent(event);
}

void TavikHistoryManualRowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSubviews();
}

void TavikHistoryManualRowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (highlightColor.alpha() > 0) painter.fillRect(rect(), highlightColor);
  painter.fillRect(separator->geometry(), separatorColor);
}

void TavikHistoryManualRowView::layoutSubviews() {
  const int w = width();
  const int h = height();
  const int centreY = h / 2;
  timeLabel->setGeometry(16, 15, 156, labelHeight(timeLabel, 156, 1));
  elideToLines(*appLabel, 156, 1);
  appLabel->setGeometry(16, timeLabel->geometry().bottom() + 1 + 5,
                        std::min(156, appLabel->sizeHint().width()), labelHeight(appLabel, 156, 1));
  detailsButton->setGeometry(w - 24 - 28, centreY - 14, 28, 28);
  feedbackButton->move(detailsButton->x() - 8 - 54, centreY - 13);
  copyButton->move(feedbackButton->x() - 8 - 54, centreY - 13);
  const int previewWidth = std::max(0, copyButton->x() - 18 - 188);
  if (!previewLabel->toolTip().isEmpty()) previewLabel->setText(previewLabel->toolTip());  // a wider row
  // At most two lines of the final text: a longer one ends in "…" (the whole text is in the detail and in the
  // tooltip).
  elideToLines(*previewLabel, previewWidth, 2);
  // Two lines at most (elided above), as tall as they are laid out: a line of CJK is taller than the
  // font's own line spacing.
  previewLabel->setGeometry(188, 11, previewWidth,
                            std::max(labelHeight(previewLabel, previewWidth, 2),
                                     previewLabel->heightForWidth(std::max(previewWidth, 1))));
  outcomeLabel->setGeometry(188, previewLabel->geometry().bottom() + 1 + 5,
                            std::min(previewWidth, outcomeLabel->sizeHint().width()),
                            labelHeight(outcomeLabel, previewWidth, 1));
  separator->setGeometry(12, h - 1, std::max(0, w - 24), 1);
}

// ---- List

TavikHistoryListView::TavikHistoryListView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);  // accepts first responder, so key events and copy reach it
  scrollView = new QScrollArea(this);
  scrollView->setFrameShape(QFrame::NoFrame);
  scrollView->setWidgetResizable(false);
  scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  makeTransparent(*scrollView);
  makeTransparent(*scrollView->viewport());
  rowsDocumentView = new TavikFlippedDocumentView;
  makeTransparent(*rowsDocumentView);
  scrollView->setWidget(rowsDocumentView);
  // No narrower than its rows (their time column and their three buttons) in its margins (18 px each side,
  // `resizeEvent`), beside the scroll bar: a page
  // around the list scrolls where the window is narrower (the dashboard on 640 × 480), rather than the rows'
  // buttons running off the list's right edge, where its own scroll area scrolls only down.
  setMinimumWidth(kMinimumContentWidth + 36 + scrollView->verticalScrollBar()->sizeHint().width());
  scrollView->viewport()->installEventFilter(this);
  connect(scrollView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { makeVisibleRows(); });

  emptyLabel = makeLabel("还没有历史记录。说完第一句话后，这里会出现每一次语音输入。", 14, FontWeight::medium,
                         paletteMutedInkColor(), true, this);
  emptyLabel->setAlignment(Qt::AlignCenter);
  emptyLabel->hide();
}

TavikHistoryListView::~TavikHistoryListView() {
  if (detailPopover) delete detailPopover.data();
}

void TavikHistoryListView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, 18, 18);
  painter.fillPath(path.translated(0, 4), QColor::fromRgbF(0, 0, 0, 0.035));
  painter.fillPath(path, paletteCardColor());
  painter.setPen(QPen(paletteCardBorderColor(), 1));
  painter.drawPath(path);
}

void TavikHistoryListView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  scrollView->setGeometry(18, 14, std::max(0, width() - 36), std::max(0, height() - 28));
  const int labelWidth = std::max(0, width() - 64);
  emptyLabel->setGeometry(32, 0, labelWidth, height());
  // The rows follow when the scroll view's viewport takes its new size (`eventFilter`).
}

bool TavikHistoryListView::eventFilter(QObject* watched, QEvent* event) {
  // The rows are as wide as the viewport and made for as much as it shows. A scroll view hidden with its
  // section (the entries arrive while another section is on screen) takes its size only when it shows, after
  // the rows were laid out: they follow the viewport then, or they keep the width and count of a viewport
  // that was never laid out.
  if (watched == scrollView->viewport() && event->type() == QEvent::Resize) layoutRows();
  return QWidget::eventFilter(watched, event);
}

void TavikHistoryListView::setEntries(std::vector<TavikHistoryEntry> entries) {
  const size_t added = entriesAddedInFront(entries_, entries);
  entries_ = std::move(entries);
  if (added > 0 && header_ != nullptr) {
    shiftRows(added);
  } else {
    reloadRows();
  }
}

size_t TavikHistoryListView::entriesAddedInFront(const std::vector<TavikHistoryEntry>& shown,
                                                 const std::vector<TavikHistoryEntry>& next) {
  if (shown.empty() || next.size() <= 1) return 0;
  // The first row shown is found again further down; everything from there on is the list as shown (its
  // oldest rows may have gone past the end).
  for (size_t added = 1; added < next.size(); ++added) {
    if (next[added] != shown.front()) continue;
    const size_t kept = std::min(shown.size(), next.size() - added);
    if (!std::equal(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(kept),
                    next.begin() + static_cast<std::ptrdiff_t>(added)))
      return 0;
    return added;
  }
  return 0;
}

void TavikHistoryListView::shiftRows(size_t added) {
  // What a reload shows, without making again the rows that only move down: after a turn one row is new.
  selectedRowIndex.reset();
  std::vector<TavikHistoryManualRowView*> rows(entries_.size(), nullptr);
  for (size_t k = 0; k < rows_.size(); ++k) {
    TavikHistoryManualRowView* row = rows_[k];
    if (row == nullptr) continue;
    const size_t index = k + added;
    if (index >= rows.size()) {
      delete row;
      continue;
    }
    row->rowIndex = static_cast<int>(index);
    for (QPushButton* button : {row->copyButton, row->detailsButton, row->feedbackButton})
      button->setObjectName(QString::number(index));
    if (row->highlightColor != QColor(Qt::transparent)) {
      row->highlightColor = Qt::transparent;
      row->update();
    }
    rows[index] = row;
  }
  rows_ = std::move(rows);
  finishRowsChange();
}

QWidget* TavikHistoryListView::makeHeaderRow() {
  auto* header = new QWidget(rowsDocumentView);
  auto place = [header](QLabel* label, std::optional<int> leading, std::optional<int> trailingInset) {
    label->setParent(header);
    label->adjustSize();
    label->setProperty("leading", leading ? *leading : -1);
    label->setProperty("trailingInset", trailingInset ? *trailingInset : -1);
  };
  place(makeLabel("时间", 12, FontWeight::semibold, paletteMutedInkColor()), 16, std::nullopt);
  place(makeLabel("最终语音", 12, FontWeight::semibold, paletteMutedInkColor()), 188, std::nullopt);
  place(makeLabel("详情 / 反馈", 12, FontWeight::semibold, paletteMutedInkColor()), std::nullopt, 20);
  return header;
}

TavikHistoryManualRowView* TavikHistoryListView::makeRowView(const TavikHistoryEntry& entry, int index) {
  auto* row = new TavikHistoryManualRowView(index, rowsDocumentView);
  QPointer<TavikHistoryListView> weakList(this);
  row->onSelect = [weakList](int selected) {
    if (weakList) weakList->selectRow(selected);
  };
  row->timeLabel = makeLabel(formatHistoryTimestamp(entry.createdAtMs), 13, FontWeight::semibold,
                             paletteInkColor(), false, row);
  row->appLabel = makeLabel(entry.appName.empty() ? std::string("Unknown App") : entry.appName, 11.5,
                            FontWeight::medium, paletteMutedInkColor(), false, row);
  row->previewLabel =
      makeLabel(historyPreviewText(entry), 13.5, FontWeight::medium, paletteInkColor(), true, row);
  row->previewLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->outcomeLabel =
      makeLabel(historyOutcomeLine(entry), 11, FontWeight::medium, paletteMutedInkColor(), false, row);

  row->copyButton = makeRowButton("复制", index, row);
  row->detailsButton = new SymbolButton(row);
  row->detailsButton->setObjectName(QString::number(index));
  row->detailsButton->setFlat(true);
  row->detailsButton->setIcon(detailsSymbol());
  row->detailsButton->setIconSize(QSize(22, 22));
  row->detailsButton->setAccessibleDescription("查看详情");
  row->feedbackButton = makeRowButton("反馈", index, row);
  QPushButton* copyButton = row->copyButton;
  QPushButton* detailsButton = row->detailsButton;
  QPushButton* feedbackButton = row->feedbackButton;
  connect(copyButton, &QPushButton::clicked, this, [this, copyButton] { copyHistoryText(copyButton); });
  connect(detailsButton, &QPushButton::clicked, this, [this, detailsButton] { showDetails(detailsButton); });
  connect(feedbackButton, &QPushButton::clicked, this,
          [this, feedbackButton] { showFeedback(feedbackButton); });

  // The separator is a plain box the row fills with the border colour at alpha 0.7.
  row->separator = new QWidget(row);
  makeTransparent(*row->separator);
  row->separatorColor = paletteCardBorderColor();
  row->separatorColor.setAlphaF(0.7);
  return row;
}

void TavikHistoryListView::reloadRows() {
  selectedRowIndex.reset();
  for (QObject* child : rowsDocumentView->children()) {
    if (auto* view = qobject_cast<QWidget*>(child)) delete view;
  }
  // Rows are made when they come into view (or are asked for): opening the section builds the screenful
  // the user sees, not all 80.
  rows_.assign(entries_.size(), nullptr);
  header_ = makeHeaderRow();
  header_->show();
  finishRowsChange();
}

void TavikHistoryListView::finishRowsChange() {
  layoutRows();
  emptyLabel->setVisible(entries_.empty());
  if (!entries_.empty()) {
    QPointer<TavikHistoryListView> weakList(this);
    platform::DispatchQueue::main().async([weakList] {
      if (!weakList || weakList->entries_.empty()) return;
      weakList->scrollView->verticalScrollBar()->setValue(0);
      weakList->scrollView->horizontalScrollBar()->setValue(0);
    });
  }
  debugLog("history list rendered count=" + std::to_string(entries_.size()));
}

void TavikHistoryListView::layoutRows() {
  const QSize clip = scrollView->viewport()->size();
  const int w = std::max(clip.width(), kMinimumContentWidth);
  const int h = std::max(kHeaderHeight + kRowHeight * static_cast<int>(entries_.size()), clip.height());
  rowsDocumentView->setGeometry(rowsDocumentView->x(), rowsDocumentView->y(), w, h);
  if (header_ != nullptr) {
    header_->setGeometry(0, 0, w, kHeaderHeight);
    for (auto* label : header_->findChildren<QLabel*>()) {
      const int leading = label->property("leading").toInt();
      const int trailingInset = label->property("trailingInset").toInt();
      const int x = leading >= 0 ? leading : w - trailingInset - label->width();
      label->move(x, (kHeaderHeight - label->height()) / 2);
    }
  }
  for (size_t k = 0; k < rows_.size(); ++k) {
    if (rows_[k] != nullptr) rows_[k]->setGeometry(rowFrame(static_cast<int>(k)));
  }
  makeVisibleRows();
}

QRect TavikHistoryListView::rowFrame(int index) const {
  return QRect(0, kHeaderHeight + kRowHeight * index, rowsDocumentView->width(), kRowHeight);
}

void TavikHistoryListView::makeVisibleRows() {
  // What the viewport shows, and a screenful below it so a scroll finds its rows made.
  const int top = scrollView->verticalScrollBar()->value();
  const int bottom = top + 2 * std::max(scrollView->viewport()->height(), kRowHeight);
  const int first = std::max(0, (top - kHeaderHeight) / kRowHeight);
  const int last = std::min(static_cast<int>(rows_.size()) - 1, (bottom - kHeaderHeight) / kRowHeight);
  for (int k = first; k <= last; ++k) rowView(k);
}

TavikHistoryManualRowView* TavikHistoryListView::rowView(int index) {
  if (index < 0 || index >= static_cast<int>(rows_.size())) return nullptr;
  if (rows_[index] == nullptr) {
    TavikHistoryManualRowView* row = makeRowView(entries_[index], index);
    row->setGeometry(rowFrame(index));
    if (selectedRowIndex == index) row->highlightColor = selectionHighlight();
    row->show();
    rows_[index] = row;
  }
  return rows_[index];
}

void TavikHistoryListView::selectRow(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  selectedRowIndex = index;
  for (TavikHistoryManualRowView* row : rows_) {
    if (row == nullptr) continue;
    row->highlightColor = row->rowIndex == index ? selectionHighlight() : QColor(Qt::transparent);
    row->update();
  }
  setFocus(Qt::OtherFocusReason);
}

bool TavikHistoryListView::copyFinalText(const TavikHistoryEntry& entry) {
  const std::string text = text::trim(entry.finalText);
  if (text.empty()) return false;
  const bool copied = platform::Pasteboard::general().copyPlainText(text);
  debugLog("history final text copied chars=" + std::to_string(text::graphemeCount(text)) +
           " ok=" + (copied ? "true" : "false"));
  return copied;
}

bool TavikHistoryListView::copySelectedWithCommandC(QKeyEvent* event) {
  // Command is the platform's shortcut modifier, which Qt reports as Control.
  if (!(event->modifiers() & Qt::ControlModifier) || event->key() != Qt::Key_C) return false;
  if (!selectedRowIndex || *selectedRowIndex < 0 || *selectedRowIndex >= static_cast<int>(entries_.size())) {
    return false;
  }
  return copyFinalText(entries_[*selectedRowIndex]);
}

bool TavikHistoryListView::performKeyEquivalent(QKeyEvent* event) {
  if (copySelectedWithCommandC(event)) {
    event->accept();
    return true;
  }
  return false;
}

void TavikHistoryListView::keyPressEvent(QKeyEvent* event) {
  if (copySelectedWithCommandC(event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TavikHistoryListView::event(QEvent* event) {
  // A shortcut override is Qt's key-equivalent pass: accepting it keeps Command-C from any menu shortcut.
  if (event->type() == QEvent::ShortcutOverride && performKeyEquivalent(static_cast<QKeyEvent*>(event)))
    return true;
  return QWidget::event(event);
}

void TavikHistoryListView::copy() {
  if (selectedRowIndex && *selectedRowIndex >= 0 && *selectedRowIndex < static_cast<int>(entries_.size())) {
    copyFinalText(entries_[*selectedRowIndex]);
  }
}

std::optional<int> TavikHistoryListView::rowIndexOf(QObject* sender) const {
  if (sender == nullptr) return std::nullopt;
  std::string identifier = sender->objectName().toStdString();
  if (!identifier.empty() && identifier.front() == '+') identifier.erase(0, 1);
  const auto index = parseDecimalInteger(identifier);
  if (!index || *index < 0 || *index >= static_cast<int64_t>(entries_.size())) return std::nullopt;
  return static_cast<int>(*index);
}

void TavikHistoryListView::copyHistoryText(QObject* sender) {
  const auto index = rowIndexOf(sender);
  if (!index) return;
  selectRow(*index);
  copyFinalText(entries_[*index]);
}

void TavikHistoryListView::showDetails(QObject* sender) {
  const auto index = rowIndexOf(sender);
  if (!index) return;
  selectRow(*index);
  debugLog("history details open row=" + std::to_string(*index));
  if (detailPopover) {
    detailPopover->close();
    delete detailPopover.data();
  }
  const bool primary = isPrimaryAccount();
  auto* popover = new QWidget(this, Qt::Popup);
  auto* controller =
      new TavikHistoryDetailViewController(entries_[*index], primary, developerDiagnosticsStore, popover);
  popover->resize(TavikHistoryDetailViewController::rootSize(primary));
  controller->setGeometry(QRect(QPoint(0, 0), popover->size()));
  detailPopover = popover;
  QPointer<QWidget> weakPopover(popover);
  QPointer<QWidget> weakSender(qobject_cast<QWidget*>(sender));
  QPointer<TavikHistoryListView> weakList(this);
  platform::DispatchQueue::main().async([weakList, weakPopover, weakSender] {
    if (weakList) weakList->showDetailPopover(weakPopover, weakSender);
  });
}

void TavikHistoryListView::showDetailPopover(QPointer<QWidget> popover, QPointer<QWidget> sender) {
  if (!popover || !sender) return;
  // Beside the button's right edge, vertically centred on it, as long as the screen has the room; otherwise
  // flipped to its left and shifted (or made smaller) until it lies whole on the screen, as a popover does.
  const QRect anchor(sender->mapToGlobal(QPoint(0, 0)), sender->size());
  const QRect frame = placePopoverBeside(anchor, popover->size(), availableScreenArea(anchor.center()));
  popover->setGeometry(frame);
  if (auto* controller = popover->findChild<TavikHistoryDetailViewController*>()) {
    controller->setGeometry(QRect(QPoint(0, 0), frame.size()));
  }
  popover->show();
}

TavikHistoryDetailViewController* TavikHistoryListView::detailViewController() const {
  return detailPopover ? detailPopover->findChild<TavikHistoryDetailViewController*>() : nullptr;
}

void TavikHistoryListView::showFeedback(QObject* sender) {
  const auto index = rowIndexOf(sender);
  if (!index) return;
  selectRow(*index);
  debugLog("history feedback open row=" + std::to_string(*index));
  presentBackCaseSheet(entries_[*index]);
}

void TavikHistoryListView::presentBackCaseSheet(const TavikHistoryEntry& entry) {
  auto* sheet = new TavikBackCaseSheet(entry, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  backCaseSheet = sheet;
  QPointer<TavikHistoryListView> weakList(this);
  connect(sheet, &QDialog::finished, sheet, [weakList, sheet, entry](int response) {
    if (weakList) weakList->backCaseSheetDidEnd(response, *sheet, entry);
  });
  sheet->open();
}

void TavikHistoryListView::backCaseSheetDidEnd(int response, TavikBackCaseSheet& sheet,
                                               const TavikHistoryEntry& entry) {
  if (response != TavikBackCaseSheet::kSubmitResponse) return;
  const std::string note = sheet.note();
  const bool includeAudio = sheet.includeAudio();
  QPointer<TavikHistoryListView> weakList(this);
  BackCaseCompletion completion = [weakList](std::optional<platform::Error> error) {
    if (weakList) weakList->showBackCaseResult(error);
  };
  if (!submitBackCase) {
    completion(platform::Error{"TavikBackCase", -1, "反馈暂时无法提交。"});
    return;
  }
  submitBackCase(entry, note, includeAudio, std::move(completion));
}

void TavikHistoryListView::showBackCaseResult(const std::optional<platform::Error>& error) {
  // Taken by the service but not kept on this machine: submitted, and the user learns the local line is
  // missing (the feedback page will not list it).
  const bool notKept =
      error && error->domain == kBackCaseErrorDomain && error->code == kBackCaseNotRecordedCode;
  const std::string message = !error ? "已提交" : notKept ? "已提交，但本机记录未保存" : "提交失败";
  const std::string informative = !error    ? "这条记录已经进入反馈样本库。"
                                  : notKept ? "这条记录已经进入反馈样本库；" + error->message
                                            : error->message;
  lastBackCaseResult = {message, informative};
  auto* alert = new QMessageBox(error ? QMessageBox::Warning : QMessageBox::Information, qs(message),
                                qs(message), QMessageBox::NoButton, this);
  alert->setInformativeText(qs(informative));
  alert->addButton("好的", QMessageBox::AcceptRole);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->open();
}

}  // namespace tavik
