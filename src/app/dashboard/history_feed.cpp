#include "app/dashboard/history_feed.h"

#include "core/log.h"

namespace tavik {

DashboardHistoryFeed::Update DashboardHistoryFeed::feed(const TavikAccountSession& session,
                                                        std::vector<TavikHistoryEntry> read,
                                                        const std::vector<TavikHistoryEntry>& shown,
                                                        std::string_view selectedSection) {
  debugLog("dashboard history refresh user=" + session.email + " section=" + std::string(selectedSection) +
           " historyCount=" + std::to_string(read.size()));
  if (!read.empty()) {
    lastNonEmptyHistoryByProfile_[session.userID] = read;
  } else if (auto stored = lastNonEmptyHistoryByProfile_.find(session.userID);
             stored != lastNonEmptyHistoryByProfile_.end() && !stored->second.empty()) {
    read = stored->second;
    debugLog("dashboard history refresh reused last non-empty user=" + session.email +
             " cached=" + std::to_string(read.size()));
  }
  Update update;
  update.reload = !showsSameRows(read, shown);
  update.entries = std::move(read);
  return update;
}

bool DashboardHistoryFeed::showsSameRows(const std::vector<TavikHistoryEntry>& a,
                                         const std::vector<TavikHistoryEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].finalText != b[i].finalText || a[i].status != b[i].status ||
        a[i].stopToPasteMs != b[i].stopToPasteMs) {
      return false;
    }
  }
  return true;
}

}  // namespace tavik
