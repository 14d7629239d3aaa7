#include "core/developer_reports/process_log.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "base/text.h"
#include "core/developer_diagnostics_store.h"
#include "core/developer_reports/developer_values.h"
#include "core/developer_reports/history_texts.h"
#include "core/display_formats.h"

namespace tavik {
namespace {

bool showsAsDuration(const AnyValue& value) {
  if (value.isNull()) return false;
  if (const std::string* text = value.textValue()) return !text::trim(*text).empty();
  return true;
}

void appendValueLines(std::initializer_list<const char*> keys, const AnyValue::Map& values,
                      std::vector<std::string>& lines) {
  for (const char* key : keys) appendValueLine(key, values, "", lines);
}

}  // namespace

void appendValueLine(std::string_view key, const AnyValue::Map& values, std::string_view fallback,
                     std::vector<std::string>& lines) {
  const AnyValue* value = valueAt(values, key);
  if (value != nullptr && !isBlankDiagnosticValue(*value)) {
    lines.push_back(std::string(key) + "：" + developerValueText(*value));
  } else if (!text::trim(fallback).empty()) {
    lines.push_back(std::string(key) + "：" + std::string(fallback));
  }
}

void appendDurationLines(std::initializer_list<const char*> preferred, const AnyValue::Map& durations,
                         std::vector<std::string>& lines) {
  std::set<std::string_view> shown;
  auto append = [&](std::string_view key) {
    const AnyValue* value = valueAt(durations, key);
    if (value == nullptr || !showsAsDuration(*value)) return;
    lines.push_back(std::string(key) + "：" + developerValueText(*value) + "ms");
    shown.insert(key);
  };
  for (const char* key : preferred) append(key);
  // The map's own order is code point order (UTF-8 bytes compare as code points).
  for (const auto& [key, value] : durations) {
    if (!shown.contains(key)) append(key);
  }
}

void marksTimeline(const AnyValue::Map& marks, std::vector<std::string>& lines) {
  if (marks.empty()) {
    lines.emplace_back("- 没有 marks。");
    return;
  }
  std::vector<std::pair<int64_t, const std::string*>> timed;
  for (const auto& [name, value] : marks) {
    if (auto at = diagnosticInt64Value(&value)) timed.emplace_back(*at, &name);
  }
  std::optional<int64_t> base = integerAt(marks, "created");
  if (!base) {
    base = 0;
    if (!timed.empty()) base = std::min_element(timed.begin(), timed.end())->first;
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [at, name] : timed) {
    // A mark before its base reads "-250ms"; only offsets from 0 on carry the "+".
    const int64_t offset = *base < 1 ? 0 : saturatingSubtract(at, *base);
    lines.push_back((offset >= 0 ? "+" : "") + std::to_string(offset) + "ms  " + *name + "  " +
                    diagnosticTimeText(at));
  }
}

std::string prettyJSONText(const AnyValue& value) {
  const bool container = value.mapValue() != nullptr || value.listValue() != nullptr;
  if (container && isValidJSONValue(value)) return json::encodePretty(value.toJSON());
  return value.description();
}

std::string localProcessLog(const TavikHistoryEntry& entry, const AnyValue::Map& metrics,
                            const std::vector<AnyValue::Map>& events) {
  if (metrics.empty() && events.empty()) {
    return joinLines({"没有找到这条记录对应的本机过程日志。", "turnID：" + entry.id,
                      "可能原因：这条历史来自云端同步、旧版本未写入 turns.jsonl，或本机日志已被清理。"});
  }
  const AnyValue::Map durations = diagnosticDictionary(valueAt(metrics, "durationsMs"));
  const AnyValue::Map marks = diagnosticDictionary(valueAt(metrics, "marks"));
  const AnyValue::Map values = diagnosticDictionary(valueAt(metrics, "values"));

  std::vector<std::string> lines = {"【记录】"};
  appendLabeledLine("turnID", entry.id, lines);
  appendLabeledLine("时间", formatHistoryTimestamp(entry.createdAtMs), lines);
  appendLabeledLine("状态", historyStatusLabel(entry.status), lines);
  appendLabeledLine("位置", historyAppSceneLine(entry), lines);
  appendLabeledLine("模式", historyModeDisplayName(entry.mode), lines);
  appendLabeledLine("最终字数", std::to_string(entry.finalChars), lines);

  lines.insert(lines.end(), {"", "【执行路径】"});
  appendValueLine("asrProvider", values, entry.asrProvider, lines);
  appendValueLine("provider", values, entry.refineProvider, lines);
  appendValueLines(
      {"refineProfile", "llmProviderAttempt", "llmResult", "llmError", "llmTimeoutMs",
       "streamingRefineEnabled", "streamingRefineUsed", "streamingPreviewProvider",
       "streamingPreviewTailPatchUsed", "streamingPreviewTailRawChars", "streamingTailRefineProfile",
       "streamingTailRefineTimeoutMs", "draftMergeApplied", "draftMergeProvider", "draftMergeSinglePass"},
      values, lines);

  lines.insert(lines.end(), {"", "【耗时拆解】"});
  appendDurationLines({"startupMs",           "contextCollectMs",
                       "speechQueueWaitMs",   "audioInputStartMs",
                       "speechStartMs",       "recordingMs",
                       "processingOverlayMs", "speechFinalizeMs",
                       "tailCaptureActualMs", "cutoffDrainMs",
                       "audioStopMs",         "asrFinalizeMs",
                       "cloudTranscribeMs",   "asrRelayFinishMs",
                       "asrCutoffFlushMs",    "asrRelayFinalEventWaitMs",
                       "streamingPreviewMs",  "streamingTailRefineMs",
                       "llmNetworkMs",        "refineMs",
                       "draftMergeMs",        "pasteMs",
                       "stopToPasteMs",       "totalMs"},
                      durations, lines);

  lines.insert(lines.end(), {"", "【粘贴与上下文】"});
  appendValueLines({"hasPasteTarget", "pasteTargetReason", "insertMethod", "contextApp", "contextScene",
                    "contextChars", "visibleContextChars", "focusedFrame", "caretFrame", "inputBadgeAnchor"},
                   values, lines);

  lines.insert(lines.end(), {"", "【音频与识别】"});
  appendValueLine("audioPath", values, entry.audioPath.value_or(""), lines);
  appendValueLines(
      {"audioEnhancement", "voiceProcessingIO", "voiceProcessingIODisabledReason",
       "cloudTranscribeSoftDeadlineMs", "cloudTranscribeSoftFallback", "rawChars", "finalChars",
       "latestStreamingTranscriptChars", "streamingPreviewRawChars", "streamingPreviewFinalChars"},
      values, lines);

  lines.insert(lines.end(), {"", "【事件时间线】"});
  marksTimeline(marks, lines);

  lines.insert(lines.end(), {"", "【关联诊断事件】"});
  if (events.empty()) {
    lines.emplace_back("- 没有找到关联 diagnostics 事件。");
  } else {
    appendDiagnosticEventLines(events, lines);
  }

  lines.insert(lines.end(), {"", "【完整 values】", prettyJSONText(AnyValue(values))});
  lines.insert(lines.end(), {"", "【完整 durationsMs】", prettyJSONText(AnyValue(durations))});
  lines.insert(lines.end(), {"", "【完整 marks】", prettyJSONText(AnyValue(marks))});
  return joinLines(lines);
}

}  // namespace tavik
