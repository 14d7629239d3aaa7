#include "core/history_merge.h"

#include <algorithm>
#include <set>

#include "core/record_json.h"

namespace tavik {

HistoryMerge::HistoryMerge(platform::Path file, std::vector<TavikHistoryEntry> fetched, size_t lineLimit)
    : file_(std::move(file)), fetched_(std::move(fetched)), lineLimit_(lineLimit), reader_(file_) {
  for (const TavikHistoryEntry& entry : fetched_) {
    if (!entry.id.empty()) wanted_.emplace(entry.id, 0);
  }
  stillWanted_ = wanted_.size();
  done_ = stillWanted_ == 0 || lineLimit_ == 0;
}

bool HistoryMerge::noteLine(std::string_view line, size_t lineNumber,
                            std::map<std::string, size_t>& found) const {
  if (line.empty()) return false;  // skipped, but counted
  auto record = decodeRecord<TavikHistoryEntry>(line);
  if (!record) return false;
  auto wanted = found.find(record->id);
  if (wanted == found.end() || wanted->second != 0) return false;
  wanted->second = lineNumber;
  return true;
}

bool HistoryMerge::readSlice(size_t maxBytes) {
  if (done_) return true;
  const bool more = reader_.read(maxBytes, [this](std::string_view line) {
    if (noteLine(line, ++linesRead_, wanted_)) --stillWanted_;
    return linesRead_ < lineLimit_ && stillWanted_ > 0;
  });
  if (!more) done_ = true;
  return done_;
}

std::vector<TavikHistoryEntry> HistoryMerge::finish() {
  while (!readSlice(SIZE_MAX)) {
  }
  // The lines appended since the merge began are the newest: they count toward the limit first.
  std::map<std::string, size_t> appended;
  for (const auto& [id, lineNumber] : wanted_) appended.emplace(id, 0);
  size_t appendedLines = 0;
  BackwardLineReader since(file_, reader_.end());
  since.read(SIZE_MAX, [&](std::string_view line) {
    if (lineLimit_ == 0) return false;
    noteLine(line, ++appendedLines, appended);
    return appendedLines < lineLimit_;
  });
  auto held = [&](const std::string& id) {
    if (appended.at(id) != 0) return true;
    const size_t lineNumber = wanted_.at(id);
    return lineNumber != 0 && lineNumber + appendedLines <= lineLimit_;
  };
  std::vector<TavikHistoryEntry> taken;
  std::set<std::string> takenIDs;
  for (const TavikHistoryEntry& entry : fetched_) {
    if (entry.id.empty() || held(entry.id) || !takenIDs.insert(entry.id).second) continue;
    taken.push_back(entry);
  }
  std::stable_sort(taken.begin(), taken.end(), [](const TavikHistoryEntry& a, const TavikHistoryEntry& b) {
    return a.createdAtMs < b.createdAtMs;
  });
  return taken;
}

}  // namespace tavik
