// The plain log and the rotation of the JSON Lines journals.
//
// The plain log is one text file with a fixed path shared by every run ("/tmp/brix_voice_input.log"); each
// call appends one line "<date> <message>\n" on the caller's thread and never reports a failure. The file's
// descriptor stays open between lines (given up when the path no longer names that file alone). It is
// opened with O_NOFOLLOW (a symbolic link planted at the path is refused), refused when it has more than one
// hard link, and kept at mode 0600 (created so, and set so when an existing file had another mode).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace tavik {

inline constexpr const char* kPlainLogPath = "/tmp/brix_voice_input.log";

// Ill-formed UTF-8 in the message is written as U+FFFD, one per ill-formed sequence; a control character but
// TAB (C0, DEL, C1) as an escape, LF as "\n", CR as "\r", the others as "\u001b": a message is one line
// whatever text from outside it carries.
void debugLog(std::string_view message);
// Appends `message` to `line` as `debugLog` writes it (the benchmark of a line's cost reads it alone).
void appendPlainLogText(std::string& line, std::string_view message);
// Moves `file` to "<file>.1" (replacing an older backup) when it is strictly larger than `maxBytes`; 0 never
// rotates.
void rotateLogFileIfNeeded(const platform::Path& file, uint64_t maxBytes);

// The plain log's path: fixed in the program; tests point it elsewhere.
platform::Path plainLogPath();
void setPlainLogPathForTesting(const platform::Path& path);

// The platform's default text form of an instant: "2026-03-01 08:15:30 +0000" (UTC, whole seconds).
std::string plainLogDateText(double secondsSince1970);

// The UTC date of an instant written with `format`, a printf format taking year, month, day, hour, minute
// and second as ints; `fallback` where the instant has no calendar date. Lines come many to a second, so the
// text of the last second is kept per thread and format (pass the same literal each time).
std::string utcSecondText(double secondsSince1970, const char* format, const char* fallback);

}  // namespace tavik
