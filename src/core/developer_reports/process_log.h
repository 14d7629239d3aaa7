// The raw local process log of one history entry ("原始开发日志"): what the entry says, the recorded pipeline
// values, the measured durations, the paste and context facts, the audio and recognition facts, the timeline
// of the turn's marks, the turn's diagnostics events and the three maps of the turn record as pretty JSON.
// Labels are mostly the record's own keys; nothing is interpreted beyond formatting.
//
// Pure; any thread (the detail view builds it on the main thread). Never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/any_value.h"
#include "core/history_entry.h"

namespace tavik {

// `metrics` is the turn's record (empty when none was found), `events` its diagnostics events. Lines joined
// by one line feed.
std::string localProcessLog(const TavikHistoryEntry& entry, const AnyValue::Map& metrics,
                            const std::vector<AnyValue::Map>& events);
// One line per mark that reads as an integer, by time: the signed offset from `created` (or the earliest
// mark), the name and the time of day. "- 没有 marks。" when there are none.
void marksTimeline(const AnyValue::Map& marks, std::vector<std::string>& lines);
// "key：value" when the key holds a value that is not blank, else "key：fallback" when the fallback is not
// blank, else nothing.
void appendValueLine(std::string_view key, const AnyValue::Map& values, std::string_view fallback,
                     std::vector<std::string>& lines);
// The preferred keys first, in their order, then every other key in code point order: "key：valuems".
void appendDurationLines(std::initializer_list<const char*> preferred, const AnyValue::Map& durations,
                         std::vector<std::string>& lines);
// Pretty JSON with sorted keys, or the value's description when it has no JSON form.
std::string prettyJSONText(const AnyValue& value);

}  // namespace tavik
