// The history section's feed: which entries the dashboard's history list receives, the per-account memory of
// the last non-empty list, and the rule that leaves the list alone when nothing visible changed (rebuilding
// every row would lose the scroll position and the selection).
//
// Main thread only (it is the dashboard controller's state). Nothing fails: a history that reads back empty
// falls back to the account's last non-empty list, when there is one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account_session.h"
#include "core/history_entry.h"

namespace tavik {

// How many turns the history section lists.
inline constexpr size_t kDashboardHistoryLimit = 80;

class DashboardHistoryFeed {
 public:
  struct Update {
    std::vector<TavikHistoryEntry> entries;
    bool reload = false;  // false: the list already shows these rows
  };

  // `read` is the signed-in profile's latest entries, newest first; `shown` what the list shows now. Writes
  // the plain-log lines of a refresh.
  Update feed(const TavikAccountSession& session, std::vector<TavikHistoryEntry> read,
              const std::vector<TavikHistoryEntry>& shown, std::string_view selectedSection);
  // Sign-out: every account's stored list is forgotten.
  void clear() { lastNonEmptyHistoryByProfile_.clear(); }

  // Same count and, position by position, the same id, final text, status and stop-to-paste time.
  static bool showsSameRows(const std::vector<TavikHistoryEntry>& a, const std::vector<TavikHistoryEntry>& b);

  const std::map<std::string, std::vector<TavikHistoryEntry>>& lastNonEmptyHistoryByProfile() const {
    return lastNonEmptyHistoryByProfile_;
  }

 private:
  std::map<std::string, std::vector<TavikHistoryEntry>> lastNonEmptyHistoryByProfile_;
};

}  // namespace tavik
