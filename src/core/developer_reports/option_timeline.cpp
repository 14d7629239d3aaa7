#include "core/developer_reports/option_timeline.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "core/developer_reports/developer_values.h"

namespace tavik {
namespace {

struct Milestone {
  const char* label;
  std::initializer_list<const char*> marks;
};

const Milestone kMilestones[] = {
    {"按下 Option / 请求停止", {"userStopRequested", "stopRequested"}},
    {"显示处理中", {"processingShown"}},
    {"尾音捕获完成", {"tailCaptureDone"}},
    {"音频停止完成", {"audioStopDone"}},
    {"ASR 缓冲 flush 完成", {"asrCutoffFlushDone"}},
    {"ASR relay 发送 finish", {"asrRelayFinishSent"}},
    {"停止后首个 ASR 候选", {"asrRelayDiagFirstTranscriptAfterFinishReceived", "asrRelayPartialAfterFinish"}},
    {"停止后首个 ASR final",
     {"asrRelayDiagUpstreamFirstFinalAfterFinishReceived",
      "asrRelayDiagDoubaoNonstreamFirstFinalBufferedReceived"}},
    {"ASR 稳定完成", {"asrRelayDiagCompleteReceived", "asrRelayDiagVolcPostFinishStableCompleteReceived"}},
    {"云端文本模型开始", {"asrRelayDiagCloudTextStartedReceived"}},
    {"云端文本模型完成", {"asrRelayDiagCloudTextCompleteReceived"}},
    {"ASR relay 返回 done", {"asrRelayDoneReceived"}},
    {"最终文本选择完成", {"asrFinalizeDone", "speechStopped"}},
    {"粘贴开始", {"pasteStart"}},
    {"粘贴完成", {"pasteDone"}},
};

struct Entry {
  std::string label;
  int64_t offset;
};

std::string stepLine(int64_t step, int64_t total, const std::string& label) {
  return positiveDurationText(step) + " / 累计 " + positiveDurationText(total) + " / " + label;
}

}  // namespace

std::vector<std::string> optionTimelineLines(const AnyValue::Map& marks, const AnyValue::Map& durations) {
  std::optional<int64_t> anchor;
  for (const char* name : {"userStopRequested", "stopRequested", "asrRelayFinishSent"}) {
    if ((anchor = integerAt(marks, name))) break;
  }
  if (!anchor) return {};

  std::vector<Entry> entries;
  for (const Milestone& milestone : kMilestones) {
    for (const char* name : milestone.marks) {
      if (auto at = integerAt(marks, name); at && *at > 0) {
        entries.push_back({milestone.label, std::max<int64_t>(0, saturatingSubtract(*at, *anchor))});
        break;
      }
    }
  }
  if (entries.empty()) return {};
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.label < b.label;
  });

  std::vector<std::string> lines(1);  // the summary goes first, once the end is known
  int64_t previous = 0;
  for (const Entry& entry : entries) {
    lines.push_back(stepLine(entry.offset - previous, entry.offset, entry.label));
    previous = entry.offset;
  }
  const int64_t last = entries.back().offset;
  const int64_t beforeLast = entries.size() > 1 ? entries[entries.size() - 2].offset : 0;
  const int64_t history = integerAt(durations, "stopToPasteMs").value_or(last);
  std::string stage;
  int64_t stageMs;
  if (history > last) {
    stage = "历史记录完成";
    stageMs = history - last;
    lines.push_back(stepLine(stageMs, history, stage));
  } else {
    stage = entries.back().label;
    stageMs = std::max<int64_t>(0, last - beforeLast);
  }
  lines[0] = "当前阶段：" + stage + "；本段 " + positiveDurationText(stageMs) + "；Option 后累计 " +
             positiveDurationText(history);
  return lines;
}

}  // namespace tavik
