// build/tavik against a tavik-standin process of its own, as scripts/run starts them, on scripts/run's own
// scenario (scenarios/editor.json): a new user translates four times. The stand-in has three scripted sentences;
// the fourth translation hears nothing, and the relay's service translates even no words ("[en-US]"). That turn
// pastes nothing, is told as nothing recognised, is counted nowhere, and leaves no recording in the home.
#include "shell/tavik_process.h"

#include <set>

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

}  // namespace
}  // namespace tavik::testing
