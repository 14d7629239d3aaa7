#include "dashboard/dashboard_history_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/dashboard/dashboard_texts.h"
#include "hud/dashboard_palette.h"
#include "hud/line_limited_label.h"

namespace tavik {

DashboardPlainHistoryList::DashboardPlainHistoryList()
    : view_(new QScrollArea), document_(new QWidget), rows_(new QVBoxLayout(document_)) {
  view_->setWidgetResizable(true);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette palette = view_->palette();
  palette.setColor(QPalette::Window, paletteBackgroundColor());
  view_->setPalette(palette);
  document_->setAutoFillBackground(false);
  rows_->setContentsMargins(0, 0, 8, 0);
  rows_->setSpacing(10);
  view_->setWidget(document_);
  reloadRows();
}

QWidget* DashboardPlainHistoryList::view() {
  return view_;
}

void DashboardPlainHistoryList::setEntries(std::vector<TavikHistoryEntry> entries) {
  entries_ = std::move(entries);
  reloadRows();
}

void DashboardPlainHistoryList::reloadRows() {
  ++reloadCount_;
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (item->widget() != nullptr) delete item->widget();
    delete item;
  }
  rowCount_ = 0;
  if (entries_.empty()) {
    rows_->addWidget(makeLabel("还没有历史记录。说完第一句话后，这里会出现每一次语音输入。", 13,
                               FontWeight::regular, paletteMutedInkColor(), true));
  }
  for (const TavikHistoryEntry& entry : entries_) {
    auto* card = new TavikCardView(paletteCardColor(), 14);
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(18, 12, 18, 12);
    layout->setSpacing(16);
    QLabel* time = makeLabel(formatHistoryTimestamp(entry.createdAtMs), 12, FontWeight::semibold,
                             paletteMutedInkColor());
    time->setFixedWidth(96);
    layout->addWidget(time, 0, Qt::AlignTop);
    // Three whole lines at most, the last ending in "…" when the turn said more.
    layout->addWidget(makeLineLimitedLabel(entry.finalText, 3, 14, FontWeight::regular, paletteInkColor()),
                      1);
    rows_->addWidget(card);
    ++rowCount_;
  }
  rows_->addStretch(1);
  view_->verticalScrollBar()->setValue(0);
}

}  // namespace tavik
