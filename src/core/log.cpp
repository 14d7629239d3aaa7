#include "core/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/text.h"
#include "platform/dispatch.h"
#include "platform/line_file.h"
#include "platform/log_sink.h"

namespace tavik {
namespace {

// The state below is never destroyed: a thread may log while the process exits (a network completion), and
// the exit handlers must not free what it writes through.
std::mutex pathMutex;
platform::Path& pathOverride() {
  static platform::Path* const path = new platform::Path();  // NOLINT: never destroyed, see above
  return *path;
}
// Counts the changes of the override, so a line asks for the path (a copy under the lock) only after one.
std::atomic<uint64_t> pathGeneration{0};

// One call, one line: many messages carry a text from outside (the service's error reason, a device's or an
// application's name, a path), and a line break in one would start a line of its own that reads as the log's,
// date and all; a CR or an escape sequence would rewrite what a terminal showing the log shows. Each control
// but TAB (C0, DEL, C1) is written as an escape ("\n", "\r", "\u001b"). The message is otherwise as given,
// in well-formed UTF-8, each ill-formed sequence as U+FFFD: raw bytes (a cut multi-byte character, another
// encoding's text) would make the whole file undecodable to readers that expect UTF-8. One pass over the
// bytes does both: a line costs what copying it does.
void appendLineControl(std::string& line, char32_t c) {
  if (c == '\t') {
    line += '\t';
  } else if (c == '\n') {
    line += "\\n";
  } else if (c == '\r') {
    line += "\\r";
  } else {
    constexpr char kHex[] = "0123456789abcdef";
    line += "\\u00";
    line += kHex[(c >> 4) & 0xF];
    line += kHex[c & 0xF];
  }
}

}  // namespace

void appendPlainLogText(std::string& line, std::string_view message) {
  text::appendSanitizedUTF8(line, message, &appendLineControl);
}

namespace {

// The plain log's line file, its descriptor kept open between lines: about 140 places write a line for each
// decision, and opening, checking and closing the file for every one of them was most of a line's cost. The
// log lives in the world-writable temporary directory, so the line file refuses what is not a regular file
// of our user alone: a symbolic link planted at the path (it would redirect our lines into any file we may
// write), a FIFO (it would block), a file another user owns (they could read every line), a second hard link
// to some other file. The file is for our user only (0600, set on every open): the lines carry what the user
// dictated. No file lock: a line is checked where it landed instead (platform/files.h), which keeps a line
// at a look-up of the path, one write and one look at the descriptor's offset.
struct KeptPlainLog {
  platform::Path path;
  uint64_t generation = 0;  // of the path override `path` was read at
  bool pathRead = false;
  platform::files::LineFile file{{.fileLock = false, .soleName = true}};
};

std::mutex keptLogMutex;
KeptPlainLog& keptPlainLog() {
  static KeptPlainLog* const log = new KeptPlainLog();  // NOLINT: never destroyed, see `pathOverride`
  return *log;
}

// The platform layer's lines go to this log too, in every program that links it.
[[maybe_unused]] const bool platformLinesLogged = (platform::setLogSink(&debugLog), true);

}  // namespace

platform::Path plainLogPath() {
  std::lock_guard lock(pathMutex);
  return pathOverride().empty() ? platform::Path(kPlainLogPath) : pathOverride();
}

void setPlainLogPathForTesting(const platform::Path& path) {
  std::lock_guard lock(pathMutex);
  pathOverride() = path;
  pathGeneration.fetch_add(1, std::memory_order_release);
}

std::string plainLogDateText(double secondsSince1970) {
  return utcSecondText(secondsSince1970, "%04d-%02d-%02d %02d:%02d:%02d +0000", "1970-01-01 00:00:00 +0000");
}

std::string utcSecondText(double secondsSince1970, const char* format, const char* fallback) {
  const double whole = std::isfinite(secondsSince1970) ? std::floor(secondsSince1970) : 0.0;
  const std::time_t seconds = static_cast<std::time_t>(whole);
  struct Kept {
    const char* format = nullptr;
    std::time_t seconds = 0;
    std::string text;
  };
  thread_local std::array<Kept, 2> kept;  // the plain log's and the journals' forms
  thread_local size_t nextSlot = 0;
  for (const Kept& entry : kept) {
    if (entry.format == format && entry.seconds == seconds) return entry.text;
  }
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return fallback;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  auto slot =
      std::find_if(kept.begin(), kept.end(), [&](const Kept& entry) { return entry.format == format; });
  if (slot == kept.end()) {
    slot = kept.begin() + static_cast<std::ptrdiff_t>(nextSlot);
    nextSlot = (nextSlot + 1) % kept.size();
  }
  *slot = Kept{format, seconds, buffer};
  return slot->text;
}

void debugLog(std::string_view message) {
  std::string line = plainLogDateText(platform::Clock::now());
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  appendPlainLogText(line, message);
  line += '\n';

  std::lock_guard lock(keptLogMutex);
  KeptPlainLog& log = keptPlainLog();
  if (const uint64_t current = pathGeneration.load(std::memory_order_acquire);
      !log.pathRead || current != log.generation) {
    log.generation = current;
    log.path = plainLogPath();
    log.pathRead = true;
  }
  // A failure is not reported: the plain log has nowhere to report it.
  (void)log.file.append(log.path, line);
}

void rotateLogFileIfNeeded(const platform::Path& file, uint64_t maxBytes) {
  if (maxBytes == 0) return;
  auto size = platform::files::size(file);
  if (!size) return;
  if (*size <= maxBytes) return;

  // The backup name passes the check of every replace: only a backup of ours is replaced. Anything else there
  // (another user's file, a FIFO, a link, a folder) stays, and the journal goes to the second name instead.
  // With neither free, the journal is not rotated until it holds twice the limit, then it starts afresh: it
  // never takes more room than a journal and its backup do (said once).
  platform::Path backup;
  for (const char* suffix : {".1", ".2"}) {
    platform::Path candidate = file.parent_path() / (file.filename().string() + suffix);
    if (auto kept = platform::files::checkKept(candidate); !kept) {
      static std::mutex mutex;
      static std::set<std::string> refused;
      bool first = false;
      {
        std::lock_guard lock(mutex);
        first = refused.insert(candidate.string()).second;
      }
      if (first) debugLog("log rotation refused " + file.string() + ": " + kept.error().message);
      continue;
    }
    backup = std::move(candidate);
    break;
  }
  if (backup.empty()) {
    if (*size <= 2 * maxBytes) return;
    if (auto removed = platform::files::removeKept(file); !removed) {
      debugLog("log rotation failed " + file.string() + " " + removed.error().message);
      return;
    }
    debugLog("dropped log " + file.string() + " bytes=" + std::to_string(*size) + ": no backup name is free");
    return;
  }
  if (auto moved = platform::files::move(file, backup, /*replace=*/true); !moved) {
    debugLog("log rotation failed " + file.string() + " " + moved.error().message);
    return;
  }
  debugLog("rotated log " + file.string() + " bytes=" + std::to_string(*size) + " backup=" + backup.string());
}

}  // namespace tavik
