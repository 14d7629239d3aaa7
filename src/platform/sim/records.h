// Helpers the simulated Mac's facilities share for the records tests read back.
#pragma once

#include <utility>
#include <vector>

namespace tavik::sim {

// The records of one kind, in their order.
template <typename Record>
std::vector<Record> ofKind(std::vector<Record> records, typename Record::Kind kind) {
  std::vector<Record> matching;
  for (Record& record : records) {
    if (record.kind == kind) matching.push_back(std::move(record));
  }
  return matching;
}

}  // namespace tavik::sim
