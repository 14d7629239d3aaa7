#include "core/turn_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/text.h"
#include "core/diagnostics.h"
#include "core/journal_fixture.h"
#include "core/turn_vocabulary.h"
#include "support/sim_mac.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

using ::testing::HasSubstr;
using testing::JournalTest;

std::string repeated(std::string_view piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(TurnDurationsTest, EveryRowOfACompleteTurn) {
  // Every mark of a turn that ran every stage, in the order a turn sets them, 7 ms apart.
  const char* order[] = {"created",
                         "startRequested",
                         "contextCollectStart",
                         "contextCollectDequeued",
                         "contextCollected",
                         "mediaPauseStart",
                         "mediaPauseDone",
                         "speechQueueEnqueued",
                         "speechQueueDequeued",
                         "speechStartEntry",
                         "speechStarted",
                         "recordingShown",
                         "stopRequested",
                         "processingShown",
                         "tailCaptureStart",
                         "tailCaptureDone",
                         "cutoffDrainStart",
                         "cutoffDrainDone",
                         "audioStopStart",
                         "audioStopDone",
                         "asrFinalizeStart",
                         "asrCutoffFlushStart",
                         "asrCutoffFlushDone",
                         "asrRelayFinishStart",
                         "asrRelayFinishSent",
                         "asrRelayDiagFinishReceivedReceived",
                         "asrRelayDiagTailSilenceAppendedReceived",
                         "asrRelayDiagUpstreamFinishSentReceived",
                         "asrRelayDiagUpstreamFirstEventAfterFinishReceived",
                         "asrRelayDiagFirstTranscriptAfterFinishReceived",
                         "asrRelayFinalEventReceived",
                         "asrRelayFinishComplete",
                         "cloudTranscribeStart",
                         "cloudTranscribeDone",
                         "asrFinalizeDone",
                         "speechStopped",
                         "refineStart",
                         "llmRequestStart",
                         "streamingPreviewStart",
                         "streamingPreviewDone",
                         "streamingTailRefineStart",
                         "streamingTailRefineDone",
                         "llmRequestDone",
                         "refineDone",
                         "draftMergeStart",
                         "draftMergeDone",
                         "pasteStart",
                         "pasteDone"};
  TurnMarks marks;
  int64_t t = 1'767'225'600'000;
  for (const char* mark : order) marks[mark] = (t += 7);
  const auto durations = turnDurations(marks);
  EXPECT_EQ(durations.size(), 34u);
  EXPECT_EQ(durations.at("totalMs"), marks.at("pasteDone") - marks.at("created"));  // not from startRequested
  EXPECT_EQ(durations.at("stopToPasteMs"), marks.at("pasteDone") - marks.at("stopRequested"));
  EXPECT_EQ(durations.at("asrRelayFinalEventWaitMs"),
            marks.at("asrRelayFinalEventReceived") - marks.at("asrRelayFinishStart"));
}

TEST(TurnDurationsTest, MissingOrReversedMarksLeaveTheRowOut) {
  struct Row {
    const char* name;
    TurnMarks marks;
    std::optional<int64_t> refineMs;
  } rows[] = {
      {"both", {{"refineStart", 100}, {"refineDone", 150}}, 50},
      {"same instant", {{"refineStart", 100}, {"refineDone", 100}}, 0},
      {"end before start", {{"refineStart", 100}, {"refineDone", 99}}, std::nullopt},
      {"no start", {{"refineDone", 150}}, std::nullopt},
      {"no end", {{"refineStart", 100}}, std::nullopt},
  };
  for (const Row& row : rows) {
    const auto durations = turnDurations(row.marks);
    auto it = durations.find("refineMs");
    EXPECT_EQ(it == durations.end() ? std::nullopt : std::optional<int64_t>(it->second), row.refineMs)
        << row.name;
  }
}

TEST(TurnMetricsValuesTest, AllowListAndChunkSuffixes) {
  struct Row {
    const char* name;
    bool kept;
  } rows[] = {
      {"asrProvider", true},
      {"voiceProcessingIO", true},
      {"llmDebugModelRawResponse", true},
      {"chunkedASRChunkCount", true},
      {"chunkedASRChunk3RecognizeMs", true},
      {"chunkedASRChunk12Status", true},
      {"chunkedASRChunk1AnalysisStartedAtMs", true},
      {"chunkedASRChunkxyzTail", true},  // the part between prefix and suffix is not examined
      {"chunkedASRChunk3Foo", false},
      {"chunkedASRChunkCountX", false},
      {"chunkedASRChunk3statusx", false},
      {"xchunkedASRChunk3Main", false},
      {"translationTargetLanguage", false},
      {"translationTargetLanguageName", false},
      {"AsrProvider", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(isTurnMetricsValueKept(row.name), row.kept) << row.name;
}

// The allow-list is the vocabulary's kept names, and every duration row reads marks the vocabulary names: a
// row whose mark no writer can name would never produce its duration.
TEST(TurnMetricsValuesTest, TheVocabularyIsTheAllowListAndNamesEveryMarkOfTheRows) {
  for (std::string_view name : kKeptTurnValueNames) EXPECT_TRUE(isTurnMetricsValueKept(name)) << name;
  EXPECT_FALSE(isTurnMetricsValueKept(turn_value::voiceProcessingIODisabledReason));
  for (const TurnDurationRow& row : kTurnDurationRows) {
    for (std::string_view mark : {row.fromMark, row.toMark}) {
      EXPECT_NE(std::find(kTurnMarkNames.begin(), kTurnMarkNames.end(), mark), kTurnMarkNames.end()) << mark;
    }
  }
  EXPECT_STREQ(turn_mark::asrRelayDiagFirstTranscriptAfterFinishReceived,
               "asrRelayDiagFirstTranscriptAfterFinishReceived");
  EXPECT_STREQ(turn_chunk_value::AnalysisStartedAtMs, "AnalysisStartedAtMs");
}

TEST(TurnMetricsValuesTest, TextLimitsPerName) {
  struct Row {
    const char* name;
    int64_t limit;
  } rows[] = {
      {"llmDebugModelRawResponse", 40'000}, {"asrRelayDiagLlmRawResultRawResponse", 4'000},
      {"llmDebugParsedText", 6'000},        {"llmDebugFinalText", 6'000},
      {"asrRelayCloudTextAtStop", 6'000},   {"llmDebugServerGuard", 1'200},
      {"llmDebugClientGuard", 1'200},       {"asrProvider", 360},
      {"chunkedASRChunk3Error", 360},
  };
  for (const Row& row : rows) EXPECT_EQ(turnMetricsValueTextLimit(row.name), row.limit) << row.name;
}

class TurnMetricsTest : public JournalTest {
 protected:
  TurnMetricsTest() { mac.clock().useVirtualTime(); }  // 2026-01-01T00:00:00Z at virtual time 0

  json::Json onlyRecord() {
    auto records = journal(kTurnMetricsJournalName);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? json::Json() : records[0];
  }
  std::vector<json::Json> turnFinishedEvents() {
    std::vector<json::Json> events;
    for (const auto& event : journal(kDiagnosticsJournalName)) {
      if (event["event"] == "turn_finished") events.push_back(event);
    }
    return events;
  }
};

TEST_F(TurnMetricsTest, CancelledTurnRecordAndWarningEvent) {
  TurnMetrics metrics;
  EXPECT_TRUE(text::regexFullMatch(metrics.id,
                                   "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
  EXPECT_EQ(metrics.startedAtMs, 1767225600000);
  sim::runFor(0.1);
  metrics.mark("startRequested");
  metrics.setValue("recordingMode", "dictation");
  metrics.setValue("rawChars", 0);
  metrics.setValue("unlistedDebugValue", "x");
  sim::runFor(0.2);
  metrics.finish("cancelled");

  const json::Json record = onlyRecord();
  EXPECT_EQ(record["id"], metrics.id);
  EXPECT_EQ(record["createdAtMs"], 1767225600000);
  EXPECT_EQ(record["marks"], (json::Json{{"created", 1767225600000},
                                         {"startRequested", 1767225600100},
                                         {"metricsWritten", 1767225600300}}));
  EXPECT_EQ(record["durationsMs"], json::Json::object());  // neither startupMs nor totalMs
  EXPECT_EQ(record["values"],
            (json::Json{{"recordingMode", "dictation"}, {"rawChars", 0}, {"status", "cancelled"}}));
  EXPECT_EQ(record.size(), 5u);

  const auto events = turnFinishedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "warning");
  EXPECT_EQ(events[0]["turnID"], metrics.id);
  // The seven named fields go to the event as stored, or as the empty text.
  EXPECT_EQ(events[0]["values"], (json::Json{{"status", "cancelled"},
                                             {"durationsMs", json::Json::object()},
                                             {"asrProvider", ""},
                                             {"provider", ""},
                                             {"recordingMode", "dictation"},
                                             {"hasPasteTarget", ""},
                                             {"pasteTargetReason", ""},
                                             {"rawChars", 0},
                                             {"finalChars", ""}}));
  EXPECT_THAT(plainLog(),
              HasSubstr(" metrics wrote " + journalPath(kTurnMetricsJournalName).string() + "\n"));
}

TEST_F(TurnMetricsTest, PastedTurnIsInfoAndAMarkSetAgainDropsItsDuration) {
  TurnMetrics metrics;
  for (const char* mark : {"startRequested", "recordingShown", "stopRequested", "pasteStart", "pasteDone"}) {
    sim::runFor(0.05);
    metrics.mark(mark);
  }
  EXPECT_EQ(metrics.duration("created", "pasteDone"), 250);
  EXPECT_EQ(metrics.duration("pasteDone", "created"), std::nullopt);
  sim::runFor(0.05);
  metrics.mark("stopRequested");  // later than pasteDone now
  EXPECT_EQ(metrics.duration("stopRequested", "pasteDone"), std::nullopt);
  metrics.finish("pasted");

  const json::Json durations = onlyRecord()["durationsMs"];
  EXPECT_EQ(durations,
            (json::Json{{"startupMs", 50}, {"recordingMs", 200}, {"pasteMs", 50}, {"totalMs", 250}}));
  EXPECT_EQ(turnFinishedEvents().at(0)["level"], "info");
}

TEST_F(TurnMetricsTest, SecondFinishWritesNothing) {
  TurnMetrics metrics;
  metrics.finish("pasted");
  sim::runFor(1);
  metrics.finish("cancelled");  // a second path ending the same turn
  EXPECT_TRUE(metrics.isFinished());
  const json::Json record = onlyRecord();
  EXPECT_EQ(record["values"]["status"], "pasted");
  EXPECT_EQ(record["marks"]["metricsWritten"], 1767225600000);
  EXPECT_EQ(turnFinishedEvents().size(), 1u);
  EXPECT_EQ(metrics.value("status"), AnyValue("pasted"));
}

struct RedactionRow {
  const char* name;
  bool privacy;
  const char* email;  // nullptr: nobody signed in
  std::optional<size_t>
      rawResponseKept;  // characters of llmDebugModelRawResponse before "..."; none: left out
  size_t ordinaryKept;
  bool providerLabelled;
  // Test listings show the row's name, not its bytes (which change with every link).
  friend void PrintTo(const RedactionRow& row, std::ostream* out) { *out << row.name; }
};

class TurnRecordRedactionTest : public TurnMetricsTest, public ::testing::WithParamInterface<RedactionRow> {};

TEST_P(TurnRecordRedactionTest, RecordPassesTheSanitiserWhilePrivacyIsOn) {
  const RedactionRow& row = GetParam();
  setPrivacy(row.privacy);
  if (row.email) signIn(row.email);
  TurnMetrics metrics;
  metrics.setValue("llmDebugModelRawResponse", repeated("r", 50'000));
  metrics.setValue("pasteTargetReason", repeated("字", 400));
  metrics.setValue("asrProvider", "tavik-asr-relay");
  metrics.setValue("refineProfile", "p");
  metrics.setValue("contextSource", DiagnosticValues{{"model", "m"}, {"where", "ax"}});
  metrics.finish("pasted");

  const json::Json values = onlyRecord()["values"];
  if (row.rawResponseKept) {
    EXPECT_EQ(values["llmDebugModelRawResponse"], repeated("r", *row.rawResponseKept) + "...");
  } else {
    EXPECT_FALSE(values.contains("llmDebugModelRawResponse"));
  }
  EXPECT_EQ(values["pasteTargetReason"], repeated("字", row.ordinaryKept) + "...");
  EXPECT_EQ(values["asrProvider"], row.providerLabelled ? "voice-cloud" : "tavik-asr-relay");
  EXPECT_EQ(values.contains("refineProfile"), !row.providerLabelled);
  // Inside a kept map the key rules apply while they are in force.
  EXPECT_EQ(values["contextSource"].contains("model"), !row.providerLabelled);
  EXPECT_EQ(values["contextSource"]["where"], "ax");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TurnRecordRedactionTest,
    ::testing::Values(RedactionRow{"privacyOnOther", true, "a@example.com", std::nullopt, 160, true},
                      RedactionRow{"privacyOnNobody", true, nullptr, std::nullopt, 160, true},
                      RedactionRow{"privacyOnPrimary", true, "zqv@example.com", 40'000, 360, false},
                      RedactionRow{"privacyOff", false, nullptr, 40'000, 360, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TurnMetricsTest, TurnsJournalRotatesAtItsOwnLimit) {
  TurnMetrics first;
  first.finish("pasted");
  const uint64_t oneRecord = *platform::files::size(journalPath(kTurnMetricsJournalName));
  setJournalRotationLimitsForTesting(std::nullopt, oneRecord - 1);
  TurnMetrics second;
  second.finish("pasted");
  EXPECT_TRUE(platform::files::exists(journalPath("turns.jsonl.1")));
  EXPECT_EQ(onlyRecord()["id"], second.id);
  EXPECT_FALSE(platform::files::exists(journalPath("diagnostics.jsonl.1")));
}

TEST_F(TurnMetricsTest, FailedWriteIsLoggedAfterTheEvent) {
  ASSERT_TRUE(
      platform::files::createDirectories(logsDirectory() / kTurnMetricsJournalName));  // a folder in its way
  TurnMetrics metrics;
  metrics.finish("pasted");
  EXPECT_EQ(turnFinishedEvents().size(), 1u);
  EXPECT_THAT(plainLog(), HasSubstr(" metrics write failed "));
}

TEST_F(TurnMetricsTest, TranslationTargetIsCapturedButNotJournalled) {
  recordTranslationTargetValues(nullptr, "en-US",
                                "natural American English");  // no turn: nothing, no failure
  TurnMetrics metrics;
  recordTranslationTargetValues(&metrics, "en-US", "natural American English");
  recordTranslationTargetValues(&metrics, "ja", "natural Japanese");  // a switch later in the turn overwrites
  EXPECT_EQ(metrics.value("translationTargetLanguage"), AnyValue("ja"));
  EXPECT_EQ(metrics.value("translationTargetLanguageName"), AnyValue("natural Japanese"));
  metrics.finish("pasted");
  EXPECT_FALSE(onlyRecord()["values"].contains("translationTargetLanguage"));
}

TEST(TurnMetricsConcurrencyTest, MarksAndValuesFromSeveralThreadsWhileFinishing) {
  testing::TemporaryHome home;
  setPlainLogPathForTesting(home.path() / "plain.log");
  TurnMetrics metrics;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&metrics, t] {
      for (int i = 0; i < 500; ++i) {
        metrics.mark("mark" + std::to_string(t) + "_" + std::to_string(i % 20));
        metrics.setValue("value" + std::to_string(i % 20), i);
        if (i == 250) metrics.finish(t % 2 ? "pasted" : "cancelled");
        (void)metrics.duration("created", "mark0_1");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto contents = platform::files::readAll(logsDirectory() / kTurnMetricsJournalName);
  ASSERT_TRUE(contents);
  EXPECT_EQ(std::count(contents->begin(), contents->end(), '\n'),
            1);  // finished once, by whichever came first
  EXPECT_EQ(metrics.marks().size(), 1u + 1u + 4u * 20u);
  setPlainLogPathForTesting({});
}

}  // namespace
}  // namespace tavik
