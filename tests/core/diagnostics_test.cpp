#include "core/diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "base/text.h"
#include "core/journal_fixture.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

using testing::JournalTest;

std::string repeated(std::string_view piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// Clusters of several code points each, so a byte or code-point cut would show.
const std::string kFlag = "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3";  // regional indicators C N: one cluster
const std::string kAccented = "e\xCC\x81";                     // e + combining acute: one cluster

enum class Account { none, other, primary };

struct PolicyRow {
  const char* name;
  bool privacy;
  Account account;
  json::Json expected;
  // Test listings show the row's name, not its bytes (which change with every link).
  friend void PrintTo(const PolicyRow& row, std::ostream* out) { *out << row.name; }
};

class SanitizerPolicyTest : public JournalTest, public ::testing::WithParamInterface<PolicyRow> {};

const std::string k400 = repeated(kFlag, 200) + repeated(kAccented, 200);

DiagnosticValues policyInput() {
  return {
      {"RawText", "说了什么"},
      {"finalTextChars", 12},
      {"llmCloudModel", "some-model"},
      {"asrProvider", "tavik-transcribe-v2"},
      {"refineProfile", "p"},
      {"llmDebugSystemPromptChars", 900},
      {"audioPath", "/Users/u/a.wav"},
      {"contextChars", 5},
      {"visibleContextChars", 6},
      {"context", DiagnosticValues{{"a", "b"}}},
      {"meta", DiagnosticValues{{"model", "m"}, {"visibleText", "看得见"}, {"n", 1}}},
      {"long", k400},
  };
}

TEST_P(SanitizerPolicyTest, AppliesThePolicyOfSwitchAndAccount) {
  const PolicyRow& row = GetParam();
  setPrivacy(row.privacy);
  if (row.account == Account::other) signIn("someone@example.com");
  if (row.account == Account::primary) signIn("zqv.dev@example.com");
  EXPECT_EQ(AnyValue(sanitizeDiagnosticValues(policyInput())).toJSON(), row.expected);
}

// The input unchanged but for the long text.
json::Json unredacted(const std::string& longText) {
  json::Json expected = AnyValue(policyInput()).toJSON();
  expected["long"] = longText;
  return expected;
}

const json::Json kRedacted = {
    {"RawText", "[redacted]"},
    {"finalTextChars", 12},
    {"asrProvider", "voice-cloud"},
    {"contextChars", 5},
    {"visibleContextChars", 6},
    {"context", "[redacted]"},
    {"meta", {{"visibleText", "[redacted]"}, {"n", 1}}},
    {"long", repeated(kFlag, 160) + "..."},
};

INSTANTIATE_TEST_SUITE_P(
    Rows, SanitizerPolicyTest,
    ::testing::Values(PolicyRow{"onNobody", true, Account::none, kRedacted},
                      PolicyRow{"onOther", true, Account::other, kRedacted},
                      PolicyRow{"onPrimary", true, Account::primary, unredacted(k400)},
                      PolicyRow{"offNobody", false, Account::none,
                                unredacted(repeated(kFlag, 200) + repeated(kAccented, 120) + "...")},
                      PolicyRow{"offPrimary", false, Account::primary,
                                unredacted(repeated(kFlag, 200) + repeated(kAccented, 120) + "...")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalTest, PrimaryAccountKeepsTextsUpTo50000Characters) {
  signIn("zqv@example.com");
  const std::string exact = repeated(kAccented, 50'000);
  const DiagnosticValues out = sanitizeDiagnosticValues({{"exact", exact}, {"over", exact + "x"}});
  EXPECT_EQ(*out.at("exact").textValue(), exact);
  EXPECT_EQ(*out.at("over").textValue(), exact + "...");
}

struct CutRow {
  size_t length;
  int64_t limit;
  bool policy;
  bool privacy;
  size_t kept;  // characters kept before "..."; == length when not cut
};

TEST_F(JournalTest, TextCutsCountGraphemeClusters) {
  const CutRow rows[] = {
      {160, 0, true, true, 160},  {161, 0, true, true, 160},    {320, 0, true, false, 320},
      {321, 0, true, false, 320}, {360, 360, false, true, 360}, {361, 360, false, true, 360},
      {5, 4, false, false, 4},    {0, 0, true, true, 0},
  };
  for (const CutRow& row : rows) {
    setPrivacy(row.privacy);
    const std::string input =
        repeated(kFlag, row.length / 2) + repeated(kAccented, row.length - row.length / 2);
    const AnyValue out = jsonSafeDiagnosticValue(input, row.limit, row.policy);
    const std::string expected =
        row.kept == row.length ? input : text::prefixGraphemes(input, row.kept) + "...";
    EXPECT_EQ(*out.textValue(), expected) << row.length << " limit " << row.limit;
  }
}

TEST_F(JournalTest, ValueConversionGivesJSONWriterValues) {
  setPrivacy(false);
  EXPECT_EQ(jsonSafeDiagnosticValue(AnyValue::Rect{10.7, 20.2, 300.9, 40.5}, 0, true),
            AnyValue("10,20,300x40"));
  EXPECT_EQ(jsonSafeDiagnosticValue(AnyValue::Rect{-5.5, 1, -20, 3}, 0, true), AnyValue("-5,1,20x3"));
  EXPECT_EQ(jsonSafeDiagnosticValue(std::nan(""), 0, true), AnyValue("nan"));
  EXPECT_EQ(jsonSafeDiagnosticValue(AnyValue::Rect{INFINITY, 0, 1, 1}, 0, true), AnyValue("inf,0,1x1"));
  EXPECT_EQ(jsonSafeDiagnosticValue(AnyValue(), 0, true), AnyValue());
  EXPECT_EQ(jsonSafeDiagnosticValue(2.5, 0, true), AnyValue(2.5));
  EXPECT_EQ(jsonSafeDiagnosticValue(AnyValue::List{"abcdef", 1, AnyValue::Rect{1, 2, 3, 4}}, 3, false),
            AnyValue(AnyValue::List{"abc...", 1, "1,2,3x4"}));
  // A described value (a date, an identifier object) is written as its text and never cut.
  const std::string longDescription = repeated("d", 500);
  EXPECT_EQ(jsonSafeDiagnosticValue(AnyValue::Described{longDescription}, 0, true),
            AnyValue(longDescription));
  EXPECT_EQ(jsonSafeDiagnosticValue(std::optional<int>(), 0, true), AnyValue());
  EXPECT_EQ(jsonSafeDiagnosticValue(std::optional<int>(7), 0, true), AnyValue(7));
}

TEST(PublicProviderLabelTest, FirstMatchingRowDecides) {
  struct Row {
    const char* raw;
    std::optional<std::string_view> kind;
    const char* label;
  } rows[] = {
      {"", std::nullopt, ""},
      {"", "voice", ""},
      {"Tavik-LOCAL-rules", std::nullopt, "local"},
      {"x-raw-fallback", "text", "local"},
      {"tavik-translate-fallback", "text", "local"},
      {"tavik-style-fallback", "text", "local"},
      {"tavik-cloud-required-failed", "text", "local"},
      {"tavik-cloud-required-failed-quick-ask-stream", std::nullopt, "local"},
      {"tavik-asr-relay-server-text-failed", "voice", "voice-cloud"},
      {"tavik-asr-relay-empty", "voice", "local"},
      {"tavik-asr-relay", "text", "text-cloud"},
      {"tavik-worker", "voice", "voice-cloud"},
      {"edit-audit-worker", std::nullopt, "quality-cloud"},
      {"feedback", std::nullopt, "quality-cloud"},
      {"Learning-x", std::nullopt, "quality-cloud"},
      {"tavik-asr-relay", std::nullopt, "voice-cloud"},
      {"transcribe", std::nullopt, "voice-cloud"},
      {"speech-v2", std::nullopt, "voice-cloud"},
      {"QWEN-max", std::nullopt, "text-cloud"},
      {"deepseek", std::nullopt, "text-cloud"},
      {"timeline", std::nullopt, "text-cloud"},
      {"tavik-cloud", std::nullopt, "text-cloud"},
      {"gemini", std::nullopt, "cloud"},
      {"gemini", "other", "cloud"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(publicProviderLabel(row.raw, row.kind), row.label)
        << row.raw << " / " << row.kind.value_or("-");
  }
}

TEST_F(JournalTest, PrimaryAccountGateReadsTheSessionEachTime) {
  EXPECT_FALSE(isPrimaryAccount());
  struct Row {
    const char* email;
    bool primary;
  } rows[] = {
      {"zqv@example.com", true},        {"  \n\tZQVdev@example.com", true}, {"Zqv", true},
      {"dev.zqv@example.com", false},   {"zq v@example.com", false},        {"", false},
      {"zqv\u0301@example.com", false},  // the third character is v with an accent, not v
  };
  for (const Row& row : rows) {
    signIn(row.email);
    EXPECT_EQ(isPrimaryAccount(), row.primary) << row.email;
  }
  TavikAccountSessionStore::shared().clear();
  EXPECT_FALSE(isPrimaryAccount());
}

TEST_F(JournalTest, RecordingAnEventNeverWaitsOnTheSessionQueue) {
  signIn("zqv@example.com");
  // Hold the session store's queue busy; an event that hopped onto it would wait until released.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TavikAccountSessionStore::shared().queue().async([released] { released.wait(); });
  std::promise<bool> recorded;
  std::future<bool> done = recorded.get_future();
  std::thread writer([&] {
    recordDiagnosticEvent("while_the_session_queue_is_busy", DiagnosticLevel::info, std::nullopt,
                          {{"rawText", "整段文字"}, {"nested", AnyValue::Map{{"visibleText", "可见"}}}});
    recorded.set_value(isPrimaryAccount());
  });
  // A guard against a deadlock, not a timing assertion: the event is written while the queue is held.
  const bool finished = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release.set_value();
  writer.join();
  ASSERT_TRUE(finished) << "the event waited on the session store's queue";
  EXPECT_TRUE(done.get());
  auto lines = journal(kDiagnosticsJournalName);
  ASSERT_EQ(lines.size(), 1u);
  // The primary account keeps its texts.
  EXPECT_EQ(lines[0]["values"]["rawText"], "整段文字");
}

TEST_F(JournalTest, EventLineHoldsTheFixedKeysAndTheSanitisedValues) {
  mac.clock().useVirtualTime();  // the wall clock starts at 2026-01-01T00:00:00Z
  sim::runFor(1.25);
  recordDiagnosticEvent("paste_verification_mismatch", DiagnosticLevel::warning, std::string("TURN-1"),
                        {{"rawText", "秘密"}, {"path", "/a/b"}});
  const auto lines = journalTexts(kDiagnosticsJournalName);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "{\"date\":\"2026-01-01T00:00:01Z\",\"event\":\"paste_verification_mismatch\","
            "\"level\":\"warning\",\"pid\":" +
                std::to_string(::getpid()) +
                ",\"runID\":\"11111111-2222-4333-8444-555555555555\",\"tsMs\":1767225601250,"
                "\"turnID\":\"TURN-1\",\"values\":{\"path\":\"\\/a\\/b\",\"rawText\":\"[redacted]\"}}");
  EXPECT_THAT(plainLog(),
              ::testing::HasSubstr(" diagnostic warning paste_verification_mismatch turn=TURN-1\n"));
}

// The line is written field by field; it has to be the text of the record as a map, whatever its fields hold:
// quotes, backslashes, slashes, control characters and ill-formed bytes in the event and the turn, values of
// every kind, nested as deep as the writer goes, and keys the privacy rules drop, label or redact.
TEST_F(JournalTest, TheEventLineIsTheTextOfItsRecord) {
  mac.clock().useVirtualTime();
  AnyValue::Map deep{{"leaf", "end"}};
  for (int i = 0; i < json::kMaxNestingDepth + 2; ++i) deep = AnyValue::Map{{"d", deep}};
  const DiagnosticValues values = {
      {"text", "a\"b\\c/d\x01\n\xFF\xE4\xB8 😀"},
      {"n", int64_t{-42}},
      {"x", 0.1},
      {"inf", std::numeric_limits<double>::infinity()},
      {"flag", true},
      {"none", AnyValue()},
      {"list", AnyValue::List{1, "two", AnyValue::Map{{"k", "v"}}}},
      {"deep", deep},
      {"asrProvider", "tavik-transcribe"},
      {"rawText", "秘密"},
      {"llmCloudModel", "m"},
  };
  const std::string event = "odd\"event/\\\x7F\xC0\xAF";
  const std::string turn = "T/1\"";
  for (const bool privacy : {false, true}) {
    setPrivacy(privacy);
    recordDiagnosticEvent(event, DiagnosticLevel::warning, turn, values);
    const auto lines = journalTexts(kDiagnosticsJournalName);
    ASSERT_FALSE(lines.empty());
    AnyValue::Map record{{"date", isoDateText(platform::Clock::now())},
                         {"event", event},
                         {"level", "warning"},
                         {"pid", static_cast<int64_t>(::getpid())},
                         {"runID", processSettings().diagnosticsRunID},
                         {"tsMs", platform::Clock::nowMs()},
                         {"turnID", turn},
                         {"values", sanitizeDiagnosticValues(values)}};
    EXPECT_EQ(lines.back(), anyValueMapToJSONText(record)) << privacy;
  }
}

TEST_F(JournalTest, TurnIdentifierLevelAndEmptyMaps) {
  recordDiagnosticEvent("no_turn", DiagnosticLevel::info);
  recordDiagnosticEvent("empty_turn", static_cast<DiagnosticLevel>(2), std::string(),
                        {{"llmCloudModel", "x"}});
  recordDiagnosticEvent("high_level", static_cast<DiagnosticLevel>(7), std::string("T"), {});
  const auto events = journal(kDiagnosticsJournalName);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[0].contains("turnID"));
  EXPECT_FALSE(events[0].contains("values"));
  EXPECT_EQ(events[0]["level"], "info");
  EXPECT_FALSE(events[1].contains("turnID"));
  EXPECT_EQ(events[1]["values"], json::Json::object());  // every field dropped: still written, empty
  EXPECT_EQ(events[1]["level"], "error");
  EXPECT_EQ(events[2]["level"], "error");
  EXPECT_FALSE(events[2].contains("values"));
  const std::string log = plainLog();
  EXPECT_THAT(log, ::testing::HasSubstr(" diagnostic info no_turn turn=-\n"));
  EXPECT_THAT(log, ::testing::HasSubstr(" diagnostic error empty_turn turn=\n"));
  EXPECT_THAT(log, ::testing::HasSubstr(" diagnostic error high_level turn=T\n"));
}

TEST_F(JournalTest, FailedWriteLosesTheEventButStillLogsIt) {
  // A file where the log directory should be: the directory cannot be created.
  ASSERT_TRUE(platform::files::createDirectories(home.path() / "Library" / "Logs"));
  ASSERT_TRUE(platform::files::append(home.path() / "Library" / "Logs" / "Tavik", "x"));
  recordDiagnosticEvent("lost_event");
  const std::string log = plainLog();
  EXPECT_THAT(log, ::testing::HasSubstr(" diagnostic write failed "));
  EXPECT_THAT(log, ::testing::HasSubstr(" diagnostic info lost_event turn=-\n"));
  EXPECT_LT(log.find("diagnostic write failed"), log.find("diagnostic info lost_event"));
}

TEST_F(JournalTest, JournalRotatesOnlyBeyondItsLimit) {
  const platform::Path journalFile = journalPath(kDiagnosticsJournalName);
  const platform::Path backup = journalPath("diagnostics.jsonl.1");
  recordDiagnosticEvent("first");
  const uint64_t oneLine = *platform::files::size(journalFile);

  setJournalRotationLimitsForTesting(oneLine, std::nullopt);  // exactly at the limit: kept
  recordDiagnosticEvent("second");
  EXPECT_FALSE(platform::files::exists(backup));
  ASSERT_EQ(journal(kDiagnosticsJournalName).size(), 2u);

  setJournalRotationLimitsForTesting(*platform::files::size(journalFile) - 1, std::nullopt);  // one byte over
  recordDiagnosticEvent("third");
  ASSERT_EQ(journal(kDiagnosticsJournalName).size(), 1u);
  EXPECT_EQ(journal(kDiagnosticsJournalName)[0]["event"], "third");
  EXPECT_THAT(plainLog(), ::testing::HasSubstr(" rotated log " + journalFile.string()));
  auto rotated = platform::files::readAll(backup);
  ASSERT_TRUE(rotated);
  EXPECT_THAT(*rotated, ::testing::HasSubstr("\"second\""));

  ProcessSettings settings = processSettings();
  settings.diagnosticsJournalRotationEnabled = false;  // switch off: never rotated, whatever the size
  setProcessSettings(settings);
  setJournalRotationLimitsForTesting(1, std::nullopt);
  recordDiagnosticEvent("fourth");
  EXPECT_EQ(journal(kDiagnosticsJournalName).size(), 2u);
}

// The journal's descriptor stays open between events. Whatever another process (or a person) did to the
// file in between, the next event lands in the journal the path names then, and never in a file that is no
// longer the journal.
TEST_F(JournalTest, TheNextEventFollowsTheJournalWhateverHappenedToTheFile) {
  const platform::Path journalFile = journalPath(kDiagnosticsJournalName);
  const platform::Path backup = journalPath("diagnostics.jsonl.1");
  // Folders further up, and where they are moved to.
  const platform::Path logs = logsDirectory().parent_path();
  const platform::Path library = logs.parent_path();
  const platform::Path logsMoved = library / "Logs-moved";
  const platform::Path libraryMoved = library.parent_path() / "Library-moved";
  struct Row {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Row> rows = {
      {"removed", [&] { ASSERT_TRUE(platform::files::remove(journalFile)); }},
      {"a folder further up moved", [&] { ASSERT_TRUE(platform::files::move(logs, logsMoved)); }},
      {"a folder two further up moved, and one made in its place",
       [&] {
         ASSERT_TRUE(platform::files::move(library, libraryMoved));
         ASSERT_TRUE(platform::files::createDirectories(library));
       }},
      {"renamed",
       [&] { ASSERT_TRUE(platform::files::move(journalFile, journalPath("renamed.jsonl"), true)); }},
      {"its folder removed", [&] { ASSERT_TRUE(platform::files::remove(logsDirectory())); }},
      {"rewritten whole", [&] { ASSERT_TRUE(platform::files::atomicReplace(journalFile, "", 0600)); }},
      // Another process found it over the limit and moved it to the backup: ours is the backup now.
      {"rotated by another process",
       [&] {
         setJournalRotationLimitsForTesting(1, std::nullopt);
         ASSERT_TRUE(platform::files::move(journalFile, backup, true));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    setJournalRotationLimitsForTesting(std::nullopt, std::nullopt);
    (void)platform::files::remove(backup);
    recordDiagnosticEvent("before");
    row.change();
    const std::string logBefore = plainLog();
    recordDiagnosticEvent("after");
    auto events = journal(kDiagnosticsJournalName);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "after");
    EXPECT_EQ(platform::files::readAll(backup).valueOr("").find("\"after\""), std::string::npos);
    EXPECT_EQ(platform::files::readAll(journalPath("renamed.jsonl")).valueOr("").find("\"after\""),
              std::string::npos);
    for (const platform::Path& movedUp : {logsMoved / "Tavik", libraryMoved / "Logs" / "Tavik"}) {
      EXPECT_EQ(platform::files::readAll(movedUp / kDiagnosticsJournalName).valueOr("").find("\"after\""),
                std::string::npos);
    }
    // Nobody rotated anything in this process.
    EXPECT_EQ(plainLog().find("rotated log", logBefore.size()), std::string::npos);
    ASSERT_TRUE(platform::files::remove(journalFile));
    (void)platform::files::remove(logsMoved);
    (void)platform::files::remove(libraryMoved);
  }
}

TEST_F(JournalTest, ConcurrentWritersNeverTearLines) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEvents; ++i) {
        recordDiagnosticEvent("concurrent", DiagnosticLevel::info, std::to_string(t),
                              {{"i", i}, {"padding", repeated("x", 100)}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every line parses on its own (the reader checks each) and none is missing.
  EXPECT_EQ(journal(kDiagnosticsJournalName).size(), static_cast<size_t>(kThreads * kEvents));
}

}  // namespace
}  // namespace tavik
