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
#include <string_view>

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

// Hands each of the last `limit` non-empty lines of a line-based file (the journals, history.jsonl,
// feedback.jsonl) to `body`, in file order. A line that is not valid UTF-8 (an append cut inside a character)
// is skipped on its own but still counts toward the limit, so one damaged line never hides the others; so
// does a line longer than kMaxJournalLineBytes. The file is read from its end in bounded memory: only the
// lines handed over are held. A missing or unreadable file has no lines.
void forEachLastLine(const platform::Path& file, size_t limit,
                     const std::function<void(std::string_view)>& body);

}  // namespace tavik
