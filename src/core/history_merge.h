// `HistoryMerge`: which of the entries fetched from the account a history file does not hold yet. The entries
// whose identifiers none of the file's last `lineLimit` lines holds (a record that does not decode holds
// none; an empty identifier is never taken; of a repeated identifier only the first entry), in `createdAtMs`
// order (a stable sort).
//
// The file is read from its end backwards in slices (`readSlice`), so its owner can run the merge between its
// queue's other work instead of holding the queue for a whole file: the reading stops as soon as every fetched
// identifier has been seen, or at the limit, or at the start of the file. `finish` reads the lines appended
// since the merge began (they count toward the limit first, as they would for a merge begun now) and says
// what to append. The file is only ever appended to while a merge runs.
//
// Any thread, one at a time (the data store's queue). Nothing fails: an unreadable file holds no lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/history_entry.h"
#include "core/journal.h"
#include "platform/files.h"

namespace tavik {

class HistoryMerge {
 public:
  HistoryMerge(platform::Path file, std::vector<TavikHistoryEntry> fetched, size_t lineLimit);

  // Reads about `maxBytes` more of the file; true once the reading is done.
  bool readSlice(size_t maxBytes);
  // Reads what is left, then the lines appended since the merge began: the entries to append, in order.
  std::vector<TavikHistoryEntry> finish();

  const platform::Path& file() const { return file_; }

 private:
  // Notes in `found` the line a fetched identifier is first seen on, `lineNumber` lines from the newest (1 for
  // the newest); true when the line holds one not seen before.
  bool noteLine(std::string_view line, size_t lineNumber, std::map<std::string, size_t>& found) const;

  platform::Path file_;
  std::vector<TavikHistoryEntry> fetched_;
  size_t lineLimit_;
  // The fetched identifiers, to the line they were first seen on from the end (0: not seen).
  std::map<std::string, size_t> wanted_;
  size_t stillWanted_ = 0;
  BackwardLineReader reader_;
  size_t linesRead_ = 0;
  bool done_ = false;
};

}  // namespace tavik
