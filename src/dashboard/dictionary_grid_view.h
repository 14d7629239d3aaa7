// `TavikDictionaryGridView`: the dictionary section's grid of terms, three to a row, inside its scroll area.
// Only the rows in view, and half a view's worth above and below, exist as widgets: the grid is as tall as
// all its rows, and scrolling or resizing makes the rows that come into view and drops those that leave it.
// A dictionary of any size costs the same few dozen buttons, and handing it the same terms again (a refresh
// while the dictionary did not change) makes nothing.
//
// Main thread only.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/data_store.h"

class QLabel;
class QVBoxLayout;

namespace tavik {

class TavikDictionaryGridView : public QWidget {
 public:
  using Terms = std::shared_ptr<const TavikDataStore::DictionaryTerms>;

  // Becomes `scroll`'s widget and follows its scroll bar.
  explicit TavikDictionaryGridView(QScrollArea& scroll);

  // Shows `terms` (most recent first) from the top. The same object as shown changes nothing: false.
  bool setTerms(Terms terms);
  // Shows one line of text in place of the grid (no terms yet, signed out).
  void showMessage(QLabel* message);
  const Terms& terms() const { return terms_; }

  // A term's button was pressed.
  std::function<void(const TavikDictionaryTerm&, QWidget&)> onTermPressed;

  // How many rows have been made since the grid was made (tests, benchmarks).
  size_t rowsBuilt = 0;
  // How many rows exist now.
  size_t rowsShown() const { return rows_.size(); }

  static constexpr size_t kColumns = 3;  // terms to a row
  static constexpr int kMargin = 18;
  static constexpr int kRowHeight = 42;
  static constexpr int kRowSpacing = 10;
  // The least height the rows in view are made for (also while the section is not shown and the scroll
  // area has no height yet): about the tallest the grid's area gets on a large display.
  static constexpr int kMinimumExtent = 900;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void clear();
  // Makes the rows in view (with the margin above and below) and drops the others.
  void placeRows();
  QWidget* makeRow(size_t row);
  size_t rowCount() const;

  QScrollArea& scroll_;
  QVBoxLayout* messageStack_ = nullptr;
  Terms terms_;
  std::map<size_t, QWidget*> rows_;
};

}  // namespace tavik
