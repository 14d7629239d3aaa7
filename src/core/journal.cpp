#include "core/journal.h"

#include <mutex>
#include <vector>

#include "base/text.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/process_settings.h"
#include "core/turn_metrics.h"

namespace tavik {
namespace {

std::mutex limitsMutex;
std::optional<uint64_t> diagnosticsLimitOverride;
std::optional<uint64_t> turnsLimitOverride;

}  // namespace

platform::Path logsDirectory() {
  return platform::homeDirectory() / "Library" / "Logs" / "Tavik";
}

uint64_t diagnosticsJournalRotationLimit() {
  if (!processSettings().diagnosticsJournalRotationEnabled) return 0;
  std::lock_guard lock(limitsMutex);
  return diagnosticsLimitOverride.value_or(kDiagnosticsJournalMaxBytes);
}

uint64_t turnMetricsJournalRotationLimit() {
  if (!processSettings().turnMetricsJournalRotationEnabled) return 0;
  std::lock_guard lock(limitsMutex);
  return turnsLimitOverride.value_or(kTurnMetricsJournalMaxBytes);
}

void setJournalRotationLimitsForTesting(std::optional<uint64_t> diagnosticsBytes,
                                        std::optional<uint64_t> turnsBytes) {
  std::lock_guard lock(limitsMutex);
  diagnosticsLimitOverride = diagnosticsBytes;
  turnsLimitOverride = turnsBytes;
}

void forEachLastLine(const platform::Path& file, size_t limit,
                     const std::function<void(std::string_view)>& body) {
  if (limit == 0) return;
  auto contents = platform::files::readAll(file);
  if (!contents) return;
  std::vector<std::string_view> lines;
  std::string_view rest(*contents);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const size_t first = lines.size() > limit ? lines.size() - limit : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    if (text::isValidUTF8(lines[i])) body(lines[i]);
  }
}

}  // namespace tavik
