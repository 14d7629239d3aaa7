#include "core/journal.h"

#include <algorithm>
#include <cstdint>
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

BackwardLineReader::BackwardLineReader(const platform::Path& file, uint64_t begin) : begin_(begin) {
  auto opened = platform::files::FileReader::open(file);
  if (!opened) return;
  const auto size = opened->size();
  if (!size || *size <= begin) return;
  end_ = position_ = *size;
  file_.emplace(std::move(*opened));
}

bool BackwardLineReader::finishLine(const std::function<bool(std::string_view line)>& line) {
  bool more = true;
  if (overlong_) {
    more = line({});
  } else if (currentBytes_ > 0) {
    std::string whole;
    whole.reserve(currentBytes_);
    for (auto piece = pieces_.rbegin(); piece != pieces_.rend(); ++piece) whole += *piece;
    more = line(text::isValidUTF8(whole) ? std::string_view(whole) : std::string_view());
  }
  pieces_.clear();
  currentBytes_ = 0;
  overlong_ = false;
  return more;
}

bool BackwardLineReader::read(size_t maxBytes, const std::function<bool(std::string_view line)>& line) {
  // One chunk at a time: a reader that wants the last 80 of 50,000 records reads a few dozen kilobytes. A line
  // longer than kMaxJournalLineBytes (a damaged file, a run-on write) is passed over without being held.
  constexpr size_t kChunkBytes = 64 * 1024;
  size_t readNow = 0;
  while (!stopped_ && file_ && position_ > begin_ && (readNow == 0 || readNow < maxBytes)) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(position_ - begin_, kChunkBytes));
    auto read = file_->read(position_ - length, length);
    if (!read || read->size() < length) {
      file_.reset();  // unreadable, or the file shrank since it was opened: what was read is all there is
      break;
    }
    position_ -= length;
    readNow += length;
    const std::string_view chunk(*read);
    size_t end = chunk.size();
    while (true) {
      const size_t newline = end == 0 ? std::string_view::npos : chunk.rfind('\n', end - 1);
      const size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
      if (!overlong_ && end > begin) {
        currentBytes_ += end - begin;
        overlong_ = currentBytes_ > kMaxJournalLineBytes;
        if (overlong_) {
          pieces_.clear();
          pieces_.shrink_to_fit();
        } else {
          pieces_.emplace_back(chunk.substr(begin, end - begin));
        }
      }
      if (newline == std::string_view::npos) break;  // the line goes on in the chunk before
      if (!finishLine(line)) {
        stopped_ = true;
        break;
      }
      end = newline;
    }
  }
  if (!stopped_ && (!file_ || position_ <= begin_)) {
    // The first line of the range (or of what could be read) ends here.
    if (!finishLine(line)) stopped_ = true;
    file_.reset();
  }
  return !stopped_ && file_.has_value();
}

void forEachLastLine(const platform::Path& file, size_t limit,
                     const std::function<void(std::string_view)>& body) {
  if (limit == 0) return;
  std::vector<std::string> lines;  // last line first; an empty string stands for a skipped line
  BackwardLineReader reader(file);
  reader.read(SIZE_MAX, [&](std::string_view line) {
    lines.emplace_back(line);
    return lines.size() < limit;
  });
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!line->empty()) body(*line);
  }
}

}  // namespace tavik
