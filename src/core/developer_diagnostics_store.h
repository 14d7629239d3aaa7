// Reads back what the journals hold about one turn (its turns.jsonl record and its diagnostics.jsonl events)
// for the developer views of a history entry and for the bad-case report, and renders events as the developer
// log view's text lines.
//
// The store only reads, and only the tail of each live journal (never the ".1" backups): the newest record
// with the turn's "id" among the last 8,000 lines of turns.jsonl, and the last 120 events that belong to the
// turn among the last 12,000 lines of diagnostics.jsonl. Nothing reports an error: a missing journal reads as
// empty and a line that is not a JSON object is skipped.
//
// Threads: the operations are synchronous and keep no state; callers run them on `queue()`
// ("com.dorvanthel.app.developer-diagnostics"), the history detail asynchronously and the bad-case builder
// synchronously. The rendering functions may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/any_value.h"
#include "platform/dispatch.h"
#include "platform/files.h"

namespace tavik {

struct TavikTurnDiagnostics {
  AnyValue::Map metrics;              // the turn's record as parsed; empty when none was found
  std::vector<AnyValue::Map> events;  // its events in file order, at most the last 120
};

class TavikDeveloperDiagnosticsStore {
 public:
  static constexpr size_t kTurnRecordWindowLines = 8000;
  static constexpr size_t kEventWindowLines = 12000;
  static constexpr size_t kMaxTurnEvents = 120;

  // The process-wide store: the one the composition root installed, else one over the home directory's
  // Library/Logs/Tavik created on first use. It follows the home directory (fixed for a process; tests point
  // it elsewhere).
  static TavikDeveloperDiagnosticsStore& shared();
  static void installShared(std::shared_ptr<TavikDeveloperDiagnosticsStore> store);
  // A store over the home directory's Library/Logs/Tavik.
  TavikDeveloperDiagnosticsStore();
  // A store over the given folder.
  explicit TavikDeveloperDiagnosticsStore(platform::Path logsDirectory);

  platform::DispatchQueue& queue() { return queue_; }
  platform::Path logsDirectory() const;

  TavikTurnDiagnostics load(const std::string& turnID) const;
  std::optional<AnyValue::Map> turnRecord(const std::string& id) const;
  std::vector<AnyValue::Map> turnEvents(const std::string& turnID) const;

 private:
  platform::DispatchQueue queue_;
  std::optional<platform::Path> logsDirectory_;  // none: the home directory's log folder
};

// Whether a parsed diagnostics line belongs to the turn: its "turnID", or one of "turnID", "watchedTurnID",
// "observedTurnID", "currentTurnID", "sourceTurnID" in its "values", equals the identifier.
bool diagnosticEventBelongsToTurn(const AnyValue::Map& event, const std::string& turnID);

// The objects among the last `limit` non-empty lines of a JSON Lines file, in file order; a line that is not
// valid UTF-8 or not a JSON object is skipped on its own; empty when the file is missing or unreadable. With
// `mustContain`, lines whose text lacks it are skipped unparsed (the window still counts them): a cheap pre-filter
// for lines that must name a given identifier.
std::vector<AnyValue::Map> readJSONLines(const platform::Path& file, size_t limit,
                                         std::string_view mustContain = {});
// The text an identifier certainly appears as inside every journal line that names it, or empty when its JSON
// form may differ from its text (an identifier with characters the encoder escapes).
std::string journalSearchText(const std::string& identifier);

// Whether the value has a JSON form as it stands (the platform's validity test): no rectangles or described
// values, no numbers that are not finite.
bool isValidJSONValue(const AnyValue& value);
// A decimal integer: an optional sign, then only the digits 0-9, within 64 bits; none for anything else.
std::optional<int64_t> parseDecimalInteger(std::string_view text);
// An integer out of a parsed field: integers as they are, true and false as 1 and 0, doubles truncated (none
// when not finite or beyond 64 bits), decimal texts with an optional sign; none for anything else.
std::optional<int64_t> diagnosticInt64Value(const AnyValue* value);
// "HH:mm:ss.SSS" of the instant in the current time zone (locale zh_CN).
std::string diagnosticTimeText(int64_t tsMs);
// The field as a map; empty for anything else.
AnyValue::Map diagnosticDictionary(const AnyValue* value);
// "- <time> [<LEVEL>] <event>" and, when the event has values, "\n  values=<compact sorted JSON>".
std::string diagnosticEventLine(const AnyValue::Map& event);
void appendDiagnosticEventLines(const std::vector<AnyValue::Map>& events, std::vector<std::string>& lines);

}  // namespace tavik
