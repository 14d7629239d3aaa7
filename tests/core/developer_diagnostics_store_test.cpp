#include "core/developer_diagnostics_store.h"

#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include "core/diagnostics.h"
#include "core/journal_fixture.h"
#include "core/turn_metrics.h"
#include "support/sim_mac.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

// Journals written line by line into a temporary log folder.
class DeveloperStoreTest : public ::testing::Test {
 protected:
  void write(const char* name, const std::vector<std::string>& lines) {
    std::string contents;
    for (const std::string& line : lines) contents += line + "\n";
    ASSERT_TRUE(platform::files::createDirectories(logs));
    ASSERT_TRUE(platform::files::atomicReplace(logs / name, contents));
  }
  static std::string turnLine(const std::string& id, int marker) {
    return R"({"id":")" + id + R"(","createdAtMs":1,"marks":{},"durationsMs":{},"values":{"n":)" +
           std::to_string(marker) + "}}";
  }
  static std::string eventLine(const std::string& turnID, int n) {
    return R"({"event":"e)" + std::to_string(n) + R"(","level":"info","turnID":")" + turnID + R"("})";
  }
  static std::vector<std::string> eventNames(const std::vector<AnyValue::Map>& events) {
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(*event.at("event").textValue());
    return names;
  }

  testing::TemporaryHome home;
  platform::Path logs = home.path() / "logs";
  TavikDeveloperDiagnosticsStore store{logs};
};

// A correction written after a turn's record (core/status_correction.h) gives the record the status it names,
// keeping the one written; one written before the newest record, or for another turn, does not.
TEST_F(DeveloperStoreTest, ACorrectionAfterTheTurnRecordGivesItsStatus) {
  auto correction = [](const std::string& id, const char* status) {
    return R"({"correctedAtMs":9,"correctsID":")" + id + R"(","reason":"paste-not-confirmed","status":")" +
           status + R"("})";
  };
  auto withStatus = [](const std::string& id, const char* status) {
    return R"({"id":")" + id + R"(","createdAtMs":1,"marks":{},"durationsMs":{},"values":{"status":")" +
           status + R"("}})";
  };
  write(kTurnMetricsJournalName,
        {withStatus("T", "pasted"), correction("T", "copy-panel"), withStatus("U", "pasted"),
         correction("V", "copy-panel"), withStatus("V", "pasted")});
  auto values = [&](const std::string& id) { return *store.turnRecord(id)->at("values").mapValue(); };
  EXPECT_EQ(values("T").at("status"), AnyValue("copy-panel"));
  EXPECT_EQ(values("T").at("statusAsWritten"), AnyValue("pasted"));
  EXPECT_EQ(values("U").at("status"), AnyValue("pasted"));
  EXPECT_EQ(values("V").at("status"), AnyValue("pasted")) << "a correction before the record it names";
  EXPECT_EQ(values("V").count("statusAsWritten"), 0u);
}

TEST_F(DeveloperStoreTest, NoJournalsGiveAnEmptyResult) {
  const TavikTurnDiagnostics diagnostics = store.load("T");
  EXPECT_TRUE(diagnostics.metrics.empty());
  EXPECT_TRUE(diagnostics.events.empty());
}

TEST_F(DeveloperStoreTest, TurnRecordIsTheNewestWithinTheLast8000Lines) {
  std::vector<std::string> lines = {turnLine("OLD", 1)};
  for (int i = 0; i < 7998; ++i) lines.push_back(turnLine("OTHER", i));
  lines.push_back(turnLine("T", 1));
  lines.push_back(turnLine("T", 2));
  write(kTurnMetricsJournalName, lines);  // 8,001 lines: the first is outside the window

  auto record = store.turnRecord("T");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("values").mapValue()->at("n"), AnyValue(2));
  EXPECT_FALSE(store.turnRecord("OLD"));
  EXPECT_TRUE(store.load("OLD").metrics.empty());
}

TEST_F(DeveloperStoreTest, EventsKeepTheLast120OfTheTurnInFileOrder) {
  std::vector<std::string> lines;
  for (int i = 0; i < 150; ++i) {
    lines.push_back(eventLine("T", i));
    lines.push_back(eventLine("OTHER", i));
    lines.push_back("not json");  // skipped; counts against the lines read, not against the 120
    lines.push_back("[1,2]");
  }
  write(kDiagnosticsJournalName, lines);
  const auto names = eventNames(store.turnEvents("T"));
  ASSERT_EQ(names.size(), 120u);
  EXPECT_EQ(names.front(), "e30");
  EXPECT_EQ(names.back(), "e149");
}

TEST_F(DeveloperStoreTest, EventsBelongByTurnIDOrByAWatcherKeyInTheirValues) {
  write(kDiagnosticsJournalName, {
                                     R"({"event":"direct","turnID":"T"})",
                                     R"({"event":"watchdog","values":{"watchedTurnID":"T"}})",
                                     R"({"event":"observer","values":{"observedTurnID":"T"}})",
                                     R"({"event":"current","values":{"currentTurnID":"T"}})",
                                     R"({"event":"source","values":{"sourceTurnID":"T"}})",
                                     R"({"event":"nested","values":{"turnID":"T"}})",
                                     R"({"event":"other key","values":{"previousTurnID":"T"}})",
                                     R"({"event":"not text","values":{"watchedTurnID":7},"turnID":7})",
                                     R"({"event":"other turn","turnID":"U","values":{"watchedTurnID":"T2"}})",
                                     R"({"event":"values not a map","values":"T"})",
                                 });
  const std::vector<std::string> expected = {"direct", "watchdog", "observer", "current", "source", "nested"};
  EXPECT_EQ(eventNames(store.turnEvents("T")), expected);
}

TEST_F(DeveloperStoreTest, EventWindowIsTheLast12000Lines) {
  std::vector<std::string> lines = {eventLine("T", 0)};
  for (int i = 0; i < 11'999; ++i) lines.push_back("{}");
  lines.push_back(eventLine("T", 1));
  write(kDiagnosticsJournalName, lines);
  EXPECT_EQ(eventNames(store.turnEvents("T")), std::vector<std::string>{"e1"});
}

TEST_F(DeveloperStoreTest, IdentifiersAreFoundWhateverTheirJSONForm) {
  // Only lines naming a plain identifier are parsed; one the encoder escapes is searched among all lines.
  write(kTurnMetricsJournalName,
        {turnLine("T-1", 1), R"({"id":"a\/b","createdAtMs":1,"values":{"n":2}})",
         R"({"id":"\u00e9t\u00e9","createdAtMs":1,"values":{"n":3}})", turnLine("T-10", 4)});
  write(kDiagnosticsJournalName, {R"({"event":"e","values":{"watchedTurnID":"a\/b"}})"});
  EXPECT_EQ(store.turnRecord("T-1")->at("values").mapValue()->at("n"), AnyValue(1));
  EXPECT_EQ(store.turnRecord("a/b")->at("values").mapValue()->at("n"), AnyValue(2));
  EXPECT_EQ(store.turnRecord("été")->at("values").mapValue()->at("n"), AnyValue(3));
  EXPECT_EQ(store.turnEvents("a/b").size(), 1u);
  EXPECT_FALSE(store.turnRecord("T"));
  EXPECT_EQ(journalSearchText("T-1"), "\"T-1\"");
  EXPECT_EQ(journalSearchText("a/b"), "");
}

TEST_F(DeveloperStoreTest, ReadJSONLinesSkipsEmptyPiecesAndDamagedLinesOnly) {
  ASSERT_TRUE(platform::files::createDirectories(logs));
  ASSERT_TRUE(platform::files::atomicReplace(logs / "a.jsonl", "\n\n{\"a\":1}\n\n{\"a\":2}\n{\"a\":3}"));
  auto all = readJSONLines(logs / "a.jsonl", 10);
  ASSERT_EQ(all.size(), 3u);
  auto lastTwo = readJSONLines(logs / "a.jsonl", 2);
  ASSERT_EQ(lastTwo.size(), 2u);
  EXPECT_EQ(lastTwo[0].at("a"), AnyValue(2));

  // A line cut inside a character (not UTF-8) and a line that is not JSON hide only themselves; the damaged
  // line still counts toward the limit.
  ASSERT_TRUE(platform::files::atomicReplace(
      logs / "b.jsonl", "{\"a\":1}\n{\"b\":\"\xe4\xb8\n{\"a\":2}\n{\"a\":\n{\"a\":3}\n"));
  auto survivors = readJSONLines(logs / "b.jsonl", 10);
  ASSERT_EQ(survivors.size(), 3u);
  EXPECT_EQ(survivors[2].at("a"), AnyValue(3));
  EXPECT_EQ(readJSONLines(logs / "b.jsonl", 2).size(), 1u);
  EXPECT_TRUE(readJSONLines(logs / "missing.jsonl", 10).empty());
}

TEST(DiagnosticInt64ValueTest, ReadsIntegersDoublesAndStrictDecimalTexts) {
  struct Row {
    AnyValue value;
    std::optional<int64_t> expected;
  } rows[] = {
      {42, 42},
      {-7.9, -7},
      {7.9, 7},
      {std::nan(""), std::nullopt},
      {1e19, std::nullopt},
      {"+15", 15},
      {"-15", -15},
      {"0012", 12},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"1 2", std::nullopt},
      {" 12", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {"١٢", std::nullopt},  // digits of another script
      {true, 1},             // a parsed Boolean is a number object holding 1 or 0
      {false, 0},
      {AnyValue(), std::nullopt},
      {AnyValue::List{1}, std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(diagnosticInt64Value(&row.value), row.expected) << row.value.description();
  EXPECT_EQ(diagnosticInt64Value(nullptr), std::nullopt);
}

// Renders in a fixed zone: China has no daylight saving, so the expected texts hold all year.
class EventLineTest : public ::testing::Test {
 protected:
  EventLineTest() : previous_(icu::TimeZone::createDefault()) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Shanghai"));
  }
  ~EventLineTest() override { icu::TimeZone::adoptDefault(previous_); }

 private:
  icu::TimeZone* previous_;
};

TEST_F(EventLineTest, RendersTimeLevelNameAndValues) {
  EXPECT_EQ(diagnosticTimeText(1767225600123), "08:00:00.123");
  struct Row {
    const char* name;
    std::string event;
    std::string line;
  } rows[] = {
      {"plain",
       R"({"tsMs":1767225600123,"level":"warning","event":"paste_verification_mismatch","values":{}})",
       "- 08:00:00.123 [WARNING] paste_verification_mismatch"},
      {"values",
       R"({"tsMs":"1767225661005","level":"info","event":"e","values":{"z":1,"a":"x/y","m":{"k":[1,null]}}})",
       "- 08:01:01.005 [INFO] e\n  values={\"a\":\"x\\/y\",\"m\":{\"k\":[1,null]},\"z\":1}"},
      {"zero time uses the date", R"({"tsMs":0,"date":"2026-01-01T00:00:00Z","level":"error","event":"e"})",
       "- 2026-01-01T00:00:00Z [ERROR] e"},
      {"no time at all", R"({"level":"error","event":"e"})", "- - [ERROR] e"},
      {"defaults", R"({"tsMs":1767225600000,"values":"not a map"})", "- 08:00:00.000 [INFO] event"},
  };
  for (const Row& row : rows) {
    AnyValue event = AnyValue::fromJSON(*json::parseObject(row.event));
    EXPECT_EQ(diagnosticEventLine(*event.mapValue()), row.line) << row.name;
  }
  // A values map with no JSON form shows its description instead.
  AnyValue::Map odd = {{"event", "e"}, {"values", AnyValue::Map{{"r", AnyValue::Rect{1, 2, 3, 4}}}}};
  EXPECT_EQ(diagnosticEventLine(odd), "- - [INFO] e\n  values=[\"r\": (1.0, 2.0, 3.0, 4.0)]");

  std::vector<std::string> lines = {"header"};
  appendDiagnosticEventLines({odd, odd}, lines);
  EXPECT_EQ(lines.size(), 3u);
}

// The store reads back what the writers of this process wrote.
class DeveloperStoreJournalsTest : public testing::JournalTest {};

TEST_F(DeveloperStoreJournalsTest, LoadsATurnWrittenByTheWriters) {
  mac.clock().useVirtualTime();
  TurnMetrics metrics;
  recordDiagnosticEvent("recording_hud_watchdog_fired", DiagnosticLevel::warning, std::nullopt,
                        {{"watchedTurnID", metrics.id}});
  recordDiagnosticEvent("unrelated", DiagnosticLevel::info, std::string("OTHER"));
  metrics.finish("pasted");

  const TavikTurnDiagnostics diagnostics = TavikDeveloperDiagnosticsStore::shared().load(metrics.id);
  EXPECT_EQ(diagnostics.metrics.at("id"), AnyValue(metrics.id));
  ASSERT_EQ(diagnostics.events.size(), 2u);
  EXPECT_EQ(diagnostics.events[0].at("event"), AnyValue("recording_hud_watchdog_fired"));
  EXPECT_EQ(diagnostics.events[1].at("event"), AnyValue("turn_finished"));
  EXPECT_EQ(TavikDeveloperDiagnosticsStore::shared().queue().label(),
            "com.dorvanthel.app.developer-diagnostics");
}

}  // namespace
}  // namespace tavik
