// A quit while a turn waits, on real processes: build/tavik against a tavik-standin process of its own, whose
// answer to the turn is late (a late final, a slow chunk, a slow text task or answer), quit by SIGTERM (a
// logout, `kill`) or by the scenario's "quit" event (the menu's Quit) at each phase of the turn. The home then
// holds the turn: one history record and one turns.jsonl record "ended-by-quit", with the words that had come
// and the recording the record names; nothing was pasted, and the quit ended within its own limit.
#include <signal.h>

#include "core/data_store.h"
#include "core/history_entry.h"
#include "shell/tavik_process.h"

namespace tavik::testing {
namespace {

constexpr const char* kWords = "退出前说的话";
constexpr const char* kInstruction = "改得正式一点";

enum class Kept { words, beginningOfWords, instruction, question };

struct Phase {
  const char* name;
  bool relay;           // the relay; else the chunked recognition
  const char* late;     // the route whose answer is late ("" for the relay's final)
  const char* waitFor;  // the event after which the quit comes (SIGTERM)
  Kept kept;
};

struct Case {
  Phase phase;
  bool bySignal;  // SIGTERM; else the scenario's "quit" event
  friend void PrintTo(const Case& c, std::ostream* out) {
    *out << c.phase.name << (c.bySignal ? "_Sigterm" : "_QuitEvent");
  }
};

const Phase kPhases[] = {
    {"Recording", true, "", "recording_hud_show_requested", Kept::words},
    {"RelayFinal", true, "", "stop_requested", Kept::beginningOfWords},
    {"Chunk", false, "/api/v1/voice/chunk", "stop_requested", Kept::beginningOfWords},
    {"DictationTextTask", false, "/api/v1/text/process", "refine_started", Kept::words},
    {"TranslationTextTask", false, "/api/v1/text/process", "refine_started", Kept::words},
    {"EditTextTask", false, "/api/v1/text/process", "refine_started", Kept::instruction},
    {"QuickAskAnswer", false, "/api/v1/text/stream", "refine_started", Kept::question},
};

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const Phase& phase : kPhases)
    for (bool bySignal : {true, false}) cases.push_back({phase, bySignal});
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.phase.name) + (info.param.bySignal ? "_Sigterm" : "_QuitEvent");
}

class QuitTurnTest : public TavikProcessTest, public ::testing::WithParamInterface<Case> {
 protected:
  // The scenario's keys for the phase's turn: started at 1 s, stopped at 2.5 s (a recording is never stopped).
  static Json timeline(const std::string& phase) {
    if (phase == "Recording") return Json::array({{{"at", 1.0}, {"tap", "Fn"}}});
    if (phase == "TranslationTextTask")
      return Json::array(
          {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 1.2}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}});
    if (phase == "EditTextTask")
      return Json::array({{{"at", 1.0}, {"tap", "Control"}}, {{"at", 2.5}, {"tap", "Control"}}});
    if (phase == "QuickAskAnswer") {
      return Json::array({{{"at", 1.0}, {"press", "Option"}},
                          {{"at", 1.05}, {"tap", "Space"}},
                          {{"at", 1.1}, {"release", "Option"}},
                          {{"at", 2.5}, {"tap", "Fn"}}});
    }
    return Json::array({{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}});
  }
};

TEST_P(QuitTurnTest, TheHomeHoldsTheTurnWithItsRecording) {
  const Case& c = GetParam();
  Standin own = startStandin();
  ASSERT_TRUE(own.process && !own.url.empty());
  const std::string phase = c.phase.name;
  const bool edit = phase == "EditTextTask";
  // Later than the quit waits: the answer is still on its way when the process ends.
  constexpr int kLateMs = 15000;
  Json transcript = {{"text", edit ? kInstruction : kWords}, {"charactersPerSecond", 20}};
  if (phase == "RelayFinal") transcript["finalDelayMs"] = kLateMs;
  Json changes = {
      {"transcripts", Json::array({transcript})},
      {"timeline", timeline(phase)},
      {"defaults", {{"tavik.asr.pipeline.mode", c.phase.relay ? "streaming_relay" : "chunked_nonstream"}}},
      {"events", Json::array()}};
  // Chunked recognition is the primary account's (its address starts "zqv"); behind the relay, the service
  // runs a dictation's text task itself.
  if (!c.phase.relay) changes["account"] = {{"signedIn", true}, {"email", "zqv-writer@tavik.invalid"}};
  if (*c.phase.late) {
    changes["faults"] = Json::array({{{"path", c.phase.late}, {"delayMs", kLateMs}, {"times", 0}}});
    if (phase == "QuickAskAnswer")
      changes["faults"].push_back({{"path", "/api/v1/text/process"}, {"delayMs", kLateMs}, {"times", 0}});
  }
  if (edit)
    changes["events"].push_back({{"at", 0.5}, {"do", "select"}, {"element", "doc"}, {"range", {0, 3}}});
  // The quit event: 0.7 s after the stop (into a recording, 1 s after its start).
  if (!c.bySignal) changes["events"].push_back({{"at", phase == "Recording" ? 2.0 : 3.2}, {"do", "quit"}});
  const std::vector<std::string> arguments = against(own, scenario(phase + ".json", changes));
  const uint64_t logStart = plainLogSize();
  if (c.bySignal) {
    runUntil(arguments, [&] {
      if (count(c.phase.waitFor) == 0) return false;
      // Into a recording, once it has heard a little.
      if (phase == "Recording") std::this_thread::sleep_for(std::chrono::milliseconds(800));
      return true;
    });
  } else {
    const platform::ProcessResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  }
  EXPECT_EQ(count("turn_ended_by_quit"), 1u) << ::testing::PrintToString(events());
  EXPECT_EQ(count("paste_inserter_sent_command_v"), 0u) << "nothing pasted";
  EXPECT_EQ(plainLogSince(logStart).find("the quit took longer than"), std::string::npos)
      << "the quit ended within its own limit";

  const std::vector<Json> records = this->records("history.jsonl");
  const std::vector<Json> turns = this->records("turns.jsonl");
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(json::getString(records[0], "status"), kEndedByQuitStatus);
  EXPECT_EQ(json::getString(turns[0]["values"], "status"), kEndedByQuitStatus);
  const std::string finalText = json::getString(records[0], "finalText").value_or("");
  switch (c.phase.kept) {
    case Kept::words:
      EXPECT_EQ(finalText, kWords);
      break;
    case Kept::beginningOfWords:
      EXPECT_TRUE(std::string(kWords).starts_with(finalText)) << finalText;
      break;
    case Kept::instruction:
      EXPECT_EQ(finalText, kInstruction);
      break;
    case Kept::question:
      EXPECT_EQ(json::getString(records[0], "rawText"), kWords);
      break;
  }
  const std::string audio = json::getString(records[0], "audioPath").value_or("");
  EXPECT_TRUE(!audio.empty() && platform::files::exists(platform::Path(audio))) << audio;
  EXPECT_NE(audio.find(json::getString(records[0], "id").value_or("?") + ".wav"), std::string::npos) << audio;
}

INSTANTIATE_TEST_SUITE_P(Phases, QuitTurnTest, ::testing::ValuesIn(allCases()), caseName);

// The quit's signals again while it waits for a late text task: a logout's SIGTERM then Ctrl-C twice, a
// terminal closed (SIGHUP) then a logout, Ctrl-C three times. A later signal never cuts the wait that keeps
// the turn (a Ctrl-C pressed again ends the process once the turn is kept): the home holds it once, with its
// recording, and nothing was pasted.
TEST_F(TavikProcessTest, SignalsAgainDuringTheQuitsWaitKeepTheTurnOnce) {
  const std::vector<std::vector<int>> sequences = {
      {SIGTERM, SIGINT, SIGINT}, {SIGHUP, SIGTERM}, {SIGINT, SIGINT, SIGINT}};
  for (size_t i = 0; i < sequences.size(); ++i) {
    const std::vector<int>& sent = sequences[i];
    SCOPED_TRACE(::testing::PrintToString(sent));
    home = folder() / ("again-" + std::to_string(i));
    // An account of its own: the last run's upload is not merged back into this home.
    Standin own = startStandin();
    ASSERT_TRUE(own.process && !own.url.empty());
    auto process = startTurnWithALateTextTask(own, "again.json", kWords);
    ASSERT_TRUE(process);
    ASSERT_TRUE(waitForEvent("refine_started", 1, std::nullopt, std::chrono::milliseconds(20)));
    for (int signal : sent) {
      ASSERT_EQ(::kill((*process)->pid(), signal), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    auto result = (*process)->wait(kRunLimit);
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::count(sent.begin(), sent.end(), result->terminationSignal))
        << "ended by " << result->terminationSignal << " " << result->standardError;
    EXPECT_EQ(count("turn_ended_by_quit"), 1u) << ::testing::PrintToString(events());
    EXPECT_EQ(count("paste_inserter_sent_command_v"), 0u);
    const std::vector<Json> records = this->records("history.jsonl");
    ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
    EXPECT_EQ(json::getString(records[0], "status"), kEndedByQuitStatus);
    EXPECT_EQ(json::getString(records[0], "finalText"), kWords);
    const std::string audio = json::getString(records[0], "audioPath").value_or("");
    EXPECT_TRUE(!audio.empty() && platform::files::exists(platform::Path(audio))) << audio;
    EXPECT_EQ(this->records("turns.jsonl").size(), 1u);
  }
}

// A logout's SIGTERM the moment a paste's Command-V went out, into a field that drops pastes: the quit waits
// for the paste's check, and the record says the text may not have gone in, never "pasted".
TEST_F(TavikProcessTest, ASigtermRightAfterAPasteTheFieldDroppedRecordsItNotPasted) {
  Standin own = startStandin();
  ASSERT_TRUE(own.process && !own.url.empty());
  const platform::Path file =
      scenario("dropped.json",
               {{"transcripts", Json::array({{{"text", kWords}, {"charactersPerSecond", 20}}})},
                {"timeline", Json::array({{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}})}});
  Json world = json::parse(platform::files::readAll(file).value()).value();
  world["apps"][0]["windows"][0]["children"][0]["dropsPastes"] = true;
  std::ofstream(file) << json::encode(world);
  auto process =
      platform::Process::spawn(tavik({file.string(), "--service-host", own.url, "--standin-control",
                                      own.token, "--home", home.string(), "--no-desktop-window"}));
  ASSERT_TRUE(process);
  ASSERT_TRUE(waitForEvent("paste_inserter_sent_command_v", 1, std::nullopt, std::chrono::milliseconds(2)));
  ASSERT_EQ(::kill((*process)->pid(), SIGTERM), 0);
  auto result = (*process)->wait(kRunLimit);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->terminationSignal, SIGTERM) << result->standardError;
  const std::vector<Json> records = jsonLines("history.jsonl");
  ASSERT_FALSE(records.empty());
  // The record, then the correction the check wrote behind it.
  EXPECT_EQ(json::getString(records.back(), "status"), "copy-panel") << ::testing::PrintToString(records);
  EXPECT_EQ(count("turn_status_corrected"), 1u) << ::testing::PrintToString(events());
}

// A launcher's logout: SIGTERM to the app while its turn waits for a late text task, then SIGKILL 3 s later,
// before the quit's wait for the turn (4 s) ran out, as any supervisor with a shorter grace does. The turn was
// on disk before the quit waited: one history record and one turns.jsonl record "ended-by-quit" with its
// words and the recording they name, its upload owed to its account, and the system's Fn setting given back.
TEST_F(TavikProcessTest, AKillDuringTheQuitsWaitFindsTheTurnAndTheFnSettingOnDisk) {
  Standin own = startStandin();
  ASSERT_TRUE(own.process && !own.url.empty());
  auto process = startTurnWithALateTextTask(own, "killed.json", kWords);
  ASSERT_TRUE(process);
  ASSERT_TRUE(waitForEvent("refine_started", 1, std::nullopt, std::chrono::milliseconds(20)));
  ASSERT_EQ(fnUsageType(), std::optional<int64_t>(0)) << "Fn is the app's while it runs";
  ASSERT_EQ(::kill((*process)->pid(), SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE((*process)->isRunning()) << "the quit still waits for the turn";
  ASSERT_EQ(::kill((*process)->pid(), SIGKILL), 0);
  auto result = (*process)->wait(kRunLimit);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->terminationSignal, SIGKILL) << result->standardError;
  EXPECT_EQ(count("quit_waits_for_turn"), 1u) << ::testing::PrintToString(events());

  const std::vector<Json> records = jsonLines("history.jsonl");
  ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
  EXPECT_EQ(json::getString(records[0], "status"), kEndedByQuitStatus);
  EXPECT_EQ(json::getString(records[0], "finalText"), kWords);
  const std::string audio = json::getString(records[0], "audioPath").value_or("");
  EXPECT_TRUE(!audio.empty() && platform::files::exists(platform::Path(audio))) << audio;
  const std::vector<Json> turns = jsonLines("turns.jsonl");
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(json::getString(turns[0]["values"], "status"), kEndedByQuitStatus);
  const std::vector<Json> owed = jsonLines(kOwedUploadsFileName);
  ASSERT_EQ(owed.size(), 1u) << "owed to the account";
  EXPECT_EQ(json::getString(owed[0], "id"), json::getString(records[0], "id"));
  EXPECT_EQ(fnUsageType(), std::nullopt) << "the system's Fn setting is given back";
}

}  // namespace
}  // namespace tavik::testing
