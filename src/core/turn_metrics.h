// One dictation turn's timing marks and values, and the turns.jsonl journal they end in.
//
// A `TurnMetrics` object lives for one turn: created when the turn is requested (it marks "created"), marked
// and filled while the turn runs, finished once by whichever path ends it. `finish` turns the marks into the
// fixed set of 34 durations, keeps only the allow-listed values (texts cut per name), writes one
// "turn_finished" diagnostics event (info for "pasted", warning otherwise) and appends one record
// {"createdAtMs","durationsMs","id","marks","values"} to "Library/Logs/Tavik/turns.jsonl", which rotates to
// its ".1" backup beyond 8 MiB while `turnMetricsJournalRotationEnabled` is on.
//
// Threads: marks and values arrive from the main thread and from background queues (the speech queue marks
// "speechQueueDequeued"), so every access takes the object's lock. Only the first `finish` writes: a turn
// ended by two paths at once (a cancel racing the paste, a watchdog racing the finish) is journalled once.
// File work runs synchronously on the finishing thread; failures only reach the plain log ("metrics write
// failed ...").
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/any_value.h"

namespace tavik {

inline constexpr const char* kTurnMetricsJournalName = "turns.jsonl";
inline constexpr uint64_t kTurnMetricsJournalMaxBytes =
    8'388'608;  // 8 MiB, a quarter of the diagnostics journal

// Ordered by name; looked up by the table's names without making a string of each.
using TurnMarks = std::map<std::string, int64_t, std::less<>>;
// A value report of the current turn: key and value. Blocks that know nothing of the turn they run in (the
// audio set-up, the trace flattening) report through one of these.
using TurnValueSetter = std::function<void(const std::string& key, const AnyValue& value)>;

struct TurnDurationRow {
  const char* name;
  const char* fromMark;
  const char* toMark;
};
// The 34 durations of a turn record, in the order they are computed.
extern const std::array<TurnDurationRow, 34> kTurnDurationRows;

// Every row whose two marks exist and whose end is not before its start, as end minus start.
std::map<std::string, int64_t> turnDurations(const TurnMarks& marks);
// Whether a value of this name is kept in the turn record: one of the allow-listed names, or
// "chunkedASRChunk" followed by anything and one of the per-chunk suffixes.
bool isTurnMetricsValueKept(std::string_view name);
// The longest text kept for a value of this name (360 for most).
int64_t turnMetricsValueTextLimit(std::string_view name);

class TurnMetrics {
 public:
  TurnMetrics();
  TurnMetrics(const TurnMetrics&) = delete;
  TurnMetrics& operator=(const TurnMetrics&) = delete;

  // A fresh upper-case UUID: the turn identifier, also the "turnID" of the turn's diagnostics events.
  const std::string id;
  // Construction time in milliseconds since 1970.
  const int64_t startedAtMs;

  // Stores the current time of the turn's clock under `name`, replacing an earlier mark of that name. The
  // turn's clock is `startedAtMs` advanced by the monotonic time since: its marks read as dates, and the span
  // between two of them (the record's durations, the history's recording time and with it the dashboard's
  // speaking speed) is the time that passed, whatever the wall clock did meanwhile.
  void mark(std::string_view name);
  // The same with the time it happened (`monotonicMs()` then), for an event reported from another thread.
  void mark(std::string_view name, int64_t atMonotonicMs);
  // End minus start in milliseconds; none when either mark is missing or the end lies before the start.
  std::optional<int64_t> duration(std::string_view fromMark, std::string_view toMark) const;

  // The values map: the last value recorded under each name.
  void setValue(std::string name, AnyValue value);
  std::optional<AnyValue> value(std::string_view name) const;
  void removeValue(std::string_view name);

  TurnMarks marks() const;
  DiagnosticValues values() const;

  // Ends the turn with a status ("pasted", "cancelled", "copy-panel", …). The first call marks
  // "metricsWritten", stores "status" and writes the event and the record; later calls do nothing.
  void finish(std::string_view status);
  // Writes the record as it stands now, under `status`, without finishing the turn: the quit's record of a turn
  // it is about to wait for, on disk whatever ends the process during the wait. `finish` writes the record
  // again once the turn ended; the later record of an id stands (the developer views read it so). Nothing
  // once finished.
  void writeSoFar(std::string_view status);
  bool isFinished() const;

 private:
  static DiagnosticValues keptValues(const DiagnosticValues& all);
  // The journal's record of these marks and values; `durations` receives its durations.
  AnyValue::Map journalRecord(const TurnMarks& marks, const DiagnosticValues& values,
                              AnyValue::Map& durations) const;
  // The turn's clock at `atMonotonicMs`.
  int64_t turnClockMs(int64_t atMonotonicMs) const;

  // `monotonicMs()` at construction.
  const int64_t startedMonotonicMs_;
  mutable std::mutex mutex_;
  TurnMarks marks_;
  DiagnosticValues values_;
  bool finished_ = false;
};

// Appends one record to turns.jsonl (after the privacy sanitiser while the privacy switch is on).
void writeTurnMetrics(const AnyValue::Map& record);

// Captures the translation target of an englishTranslation turn into its metrics
// ("translationTargetLanguage", "translationTargetLanguageName"), replacing earlier values. Without metrics
// nothing is written. The values are read back by the turn's refine step and are not kept in the turn record.
void recordTranslationTargetValues(TurnMetrics* metrics, std::string_view languageCode,
                                   std::string_view languageName);

}  // namespace tavik
