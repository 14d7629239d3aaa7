// The dashboard's history section as the application shows it: the history views' list
// (`TavikHistoryListView`, with its row buttons, detail popover and bad-case sheet) behind the interface the
// dashboard hosts. The bad-case sheet submits through the given submitter.
//
// Main thread only. Nothing fails.
#pragma once

#include <QPointer>

#include <memory>
#include <vector>

#include "dashboard/dashboard_history_list.h"
#include "history/history_list_view.h"

namespace tavik::shell {

class HistoryList final : public DashboardHistoryList {
 public:
  explicit HistoryList(TavikHistoryListView::BackCaseSubmitter submitBackCase);

  // Hands the view over: the dashboard's section owns it once placed.
  QWidget* view() override;
  const std::vector<TavikHistoryEntry>& entries() const override { return view_->entries(); }
  void setEntries(std::vector<TavikHistoryEntry> entries) override { view_->setEntries(std::move(entries)); }
  void reloadRows() override { view_->reloadRows(); }
  TavikHistoryListView& list() { return *view_; }

 private:
  std::unique_ptr<TavikHistoryListView> unplaced_;  // until the section takes the view
  QPointer<TavikHistoryListView> view_;
};

}  // namespace tavik::shell
