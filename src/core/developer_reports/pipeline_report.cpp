#include "core/developer_reports/pipeline_report.h"

#include "base/text.h"
#include "core/developer_diagnostics_store.h"
#include "core/developer_reports/chunk_report.h"
#include "core/developer_reports/developer_values.h"
#include "core/developer_reports/history_texts.h"
#include "core/developer_reports/model_call_sections.h"
#include "core/developer_reports/option_timeline.h"
#include "core/display_formats.h"

namespace tavik {
namespace {

constexpr const char* kDefaultServerGuard =
    "服务端内容 guard 未启用；Worker 只做模型 JSON "
    "解析、字段选择、空值处理和耗时统计，不做基于规则的语义替换。";
constexpr const char* kDefaultClientGuard =
    "客户端内容 guard 未启用语义替换；只保留空结果回退、最小清理、粘贴前准备和已有的空语音幻觉抑制。";

std::vector<std::string> fallbackLines(const TavikHistoryEntry& entry) {
  return {"【总览】",
          "这条历史记录没有找到本机链路日志，因此只能显示历史表里同步过来的最终文本和原始识别。",
          "turnID：" + entry.id,
          "",
          "【最终文本】",
          entry.finalText.empty() ? std::string("-") : entry.finalText,
          "",
          "【原始识别】",
          entry.rawText.empty() ? std::string("-") : entry.rawText};
}

// The values entry decides by its presence alone: a blank one gives the default even when the trace has one.
std::string guardText(const AnyValue::Map& values, const char* valuesKey, const AnyValue::Map& trace,
                      const char* traceKey, const char* defaultText) {
  const AnyValue* guard = valueAt(values, valuesKey);
  if (guard == nullptr) guard = valueAt(trace, traceKey);
  if (guard == nullptr || isBlankDiagnosticValue(*guard)) return defaultText;
  return developerValueText(*guard);
}

}  // namespace

std::string recognitionModeLabel(const AnyValue::Map& values, const std::string& asrProviderText) {
  const std::string mode = valueText(values, "asrPipelineMode");
  if (mode == "chunked_nonstream") return "分段非流式识别";
  if (developerBoolValue(valueAt(values, "chunkedASREnabled")) == true) return "分段非流式识别";
  if (text::containsCaseInsensitive(asrProviderText, "chunked-nonstream")) return "分段非流式识别";
  if (mode == "streaming_relay" || text::containsCaseInsensitive(asrProviderText, "asr-relay")) {
    for (const char* key : {"doubaoNonstreamFinalEnabledFromServer", "asrRelayDoubaoNonstreamFinalEnabled",
                            "doubaoNonstreamFinalClientSetting"}) {
      if (auto enabled = developerBoolValue(valueAt(values, key))) {
        return *enabled ? "流式识别 + 豆包二次确认" : "流式识别";
      }
    }
    return "流式识别";
  }
  if (text::containsCaseInsensitive(asrProviderText, "nonstream") ||
      text::containsCaseInsensitive(asrProviderText, "file")) {
    return "非流式识别";
  }
  if (mode.empty()) return "未记录";
  return mode;
}

std::string developerPipelineReport(const TavikHistoryEntry& entry, const AnyValue::Map& metrics,
                                    const std::vector<AnyValue::Map>& events) {
  if (metrics.empty() && events.empty()) return joinLines(fallbackLines(entry));

  const AnyValue::Map durations = diagnosticDictionary(valueAt(metrics, "durationsMs"));
  const AnyValue::Map marks = diagnosticDictionary(valueAt(metrics, "marks"));
  const AnyValue::Map values = diagnosticDictionary(valueAt(metrics, "values"));
  const AnyValue::Map trace = diagnosticDictionary(valueAt(values, "llmDebugTrace"));
  const AnyValue::Map modelConfig = diagnosticDictionary(valueAt(trace, "modelConfig"));

  const AnyValue entryRawText(entry.rawText);
  const AnyValue entryFinalText(entry.finalText);
  const std::string recognised = firstPresentValueText(
      {valueAt(values, "asrRelayCloudRawTextAtStop"), valueAt(values, "asrRelayCloudRawText"),
       valueAt(values, "asrRelayDiagCompleteDebugFinalTranscriptText"), &entryRawText});
  const std::string firstAfterStop =
      firstPresentValueText({valueAt(values, "asrRelayDiagFirstTranscriptAfterFinishFirstTranscriptText"),
                             valueAt(values, "asrRelayDiagCompleteDebugFirstTranscriptText")});
  const std::string secondPass =
      firstPresentValueText({valueAt(values, "asrLongNonstreamText"), valueAt(values, "asrFileFallbackText"),
                             valueAt(values, "asrFileFallbackResultText")});
  const std::string cloudCleanUp =
      firstPresentValueText({valueAt(values, "asrRelayCloudTextAtStop"), valueAt(values, "llmDebugFinalText"),
                             valueAt(trace, "finalText")});
  const std::string finalAdopted =
      firstPresentValueText({valueAt(values, "llmDebugFinalText"), valueAt(trace, "finalText"),
                             valueAt(values, "asrRelayCloudTextAtStop"), &entryFinalText});
  std::string asrProviderText = valueText(values, "asrProvider");
  if (asrProviderText.empty()) asrProviderText = entry.asrProvider;
  std::string refineProviderText = valueText(values, "provider");
  if (refineProviderText.empty()) refineProviderText = entry.refineProvider;
  const auto llmMs = llmStageDurationMs(values, durations);
  const std::string llmDurationText = llmMs && *llmMs > 0 ? formatDurationMs(*llmMs) : std::string("-");
  const std::string modeLabel = recognitionModeLabel(values, asrProviderText);
  std::string modelResult = valueText(values, "llmResult");
  if (modelResult.empty()) modelResult = finalAdopted.empty() ? "未记录" : "已返回";

  std::vector<std::string> lines = {"【总览】"};
  appendLabeledLine("turnID", entry.id, lines);
  appendLabeledLine("时间", formatHistoryTimestamp(entry.createdAtMs), lines);
  appendLabeledLine("位置", historyAppSceneLine(entry), lines);
  appendLabeledLine("状态", historyStatusLabel(entry.status), lines);
  appendLabeledLine("ASR 路径", asrProviderText, lines);
  appendLabeledLine("识别方式", modeLabel, lines);
  appendLabeledLine("模型路径", refineProviderText, lines);
  appendLabeledLine("模型结果", modelResult, lines);
  appendLabeledLine("模型耗时", llmDurationText, lines);
  appendLabeledLine("ASR relay 云端整理", valueText(values, "asrRelayCloudTextStatus"), lines);

  if (auto timeline = optionTimelineLines(marks, durations); !timeline.empty()) {
    lines.emplace_back();
    lines.emplace_back("【0. Option 后时间线】");
    lines.insert(lines.end(), timeline.begin(), timeline.end());
  }

  lines.emplace_back();
  lines.emplace_back("【1. 识别管道 / chunk 明细】");
  lines.push_back("识别方式：" + modeLabel);
  if (auto chunks = chunkedASRReport(values, marks, events); !chunks.empty()) {
    lines.insert(lines.end(), chunks.begin(), chunks.end());
  } else {
    lines.emplace_back("这条记录不是分段非流式识别，或来自旧版本，未保存 chunk 明细。");
  }

  lines.emplace_back();
  lines.emplace_back("【2. ASR 识别文本】");
  lines.push_back(!recognised.empty()      ? recognised
                  : !entry.rawText.empty() ? entry.rawText
                                           : std::string("-"));
  if (!firstAfterStop.empty() && firstAfterStop != recognised) {
    lines.emplace_back();
    lines.emplace_back("停止后首个 ASR 候选：");
    lines.push_back(firstAfterStop);
  }

  lines.emplace_back();
  lines.emplace_back("【3. 二次识别 / 云端整理】");
  if (!secondPass.empty()) {
    lines.push_back(secondPass);
  } else if (!cloudCleanUp.empty()) {
    lines.emplace_back(
        "没有单独的二次 ASR 文本；本条由 ASR relay 拿到原始识别后，直接交给云端文本模型整理。");
    lines.emplace_back();
    lines.emplace_back("云端整理后的文本：");
    lines.push_back(cloudCleanUp);
  } else {
    lines.emplace_back("这条记录没有发现二次识别文本；如果是旧版本记录，也可能当时没有保存这个字段。");
  }

  auto modelLines = modelCallSectionLines(
      {values, trace, modelConfig, llmDurationText, refineProviderText, finalAdopted, entry.finalText});
  lines.insert(lines.end(), modelLines.begin(), modelLines.end());

  lines.emplace_back();
  lines.emplace_back("【7. 服务端 guard 策略】");
  lines.push_back(guardText(values, "llmDebugServerGuard", trace, "serverGuard", kDefaultServerGuard));
  lines.emplace_back();
  lines.emplace_back("【8. 客户端 guard 策略】");
  lines.push_back(guardText(values, "llmDebugClientGuard", trace, "clientGuard", kDefaultClientGuard));
  return joinLines(lines);
}

}  // namespace tavik
