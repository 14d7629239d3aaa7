// The diagnostics journal: one JSON line per notable decision of the system, in
// "Library/Logs/Tavik/diagnostics.jsonl" under the home directory, with its plain-log twin; the sanitiser
// that every field map passes before it is written; the public provider labels; and the primary-account gate.
//
// Line: {"date","event","level","pid","runID","tsMs"[,"turnID"][,"values"]}, compact, keys sorted, "\/"
// escaped. While `diagnosticsPrivacyRedactionEnabled` is on, the sanitiser drops prompt/model/strategy
// fields, labels providers, redacts the text fields and cuts texts to 160 characters, unless the signed-in
// account is the primary one (texts kept up to 50,000 characters); with the switch off it only cuts texts to
// 320 characters. "Characters" are grapheme clusters. The journal rotates to "diagnostics.jsonl.1" beyond 32
// MiB while `diagnosticsJournalRotationEnabled` is on.
//
// Threads: any. Writing never reports a failure to the caller (a failed write leaves "diagnostic write failed
// " in the plain log); appends from several threads are serialised so lines never tear, and an append is
// whole or not at all. `isPrimaryAccount` (and so the sanitiser while the privacy switch is on) reads the
// session the session store published, without entering the store's queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/any_value.h"

namespace tavik {

// The level travels as a small number: 0 info, 1 warning, anything else is written as "error".
enum class DiagnosticLevel : uint8_t { info = 0, warning = 1, error = 2 };
std::string_view diagnosticLevelText(DiagnosticLevel level);

inline constexpr const char* kDiagnosticsJournalName = "diagnostics.jsonl";
inline constexpr uint64_t kDiagnosticsJournalMaxBytes = 33'554'432;  // 32 MiB

// Writes one event line and then the plain-log line "diagnostic <level> <event> turn=<turnID or ->". An empty
// field map writes no "values"; an empty turn identifier writes no "turnID".
void recordDiagnosticEvent(std::string_view event, DiagnosticLevel level = DiagnosticLevel::info,
                           const std::optional<std::string>& turnID = std::nullopt,
                           const DiagnosticValues& values = {});

// ISO 8601 internet date-time in UTC to the whole second: "2026-03-01T08:15:30Z" (the journals' "date").
std::string isoDateText(double secondsSince1970);

// The policy form every caller uses.
DiagnosticValues sanitizeDiagnosticValues(const DiagnosticValues& values);
// The explicit form: `textLimit` is used when `usePolicyLimit` is false (nested maps inherit both).
DiagnosticValues sanitizeDiagnosticValues(const DiagnosticValues& values, int64_t textLimit,
                                          bool usePolicyLimit);
// A value the JSON writer accepts: texts cut to the limit plus "...", rectangles as "x,y,wxh", a map
// sanitised, a list converted element by element, a double that is not finite as its textual form, a
// described value as its text (not cut). A map or list nested deeper than json::kMaxNestingDepth (no reader
// would accept it back) becomes null, so the conversion's recursion stays bounded.
AnyValue jsonSafeDiagnosticValue(const AnyValue& value, int64_t textLimit, bool usePolicyLimit);

// "local", "voice-cloud", "text-cloud", "quality-cloud" or "cloud" for a raw provider tag ("" for ""). `kind`
// is "voice" or "text" where the caller knows what the provider did. A tag saying a text task failed or fell
// back ("fallback", "failed"; any kind but "voice") is "local": no cloud answered it.
std::string publicProviderLabel(std::string_view raw, std::optional<std::string_view> kind = std::nullopt);

// True when the signed-in account's e-mail, trimmed and lower-cased, begins with the fixed prefix "zqv";
// false when nobody is signed in. Reads the session the store published on its last load, save or clear, so
// the answer changes as soon as the user signs in or out and no call waits on the store's queue.
bool isPrimaryAccount();
bool isPrimaryAccountEmail(std::string_view email);

}  // namespace tavik
