// scripts/run as a person runs it, its terminal a pty under a job-control shell (`bash -i`), ended by what ends
// a session while a turn waits for the service: the terminal's window closed (bash's SIGHUP to its job, then
// the kernel's), a logout (SIGTERM to every process of the session, the stand-in's too, then the window goes)
// and Ctrl-C typed in it. Each comes in a phase of a turn whose answer is due within the app's quit's wait:
// a recording (its final comes on the relay once the quit stops it), a relay's final, a text task, Quick Ask's
// answer. The stand-in serves the app's quit: the home holds the turn "ended-by-quit" with what its answer
// gave, its recording beside it, and nothing the service failed ("copy-panel", "recognition-failed",
// "no-answer" when the stand-in went before the app's quit was done).
#include <signal.h>

#include "core/history_entry.h"
#include "core/turn_vocabulary.h"
#include "shell/scripts_run.h"
#include "shell/tavik_process.h"

namespace tavik::testing {
namespace {

constexpr const char* kWords = "退出时服务还在";

enum class Phase { recording, relayFinal, textTask, quickAsk };
enum class Ending { terminalClosed, logout, ctrlC };

struct Case {
  Phase phase;
  Ending ending;
  friend void PrintTo(const Case& c, std::ostream* out) {
    static const char* phases[] = {"Recording", "RelayFinal", "TextTask", "QuickAsk"};
    static const char* endings[] = {"_TerminalClosed", "_Logout", "_CtrlC"};
    *out << phases[static_cast<int>(c.phase)] << endings[static_cast<int>(c.ending)];
  }
};

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Phase phase : {Phase::recording, Phase::relayFinal, Phase::textTask, Phase::quickAsk})
    for (Ending ending : {Ending::terminalClosed, Ending::logout, Ending::ctrlC})
      cases.push_back({phase, ending});
  return cases;
}

class ScriptsRunQuitTurnTest : public ScriptsRunTest, public ::testing::WithParamInterface<Case> {
 protected:
  // The phase's turn: started at 1 s and (but for a recording, which the quit stops) stopped at 2.5 s, its
  // answer due 1.5 s after it was asked (Quick Ask's text task, then its stream: 3 s in all), within the
  // quit's wait of 4 s.
  static Json turn(Phase phase) {
    // Spoken slowly: a recording cut at the quit has streamed only the beginning, the final has all of it.
    Json transcript = {{"text", kWords}, {"charactersPerSecond", 4}};
    Json changes = {{"transcripts", Json::array({transcript})},
                    {"defaults", {{"tavik.asr.pipeline.mode", "streaming_relay"}}},
                    {"events", Json::array()}};
    auto late = [](const char* path) { return Json{{"path", path}, {"delayMs", 1500}, {"times", 0}}; };
    switch (phase) {
      case Phase::recording:
        changes["timeline"] = Json::array({{{"at", 1.0}, {"tap", "Fn"}}});
        break;
      case Phase::relayFinal:
        changes["transcripts"][0]["finalDelayMs"] = 1500;
        changes["timeline"] = Json::array({{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}});
        break;
      case Phase::textTask:
        // Chunked recognition is the primary account's; its dictation's text task is the app's own request.
        changes["defaults"]["tavik.asr.pipeline.mode"] = "chunked_nonstream";
        changes["account"] = {{"signedIn", true}, {"email", "zqv-writer@tavik.invalid"}};
        changes["transcripts"][0]["charactersPerSecond"] = 20;
        changes["faults"] = Json::array({late("/api/v1/text/process")});
        changes["timeline"] = Json::array({{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}});
        break;
      case Phase::quickAsk:
        changes["transcripts"][0]["charactersPerSecond"] = 20;
        changes["faults"] = Json::array({late("/api/v1/text/process"), late("/api/v1/text/stream")});
        changes["timeline"] = Json::array({{{"at", 1.0}, {"press", "Option"}},
                                           {{"at", 1.05}, {"tap", "Space"}},
                                           {{"at", 1.1}, {"release", "Option"}},
                                           {{"at", 2.5}, {"tap", "Fn"}}});
        break;
    }
    return changes;
  }

  // Until the phase: into the recording once it has heard a little, else the answer asked for.
  bool waitForThePhase(Phase phase) {
    switch (phase) {
      case Phase::recording:
        if (!waitForEvent("recording_hud_show_requested")) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return true;
      case Phase::relayFinal:
        return waitForEvent("stop_requested");
      case Phase::textTask:
      case Phase::quickAsk:
        return waitForEvent("refine_started");
    }
    return false;
  }
};

TEST_P(ScriptsRunQuitTurnTest, TheStandinServesTheQuitAndTheHomeHoldsTheTurn) {
  const Case& c = GetParam();
  const std::string scenarioFile = scenario("turn.json", turn(c.phase)).string();
  auto environment = scriptEnvironment();
  environment.insert(environment.end(), this->environment.begin(), this->environment.end());
  Terminal terminal(environment);
  ASSERT_TRUE(terminal.started());
  terminal.typeLine(shellQuoted(script_.string()) + " " + shellQuoted(scenarioFile) + " --home " +
                    shellQuoted(home.string()) + " --no-desktop-window");
  const int app = appPid();
  ASSERT_GT(app, 0) << terminal.shown();
  const int standin = childNamed(terminal.foreground(), "tavik-standin");
  ASSERT_GT(standin, 0) << "the stand-in runs beside the app";
  ASSERT_TRUE(waitForThePhase(c.phase)) << ::testing::PrintToString(events());

  switch (c.ending) {
    case Ending::terminalClosed:
      terminal.close();
      break;
    case Ending::logout:
      for (int pid : processTree(terminal.shellPid())) ::kill(pid, SIGTERM);
      terminal.close();
      break;
    case Ending::ctrlC:
      terminal.type("\x03");
      break;
  }
  // The stand-in is there for the whole of the app's quit: it ends only after the app.
  bool standinWentFirst = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!hasEnded(app) && std::chrono::steady_clock::now() < deadline) {
    standinWentFirst = standinWentFirst || hasEnded(standin);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(hasEnded(app)) << "the app still runs";
  // A logout's TERM reaches the stand-in itself: it finishes what it was asked (the turn's answer), then ends,
  // maybe before the app's last steps; scripts/run tells it to end only after the app.
  if (c.ending != Ending::logout) {
    EXPECT_FALSE(standinWentFirst) << "the stand-in ended before the app's quit did";
  }
  EXPECT_TRUE(waitUntilGone(standin)) << "the stand-in outlived the app";

  EXPECT_EQ(count("turn_ended_by_quit"), 1u) << ::testing::PrintToString(events());
  EXPECT_EQ(count("paste_inserter_sent_command_v"), 0u) << "nothing pasted";
  // The answer came from the stand-in within the quit's wait: nothing failed it.
  for (const Json& event : jsonLines("diagnostics.jsonl")) {
    if (json::getString(event, "event") == "turn_ended_by_quit") {
      EXPECT_EQ(json::getString(event["values"], "phase"), "answered") << event.dump();
    }
  }
  // Read as the app reads them: the record the quit wrote before it waited, updated by the answer.
  const std::vector<Json> records = this->records("history.jsonl");
  const std::vector<Json> turns = this->records("turns.jsonl");
  ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(json::getString(records[0], "status"), kEndedByQuitStatus);
  EXPECT_EQ(json::getString(turns[0]["values"], "status"), kEndedByQuitStatus);
  if (c.phase == Phase::quickAsk) {
    EXPECT_EQ(json::getString(records[0], "rawText"), kWords) << "the question";
    EXPECT_FALSE(json::getString(records[0], "finalText").value_or("").empty()) << "the answer";
  } else {
    EXPECT_EQ(json::getString(records[0], "finalText"), kWords);
  }
  const std::string audio = json::getString(records[0], "audioPath").value_or("");
  EXPECT_TRUE(!audio.empty() && platform::files::exists(platform::Path(audio))) << audio;
}

INSTANTIATE_TEST_SUITE_P(Sessions, ScriptsRunQuitTurnTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return ::testing::PrintToString(info.param);
                         });

}  // namespace
}  // namespace tavik::testing
