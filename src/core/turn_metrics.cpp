#include "core/turn_metrics.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "core/diagnostics.h"
#include "core/journal.h"
#include "core/log.h"
#include "core/process_settings.h"
#include "core/uuid.h"
#include "platform/dispatch.h"

namespace tavik {

const std::array<TurnDurationRow, 34> kTurnDurationRows = {{
    {"startupMs", "startRequested", "recordingShown"},
    {"contextCollectMs", "contextCollectStart", "contextCollected"},
    {"contextCollectQueueMs", "contextCollectStart", "contextCollectDequeued"},
    {"contextCollectRunMs", "contextCollectDequeued", "contextCollected"},
    {"speechQueueWaitMs", "startRequested", "speechStartEntry"},
    {"mediaPauseMs", "mediaPauseStart", "mediaPauseDone"},
    {"speechQueuePendingMs", "speechQueueEnqueued", "speechQueueDequeued"},
    {"speechQueueRunMs", "speechQueueDequeued", "speechStarted"},
    {"audioInputStartMs", "speechStartEntry", "speechStarted"},
    {"speechStartMs", "startRequested", "speechStarted"},
    {"recordingMs", "recordingShown", "stopRequested"},
    {"processingOverlayMs", "stopRequested", "processingShown"},
    {"speechFinalizeMs", "stopRequested", "speechStopped"},
    {"tailCaptureActualMs", "tailCaptureStart", "tailCaptureDone"},
    {"cutoffDrainMs", "cutoffDrainStart", "cutoffDrainDone"},
    {"audioStopMs", "audioStopStart", "audioStopDone"},
    {"asrFinalizeMs", "asrFinalizeStart", "asrFinalizeDone"},
    {"cloudTranscribeMs", "cloudTranscribeStart", "cloudTranscribeDone"},
    {"asrRelayFinishMs", "asrRelayFinishStart", "asrRelayFinishComplete"},
    {"asrCutoffFlushMs", "asrCutoffFlushStart", "asrCutoffFlushDone"},
    {"asrRelayFinalEventWaitMs", "asrRelayFinishStart", "asrRelayFinalEventReceived"},
    {"asrRelayClientFinishToServerFinishReceivedMs", "asrRelayFinishSent",
     "asrRelayDiagFinishReceivedReceived"},
    {"asrRelayClientFinishToTailAppendMs", "asrRelayFinishSent", "asrRelayDiagTailSilenceAppendedReceived"},
    {"asrRelayClientFinishToUpstreamFinishSentMs", "asrRelayFinishSent",
     "asrRelayDiagUpstreamFinishSentReceived"},
    {"asrRelayClientFinishToFirstUpstreamEventMs", "asrRelayFinishSent",
     "asrRelayDiagUpstreamFirstEventAfterFinishReceived"},
    {"asrRelayClientFinishToFirstTranscriptMs", "asrRelayFinishSent",
     "asrRelayDiagFirstTranscriptAfterFinishReceived"},
    {"llmNetworkMs", "llmRequestStart", "llmRequestDone"},
    {"streamingPreviewMs", "streamingPreviewStart", "streamingPreviewDone"},
    {"streamingTailRefineMs", "streamingTailRefineStart", "streamingTailRefineDone"},
    {"refineMs", "refineStart", "refineDone"},
    {"draftMergeMs", "draftMergeStart", "draftMergeDone"},
    {"pasteMs", "pasteStart", "pasteDone"},
    {"stopToPasteMs", "stopRequested", "pasteDone"},
    {"totalMs", "created", "pasteDone"},
}};

namespace {

// The values a turn record keeps. Everything else a turn records (texts, translation targets, ad-hoc
// debugging values) stays out of the journal.
const std::unordered_set<std::string_view>& keptValueNames() {
  static const std::unordered_set<std::string_view> names = {
      "accessibilityTrustedAtPaste",
      "app",
      "asrContextPreparedItems",
      "asrContextPreparedKey",
      "asrCutoffSafetyMs",
      "asrEnhancerEnabled",
      "asrHotwordsContextApp",
      "asrHotwordsContextChars",
      "asrHotwordsContextSource",
      "asrHotwordsPreparedCount",
      "asrPCMDelayMs",
      "asrPipelineMode",
      "asrProvider",
      "asrRelayCloudTextAtStop",
      "asrRelayCloudTextAtStopChars",
      "asrRelayCloudTextAtStopHasNewline",
      "asrRelayDiagAudioCatchupCompleteCatchupElapsedMs",
      "asrRelayDiagAudioCatchupCompleteCatchupMode",
      "asrRelayDiagAudioCatchupCompleteCatchupSentAudioMs",
      "asrRelayDiagAudioCatchupCompleteCatchupSpeed",
      "asrRelayDiagAudioCatchupCompleteCatchupStartPendingAudioMs",
      "asrRelayDiagAudioCatchupCompleteCatchupStartPendingChunks",
      "asrRelayDiagAudioCatchupCompletePendingAudioMs",
      "asrRelayDiagAudioCatchupStartCatchupMode",
      "asrRelayDiagAudioCatchupStartCatchupReason",
      "asrRelayDiagAudioCatchupStartCatchupSpeed",
      "asrRelayDiagAudioCatchupStartPendingAudioChunks",
      "asrRelayDiagAudioCatchupStartPendingAudioMs",
      "asrRelayDiagCloudTextCompleteCloudTextFinalTextChars",
      "asrRelayDiagCloudTextCompleteCloudTextFinalTextHasNewline",
      "asrRelayDiagCloudTextCompleteCloudTextHasNewline",
      "asrRelayDiagCloudTextCompleteCloudTextModel",
      "asrRelayDiagCloudTextCompleteCloudTextModelRoute",
      "asrRelayDiagCloudTextCompleteCloudTextRawResponseChars",
      "asrRelayDiagCloudTextCompleteCloudTextRawResponseHasActualNewline",
      "asrRelayDiagCloudTextCompleteCloudTextRawResponseHasEscapedNewline",
      "asrRelayDiagCompleteCatchupSessions",
      "asrRelayDiagCompletePendingAudioChunks",
      "asrRelayDiagCompletePendingAudioMs",
      "asrRelayDiagFinishDeferredAudioReplayCatchupActive",
      "asrRelayDiagFinishDeferredAudioReplayCatchupSpeed",
      "asrRelayDiagFinishDeferredAudioReplayPendingAudioChunks",
      "asrRelayDiagFinishDeferredAudioReplayPendingAudioMs",
      "asrRelayDiagFinishReceivedCatchupActive",
      "asrRelayDiagFinishReceivedPendingAudioChunks",
      "asrRelayDiagFinishReceivedPendingAudioMs",
      "asrRelayDiagLlmRawResultError",
      "asrRelayDiagLlmRawResultHttpStatus",
      "asrRelayDiagLlmRawResultModel",
      "asrRelayDiagLlmRawResultModelRoute",
      "asrRelayDiagLlmRawResultParseStatus",
      "asrRelayDiagLlmRawResultRawResponse",
      "asrRelayDiagLlmRawResultRawResponseChars",
      "asrRelayDiagLlmRawResultRawResponseHasActualNewline",
      "asrRelayDiagLlmRawResultRawResponseHasEscapedNewline",
      "asrRelayDiagLlmRawResultRouteTier",
      "asrRelayDiagRelayFailedErrorStage",
      "asrRelayDiagRelayFailedPendingAudioChunks",
      "asrRelayDiagRelayFailedPendingAudioMs",
      "asrRelayDiagRelayFailedReason",
      "asrRelayDiagRelayFailedUpstreamConnectAttempts",
      "asrRelayDiagSessionStartStartConfigAppliedToAsr",
      "asrRelayDiagSessionStartStartConfigReceived",
      "asrRelayDiagStartConfigReceivedAppliedToAsr",
      "asrRelayDiagStartConfigReceivedAsrContextItemsCount",
      "asrRelayDiagStartConfigReceivedSessionStartSent",
      "asrRelayDiagStartConfigReceivedStartConfigItemsAdded",
      "asrRelayDiagStartConfigReceivedStartConfigItemsReceived",
      "asrRelayDiagStartConfigWaitCompleteAppliedToAsr",
      "asrRelayDiagStartConfigWaitCompleteReceived",
      "asrRelayDiagStartConfigWaitCompleteWaitedMs",
      "asrRelayDiagStartConfigWaitStartedWaitMs",
      "asrRelayDiagUpstreamConnectAttemptStartConfigReceived",
      "asrRelayDiagUpstreamConnectAttemptUpstreamConnectTrigger",
      "asrRelayDiagUpstreamConnectDeferredEdgeOnlyWarm",
      "asrRelayDiagUpstreamConnectDeferredUpstreamConnectPolicy",
      "asrRelayDiagUpstreamConnectDeferredUpstreamConnectTrigger",
      "asrRelayDiagUpstreamConnectStartedPendingAudioChunks",
      "asrRelayDiagUpstreamConnectStartedPendingAudioMs",
      "asrRelayDiagUpstreamConnectStartedStartConfigReceived",
      "asrRelayDiagUpstreamConnectStartedUpstreamConnectDeferredMs",
      "asrRelayDiagUpstreamConnectStartedUpstreamConnectPolicy",
      "asrRelayDiagUpstreamConnectStartedUpstreamConnectTrigger",
      "asrRelayDiagUpstreamPreReadyAudioBacklogPendingAudioChunks",
      "asrRelayDiagUpstreamPreReadyAudioBacklogPendingAudioMs",
      "asrRelayDiagUpstreamReadyCatchupSpeed",
      "asrRelayDiagUpstreamReadyFinishCatchupSpeed",
      "asrRelayDiagUpstreamReadyPendingAudioChunks",
      "asrRelayDiagUpstreamReadyPendingAudioMs",
      "asrRelayErrorReason",
      "asrRelayErrorStage",
      "asrRelayExperimentKey",
      "asrRelayOutboundPacketTargetBytes",
      "asrRelayOutboundPacketTargetMs",
      "asrRelayServerVADExperiment",
      "asrRelaySessionMode",
      "asrRelayStartConfigItems",
      "asrRelayStartConfigSent",
      "asrRelayWarmReadyAtStart",
      "asrRelayWarmReused",
      "audioArchiveBytes",
      "audioArchiveDurationMs",
      "audioEnhancement",
      "audioFrontendMode",
      "audioInputActivityDetected",
      "audioInputBufferCount",
      "audioInputFirstBufferChannels",
      "audioInputFirstBufferFrames",
      "audioInputFirstBufferSampleRate",
      "audioInputStoppedReason",
      "audioInputWeakEnergyDetected",
      "audioResampler",
      "browserEditableFocused",
      "chunkedASRAudioDurationMs",
      "chunkedASRBufferedDurationMs",
      "chunkedASRChunkCount",
      "chunkedASRChunkMs",
      "chunkedASRCompletedChunks",
      "chunkedASREnabled",
      "chunkedASRFailedChunks",
      "chunkedASRFailures",
      "chunkedASRFinalizeReason",
      "chunkedASRHotwordsCount",
      "chunkedASROverlapMs",
      "chunkedASRStitchMs",
      "chunkedASRWaitMs",
      "contextApp",
      "contextChars",
      "contextCollectTargetApp",
      "contextCollectTargetBundle",
      "contextScene",
      "contextSource",
      "conversationContextChars",
      "dictionaryContextTerms",
      "doubaoNonstreamFinalClientEnabled",
      "doubaoNonstreamFinalClientSetting",
      "draftMergeApplied",
      "draftMergeDisabled",
      "finalChars",
      "hasPasteTarget",
      "insertMethod",
      "latestStreamingTranscriptChars",
      "latestStreamingTranscriptFinalChars",
      "llmCleanupModelClientSetting",
      "llmClientPreparedTextChars",
      "llmClientPreparedTextHasNewline",
      "llmCloudCleanupModelPreference",
      "llmCloudFinalTextChars",
      "llmCloudFinalTextHasNewline",
      "llmCloudModel",
      "llmCloudModelRawResponseChars",
      "llmCloudModelRawResponseHasActualNewline",
      "llmCloudModelRawResponseHasEscapedNewline",
      "llmCloudModelRoute",
      "llmCloudPostprocessMs",
      "llmCloudRouteTier",
      "llmCloudSemanticStructureRetry",
      "llmCloudServerPrepMs",
      "llmCloudServerTotalMs",
      "llmCloudTimingPresent",
      "llmCloudUpstreamReadMs",
      "llmCloudUpstreamWaitMs",
      "llmDebugClientGuard",
      "llmDebugFinalText",
      "llmDebugFinalTextChars",
      "llmDebugFinalTextHasNewline",
      "llmDebugModel",
      "llmDebugModelRawResponse",
      "llmDebugModelRawResponseChars",
      "llmDebugModelRawResponseHasActualNewline",
      "llmDebugModelRawResponseHasEscapedNewline",
      "llmDebugModelRoute",
      "llmDebugParsedText",
      "llmDebugParsedTextChars",
      "llmDebugParsedTextHasNewline",
      "llmDebugRouteTier",
      "llmDebugServerGuard",
      "llmDebugSystemPromptChars",
      "llmDebugTracePresent",
      "llmDebugUserPromptChars",
      "llmRequired",
      "llmResult",
      "llmTimeoutMs",
      "microphoneApplied",
      "microphoneApplyMode",
      "microphoneBuiltIn",
      "microphoneName",
      "microphoneSelection",
      "pasteDeliveryConfidence",
      "pasteFallback",
      "pasteTargetReason",
      "preparedTextDelivery",
      "provider",
      "rawChars",
      "recordingMode",
      "refinePath",
      "refineProfile",
      "selectedTextChars",
      "silenceAutoStopEnabled",
      "silenceAutoStopMs",
      "silenceSilentMs",
      "status",
      "streamingPreviewEnabled",
      "streamingPreviewSkippedReason",
      "streamingPreviewUsed",
      "streamingRefineEnabled",
      "streamingRefineUsed",
      "tailCaptureMs",
      "tailCaptureTargetMs",
      "textAfterCursorChars",
      "textBeforeCursorChars",
      "usedBestConversationContextAgeMs",
      "usedBestConversationContextChars",
      "visibleContextChars",
      "voiceProcessingIO",
  };
  return names;
}

constexpr std::string_view kChunkValuePrefix = "chunkedASRChunk";
// Per-chunk values of the chunked recognition: "chunkedASRChunk" + the chunk's number + one of these.
const std::unordered_set<std::string_view>& chunkValueSuffixes() {
  static const std::unordered_set<std::string_view> suffixes = {
      "AnalysisStartedAtMs",
      "ClientMs",
      "DictionaryTerms",
      "Error",
      "HotwordMode",
      "Main",
      "RecognizeMs",
      "RecordMs",
      "ResultChars",
      "Sent",
      "SentDurationMs",
      "Status",
      "Tail",
      "TotalMs",
  };
  return suffixes;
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
  if (!name.starts_with(kChunkValuePrefix)) return false;
  for (std::string_view suffix : chunkValueSuffixes()) {
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

int64_t turnMetricsValueTextLimit(std::string_view name) {
  // The raw model answer is what a failed refine is debugged from: keep most of it. The parsed and final
  // texts and the relay's text at stop are a few paragraphs; the guards a short explanation.
  if (name == "llmDebugModelRawResponse") return 40'000;
  if (name == "asrRelayDiagLlmRawResultRawResponse") return 4'000;
  if (name == "llmDebugParsedText" || name == "llmDebugFinalText" || name == "asrRelayCloudTextAtStop")
    return 6'000;
  if (name == "llmDebugServerGuard" || name == "llmDebugClientGuard") return 1'200;
  return 360;
}

TurnMetrics::TurnMetrics() : id(makeUUIDString()), startedAtMs(platform::Clock::nowMs()) {
  mark("created");
}

void TurnMetrics::mark(std::string_view name) {
  const int64_t now = platform::Clock::nowMs();
  std::lock_guard lock(mutex_);
  marks_[std::string(name)] = now;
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
    const int64_t now = platform::Clock::nowMs();
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    marks_["metricsWritten"] = now;
    values_["status"] = std::string(status);
    marks = marks_;
    // Only the allow-listed values are written (the seven event fields among them); the rest (texts,
    // ad-hoc debugging values) is not copied.
    for (const auto& [name, value] : values_) {
      if (isTurnMetricsValueKept(name)) values.emplace_hint(values.end(), name, value);
    }
  }
  // The file work runs without the lock: marks arriving meanwhile from other queues must not wait on the
  // disk.

  AnyValue::Map durations;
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

  DiagnosticValues fields;
  fields["status"] = std::string(status);
  fields["durationsMs"] = std::move(durations);
  for (const char* name : {"asrProvider", "provider", "recordingMode", "hasPasteTarget", "pasteTargetReason",
                           "rawChars", "finalChars"}) {
    fields[name] = storedOrEmpty(values, name);
  }
  recordDiagnosticEvent("turn_finished",
                        status == "pasted" ? DiagnosticLevel::info : DiagnosticLevel::warning, id, fields);
  writeTurnMetrics(record);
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
  metrics->setValue("translationTargetLanguage", std::string(languageCode));
  metrics->setValue("translationTargetLanguageName", std::string(languageName));
}

}  // namespace tavik
