#include "shell/ui/history_list.h"

namespace tavik::shell {

HistoryList::HistoryList(TavikHistoryListView::BackCaseSubmitter submitBackCase)
    : unplaced_(std::make_unique<TavikHistoryListView>()), view_(unplaced_.get()) {
  view_->submitBackCase = std::move(submitBackCase);
}

QWidget* HistoryList::view() {
  static_cast<void>(unplaced_.release());  // the section's layout owns it from here
  return view_;
}

}  // namespace tavik::shell
