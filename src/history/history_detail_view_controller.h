// `TavikHistoryDetailViewController`: the detail of one finished turn, shown in the popover the history list
// opens from a row. Every account sees the header (title, time and application, status badge), the final
// text, four figures and the card saying where the text went and whether the recording is kept. The primary
// account's view is larger, shows the raw recognition too and ends with the developer section: a loading
// card while the turn's journals are read on the developer-diagnostics queue, then the pipeline summary, the
// full pipeline report "完整链路详情" and the raw local process log "原始开发日志".
//
// Main thread only, except the journal read, which runs on the store's queue and hands its result back to
// the main queue holding the controller weakly (a detail closed meanwhile receives nothing). Nothing fails:
// empty texts show "-", missing journals the reports' fallbacks.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

#include "core/developer_diagnostics_store.h"
#include "core/developer_reports/pipeline_summary.h"
#include "core/history_entry.h"
#include "history/history_palette.h"

class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace tavik {

class TavikHistoryDetailViewController : public QWidget {
 public:
  // `store` is the journals' reader; none: the process-wide store, created only when the developer section
  // loads. The view is built at once (`loadView`).
  TavikHistoryDetailViewController(TavikHistoryEntry entry, bool includesDeveloperDiagnostics,
                                   TavikDeveloperDiagnosticsStore* store = nullptr,
                                   QWidget* parent = nullptr);

  const TavikHistoryEntry entry;
  const bool includesDeveloperDiagnostics;
  QPointer<QWidget> contentStack;  // the vertical stack of cards
  QPointer<TavikCardView> developerLoadingBlock;
  bool developerDiagnosticsLoading = false;
  // The developer text views, once shown.
  QPointer<QPlainTextEdit> developerReportTextView;
  QPointer<QPlainTextEdit> developerLogTextView;

  static QSize rootSize(bool includesDeveloperDiagnostics);

  void loadDeveloperDiagnosticsIfNeeded();
  void showDeveloperDiagnostics(const TavikTurnDiagnostics& diagnostics);

  QWidget* makeDeveloperPipelineSummaryCard(const AnyValue::Map& metrics) const;
  std::string appSceneLine() const;

  static TavikCardView* makeHistoryTextCard(const std::string& title, const std::string& text,
                                            bool emphasized);
  static TavikCardView* makeHistoryMetricCell(const std::string& title, const std::string& value);
  static QWidget* makeHistoryInfoRow(const std::string& title, const std::string& value);
  static TavikCardView* makeDeveloperStageCell(const std::string& title, const std::string& status,
                                               const std::string& detail, const QColor& color);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void loadView();
  void layoutContent();
  void addCard(QWidget* card);
  QWidget* makeHeader() const;
  QWidget* makeFigureGrid() const;
  QWidget* makeInfoCard() const;
  TavikCardView* makeDeveloperTextCard(bool report, const std::string& text, bool empty,
                                       QPointer<QPlainTextEdit>& textView) const;

  TavikDeveloperDiagnosticsStore* store_;
  QVBoxLayout* stackLayout_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

}  // namespace tavik
