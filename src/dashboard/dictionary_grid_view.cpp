#include "dashboard/dictionary_grid_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "dashboard/dictionary_term_button.h"

namespace tavik {

TavikDictionaryGridView::TavikDictionaryGridView(QScrollArea& scroll) : scroll_(scroll) {
  setStyleSheet(QStringLiteral("background: transparent;"));
  messageStack_ = new QVBoxLayout(this);
  messageStack_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  messageStack_->setSpacing(kRowSpacing);
  scroll_.setWidget(this);
  QScrollBar* bar = scroll_.verticalScrollBar();
  QObject::connect(bar, &QScrollBar::valueChanged, this, [this] { placeRows(); });
  // The viewport growing or shrinking shows in the bar's range.
  QObject::connect(bar, &QScrollBar::rangeChanged, this, [this] { placeRows(); });
}

size_t TavikDictionaryGridView::rowCount() const {
  return terms_ ? (terms_->terms.size() + kColumns - 1) / kColumns : 0;
}

void TavikDictionaryGridView::clear() {
  for (auto& [index, row] : rows_) delete row;
  rows_.clear();
  while (QLayoutItem* item = messageStack_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  terms_.reset();
  setMinimumHeight(0);
}

bool TavikDictionaryGridView::setTerms(Terms terms) {
  if (terms && terms == terms_) return false;
  clear();
  terms_ = std::move(terms);
  const int rows = static_cast<int>(rowCount());
  setMinimumHeight(rows == 0 ? 0 : 2 * kMargin + rows * kRowHeight + (rows - 1) * kRowSpacing);
  scroll_.verticalScrollBar()->setValue(0);
  placeRows();
  return true;
}

void TavikDictionaryGridView::showMessage(QLabel* message) {
  clear();
  messageStack_->addWidget(message);
  messageStack_->addStretch(1);
}

void TavikDictionaryGridView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeRows();
}

void TavikDictionaryGridView::placeRows() {
  const size_t count = rowCount();
  if (count == 0) return;
  // A small window still makes a large window's rows: a few dozen buttons at most, whatever the size.
  const int extent = std::max(scroll_.viewport()->height(), kMinimumExtent);
  const int top = std::max(0, scroll_.verticalScrollBar()->value() - extent / 2);
  const int bottom = scroll_.verticalScrollBar()->value() + extent + extent / 2;
  constexpr int kPitch = kRowHeight + kRowSpacing;
  const size_t first = static_cast<size_t>(std::max(0, (top - kMargin) / kPitch));
  const size_t last = std::min(count, static_cast<size_t>(std::max(0, (bottom - kMargin) / kPitch + 1)));
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (it->first >= first && it->first < last) {
      ++it;
      continue;
    }
    delete it->second;
    it = rows_.erase(it);
  }
  const int rowWidth = std::max(0, width() - 2 * kMargin);
  for (size_t row = first; row < last; ++row) {
    QWidget*& widget = rows_[row];
    if (widget == nullptr) widget = makeRow(row);
    widget->setGeometry(kMargin, kMargin + static_cast<int>(row) * kPitch, rowWidth, kRowHeight);
  }
}

QWidget* TavikDictionaryGridView::makeRow(size_t row) {
  ++rowsBuilt;
  auto* widget = new QWidget(this);
  auto* cells = new QHBoxLayout(widget);
  cells->setContentsMargins(0, 0, 0, 0);
  cells->setSpacing(kRowSpacing);
  const std::vector<TavikDictionaryTerm>& terms = terms_->terms;
  for (size_t j = row * kColumns; j < (row + 1) * kColumns; ++j) {
    QWidget* cell = nullptr;
    if (j < terms.size()) {
      auto* button = new TavikDictionaryTermButton(terms[j]);
      QObject::connect(button, &QPushButton::clicked, button, [this, button] {
        if (onTermPressed && button->dictionaryTerm) onTermPressed(*button->dictionaryTerm, *button);
      });
      cell = button;
    } else {
      cell = new QWidget;  // keeps a short last row's buttons a third wide
    }
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    cells->addWidget(cell, 1);
  }
  widget->show();
  return widget;
}

}  // namespace tavik
