// The append path shared by the two JSON Lines journals (diagnostics.jsonl, turns.jsonl) in the log directory
// "Library/Logs/Tavik" under the home directory.
//
// Each append creates the directory when it is missing, rotates the journal to its ".1" backup when it has
// grown past its limit (0: never), and appends one compact JSON line. The journal's descriptor stays open
// between appends (journal_append.cpp says when it is opened again). Appends and rotations of this process
// are serialised by one lock and those of other processes by the file's lock, so concurrent writers never
// tear a line or lose one to a rotation in between. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/any_value.h"
#include "core/process_settings.h"
#include "platform/error.h"
#include "platform/files.h"

namespace tavik {

// home/Library/Logs/Tavik
platform::Path logsDirectory();
platform::Path logsDirectoryIn(const platform::Path& home);

// The rotation limit a writer uses: the given limit while its switch is on, else 0. Tests shrink the limits.
uint64_t diagnosticsJournalRotationLimit();
uint64_t diagnosticsJournalRotationLimit(const ProcessSettings& settings);  // with the settings in hand
uint64_t turnMetricsJournalRotationLimit();
void setJournalRotationLimitsForTesting(std::optional<uint64_t> diagnosticsBytes,
                                        std::optional<uint64_t> turnsBytes);

// Appends `record` as one line to `journalName` in the log directory, whole or not at all, on a line of its
// own (`files::appendLine`). The error is the first failed step's.
platform::Expected<platform::Path> appendJournalRecord(const char* journalName, uint64_t rotationLimit,
                                                       const AnyValue::Map& record);
// Appends a record already written as its JSON text (`anyValueMapToJSONText`), without the line break.
platform::Expected<platform::Path> appendJournalText(const char* journalName, uint64_t rotationLimit,
                                                     std::string line);

// The longest line the line readers hand over: a longer one is a damaged file or a run-on write, read past
// without being held.
inline constexpr size_t kMaxJournalLineBytes = 4 * 1024 * 1024;

// The lines of a line-based file read from its end backwards, a bounded number of bytes at a time, so a reader
// can stop as soon as it has what it wants, or go on later (the data store reads a history file in slices
// between its queue's other work). The lines are those of the bytes from `begin` to the end of the file as it
// was when opened: bytes appended later are not read. Each line is handed over newest first and counted as
// the line readers count lines: an empty line is none; a line that is not valid UTF-8 (an append cut inside a
// character) or longer than kMaxJournalLineBytes is handed over empty, so it counts without being held. A
// missing or unreadable file has no lines. Any thread; one thread at a time uses a reader.
class BackwardLineReader {
 public:
  explicit BackwardLineReader(const platform::Path& file, uint64_t begin = 0);

  // Reads at least one chunk and about `maxBytes` at most, handing `line` each line finished until it returns
  // false. True while there is more to read: false once the start is reached or `line` has asked to stop.
  bool read(size_t maxBytes, const std::function<bool(std::string_view line)>& line);
  // Where the file ended when it was opened (0 for a missing file).
  uint64_t end() const { return end_; }

 private:
  bool finishLine(const std::function<bool(std::string_view line)>& line);

  std::optional<platform::files::FileReader> file_;
  uint64_t begin_ = 0;
  uint64_t end_ = 0;
  uint64_t position_ = 0;  // what lies before it is still to be read
  // The current line's bytes after the newest newline seen, last piece first.
  std::vector<std::string> pieces_;
  size_t currentBytes_ = 0;
  bool overlong_ = false;
  bool stopped_ = false;
};

// Hands each of the last `limit` non-empty lines of a line-based file (the journals, history.jsonl,
// feedback.jsonl) to `body`, in file order. A line that is not valid UTF-8 (an append cut inside a character)
// is skipped on its own but still counts toward the limit, so one damaged line never hides the others; so
// does a line longer than kMaxJournalLineBytes. The file is read from its end in bounded memory: only the
// lines handed over are held. A missing or unreadable file has no lines.
void forEachLastLine(const platform::Path& file, size_t limit,
                     const std::function<void(std::string_view)>& body);

}  // namespace tavik
