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

// One lock for every journal append of the process: the rotation test, the move and the append must not
// interleave with another writer's (a line appended between the size check and the move would end up in the
// backup or be torn across two writes).
std::mutex journalMutex;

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

platform::Expected<platform::Path> appendJournalRecord(const char* journalName, uint64_t rotationLimit,
                                                       const AnyValue::Map& record) {
  const platform::Path directory = logsDirectory();
  const platform::Path journal = directory / journalName;
  std::string line = json::encode(anyValueMapToJSON(record));
  line += '\n';

  std::lock_guard lock(journalMutex);
  rotateLogFileIfNeeded(journal, rotationLimit);
  // The journals hold what the user dictated (whole, for the primary account): readable by the user only.
  auto appended = platform::files::appendLine(journal, line, 0600);
  if (!appended && platform::isFileNotFound(appended.error())) {
    // The log directory is missing (the first event, or removed since): create it, then append. Asking only
    // then spares every event a look-up of the directory.
    if (auto created = platform::files::createDirectories(directory); !created) return created.error();
    appended = platform::files::appendLine(journal, line, 0600);
  }
  if (!appended) return appended.error();
  return journal;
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
