// How the developer cards and reports of a history entry read journal values: the blank test, the display
// text of a value, flags, the first present of several candidates, the language-model stage's duration, the
// labelled line every developer text is made of, and the arithmetic on journal integers.
//
// A value is a parsed journal field (`AnyValue`); a missing key is passed as nullptr, which differs from a
// present null. Pure functions of their arguments; any thread. Nothing fails: a missing key or a value of an
// unexpected kind gives the empty text, none or the caller's fallback.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/any_value.h"

namespace tavik {

// Null, or a text that is empty once white space and line breaks are trimmed. Numbers, flags, maps, lists
// are never blank.
bool isBlankDiagnosticValue(const AnyValue& value);
// A text unchanged; "true"/"false"; integral numbers without a fraction (1200, not 1200.0); "null"; maps and
// lists as compact JSON with sorted keys, or their description when they have no JSON form.
std::string developerValueText(const AnyValue& value);
// true/false; a number: not zero; a text equal to "true" or "false" ignoring case (untrimmed); none else.
std::optional<bool> developerBoolValue(const AnyValue* value);
// The display text of the first candidate that is present, not null, not a blank text and whose display
// text is not blank; empty when none qualifies.
std::string firstPresentValueText(std::initializer_list<const AnyValue*> candidates);
// The language-model stage: the service's totals ("llmCloudServerTotalMs", ...) first, then the client's
// durations ("llmNetworkMs", "refineMs", "streamingPreviewMs"); the first reading above 0, or none.
std::optional<int64_t> llmStageDurationMs(const AnyValue::Map& values, const AnyValue::Map& durations);

// The value at `key`, nullptr when missing.
const AnyValue* valueAt(const AnyValue::Map& map, std::string_view key);
// The text of a key: empty when missing or blank, else its display text.
std::string valueText(const AnyValue::Map& map, std::string_view key);
// The integer of a key (diagnosticInt64Value).
std::optional<int64_t> integerAt(const AnyValue::Map& map, std::string_view key);

// Appends label, "：" and the value (untrimmed) when the value is not blank once trimmed.
void appendLabeledLine(std::string_view label, std::string_view value, std::vector<std::string>& lines);
// "0ms" below 1 ms (zero and negative alike), else formatDurationMs.
std::string positiveDurationText(int64_t ms);

// Differences of journal integers, which a corrupt journal may hold at any size: clamped to the 64-bit range
// instead of overflowing.
int64_t saturatingSubtract(int64_t a, int64_t b);
int64_t saturatingAdd(int64_t a, int64_t b);

// The lines joined by one line feed, none after the last.
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace tavik
