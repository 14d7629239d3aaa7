#include "core/developer_reports/pipeline_summary.h"

#include <optional>

#include "base/text.h"
#include "core/developer_diagnostics_store.h"
#include "core/developer_reports/developer_values.h"
#include "core/developer_reports/history_texts.h"
#include "core/display_formats.h"

namespace tavik {
namespace {

bool containsAnyIgnoringCase(std::string_view text, std::initializer_list<std::string_view> fragments) {
  const std::string lowered = text::lowercase(text);
  for (std::string_view fragment : fragments) {
    if (lowered.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::string textOr(const AnyValue::Map& map, std::string_view key, const std::string& fallback) {
  std::string text = valueText(map, key);
  return text.empty() ? fallback : text;
}

}  // namespace

std::string developerProviderDisplayName(std::string_view provider) {
  if (containsAnyIgnoringCase(provider, {"tavik-cloud", "streaming-prefetch"})) return "Tavik Cloud Text";
  if (containsAnyIgnoringCase(provider, {"style"})) return "Tavik Style Model";
  if (containsAnyIgnoringCase(provider, {"draft"})) return "Tavik Draft Merge";
  if (containsAnyIgnoringCase(provider, {"local", "fallback"})) return "本机兜底";
  if (provider.empty()) return "-";
  return std::string(provider);
}

DeveloperPipelineSummary developerPipelineSummary(const TavikHistoryEntry& entry,
                                                  const AnyValue::Map& metrics) {
  const AnyValue::Map values = diagnosticDictionary(valueAt(metrics, "values"));
  const AnyValue::Map durations = diagnosticDictionary(valueAt(metrics, "durationsMs"));

  const std::string asrProviderText = textOr(values, "asrProvider", entry.asrProvider);
  const int64_t rawChars = integerAt(values, "rawChars")
                               .value_or(valueAt(values, "rawChars") == nullptr
                                             ? static_cast<int64_t>(text::graphemeCount(entry.rawText))
                                             : 0);
  std::optional<int64_t> asrMs;
  for (const char* key : {"asrFinalizeMs", "cloudTranscribeMs", "speechFinalizeMs"}) {
    if (auto ms = integerAt(durations, key); ms && *ms > 0) {
      asrMs = ms;
      break;
    }
  }
  const std::string asrDurationText = asrMs ? formatDurationMs(*asrMs) : std::string("-");
  const std::string attempt = valueText(values, "llmProviderAttempt");
  const std::string rawProvider = textOr(values, "provider", entry.refineProvider);
  const std::string llmError = valueText(values, "llmError");
  const bool attempted =
      !attempt.empty() || containsAnyIgnoringCase(rawProvider, {"cloud", "streaming-prefetch"});
  const bool usedModel = containsAnyIgnoringCase(rawProvider, {"cloud-text", "cloud-style", "cloud-draft"});
  // A task the service failed or answered without text is no model result either: never green.
  const bool isFallback = containsAnyIgnoringCase(rawProvider, {"fallback", "failed", "empty"});
  const auto llmMs = llmStageDurationMs(values, durations);
  const auto timeoutMs = integerAt(values, "llmTimeoutMs");
  const bool hasPasteTarget =
      developerBoolValue(valueAt(values, "hasPasteTarget")).value_or(entry.status == "pasted");

  DeveloperPipelineSummary summary;
  summary.asrOK = !asrProviderText.empty() && rawChars > 0;
  summary.asrStatus = summary.asrOK ? "已识别" : "未产出";
  summary.asrDetail = rawChars > 0 ? std::to_string(rawChars) + " 字 · " + asrDurationText : "无原始识别";
  summary.asrProvider = asrProviderText.empty() ? "-" : asrProviderText;
  summary.asrDuration = asrDurationText;

  if (usedModel) {
    summary.llmStatus = "已采用";
  } else if (attempted && isFallback) {
    summary.llmStatus = "已尝试";
  } else if (attempted) {
    summary.llmStatus = "已触发";
  } else {
    summary.llmStatus = "未触发";
  }
  if (!llmError.empty()) {
    summary.llmDetail = isFallback ? "超时后兜底" : "有错误";
  } else if (usedModel) {
    summary.llmDetail = "最终使用模型结果";
  } else if (attempted) {
    summary.llmDetail = "最终使用兜底";
  } else {
    summary.llmDetail = "无模型请求";
  }
  summary.llmProvider = !attempt.empty() ? developerProviderDisplayName(attempt) + " · " + attempt
                                         : developerProviderDisplayName(rawProvider);
  summary.llmDuration = llmMs && *llmMs > 0 ? formatDurationMs(*llmMs) : "-";
  summary.llmTimeout = timeoutMs && *timeoutMs > 0 ? formatDurationMs(*timeoutMs) : "-";
  summary.llmOK = attempted && !isFallback;

  // A value that reads as no integer has no count to show and counts as not recorded.
  if (const auto termCount = integerAt(values, "dictionaryContextTerms")) {
    summary.dictionaryStatus = std::to_string(*termCount) + " 词";
    summary.dictionaryDetail = *termCount < 1 ? "未传入" : "已传入后处理";
  } else {
    summary.dictionaryStatus = "未记录";
    summary.dictionaryDetail = "旧记录无字段";
  }

  summary.pasteStatus = historyStatusLabel(entry.status);
  std::string pasteDetail;
  for (const std::string& part :
       {valueText(values, "insertMethod"), valueText(values, "pasteTargetReason")}) {
    if (part.empty()) continue;
    if (!pasteDetail.empty()) pasteDetail += " · ";
    pasteDetail += part;
  }
  summary.pasteDetail = pasteDetail.empty() ? "-" : pasteDetail;
  summary.pasteOK = hasPasteTarget && entry.status == "pasted";
  summary.finalProvider = rawProvider.empty() ? "-" : rawProvider;
  return summary;
}

}  // namespace tavik
