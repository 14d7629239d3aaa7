// `TavikHistoryListView`: the dashboard's history section. A card listing the signed-in profile's recent
// turns under a fixed header row, one `TavikHistoryManualRowView` per entry: when and where, a preview of the
// final text, an outcome line and three buttons (copy the final text, open the detail popover, report a bad
// case). Clicking a row selects it; Command-C then copies its final text. Rows are plain views the list lays
// out itself at fixed heights (header 48, rows 74) inside a top-down document view; they are not reused:
// every assignment of the entries rebuilds them all (the dashboard bounds the list to 80 and reassigns only
// on change).
//
// Also `TavikFlippedDocumentView`, the top-down document view of scroll content.
//
// Main thread only. Nothing reports an error to the user but the back-case result: a stale button index is
// ignored, a blank final text is not copied, a copy that does not read back is only logged.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/developer_diagnostics_store.h"
#include "core/history_entry.h"
#include "platform/error.h"

class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollArea;

namespace tavik {

class TavikBackCaseSheet;
class TavikHistoryDetailViewController;

// A view measured from its top edge (y grows downward), as Qt's views already are.
class TavikFlippedDocumentView : public QWidget {
 public:
  using QWidget::QWidget;
  bool isFlipped() const { return true; }
};

class TavikHistoryManualRowView : public QWidget {
 public:
  explicit TavikHistoryManualRowView(int rowIndex, QWidget* parent = nullptr);

  int rowIndex;
  std::function<void(int)> onSelect;

  QLabel* timeLabel = nullptr;
  QLabel* appLabel = nullptr;
  QLabel* previewLabel = nullptr;
  QLabel* outcomeLabel = nullptr;
  QPushButton* copyButton = nullptr;
  QPushButton* detailsButton = nullptr;
  QPushButton* feedbackButton = nullptr;
  QWidget* separator = nullptr;
  QColor highlightColor = Qt::transparent;
  QColor separatorColor = Qt::transparent;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void layoutSubviews();
};

class TavikHistoryListView : public QWidget {
 public:
  // What a bad-case report needs: the store's submission (entry, trimmed note, whether to include the
  // recording) and its completion on the main queue (no error: success).
  using BackCaseCompletion = std::function<void(std::optional<platform::Error>)>;
  using BackCaseSubmitter = std::function<void(const TavikHistoryEntry&, const std::string& note,
                                               bool includeAudio, BackCaseCompletion completion)>;

  explicit TavikHistoryListView(QWidget* parent = nullptr);
  ~TavikHistoryListView() override;

  // The entries, newest first; every assignment rebuilds the rows, except that rows already made for entries
  // that stay (the list as shown with new entries in front) are moved down instead of made again.
  const std::vector<TavikHistoryEntry>& entries() const { return entries_; }
  void setEntries(std::vector<TavikHistoryEntry> entries);

  QScrollArea* scrollView;
  TavikFlippedDocumentView* rowsDocumentView;
  QLabel* emptyLabel;
  QPointer<QWidget> detailPopover;
  std::optional<int> selectedRowIndex;
  // Submits a bad-case report; none: submitting reports that feedback cannot be sent.
  BackCaseSubmitter submitBackCase;
  // The journals the detail popover reads; none: the process-wide store.
  TavikDeveloperDiagnosticsStore* developerDiagnosticsStore = nullptr;
  // The open back-case sheet and the last result alert's texts (message, informative text).
  QPointer<TavikBackCaseSheet> backCaseSheet;
  std::optional<std::pair<std::string, std::string>> lastBackCaseResult;

  void reloadRows();
  void layoutRows();
  void selectRow(int index);
  // The row of an entry, made when first asked for (rows are made as they come into view).
  TavikHistoryManualRowView* rowView(int index);
  TavikHistoryDetailViewController* detailViewController() const;

  // Puts the entry's final text on the general pasteboard; true when it reads back.
  bool copyFinalText(const TavikHistoryEntry& entry);
  // The keyboard paths: true when the event was consumed.
  bool performKeyEquivalent(QKeyEvent* event);
  void copy();

  // The row buttons' actions; the sender's object name holds the row index.
  void copyHistoryText(QObject* sender);
  void showDetails(QObject* sender);
  void showFeedback(QObject* sender);

  void presentBackCaseSheet(const TavikHistoryEntry& entry);
  void backCaseSheetDidEnd(int response, TavikBackCaseSheet& sheet, const TavikHistoryEntry& entry);
  void showBackCaseResult(const std::optional<platform::Error>& error);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* makeHeaderRow();
  TavikHistoryManualRowView* makeRowView(const TavikHistoryEntry& entry, int index);
  // How many entries `next` has in front of the list `shown` (whose oldest ones may be cut off at the end);
  // 0 when it is not `shown` with new entries in front.
  static size_t entriesAddedInFront(const std::vector<TavikHistoryEntry>& shown,
                                    const std::vector<TavikHistoryEntry>& next);
  // The rows made so far move `added` places down (renumbered; those past the end go) and the new ones are
  // made as they come into view.
  void shiftRows(size_t added);
  // Lays the rows out, shows the empty state or scrolls to the top: the end of a reload or a shift.
  void finishRowsChange();
  std::optional<int> rowIndexOf(QObject* sender) const;
  QRect rowFrame(int index) const;
  void makeVisibleRows();
  bool copySelectedWithCommandC(QKeyEvent* event);
  void showDetailPopover(QPointer<QWidget> popover, QPointer<QWidget> sender);

  std::vector<TavikHistoryEntry> entries_;
  std::vector<TavikHistoryManualRowView*> rows_;  // null until the row is made
  QWidget* header_ = nullptr;
};

}  // namespace tavik
