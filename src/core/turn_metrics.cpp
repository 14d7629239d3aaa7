#include "core/turn_metrics.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "core/diagnostics.h"
#include "core/journal.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/process_settings.h"
#include "core/turn_vocabulary.h"
#include "core/uuid.h"
#include "platform/dispatch.h"

namespace tavik {

const std::array<TurnDurationRow, 34> kTurnDurationRows = {{
    {"startupMs", turn_mark::startRequested, turn_mark::recordingShown},
    {"contextCollectMs", turn_mark::contextCollectStart, turn_mark::contextCollected},
    {"contextCollectQueueMs", turn_mark::contextCollectStart, turn_mark::contextCollectDequeued},
    {"contextCollectRunMs", turn_mark::contextCollectDequeued, turn_mark::contextCollected},
    {"speechQueueWaitMs", turn_mark::startRequested, turn_mark::speechStartEntry},
    {"mediaPauseMs", turn_mark::mediaPauseStart, turn_mark::mediaPauseDone},
    {"speechQueuePendingMs", turn_mark::speechQueueEnqueued, turn_mark::speechQueueDequeued},
    {"speechQueueRunMs", turn_mark::speechQueueDequeued, turn_mark::speechStarted},
    {"audioInputStartMs", turn_mark::speechStartEntry, turn_mark::speechStarted},
    {"speechStartMs", turn_mark::startRequested, turn_mark::speechStarted},
    {"recordingMs", turn_mark::recordingShown, turn_mark::stopRequested},
    {"processingOverlayMs", turn_mark::stopRequested, turn_mark::processingShown},
    {"speechFinalizeMs", turn_mark::stopRequested, turn_mark::speechStopped},
    {"tailCaptureActualMs", turn_mark::tailCaptureStart, turn_mark::tailCaptureDone},
    {"cutoffDrainMs", turn_mark::cutoffDrainStart, turn_mark::cutoffDrainDone},
    {"audioStopMs", turn_mark::audioStopStart, turn_mark::audioStopDone},
    {"asrFinalizeMs", turn_mark::asrFinalizeStart, turn_mark::asrFinalizeDone},
    {"cloudTranscribeMs", turn_mark::cloudTranscribeStart, turn_mark::cloudTranscribeDone},
    {"asrRelayFinishMs", turn_mark::asrRelayFinishStart, turn_mark::asrRelayFinishComplete},
    {"asrCutoffFlushMs", turn_mark::asrCutoffFlushStart, turn_mark::asrCutoffFlushDone},
    {"asrRelayFinalEventWaitMs", turn_mark::asrRelayFinishStart, turn_mark::asrRelayFinalEventReceived},
    {"asrRelayClientFinishToServerFinishReceivedMs", turn_mark::asrRelayFinishSent,
     turn_mark::asrRelayDiagFinishReceivedReceived},
    {"asrRelayClientFinishToTailAppendMs", turn_mark::asrRelayFinishSent,
     turn_mark::asrRelayDiagTailSilenceAppendedReceived},
    {"asrRelayClientFinishToUpstreamFinishSentMs", turn_mark::asrRelayFinishSent,
     turn_mark::asrRelayDiagUpstreamFinishSentReceived},
    {"asrRelayClientFinishToFirstUpstreamEventMs", turn_mark::asrRelayFinishSent,
     turn_mark::asrRelayDiagUpstreamFirstEventAfterFinishReceived},
    {"asrRelayClientFinishToFirstTranscriptMs", turn_mark::asrRelayFinishSent,
     turn_mark::asrRelayDiagFirstTranscriptAfterFinishReceived},
    {"llmNetworkMs", turn_mark::llmRequestStart, turn_mark::llmRequestDone},
    {"streamingPreviewMs", turn_mark::streamingPreviewStart, turn_mark::streamingPreviewDone},
    {"streamingTailRefineMs", turn_mark::streamingTailRefineStart, turn_mark::streamingTailRefineDone},
    {"refineMs", turn_mark::refineStart, turn_mark::refineDone},
    {"draftMergeMs", turn_mark::draftMergeStart, turn_mark::draftMergeDone},
    {"pasteMs", turn_mark::pasteStart, turn_mark::pasteDone},
    {"stopToPasteMs", turn_mark::stopRequested, turn_mark::pasteDone},
    {"totalMs", turn_mark::created, turn_mark::pasteDone},
}};

namespace {

// The values a turn record keeps (turn_vocabulary.h). Everything else a turn records (texts, translation
// targets, ad-hoc debugging values) stays out of the journal.
const std::unordered_set<std::string_view>& keptValueNames() {
  static const std::unordered_set<std::string_view> names(kKeptTurnValueNames.begin(),
                                                          kKeptTurnValueNames.end());
  return names;
}

// The stored value under `name` as the event carries it: unconverted, or the empty text when there is none.
AnyValue storedOrEmpty(const DiagnosticValues& values, const char* name) {
  auto it = values.find(name);
  return it == values.end() ? AnyValue(std::string()) : it->second;
}

}  // namespace

std::map<std::string, int64_t> turnDurations(const TurnMarks& marks) {
  std::map<std::string, int64_t> durations;
  for (const TurnDurationRow& row : kTurnDurationRows) {
    auto from = marks.find(row.fromMark);
    auto to = marks.find(row.toMark);
    if (from == marks.end() || to == marks.end() || to->second < from->second) continue;
    durations.emplace(row.name, to->second - from->second);
  }
  return durations;
}

bool isTurnMetricsValueKept(std::string_view name) {
  if (keptValueNames().contains(name)) return true;
  if (!name.starts_with(turn_value::chunkedASRChunkPrefix)) return false;
  for (std::string_view suffix : kTurnChunkValueSuffixes) {
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

int64_t turnMetricsValueTextLimit(std::string_view name) {
  // The raw model answer is what a failed refine is debugged from: keep most of it. The parsed and final
  // texts and the relay's text at stop are a few paragraphs; the guards a short explanation.
  using namespace turn_value;
  if (name == llmDebugModelRawResponse) return 40'000;
  if (name == asrRelayDiagLlmRawResultRawResponse) return 4'000;
  if (name == llmDebugParsedText || name == llmDebugFinalText || name == asrRelayCloudTextAtStop)
    return 6'000;
  if (name == llmDebugServerGuard || name == llmDebugClientGuard) return 1'200;
  return 360;
}

TurnMetrics::TurnMetrics()
    : id(makeUUIDString()), startedAtMs(platform::Clock::nowMs()), startedMonotonicMs_(monotonicMs()) {
  mark(turn_mark::created);
}

void TurnMetrics::mark(std::string_view name) {
  mark(name, monotonicMs());
}

void TurnMetrics::mark(std::string_view name, int64_t atMonotonicMs) {
  const int64_t at = turnClockMs(atMonotonicMs);
  std::lock_guard lock(mutex_);
  marks_[std::string(name)] = at;
}

int64_t TurnMetrics::turnClockMs(int64_t atMonotonicMs) const {
  return startedAtMs + (atMonotonicMs - startedMonotonicMs_);
}

std::optional<int64_t> TurnMetrics::duration(std::string_view fromMark, std::string_view toMark) const {
  std::lock_guard lock(mutex_);
  auto from = marks_.find(fromMark);
  auto to = marks_.find(toMark);
  if (from == marks_.end() || to == marks_.end() || to->second < from->second) return std::nullopt;
  return to->second - from->second;
}

void TurnMetrics::setValue(std::string name, AnyValue value) {
  std::lock_guard lock(mutex_);
  values_[std::move(name)] = std::move(value);
}

std::optional<AnyValue> TurnMetrics::value(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(std::string(name));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void TurnMetrics::removeValue(std::string_view name) {
  std::lock_guard lock(mutex_);
  values_.erase(std::string(name));
}

TurnMarks TurnMetrics::marks() const {
  std::lock_guard lock(mutex_);
  return marks_;
}

DiagnosticValues TurnMetrics::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

bool TurnMetrics::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void TurnMetrics::finish(std::string_view status) {
  TurnMarks marks;
  DiagnosticValues values;
  {
    const int64_t now = turnClockMs(monotonicMs());
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    marks_[turn_mark::metricsWritten] = now;
    values_[turn_value::status] = std::string(status);
    marks = marks_;
    values = keptValues(values_);
  }
  // The file work runs without the lock: marks arriving meanwhile from other queues must not wait on the
  // disk.
  AnyValue::Map durations;
  AnyValue::Map record = journalRecord(marks, values, durations);

  DiagnosticValues fields;
  fields[turn_value::status] = std::string(status);
  fields["durationsMs"] = std::move(durations);
  for (const char* name :
       {turn_value::asrProvider, turn_value::provider, turn_value::recordingMode, turn_value::hasPasteTarget,
        turn_value::pasteTargetReason, turn_value::rawChars, turn_value::finalChars}) {
    fields[name] = storedOrEmpty(values, name);
  }
  recordDiagnosticEvent("turn_finished",
                        status == "pasted" ? DiagnosticLevel::info : DiagnosticLevel::warning, id, fields);
  writeTurnMetrics(record);
}

void TurnMetrics::writeSoFar(std::string_view status) {
  TurnMarks marks;
  DiagnosticValues values;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    marks = marks_;
    values = keptValues(values_);
  }
  values[turn_value::status] = std::string(status);
  AnyValue::Map durations;
  writeTurnMetrics(journalRecord(marks, values, durations));
}

DiagnosticValues TurnMetrics::keptValues(const DiagnosticValues& all) {
  // Only the allow-listed values are written (the seven event fields among them); the rest (texts, ad-hoc
  // debugging values) is not copied.
  DiagnosticValues values;
  for (const auto& [name, value] : all) {
    if (isTurnMetricsValueKept(name)) values.emplace_hint(values.end(), name, value);
  }
  return values;
}

AnyValue::Map TurnMetrics::journalRecord(const TurnMarks& marks, const DiagnosticValues& values,
                                         AnyValue::Map& durations) const {
  for (const auto& [name, ms] : turnDurations(marks)) durations.emplace_hint(durations.end(), name, ms);
  AnyValue::Map markMap;
  for (const auto& [name, ms] : marks) markMap.emplace_hint(markMap.end(), name, ms);
  AnyValue::Map keptValues;
  for (const auto& [name, value] : values) {
    keptValues.emplace_hint(keptValues.end(), name,
                            jsonSafeDiagnosticValue(value, turnMetricsValueTextLimit(name), false));
  }
  AnyValue::Map record;
  record["id"] = id;
  record["createdAtMs"] = startedAtMs;
  record["marks"] = std::move(markMap);
  record["durationsMs"] = durations;
  record["values"] = std::move(keptValues);
  return record;
}

void writeTurnMetrics(const AnyValue::Map& record) {
  std::optional<AnyValue::Map> sanitized;
  if (processSettings().diagnosticsPrivacyRedactionEnabled) sanitized = sanitizeDiagnosticValues(record);
  auto journal = appendJournalRecord(kTurnMetricsJournalName, turnMetricsJournalRotationLimit(),
                                     sanitized ? *sanitized : record);
  if (!journal) {
    debugLog("metrics write failed " + journal.error().message);
    return;
  }
  debugLog("metrics wrote " + journal->string());
}

void recordTranslationTargetValues(TurnMetrics* metrics, std::string_view languageCode,
                                   std::string_view languageName) {
  if (metrics == nullptr) return;
  metrics->setValue(turn_value::translationTargetLanguage, std::string(languageCode));
  metrics->setValue(turn_value::translationTargetLanguageName, std::string(languageName));
}

}  // namespace tavik
