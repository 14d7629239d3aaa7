// What the dashboard's history section needs of the history list it hosts: a view, its entries (shown in the
// given order) and a full rebuild of its rows. The application hands the dashboard the history views' own
// list; `DashboardPlainHistoryList` is the plain list the dashboard uses when it is given none: one row per
// turn with its time and final text, and the empty-list text.
//
// Main thread only. Nothing fails.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "core/history_entry.h"

class QVBoxLayout;
class QScrollArea;

namespace tavik {

class DashboardHistoryList {
 public:
  virtual ~DashboardHistoryList() = default;
  // The list's view; the section owns it once placed.
  virtual QWidget* view() = 0;
  virtual const std::vector<TavikHistoryEntry>& entries() const = 0;
  // Stores the entries and rebuilds the rows (an empty list shows the empty state).
  virtual void setEntries(std::vector<TavikHistoryEntry> entries) = 0;
  // Rebuilds every row for the current entries and scrolls to the top.
  virtual void reloadRows() = 0;
};

class DashboardPlainHistoryList : public DashboardHistoryList {
 public:
  DashboardPlainHistoryList();
  QWidget* view() override;
  const std::vector<TavikHistoryEntry>& entries() const override { return entries_; }
  void setEntries(std::vector<TavikHistoryEntry> entries) override;
  void reloadRows() override;

  int reloadCount() const { return reloadCount_; }
  int rowCount() const { return rowCount_; }

 private:
  QScrollArea* view_;
  QWidget* document_;
  QVBoxLayout* rows_;
  std::vector<TavikHistoryEntry> entries_;
  int reloadCount_ = 0;
  int rowCount_ = 0;
};

}  // namespace tavik
