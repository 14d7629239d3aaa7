// `OwedHistoryUpload`: a history record owed to an account before its upload is sent (data_store.h says how).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/history_entry.h"

namespace tavik {

class TavikDataStore;

// A history record owed to an account: in the account's owed file (kOwedUploadsFileName), or refused by the
// disk and kept to be written there. Only the store makes one (`TavikDataStore::oweHistoryUploads`, and the
// owed send from what the file holds), and `TavikDataStore::sendOwedUpload`, the one way a history record goes
// to the service, takes nothing else: no upload leaves before its record is owed. A plain value; any thread.
class OwedHistoryUpload {
 public:
  const std::string& userID() const { return userID_; }
  const TavikHistoryEntry& entry() const { return entry_; }

 private:
  friend class TavikDataStore;
  OwedHistoryUpload(std::string userID, TavikHistoryEntry entry, uint64_t order)
      : userID_(std::move(userID)), entry_(std::move(entry)), order_(order) {}
  std::string userID_;
  TavikHistoryEntry entry_;
  // When it was owed (or read from the file): a later status of the turn has a higher one.
  uint64_t order_ = 0;
};

}  // namespace tavik
