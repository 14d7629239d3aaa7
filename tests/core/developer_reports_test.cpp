// The developer texts of a history entry: the value helpers, the row and label texts, the pipeline summary,
// the chunk report, the option timeline, the model call sections, the pipeline report and the local process
// log, and golden texts of both reports for the fixture journals in tests/data/history/journals (a relay
// turn, a chunked turn, a corrupt record, a turn known only from events, a turn known nowhere).
//
// Golden files live in tests/data/history/reports/; TAVIK_UPDATE_GOLDEN=1 rewrites them. Times are shown in
// Asia/Shanghai.
#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>

#include "base/json.h"
#include "core/developer_diagnostics_store.h"
#include "core/developer_reports/chunk_report.h"
#include "core/developer_reports/developer_values.h"
#include "core/developer_reports/history_texts.h"
#include "core/developer_reports/model_call_sections.h"
#include "core/developer_reports/option_timeline.h"
#include "core/developer_reports/pipeline_report.h"
#include "core/developer_reports/pipeline_summary.h"
#include "core/developer_reports/process_log.h"
#include "core/display_formats.h"
#include "platform/files.h"
#include "support/test_data.h"

namespace tavik {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

class ShanghaiTime : public ::testing::Environment {
 public:
  void SetUp() override { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Shanghai")); }
};
const auto* const kShanghai = ::testing::AddGlobalTestEnvironment(new ShanghaiTime);

AnyValue::Map parsedMap(const char* jsonText) {
  auto parsed = json::parseObject(jsonText);
  EXPECT_TRUE(parsed) << jsonText;
  return parsed ? *AnyValue::fromJSON(*parsed).mapValue() : AnyValue::Map{};
}

size_t countLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t count = 0;
  for (const auto& line : lines) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

TavikHistoryEntry entryWith(std::string id) {
  TavikHistoryEntry entry;
  entry.id = std::move(id);
  entry.createdAtMs = 1767225600000;
  entry.rawText = "今天下午三点开会嗯讨论预算";
  entry.finalText = "今天下午三点开会，讨论预算。";
  entry.appName = "Notes";
  entry.scene = "note";
  entry.mode = "dictation";
  entry.asrProvider = "tavik-asr-relay";
  entry.refineProvider = "tavik-cloud-text";
  entry.status = "pasted";
  entry.recordingMs = 4580;
  entry.stopToPasteMs = 1850;
  entry.finalChars = 14;
  return entry;
}

// ---- Value helpers

TEST(DeveloperValuesTest, ValueTextBlankAndFlagReadings) {
  struct Row {
    AnyValue value;
    std::string text;
    bool blank;
    std::optional<bool> flag;
  };
  const std::vector<Row> rows = {
      {AnyValue(AnyValue::Map{{"b", 1}, {"a", "x"}}), R"({"a":"x","b":1})", false, std::nullopt},
      {AnyValue(AnyValue::List{}), "[]", false, std::nullopt},
      {AnyValue(2), "2", false, true},
      {AnyValue(0), "0", false, false},
      {AnyValue(1200.0), "1200", false, true},
      {AnyValue(0.1), "0.1", false, true},
      {AnyValue(false), "false", false, false},
      {AnyValue(nullptr), "null", true, std::nullopt},
      {AnyValue(" \n\t "), " \n\t ", true, std::nullopt},
      {AnyValue("TRUE"), "TRUE", false, true},
      {AnyValue("False"), "False", false, false},
      {AnyValue(" true"), " true", false, std::nullopt},
      {AnyValue("yes"), "yes", false, std::nullopt},
      {AnyValue(AnyValue::Rect{1, 2, 3, 4}), "(1.0, 2.0, 3.0, 4.0)", false, std::nullopt},
      // A map without a JSON form falls back to its description.
      {AnyValue(AnyValue::Map{{"r", AnyValue::Rect{1, 2, 3, 4}}}), R"(["r": (1.0, 2.0, 3.0, 4.0)])", false,
       std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(developerValueText(row.value), row.text) << row.text;
    EXPECT_EQ(isBlankDiagnosticValue(row.value), row.blank) << row.text;
    EXPECT_EQ(developerBoolValue(&row.value), row.flag) << row.text;
  }
  EXPECT_EQ(developerBoolValue(nullptr), std::nullopt);
}

TEST(DeveloperValuesTest, FirstPresentValueTextSkipsMissingNullAndBlankTexts) {
  const AnyValue blanks("  "), null(nullptr), zero(0), empty(""), padded(" a ");
  EXPECT_EQ(firstPresentValueText({nullptr, &blanks, &null, &zero}), "0");
  EXPECT_EQ(firstPresentValueText({nullptr, &empty}), "");
  EXPECT_EQ(firstPresentValueText({&padded}), " a ");
}

TEST(DeveloperValuesTest, LlmStageDurationPrefersServiceTotalsThenClientDurations) {
  EXPECT_EQ(llmStageDurationMs(parsedMap(R"({"llmCloudServerTotalMs":0,"llmCloudUpstreamWaitMs":850})"), {}),
            850);
  EXPECT_EQ(llmStageDurationMs({}, parsedMap(R"({"llmNetworkMs":-5,"refineMs":1200})")), 1200);
  EXPECT_EQ(
      llmStageDurationMs(parsedMap(R"({"llmCloudServerTotalMs":"640"})"), parsedMap(R"({"refineMs":1200})")),
      640);
  EXPECT_EQ(llmStageDurationMs(parsedMap(R"({"llmCloudServerTotalMs":-1})"), parsedMap(R"({"refineMs":0})")),
            std::nullopt);
}

TEST(DeveloperValuesTest, LabeledLinesAndSaturatingArithmetic) {
  std::vector<std::string> lines;
  appendLabeledLine("L", " 12 ", lines);
  appendLabeledLine("L", "  \n", lines);
  EXPECT_EQ(lines, std::vector<std::string>{"L： 12 "});
  EXPECT_EQ(saturatingSubtract(kMax, kMin), kMax);
  EXPECT_EQ(saturatingSubtract(kMin, 1), kMin);
  EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
  EXPECT_EQ(saturatingSubtract(5, 7), -2);
  EXPECT_EQ(positiveDurationText(-3), "0ms");
  EXPECT_EQ(positiveDurationText(999), "999ms");
  EXPECT_EQ(positiveDurationText(61000), "1.0min");
}

TEST(DisplayFormatsTest, DurationsAndHistoryTimestamps) {
  const std::vector<std::pair<int64_t, std::string>> rows = {
      {0, "0ms"},       {-5, "-5ms"},      {999, "999ms"},   {1000, "1.0s"},
      {59999, "60.0s"}, {60000, "1.0min"}, {90000, "1.5min"}};
  for (const auto& [ms, text] : rows) EXPECT_EQ(formatDurationMs(ms), text) << ms;
  EXPECT_EQ(formatHistoryTimestamp(1767225600000), "1月1日 08:00");
  EXPECT_EQ(formatHistoryTimestamp(1767225600000, "UTC"), "1月1日 00:00");
  EXPECT_EQ(formatHistoryTimestamp(1767225600000), "1月1日 08:00");  // the explicit zone does not stick
}

// ---- Row and label texts

TEST(HistoryTextsTest, StatusModeAndSceneTexts) {
  const std::vector<std::pair<std::string, std::string>> statuses = {{"PASTED", "已输入"},
                                                                     {"paste-unverified", "未确认输入"},
                                                                     {"Copy-Panel", "已打开复制兜底"},
                                                                     {"copied", "已复制"},
                                                                     {"canceled", "已取消"},
                                                                     {"cancelled", "已取消"},
                                                                     {"failed", "失败"},
                                                                     {"answer-cut", "回答不完整"},
                                                                     {"ended-by-quit", "退出时未完成"},
                                                                     {"", "已记录"},
                                                                     {"TimeOut", "TimeOut"}};
  for (const auto& [status, label] : statuses) EXPECT_EQ(historyStatusLabel(status), label) << status;
  const std::vector<std::pair<std::string, std::string>> modes = {
      {"Translation", "翻译"}, {"translate", "翻译"}, {"", "普通输入"},        {"DICTATION", "普通输入"},
      {"encrypted", "加密"},   {"cipher", "加密"},    {"quickAsk", "quickAsk"}};
  for (const auto& [mode, name] : modes) EXPECT_EQ(historyModeDisplayName(mode), name) << mode;

  TavikHistoryEntry entry;
  EXPECT_EQ(historyAppSceneLine(entry), "当前应用");
  entry.appName = "Mail";
  EXPECT_EQ(historyAppSceneLine(entry), "Mail");
  entry.scene = "email";
  EXPECT_EQ(historyAppSceneLine(entry), "Mail · email");
}

TEST(HistoryTextsTest, PreviewFoldsWhiteSpaceAndCutsAt118Characters) {
  const std::string exact = std::string(117, 'a') + "语";  // 118 characters
  EXPECT_EQ(historyPreviewText(exact), exact);
  EXPECT_EQ(historyPreviewText(exact + "b"), exact + "...");
  EXPECT_EQ(historyPreviewText(" 第一行\n\n第二行\t\t末尾 "), "第一行 第二行 末尾");
  EXPECT_EQ(historyPreviewText(" \n\t "), "空文本");
  // Characters are user-perceived: a flag of two code points counts once.
  const std::string flags = std::string(117, 'x') + "🇨🇳";
  EXPECT_EQ(historyPreviewText(flags), flags);
  // A record's row: a failed recognition says so; any other record without text is "空文本".
  TavikHistoryEntry entry;
  entry.status = "empty-transcript";
  EXPECT_EQ(historyPreviewText(entry), "空文本");
  entry.status = kRecognitionFailedStatus;
  EXPECT_EQ(historyPreviewText(entry), "识别失败，没有文字");
}

TEST(HistoryTextsTest, OutcomeLineJoinsDurationsAndStatus) {
  TavikHistoryEntry entry;
  entry.recordingMs = 999;
  entry.stopToPasteMs = 1000;
  entry.status = "Pasted";
  EXPECT_EQ(historyOutcomeLine(entry), "999ms  ·  1.0s  ·  已输入");
  entry.status = "";
  entry.recordingMs = 60000;
  EXPECT_EQ(historyOutcomeLine(entry), "1.0min  ·  1.0s  ·  已记录");
}

// ---- Pipeline summary

TEST(PipelineSummaryTest, EmptyRecordJudgesFromTheEntry) {
  TavikHistoryEntry entry = entryWith("T");
  entry.asrProvider = "";
  const DeveloperPipelineSummary summary = developerPipelineSummary(entry, {});
  EXPECT_FALSE(summary.asrOK);
  EXPECT_EQ(summary.asrStatus, "未产出");
  EXPECT_EQ(summary.asrProvider, "-");
  EXPECT_EQ(summary.asrDetail, "13 字 · -");
  EXPECT_EQ(summary.llmStatus, "已采用");
  EXPECT_EQ(summary.llmDetail, "最终使用模型结果");
  EXPECT_EQ(summary.llmProvider, "Tavik Cloud Text");
  EXPECT_TRUE(summary.llmOK);
  EXPECT_EQ(summary.llmDuration, "-");
  EXPECT_EQ(summary.dictionaryStatus, "未记录");
  EXPECT_EQ(summary.dictionaryDetail, "旧记录无字段");
  EXPECT_EQ(summary.pasteStatus, "已输入");
  EXPECT_EQ(summary.pasteDetail, "-");
  EXPECT_TRUE(summary.pasteOK);
  EXPECT_EQ(summary.finalProvider, "tavik-cloud-text");
}

TEST(PipelineSummaryTest, RecordValuesDecideTheStages) {
  const TavikHistoryEntry entry = entryWith("T");
  auto summaryOf = [&](const char* values, const char* durations = "{}") {
    return developerPipelineSummary(
        entry,
        parsedMap((std::string(R"({"values":)") + values + R"(,"durationsMs":)" + durations + "}").c_str()));
  };
  auto s = summaryOf(
      R"({"rawChars":0,"dictionaryContextTerms":0,"hasPasteTarget":false,"pasteTargetReason":"ax"})",
      R"({"asrFinalizeMs":0,"cloudTranscribeMs":640})");
  EXPECT_EQ(s.asrDetail, "无原始识别");
  EXPECT_FALSE(s.asrOK);
  EXPECT_EQ(s.asrDuration, "640ms");
  EXPECT_EQ(s.dictionaryStatus, "0 词");
  EXPECT_EQ(s.dictionaryDetail, "未传入");
  EXPECT_FALSE(s.pasteOK);
  EXPECT_EQ(s.pasteStatus, "已输入");
  EXPECT_EQ(s.pasteDetail, "ax");

  s = summaryOf(
      R"({"provider":"tavik-style-fallback","llmProviderAttempt":"tavik-cloud-text","llmError":"t"})");
  EXPECT_EQ(s.llmStatus, "已尝试");
  EXPECT_EQ(s.llmDetail, "超时后兜底");
  EXPECT_FALSE(s.llmOK);
  s = summaryOf(R"({"provider":"tavik-style-fallback","llmProviderAttempt":"tavik-cloud-text"})");
  EXPECT_EQ(s.llmDetail, "最终使用兜底");
  EXPECT_EQ(s.llmProvider, "Tavik Cloud Text · tavik-cloud-text");
  EXPECT_EQ(s.finalProvider, "tavik-style-fallback");
  s = summaryOf(
      R"({"provider":" ","dictionaryContextTerms":7,"insertMethod":"paste","pasteTargetReason":"ax"})");
  EXPECT_EQ(s.llmStatus, "已采用");  // the blank value falls back to the entry's provider
  EXPECT_EQ(s.dictionaryStatus, "7 词");
  EXPECT_EQ(s.dictionaryDetail, "已传入后处理");
  EXPECT_EQ(s.pasteDetail, "paste · ax");

  // A text task that failed or came back empty was tried, never adopted: not green, whatever its tag.
  for (const char* provider :
       {"tavik-cloud-required-failed", "tavik-cloud-empty", "tavik-cloud-required-failed-quick-ask-stream",
        "tavik-cloud-empty-quick-ask", "tavik-translate-fallback"}) {
    s = summaryOf(
        (std::string(R"({"provider":")") + provider + R"(","llmProviderAttempt":"tavik-cloud"})").c_str());
    EXPECT_FALSE(s.llmOK) << provider;
    EXPECT_EQ(s.llmStatus, "已尝试") << provider;
  }

  TavikHistoryEntry quiet = entryWith("T");
  quiet.refineProvider = "";
  const auto none = developerPipelineSummary(quiet, {});
  EXPECT_EQ(none.llmStatus, "未触发");
  EXPECT_EQ(none.llmDetail, "无模型请求");
  EXPECT_EQ(none.llmProvider, "-");
  EXPECT_EQ(none.finalProvider, "-");
  EXPECT_FALSE(none.llmOK);
}

TEST(PipelineSummaryTest, ProviderDisplayNames) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"tavik-cloud-text", "Tavik Cloud Text"},
      {"tavik-cloud-style", "Tavik Cloud Text"},
      {"Streaming-Prefetch", "Tavik Cloud Text"},
      {"tavik-style-fallback", "Tavik Style Model"},
      {"draft-merge", "Tavik Draft Merge"},
      {"local-rules", "本机兜底"},
      {"", "-"},
      {"Other", "Other"}};
  for (const auto& [tag, name] : rows) EXPECT_EQ(developerProviderDisplayName(tag), name) << tag;
}

// ---- Chunk report

TEST(ChunkReportTest, CountComesFromTheRecordOrItsKeys) {
  auto blocks = [](const char* values) {
    return countLinesStartingWith(chunkedASRReport(parsedMap(values), {}, {}), "chunk ") -
           1;  // "chunk 文本拼接：" is not a block
  };
  EXPECT_TRUE(chunkedASRReport(parsedMap(R"({"chunkedASRChunkMs":3000})"), {}, {}).empty());
  EXPECT_TRUE(
      chunkedASRReport(parsedMap(R"({"chunkedASRChunkCount":0,"chunkedASRChunk0Main":"0-1"})"), {}, {})
          .empty());
  EXPECT_TRUE(
      chunkedASRReport(parsedMap(R"({"chunkedASRChunkCount":-2,"chunkedASRChunk0Main":"0-1"})"), {}, {})
          .empty());
  EXPECT_EQ(blocks(R"({"chunkedASRChunk0Main":"0-1","chunkedASRChunk2Status":"ok"})"), 3u);
  EXPECT_EQ(blocks(R"({"chunkedASRChunkCount":3,"chunkedASRChunk5Main":"0-1"})"), 3u);

  // Chunk 1 of three has no keys: dashes, unless an event supplies its start.
  const auto lines =
      chunkedASRReport(parsedMap(R"({"chunkedASRChunk0Main":"0-1","chunkedASRChunk2Status":"ok"})"), {}, {});
  const auto heading = std::find(lines.begin(), lines.end(), "chunk 1：");
  ASSERT_NE(heading, lines.end());
  const std::vector<std::string> chunk1(heading - 1, heading + 9);
  EXPECT_EQ(chunk1, (std::vector<std::string>{"", "chunk 1：", "录制区间：-", "录制时长：-",
                                              "实际送 ASR 区间：-", "实际交给 ASR 分析时长：-",
                                              "ASR 开始分析时间：旧记录未保存真实开始时间", "处理完成耗时：-",
                                              "服务端 ASR 总耗时：-", "模型识别耗时：-"}));
}

TEST(ChunkReportTest, CorruptCountsAreCappedAndDifferencesSaturate) {
  // A count at the top of the range with keys for two chunks: two blocks, not a loop over 2^63.
  auto lines = chunkedASRReport(parsedMap(R"({"chunkedASRChunkCount":9223372036854775807,
      "chunkedASRChunk0AnalysisStartedAtMs":9223372036854775807,"chunkedASRChunk1Main":"0-5"})"),
                                parsedMap(R"({"recordingShown":-9223372036854775808})"), {});
  EXPECT_EQ(countLinesStartingWith(lines, "chunk 0"), 1u);
  EXPECT_EQ(countLinesStartingWith(lines, "chunk 1"), 1u);
  EXPECT_EQ(countLinesStartingWith(lines, "chunk 2"), 0u);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ASR 开始分析时间：录音开始后 " + formatDurationMs(kMax) + "；第一个 chunk 后 0ms"),
            lines.end());
  // A count without any per-chunk key shows nothing.
  EXPECT_TRUE(chunkedASRReport(parsedMap(R"({"chunkedASRChunkCount":4000000000})"), {}, {}).empty());
  // A key naming a far chunk, with or without a count, stops at the cap.
  lines = chunkedASRReport(parsedMap(R"({"chunkedASRChunk1000000000Main":"0-1"})"), {}, {});
  EXPECT_EQ(countLinesStartingWith(lines, "chunk ") - 1, static_cast<size_t>(kMaxReportedChunks));
  // An index beyond 64 bits names no chunk.
  EXPECT_TRUE(
      chunkedASRReport(parsedMap(R"({"chunkedASRChunk99999999999999999999Main":"0-1"})"), {}, {}).empty());
  // Prepare events support chunks the record has no keys for, up to the record's count.
  const std::vector<AnyValue::Map> events = {
      parsedMap(R"({"event":"chunk_asr_http_prepare_start","tsMs":10,"values":{"chunkIndex":3}})")};
  lines =
      chunkedASRReport(parsedMap(R"({"chunkedASRChunkCount":9,"chunkedASRChunk0Main":"0-1"})"), {}, events);
  EXPECT_EQ(countLinesStartingWith(lines, "chunk ") - 1, 4u);
}

TEST(ChunkReportTest, BlockLines) {
  const auto lines = chunkedASRReport(
      parsedMap(
          R"({"chunkedASRChunk0Main":"0-3000","chunkedASRChunk0TotalMs":850,"chunkedASRChunk0Tail":"false",
          "chunkedASRChunk0Status":null,"chunkedASRChunk0Error":"  ","chunkedASRChunk0AnalysisStartedAtMs":900,
          "chunkedASRChunk1Main":"3000-1000","chunkedASRChunk1Tail":true,"chunkedASRChunk1AnalysisStartedAtMs":500})"),
      parsedMap(R"({"speechStarted":1000})"), {});
  const std::vector<std::string> expected = {
      "",
      "chunk 0：",
      "录制区间：0-3000ms",
      "录制时长：3.0s",
      "实际送 ASR 区间：-",
      "实际交给 ASR 分析时长：-",
      "ASR 开始分析时间：录音开始后 0ms；第一个 chunk 后 0ms",
      "处理完成耗时：850ms",
      "服务端 ASR 总耗时：850ms",
      "模型识别耗时：-",
      "",
      "chunk 1（尾段）：",
      "录制区间：3000-1000ms",
      "录制时长：-",
      "实际送 ASR 区间：-",
      "实际交给 ASR 分析时长：-",
      "ASR 开始分析时间：录音开始后 0ms；第一个 chunk 后 0ms",
      "处理完成耗时：-",
      "服务端 ASR 总耗时：-",
      "模型识别耗时：-",
      "",
      "chunk 文本拼接：",
      "位置：客户端本地拼接（当前版本不是 Worker 云端拼接）",
      "拼接耗时：旧记录未保存",
  };
  EXPECT_EQ(lines, expected);
}

TEST(ChunkReportTest, IntervalsAndPrepareStarts) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> intervals = {
      {"0-3000", 3000},
      {" 100 - 250 ", 150},
      {"+5-+7", 2},
      {"-100-200", 100},
      {"3000-1000", std::nullopt},
      {"1-2-3", std::nullopt},
      {"12", std::nullopt},
      {"a-b", std::nullopt},
      {"0-99999999999999999999", std::nullopt},
      {"0-9223372036854775807", kMax}};
  for (const auto& [text, expected] : intervals) EXPECT_EQ(intervalDurationMs(text), expected) << text;

  const std::vector<AnyValue::Map> events = {
      parsedMap(R"({"event":"chunk_asr_http_prepare_start","values":{"chunkIndex":1}})"),
      parsedMap(R"({"event":"chunk_asr_http_prepare_start","tsMs":20,"values":{"chunkIndex":1}})"),
      parsedMap(R"({"event":"other","tsMs":5,"values":{"chunkIndex":2}})"),
      parsedMap(R"({"event":"chunk_asr_http_prepare_start","tsMs":30,"values":{"chunkIndex":"2"}})")};
  EXPECT_EQ(chunkPrepareStartMs(1, events), std::nullopt);  // the first decides, even without a time
  EXPECT_EQ(chunkPrepareStartMs(2, events), 30);
  EXPECT_EQ(chunkPrepareStartMs(0, events), std::nullopt);
}

// ---- Option timeline

TEST(OptionTimelineTest, ExampleAndEdges) {
  EXPECT_EQ(
      optionTimelineLines(parsedMap(R"({"userStopRequested":1000,"tailCaptureDone":1300,"pasteDone":2500})"),
                          parsedMap(R"({"stopToPasteMs":1600})")),
      (std::vector<std::string>{"当前阶段：历史记录完成；本段 100ms；Option 后累计 1.6s",
                                "0ms / 累计 0ms / 按下 Option / 请求停止",
                                "300ms / 累计 300ms / 尾音捕获完成", "1.2s / 累计 1.5s / 粘贴完成",
                                "100ms / 累计 1.6s / 历史记录完成"}));
  EXPECT_TRUE(optionTimelineLines(parsedMap(R"({"pasteDone":5})"), {}).empty());
  EXPECT_EQ(optionTimelineLines(parsedMap(R"({"asrRelayFinishSent":700})"), {}),
            (std::vector<std::string>{"当前阶段：ASR relay 发送 finish；本段 0ms；Option 后累计 0ms",
                                      "0ms / 累计 0ms / ASR relay 发送 finish"}));
  // Equal offsets sort by label; a mark before the anchor counts as 0; stopToPasteMs below the last offset.
  EXPECT_EQ(
      optionTimelineLines(parsedMap(R"({"stopRequested":1000,"pasteStart":1500,"pasteDone":1500,
                                              "processingShown":900})"),
                          parsedMap(R"({"stopToPasteMs":-4})")),
      (std::vector<std::string>{"当前阶段：粘贴开始；本段 0ms；Option 后累计 0ms",
                                "0ms / 累计 0ms / 按下 Option / 请求停止", "0ms / 累计 0ms / 显示处理中",
                                "500ms / 累计 500ms / 粘贴完成", "0ms / 累计 500ms / 粘贴开始"}));
  // The ends of the 64-bit range saturate.
  const auto extreme = optionTimelineLines(parsedMap(R"({"userStopRequested":-9223372036854775808,
                                                         "pasteDone":9223372036854775807})"),
                                           parsedMap(R"({"stopToPasteMs":9223372036854775807})"));
  ASSERT_EQ(extreme.size(), 2u);
  EXPECT_EQ(extreme[1], formatDurationMs(kMax) + " / 累计 " + formatDurationMs(kMax) + " / 粘贴完成");
}

// ---- Model call sections

TEST(ModelCallSectionsTest, ThinkingTextsAndNotes) {
  auto linesOf = [](const char* values, const char* trace, const char* config, std::string provider = "") {
    const AnyValue::Map v = parsedMap(values), t = parsedMap(trace), c = parsedMap(config);
    return modelCallSectionLines({v, t, c, "-", provider, "", " "});
  };
  auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  auto lines =
      linesOf(R"({"llmCloudServerTotalMs":0,"llmCloudServerPrepMs":"  ","llmDebugModelRawResponseChars":9})",
              R"({"postprocessMs":15})", "{}");
  EXPECT_TRUE(has(lines, "llmCloudServerTotalMs：0ms"));
  EXPECT_FALSE(has(lines, "llmCloudServerPrepMs：  ms"));
  EXPECT_TRUE(has(lines, "llmCloudPostprocessMs：15ms"));
  EXPECT_TRUE(has(lines,
                  "这条记录没有保存模型配置。通常原因是：它来自旧版本、短文本绕过模型，或 Worker 尚未返回 "
                  "debugTrace.modelConfig。"));
  EXPECT_FALSE(has(lines, "rawResponseChars：9"));
  EXPECT_EQ(lines.back(), " ");  // the entry's final text, blanks and all

  lines = linesOf(R"({"llmDebugModelRawResponseChars":9})", "{}", "{}", "tavik-cloud-text");
  EXPECT_TRUE(has(lines, "provider：tavik-cloud-text"));
  EXPECT_TRUE(has(lines, "rawResponseChars：9"));

  EXPECT_TRUE(has(linesOf("{}", "{}", R"({"provider":"deepseek","thinking":{"type":"default"}})"),
                  "thinking：default（本次请求未发送 thinking 参数，使用 DeepSeek 默认行为）"));
  EXPECT_TRUE(has(linesOf("{}", "{}", R"({"provider":"DeepSeek","thinking":{"type":"default"}})"),
                  "thinking：default"));
  EXPECT_TRUE(has(linesOf("{}", "{}", R"({"thinking":"disabled"})"), "thinking：disabled"));
  EXPECT_TRUE(has(linesOf("{}", R"({"thinking":{"type":"not_sent"}})", R"({"thinking":null})"),
                  "thinking：not_sent（本次请求未发送 thinking 参数）"));
  EXPECT_TRUE(has(linesOf("{}", "{}", R"({"thinking":{"type":"disabled"}})"),
                  "thinking：disabled（本次请求显式关闭 thinking）"));
  EXPECT_TRUE(has(linesOf("{}", "{}", R"({"thinking":{"budget":2}})"), R"(thinking：{"budget":2})"));

  // Only a user prompt: the heading, an empty line, "User JSON:" and the prompt.
  lines = linesOf("{}", R"({"userPrompt":"{}"})", "{}");
  auto heading = std::find(lines.begin(), lines.end(), "【5. 发给大模型的 prompt】");
  ASSERT_NE(heading, lines.end());
  EXPECT_EQ(std::vector<std::string>(heading + 1, heading + 4),
            (std::vector<std::string>{"", "User JSON:", "{}"}));
}

// ---- Pipeline report and process log

TEST(PipelineReportTest, FallbackWithoutRecordOrEvents) {
  TavikHistoryEntry entry = entryWith("");
  entry.finalText = "";
  entry.rawText = "  ";
  EXPECT_EQ(developerPipelineReport(entry, {}, {}),
            "【总览】\n这条历史记录没有找到本机链路日志，因此只能显示历史表里同步过来的最终文本和原始识别。\n"
            "turnID：\n\n"
            "【最终文本】\n-\n\n【原始识别】\n  ");
  EXPECT_EQ(localProcessLog(entryWith("T9"), {}, {}),
            "没有找到这条记录对应的本机过程日志。\nturnID：T9\n可能原因：这条历史来自云端同步、旧版本未写入 "
            "turns.jsonl，或本机日志已被清理。");
}

TEST(PipelineReportTest, RecognitionModeLabels) {
  struct Row {
    const char* values;
    const char* provider;
    const char* label;
  };
  const std::vector<Row> rows = {
      {R"({"asrPipelineMode":"chunked_nonstream"})", "", "分段非流式识别"},
      {R"({"chunkedASREnabled":"TRUE"})", "", "分段非流式识别"},
      {"{}", "Tavik-Chunked-NonStream", "分段非流式识别"},
      {"{}", "tavik-asr-relay", "流式识别"},
      {R"({"doubaoNonstreamFinalEnabledFromServer":false,"asrRelayDoubaoNonstreamFinalEnabled":true})",
       "x-asr-relay", "流式识别"},
      {R"({"doubaoNonstreamFinalClientSetting":"true","asrPipelineMode":"streaming_relay"})", "",
       "流式识别 + 豆包二次确认"},
      {"{}", "tavik-file-asr", "非流式识别"},
      {"{}", "", "未记录"},
      {R"({"asrPipelineMode":"CHUNKED_NONSTREAM"})", "", "CHUNKED_NONSTREAM"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(recognitionModeLabel(parsedMap(row.values), row.provider), row.label) << row.values;
}

TEST(ProcessLogTest, MarksTimelineSignsOffsetsAndSkipsNonIntegers) {
  std::vector<std::string> lines;
  marksTimeline(
      parsedMap(R"({"created":1767225600500,"early":1767225600250,"late":1767225601734,"text":"soon"})"),
      lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"-250ms  early  08:00:00.250", "+0ms  created  08:00:00.500",
                                             "+1234ms  late  08:00:01.734"}));
  lines.clear();
  marksTimeline(parsedMap(R"({"b":1767225600100,"a":1767225600100,"c":1767225600000})"), lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"+0ms  c  08:00:00.000", "+100ms  a  08:00:00.100",
                                             "+100ms  b  08:00:00.100"}));
  lines.clear();
  marksTimeline({}, lines);
  EXPECT_EQ(lines, std::vector<std::string>{"- 没有 marks。"});

  lines.clear();
  appendDurationLines(
      {"totalMs", "recordingMs", "missingMs"},
      parsedMap(R"({"mediaPauseMs":3,"recordingMs":10,"contextCollectQueueMs":1,"totalMs":"20",
                                    "blankMs":" ","nullMs":null,"Zeta":0})"),
      lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"totalMs：20ms", "recordingMs：10ms", "Zeta：0ms",
                                             "contextCollectQueueMs：1ms", "mediaPauseMs：3ms"}));
}

// ---- Golden texts of the fixture journals

void expectGolden(const std::string& text, const std::string& name) {
  const platform::Path file = testing::testDataPath("history/reports/" + name + ".txt");
  if (std::getenv("TAVIK_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(platform::files::createDirectories(file.parent_path()).hasValue());
    ASSERT_TRUE(platform::files::atomicReplace(file, text + "\n").hasValue()) << name;
    return;
  }
  auto stored = platform::files::readAll(file);
  ASSERT_TRUE(stored.hasValue()) << "missing golden file " << file << " (TAVIK_UPDATE_GOLDEN=1 writes it)";
  EXPECT_EQ(text + "\n", *stored) << name << " (TAVIK_UPDATE_GOLDEN=1 rewrites the golden file)";
}

TEST(DeveloperReportGoldenTest, ReportsOfTheFixtureJournals) {
  const TavikDeveloperDiagnosticsStore store(testing::testDataPath("history/journals"));
  struct Case {
    std::string id;
    std::function<void(TavikHistoryEntry&)> adjust;
  };
  const std::vector<Case> cases = {
      {"T-relay", [](TavikHistoryEntry&) {}},
      {"T-chunked",
       [](TavikHistoryEntry& e) {
         e.asrProvider = "";
         e.audioPath = "/Users/u/Library/Application Support/Tavik/audio/T-chunked.wav";
         e.status = "paste-unverified";
         e.mode = "translation";
       }},
      {"T-corrupt", [](TavikHistoryEntry& e) { e.appName = ""; }},
      {"T-events", [](TavikHistoryEntry& e) { e.scene = ""; }},
      {"T-nowhere", [](TavikHistoryEntry&) {}},
  };
  for (const Case& c : cases) {
    TavikHistoryEntry entry = entryWith(c.id);
    c.adjust(entry);
    const TavikTurnDiagnostics diagnostics = store.load(c.id);
    expectGolden(developerPipelineReport(entry, diagnostics.metrics, diagnostics.events), c.id + ".pipeline");
    expectGolden(localProcessLog(entry, diagnostics.metrics, diagnostics.events), c.id + ".log");
  }
}

}  // namespace
}  // namespace tavik
