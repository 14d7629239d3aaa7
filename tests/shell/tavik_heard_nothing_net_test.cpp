// build/tavik against a tavik-standin process of its own, as scripts/run starts them, on scripts/run's own
// scenario (scenarios/editor.json): a new user translates four times. The stand-in has three scripted sentences;
// the fourth translation hears nothing, and the relay's service translates even no words ("[en-US]"). That turn
// pastes nothing, is told as nothing recognised, is counted nowhere, and leaves no recording in the home.
// Then a logout's SIGTERM right at the stop of a turn that hears nothing, on the relay (a translation, whose
// service translates no words) and on the chunked route (a dictation): its answer comes within the quit's
// wait (nothing heard: no record, no recording) or after it (the quit keeps the turn, with the recording its
// record names). Either way the home keeps only recordings a record names.
#include <signal.h>

#include <set>

#include "core/history_entry.h"
#include "shell/tavik_process.h"

namespace tavik::testing {
namespace {

// Translations 9 s apart, each Fn tapped twice to start and once 3 s later to stop: room for the turn before
// on a loaded machine (a start while it still processes would be ignored).
Json fourTranslations() {
  Json timeline = Json::array();
  for (double start : {1.0, 10.0, 19.0, 28.0}) {
    timeline.push_back({{"at", start}, {"tap", "Fn"}});
    timeline.push_back({{"at", start + 0.2}, {"tap", "Fn"}});
    timeline.push_back({{"at", start + 3}, {"tap", "Fn"}});
  }
  return timeline;
}

TEST_F(TavikProcessTest, TheDefaultScenariosFourthTranslationHearsNothingAndPastesNothing) {
  Standin own = startStandin();
  ASSERT_TRUE(own.process && !own.url.empty());
  // scripts/run's scenario as it stands, its microphone's WAV named where it lies.
  const platform::Path run = testDataPath("../../scenarios/editor.json");
  Json world = json::parse(platform::files::readAll(run).value()).value();
  const std::vector<Json> scripted = world["transcripts"];
  ASSERT_EQ(scripted.size(), 3u);
  world["microphones"][0]["wav"] =
      (run.parent_path() / world["microphones"][0]["wav"].get<std::string>()).string();
  world["timeline"] = fourTranslations();
  // Past the guide a new user's first launch shows (it takes the keys while it is up).
  world["defaults"] = {{"tavik.onboarding.v3.seen.global", true}};
  const platform::Path file = folder() / "editor.json";
  std::ofstream(file) << json::encode(world);

  const platform::ProcessResult result =
      runUntil({file.string(), "--service-host", own.url, "--standin-control", own.token, "--home",
                home.string(), "--no-desktop-window"},
               [&] { return jsonLines("turns.jsonl").size() >= 4; });
  ASSERT_EQ(result.terminationSignal, SIGTERM) << result.standardError;

  // The three sentences translated and pasted; the fourth turn nothing.
  const std::vector<Json> records = jsonLines("history.jsonl");
  ASSERT_EQ(records.size(), 3u);
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string said = scripted[i].is_string() ? scripted[i].get<std::string>()
                                                     : json::getString(scripted[i], "text").value_or("");
    EXPECT_EQ(json::getString(records[i], "finalText"), "[en-US] " + said);
    EXPECT_EQ(json::getString(records[i], "status"), "pasted");
  }
  EXPECT_EQ(count("paste_inserter_sent_command_v"), 3u);
  const std::vector<Json> turns = jsonLines("turns.jsonl");
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_EQ(json::getString(turns[3]["values"], "status"), "empty-transcript");
  EXPECT_EQ(json::getString(turns[3]["values"], "recordingMode"), "english_translation");
  EXPECT_EQ(count("empty_transcript"), 1u);

  // The home keeps the three recordings the records name, and no other.
  std::set<std::string> named, kept;
  for (const Json& record : records)
    named.insert(platform::Path(json::getString(record, "audioPath").value_or("")).filename().string());
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator(home / "Library" / "Application Support" / "Tavik" / "audio", error))
    kept.insert(entry.path().filename().string());
  EXPECT_EQ(kept, named);
  EXPECT_EQ(count("audio_removed_unrecorded"), 1u);
}

struct QuitCase {
  bool relay;   // a translation on the relay; else a dictation on the chunked route
  bool inTime;  // the answer comes within the quit's wait; else after it
  friend void PrintTo(const QuitCase& c, std::ostream* out) {
    *out << (c.relay ? "relayTranslation" : "chunkedDictation")
         << (c.inTime ? "_answeredInTheWait" : "_late");
  }
};

class HeardNothingQuitTest : public TavikProcessTest, public ::testing::WithParamInterface<QuitCase> {
 protected:
  // The recordings in the home, and those its history records name.
  std::pair<std::set<std::string>, std::set<std::string>> recordings() {
    std::set<std::string> kept, named;
    for (const Json& record : jsonLines("history.jsonl"))
      named.insert(platform::Path(json::getString(record, "audioPath").value_or("")).filename().string());
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(home / "Library" / "Application Support" / "Tavik" / "audio", error))
      kept.insert(entry.path().filename().string());
    return {kept, named};
  }
};

TEST_P(HeardNothingQuitTest, TheHomeKeepsOnlyRecordingsARecordNames) {
  const QuitCase c = GetParam();
  Standin own = startStandin();
  ASSERT_TRUE(own.process && !own.url.empty());
  // Well within the quit's wait (4 s), or far past it.
  const int lateMs = c.inTime ? 500 : 15000;
  Json transcript = {{"text", ""}};
  Json changes = {
      {"transcripts", Json::array()},
      {"defaults", {{"tavik.asr.pipeline.mode", c.relay ? "streaming_relay" : "chunked_nonstream"}}},
      {"events", Json::array()}};
  if (c.relay) {
    transcript["finalDelayMs"] = lateMs;
    changes["timeline"] = Json::array(
        {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 1.2}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}});
  } else {
    // Chunked recognition is the primary account's (its address starts "zqv").
    changes["account"] = {{"signedIn", true}, {"email", "zqv-writer@tavik.invalid"}};
    changes["faults"] = Json::array({{{"path", "/api/v1/voice/chunk"}, {"delayMs", lateMs}, {"times", 0}}});
    changes["timeline"] = Json::array({{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}});
  }
  changes["transcripts"].push_back(transcript);
  runUntil({scenario("quit.json", changes).string(), "--service-host", own.url, "--standin-control",
            own.token, "--home", home.string(), "--no-desktop-window"},
           [&] { return count("stop_requested") > 0; });

  EXPECT_EQ(count("paste_inserter_sent_command_v"), 0u) << "nothing pasted";
  const std::vector<Json> turns = jsonLines("turns.jsonl");
  const std::vector<Json> records = jsonLines("history.jsonl");
  ASSERT_EQ(turns.size(), 1u) << ::testing::PrintToString(events());
  if (c.inTime) {
    EXPECT_EQ(json::getString(turns[0]["values"], "status"), "empty-transcript");
    EXPECT_TRUE(records.empty()) << ::testing::PrintToString(records);
    EXPECT_EQ(count("audio_removed_unrecorded"), 1u);
  } else {
    EXPECT_EQ(json::getString(turns[0]["values"], "status"), kEndedByQuitStatus);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(json::getString(records[0], "status"), kEndedByQuitStatus);
    EXPECT_EQ(json::getString(records[0], "finalText"), "");
  }
  const auto [kept, named] = recordings();
  EXPECT_EQ(kept, named);
  EXPECT_EQ(kept.size(), c.inTime ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(AtTheStop, HeardNothingQuitTest,
                         ::testing::Values(QuitCase{true, true}, QuitCase{true, false}, QuitCase{false, true},
                                           QuitCase{false, false}));

}  // namespace
}  // namespace tavik::testing
