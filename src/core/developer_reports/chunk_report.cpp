#include "core/developer_reports/chunk_report.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "core/developer_diagnostics_store.h"
#include "core/developer_reports/developer_values.h"

namespace tavik {
namespace {

constexpr std::string_view kChunkKeyPrefix = "chunkedASRChunk";
constexpr std::string_view kPrepareStartEvent = "chunk_asr_http_prepare_start";

// The chunk number a per-chunk key names: the first run of number characters after the prefix, when it is a
// decimal integer. "chunkedASRChunkMs" and "chunkedASRChunkCount" name none.
std::optional<int64_t> chunkIndexOfKey(std::string_view key) {
  std::u32string run;
  for (char32_t c : text::toCodePoints(key.substr(kChunkKeyPrefix.size()))) {
    if (text::isNumber(c)) {
      run += c;
    } else if (!run.empty()) {
      break;
    }
  }
  if (run.empty()) return std::nullopt;
  auto index = parseDecimalInteger(text::fromCodePoints(run));
  if (!index || *index < 0) return std::nullopt;
  return index;
}

bool isPrepareStart(const AnyValue::Map& event) {
  const AnyValue* name = valueAt(event, "event");
  return name != nullptr && name->textValue() != nullptr && *name->textValue() == kPrepareStartEvent;
}

// The chunk index an event is the prepare-start of, when it is one.
std::optional<int64_t> prepareStartChunkIndex(const AnyValue::Map& event) {
  if (!isPrepareStart(event)) return std::nullopt;
  const AnyValue* values = valueAt(event, "values");
  if (values == nullptr || values->mapValue() == nullptr) return std::nullopt;
  return integerAt(*values->mapValue(), "chunkIndex");
}

// The prepare-start time of every chunk that has a prepare-start event: the first event of a chunk decides,
// even when it has no time (the chunk then maps to nothing).
std::map<int64_t, std::optional<int64_t>> prepareStartTimes(const std::vector<AnyValue::Map>& events) {
  std::map<int64_t, std::optional<int64_t>> times;
  for (const AnyValue::Map& event : events) {
    if (auto index = prepareStartChunkIndex(event)) times.try_emplace(*index, integerAt(event, "tsMs"));
  }
  return times;
}

// One past the highest chunk that has a per-chunk key, at most kMaxReportedChunks.
int64_t chunkCountFromKeys(const AnyValue::Map& values) {
  int64_t count = 0;
  for (auto it = values.lower_bound(std::string(kChunkKeyPrefix));
       it != values.end() && text::startsWith(it->first, kChunkKeyPrefix); ++it) {
    if (auto index = chunkIndexOfKey(it->first)) count = std::max(count, saturatingAdd(*index, 1));
  }
  return std::min(count, kMaxReportedChunks);
}

// The number of blocks: the record's count, capped at what its per-chunk keys and the prepare events support
// (a chunk beyond both has nothing to show), or, without a count, what the keys name.
int64_t reportedChunkCount(const AnyValue::Map& values,
                           const std::map<int64_t, std::optional<int64_t>>& starts) {
  const int64_t fromKeys = chunkCountFromKeys(values);
  const auto recorded = integerAt(values, "chunkedASRChunkCount");
  if (!recorded) return fromKeys;
  int64_t supported = fromKeys;
  if (!starts.empty() && starts.rbegin()->first >= 0) {
    supported = std::max(supported, std::min(saturatingAdd(starts.rbegin()->first, 1), kMaxReportedChunks));
  }
  return std::min(*recorded, supported);
}

std::string durationTextOr(std::optional<int64_t> ms, const char* missing) {
  return ms ? positiveDurationText(*ms) : std::string(missing);
}

std::string analysisStartText(std::optional<int64_t> start, std::optional<int64_t> recordingStart,
                              std::optional<int64_t> firstChunkStart) {
  if (!start) return "旧记录未保存真实开始时间";
  if (recordingStart) {
    std::string text = "录音开始后 " + positiveDurationText(saturatingSubtract(*start, *recordingStart));
    if (firstChunkStart)
      text += "；第一个 chunk 后 " + positiveDurationText(saturatingSubtract(*start, *firstChunkStart));
    return text;
  }
  if (firstChunkStart)
    return "第一个 chunk 后 " + positiveDurationText(saturatingSubtract(*start, *firstChunkStart));
  return "绝对时间戳 " + std::to_string(*start);
}

}  // namespace

std::optional<int64_t> intervalDurationMs(std::string_view interval) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= interval.size()) {
    const size_t end = std::min(interval.find('-', start), interval.size());
    if (end > start) pieces.push_back(interval.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() != 2) return std::nullopt;
  std::optional<int64_t> bounds[2];
  for (int i = 0; i < 2; ++i) {
    const std::string piece = text::trim(pieces[i]);
    // Only an optional "+" and digits: the "-" separates.
    if (piece.empty() || piece.front() == '-') return std::nullopt;
    bounds[i] = parseDecimalInteger(piece);
    if (!bounds[i]) return std::nullopt;
  }
  if (*bounds[1] < *bounds[0]) return std::nullopt;
  return saturatingSubtract(*bounds[1], *bounds[0]);
}

std::optional<int64_t> chunkPrepareStartMs(int64_t chunkIndex, const std::vector<AnyValue::Map>& events) {
  for (const AnyValue::Map& event : events) {
    if (prepareStartChunkIndex(event) == chunkIndex) return integerAt(event, "tsMs");
  }
  return std::nullopt;
}

std::vector<std::string> chunkedASRReport(const AnyValue::Map& values, const AnyValue::Map& marks,
                                          const std::vector<AnyValue::Map>& events) {
  const auto prepareStarts = prepareStartTimes(events);
  auto prepareStart = [&](int64_t index) -> std::optional<int64_t> {
    auto it = prepareStarts.find(index);
    return it == prepareStarts.end() ? std::nullopt : it->second;
  };
  const int64_t count = reportedChunkCount(values, prepareStarts);
  if (count < 1) return {};

  std::vector<std::string> lines;
  for (auto [label, key] :
       {std::pair{"总录音时长", "chunkedASRAudioDurationMs"}, std::pair{"切片长度", "chunkedASRChunkMs"},
        std::pair{"overlap", "chunkedASROverlapMs"}}) {
    if (auto ms = integerAt(values, key)) appendLabeledLine(label, positiveDurationText(*ms), lines);
  }

  auto recordingStart = integerAt(marks, "recordingShown");
  if (!recordingStart) recordingStart = integerAt(marks, "speechStarted");
  auto firstChunkStart = integerAt(values, "chunkedASRChunk0AnalysisStartedAtMs");
  if (!firstChunkStart) firstChunkStart = prepareStart(0);

  for (int64_t n = 0; n < count; ++n) {
    const std::string prefix = std::string(kChunkKeyPrefix) + std::to_string(n);
    auto key = [&](const char* suffix) { return prefix + suffix; };
    const std::string mainText = valueText(values, key("Main"));
    const std::string sentText = valueText(values, key("Sent"));

    lines.emplace_back();
    std::string heading = "chunk " + std::to_string(n);
    if (developerBoolValue(valueAt(values, key("Tail"))) == true) heading += "（尾段）";
    lines.push_back(heading + "：");

    auto recordMs = integerAt(values, key("RecordMs"));
    if (!recordMs) recordMs = intervalDurationMs(mainText);
    auto sentMs = integerAt(values, key("SentDurationMs"));
    if (!sentMs) sentMs = intervalDurationMs(sentText);
    auto analysisStart = integerAt(values, key("AnalysisStartedAtMs"));
    if (!analysisStart) analysisStart = prepareStart(n);
    const auto totalMs = integerAt(values, key("TotalMs"));
    auto clientMs = integerAt(values, key("ClientMs"));
    if (!clientMs) clientMs = totalMs;

    appendLabeledLine("录制区间", mainText.empty() ? std::string("-") : mainText + "ms", lines);
    appendLabeledLine("录制时长", durationTextOr(recordMs, "-"), lines);
    appendLabeledLine("实际送 ASR 区间", sentText.empty() ? std::string("-") : sentText + "ms", lines);
    appendLabeledLine("实际交给 ASR 分析时长", durationTextOr(sentMs, "-"), lines);
    appendLabeledLine("ASR 开始分析时间", analysisStartText(analysisStart, recordingStart, firstChunkStart),
                      lines);
    appendLabeledLine("处理完成耗时", durationTextOr(clientMs, "-"), lines);
    appendLabeledLine("服务端 ASR 总耗时", durationTextOr(totalMs, "-"), lines);
    appendLabeledLine("模型识别耗时", durationTextOr(integerAt(values, key("RecognizeMs")), "-"), lines);
    if (auto chars = integerAt(values, key("ResultChars")))
      appendLabeledLine("结果字数", std::to_string(*chars), lines);
    appendLabeledLine("状态", valueText(values, key("Status")), lines);
    appendLabeledLine("错误", valueText(values, key("Error")), lines);
  }

  lines.emplace_back();
  lines.emplace_back("chunk 文本拼接：");
  lines.emplace_back("位置：客户端本地拼接（当前版本不是 Worker 云端拼接）");
  if (auto ms = integerAt(values, "chunkedASRWaitMs"))
    appendLabeledLine("等待剩余 chunk", positiveDurationText(*ms), lines);
  appendLabeledLine("拼接耗时", durationTextOr(integerAt(values, "chunkedASRStitchMs"), "旧记录未保存"),
                    lines);
  appendLabeledLine("完成原因", valueText(values, "chunkedASRFinalizeReason"), lines);
  appendLabeledLine("完成 chunk", valueText(values, "chunkedASRCompletedChunks"), lines);
  appendLabeledLine("失败 chunk", valueText(values, "chunkedASRFailedChunks"), lines);
  appendLabeledLine("失败详情", valueText(values, "chunkedASRFailures"), lines);
  return lines;
}

}  // namespace tavik
