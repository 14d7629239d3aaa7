// The diagnostics journal of the simulated home, read back as JSON lines (a line that does not parse is left
// out).
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "core/journal.h"
#include "platform/files.h"

namespace tavik::testing {

inline std::vector<json::Json> journalLines() {
  std::vector<json::Json> lines;
  auto text = platform::files::readAll(logsDirectory() / "diagnostics.jsonl");
  if (!text) return lines;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    if (auto line = json::parse(text->substr(start, end - start))) lines.push_back(*line);
    start = end + 1;
  }
  return lines;
}

}  // namespace tavik::testing
