#include "core/developer_reports/history_texts.h"

#include <vector>

#include "base/text.h"
#include "core/display_formats.h"
#include "core/recording_file.h"
#include "platform/files.h"

namespace tavik {

std::string historyStatusLabel(std::string_view status) {
  const std::string lowered = text::lowercase(status);
  if (lowered == "pasted") return "已输入";
  if (lowered == "paste-unverified") return "未确认输入";
  if (lowered == "copy-panel") return "已打开复制兜底";
  if (lowered == "answer-cut") return "回答不完整";
  if (lowered == "pasted-original") return "已输入原文";
  if (lowered == "no-answer") return "没有回答";
  if (lowered == kRecognitionFailedStatus) return "识别失败";
  if (lowered == kEndedByQuitStatus) return "退出时未完成";
  if (lowered == kLoginRequiredStatus) return "需要登录";
  if (lowered == "copied") return "已复制";
  if (lowered == "cancelled" || lowered == "canceled") return "已取消";
  if (lowered == "failed") return "失败";
  if (lowered.empty()) return "已记录";
  return std::string(status);
}

bool historyStatusIsSuccess(std::string_view status) {
  const std::string lowered = text::lowercase(status);
  return lowered == "pasted" || lowered == "answer-panel" || lowered == "copied";
}

std::string historyModeDisplayName(std::string_view mode) {
  const std::string lowered = text::lowercase(mode);
  if (lowered == "dictation" || lowered.empty()) return "普通输入";
  if (lowered == "translate" || lowered == "translation") return "翻译";
  if (lowered == "cipher" || lowered == "encrypted") return "加密";
  return std::string(mode);
}

std::string historyAppSceneLine(const TavikHistoryEntry& entry) {
  std::string line = entry.appName.empty() ? std::string("当前应用") : entry.appName;
  if (!entry.scene.empty()) line += " · " + entry.scene;
  return line;
}

std::string historyPreviewText(std::string_view finalText) {
  constexpr size_t kPreviewCharacters = 118;
  std::string text = text::replaceAll(finalText, "\n", " ");
  text = text::trim(text::regexReplaceAll(text, "\\s+", " "));
  if (text::graphemeCount(text) > kPreviewCharacters)
    return text::prefixGraphemes(text, kPreviewCharacters) + "...";
  if (text.empty()) return "空文本";
  return text;
}

std::string historyPreviewText(const TavikHistoryEntry& entry) {
  if (text::trim(entry.finalText).empty()) {
    if (entry.status == kRecognitionFailedStatus) return "识别失败，没有文字";
    if (entry.status == kLoginRequiredStatus) return "需要登录，没有识别";
  }
  return historyPreviewText(entry.finalText);
}

std::string historyOutcomeLine(const TavikHistoryEntry& entry) {
  const std::vector<std::string> parts = {formatDurationMs(entry.recordingMs),
                                          formatDurationMs(entry.stopToPasteMs),
                                          historyStatusLabel(entry.status)};
  std::string line;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!line.empty()) line += "  ·  ";
    line += part;
  }
  return line;
}

bool historyRecordingExists(const TavikHistoryEntry& entry) {
  return entry.audioPath && recordingFileWithin(recordingsFolder(), entry.id, *entry.audioPath).hasValue();
}

}  // namespace tavik
