// `OwedHistoryUpload`: a history record owed to an account before its upload is sent (data_store.h says how).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/history_entry.h"

namespace tavik {

class TavikDataStore;

// A history record owed to an account: in the account's owed file (kOwedUploadsFileName), or refused by the
// disk and kept to be written there. Only the store makes one (`TavikDataStore::oweHistoryUploads`, and the
// owed send from what the file holds), and `TavikDataStore::sendOwedUpload`, the one way a history record goes
// to the service, takes nothing else: no upload leaves before its record is owed. A value that never changes,
// its record shared by every copy (an owed send holds thousands, and each upload's steps hold one each); any
// thread.
class OwedHistoryUpload {
 public:
  const std::string& userID() const { return owed_->userID; }
  const TavikHistoryEntry& entry() const { return owed_->entry; }

 private:
  friend class TavikDataStore;
  struct Owed {
    std::string userID;
    TavikHistoryEntry entry;
    // When it was owed (or read from the file): a later status of the turn has a higher one.
    uint64_t order = 0;
  };
  OwedHistoryUpload(std::string userID, TavikHistoryEntry entry, uint64_t order)
      : owed_(std::make_shared<const Owed>(Owed{std::move(userID), std::move(entry), order})) {}
  uint64_t order() const { return owed_->order; }
  // The record, shared with this value (what an upload holds).
  std::shared_ptr<const TavikHistoryEntry> sharedEntry() const { return {owed_, &owed_->entry}; }
  std::shared_ptr<const Owed> owed_;
};

}  // namespace tavik
