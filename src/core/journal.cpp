#include "core/journal.h"

#include <mutex>
#include <vector>

#include "base/text.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/process_settings.h"
#include "core/turn_metrics.h"
#include "platform/file_tail.h"

namespace tavik {
namespace {

std::mutex limitsMutex;
std::optional<uint64_t> diagnosticsLimitOverride;
std::optional<uint64_t> turnsLimitOverride;

}  // namespace

platform::Path logsDirectory() {
  return logsDirectoryIn(platform::homeDirectory());
}

platform::Path logsDirectoryIn(const platform::Path& home) {
  return home / "Library" / "Logs" / "Tavik";
}

uint64_t diagnosticsJournalRotationLimit() {
  return diagnosticsJournalRotationLimit(processSettings());
}

uint64_t diagnosticsJournalRotationLimit(const ProcessSettings& settings) {
  if (!settings.diagnosticsJournalRotationEnabled) return 0;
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
  // From the end of the file backwards, one chunk at a time: a reader that wants the last 80 of 50,000
  // records reads a few dozen kilobytes. A line longer than kMaxJournalLineBytes (a damaged file, a run-on
  // write) is passed over without being held: it counts as one line that does not decode.
  constexpr size_t kChunkBytes = 64 * 1024;
  std::vector<std::string> lines;  // last line first; an empty string stands for a skipped line
  std::vector<std::string>
      pieces;  // the current line's bytes after the newest newline seen, last piece first
  size_t currentBytes = 0;
  bool overlong = false;
  auto finishLine = [&] {
    if (overlong) {
      lines.emplace_back();
    } else if (currentBytes > 0) {
      std::string line;
      line.reserve(currentBytes);
      for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) line += *piece;
      // A line that is not valid UTF-8 (an append cut inside a character) is skipped but still counts.
      lines.push_back(text::isValidUTF8(line) ? std::move(line) : std::string());
    }
    pieces.clear();
    currentBytes = 0;
    overlong = false;
  };
  (void)platform::files::readBackwards(file, kChunkBytes, [&](std::string_view chunk) {
    size_t end = chunk.size();
    while (true) {
      const size_t newline = end == 0 ? std::string_view::npos : chunk.rfind('\n', end - 1);
      const size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
      if (!overlong && end > begin) {
        currentBytes += end - begin;
        overlong = currentBytes > kMaxJournalLineBytes;
        if (overlong) {
          pieces.clear();
          pieces.shrink_to_fit();
        } else {
          pieces.emplace_back(chunk.substr(begin, end - begin));
        }
      }
      if (newline == std::string_view::npos) return true;  // the line goes on in the chunk before
      finishLine();
      if (lines.size() >= limit) return false;
      end = newline;
    }
  });
  if (lines.size() < limit) finishLine();  // the file's first line
  if (lines.size() > limit) lines.resize(limit);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!line->empty()) body(*line);
  }
}

}  // namespace tavik
