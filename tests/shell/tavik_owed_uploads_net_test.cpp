// A turn's upload the quit cut, on real processes: build/tavik against a tavik-standin process of its own whose
// history route hangs (no answer within the request's time limit, nothing stored), ended while recording by a
// logout's SIGTERM or by its X server going away, or quit from its menu once the turn was pasted and its upload
// hangs. The quit records the turn ("ended-by-quit", or keeps the record it had) and its upload is owed on disk
// before it is sent; launched again on the same home with the service answering, the app sends
// what it owes, and the stand-in's copy of the account (its history route, as another machine reads it) holds
// the turn. Was: the record owed only once its upload's answer came, which the quit never waited for, so the
// account's copy missed the turn for good.
#include <signal.h>

#include <fstream>
#include <set>

#include "core/history_entry.h"
#include "shell/display_loss.h"
#include "shell/tavik_process.h"
#include "support/x_server.h"

namespace tavik::testing {
namespace {

constexpr const char* kWords = "退出前说的话要进账号";
constexpr const char* kEmail = "writer@tavik.invalid";

enum class End { sigterm, displayGone, menuQuitAfterThePaste, sigkillOnceRecorded };
const char* nameOf(End end) {
  switch (end) {
    case End::sigterm:
      return "Sigterm";
    case End::displayGone:
      return "DisplayGone";
    case End::menuQuitAfterThePaste:
      return "MenuQuitAfterThePaste";
    case End::sigkillOnceRecorded:
      return "SigkillOnceRecorded";
  }
  return "";
}
void PrintTo(End end, std::ostream* out) {
  *out << nameOf(end);
}

class OwedUploadProcessTest : public TavikProcessTest, public ::testing::WithParamInterface<End> {};

TEST_P(OwedUploadProcessTest, TheNextLaunchPutsTheTurnTheQuitCutIntoTheAccountsCopy) {
  Standin own = startStandin();
  ASSERT_TRUE(own.process && !own.url.empty());
  ASSERT_EQ(
      standinControl(
          "POST", "/standin/faults",
          Json{{"path", "/api/v1/account/history/items"}, {"status", 503}, {"delayMs", 60000}, {"times", 0}},
          own),
      200);
  // Ended while recording; or the menu's Quit 3.5 s after the turn's stop, its record made and its upload
  // hanging (a quit that comes sooner on a loaded machine ends the turn instead, and owes that).
  const bool menuQuit = GetParam() == End::menuQuitAfterThePaste;
  const bool killed = GetParam() == End::sigkillOnceRecorded;
  Json turn = {{"transcripts", Json::array({{{"text", kWords}, {"charactersPerSecond", 20}}})},
               {"timeline", Json::array({{{"at", 1.0}, {"tap", "Fn"}}})},
               {"events", Json::array()}};
  if (menuQuit || killed) turn["timeline"].push_back({{"at", 2.5}, {"tap", "Fn"}});
  if (menuQuit) turn["events"].push_back({{"at", 6.0}, {"do", "quit"}});
  platform::Process::Options options =
      tavik({scenario("turn.json", turn).string(), "--service-host", own.url, "--standin-control", own.token,
             "--home", home.string(), "--no-desktop-window"});
  std::optional<Xvfb> server;
  if (GetParam() == End::displayGone) {
    server.emplace(1280, 800);
    if (server->display.empty()) GTEST_SKIP() << server->failure;
    std::erase_if(options.environment, [](const auto& entry) { return entry.first == "QT_QPA_PLATFORM"; });
    options.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    options.environment.emplace_back("DISPLAY", server->display);
  }
  auto process = platform::Process::spawn(options);
  ASSERT_TRUE(process);
  if (killed) {
    // Killed the moment its record is in history.jsonl: no quit runs, nothing is drained, and the upload is
    // on its way or about to leave.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (jsonLines("history.jsonl").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(::kill((*process)->pid(), SIGKILL), 0);
  } else if (!menuQuit) {
    ASSERT_TRUE(waitForEvent("recording_hud_show_requested", 1, std::nullopt, std::chrono::milliseconds(5)));
    // Into the recording, once it heard a little.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  }
  if (GetParam() == End::sigterm) {
    ASSERT_EQ(::kill((*process)->pid(), SIGTERM), 0);
  } else if (GetParam() == End::displayGone) {
    server->stop(SIGTERM);
  }
  const auto ended = (*process)->wait(kRunLimit);
  ASSERT_TRUE(ended) << "still runs";
  if (GetParam() == End::sigterm || killed) {
    EXPECT_EQ(ended->terminationSignal, killed ? SIGKILL : SIGTERM) << ended->standardError;
  } else if (GetParam() == End::displayGone) {
    EXPECT_EQ(ended->exitStatus, shell::kDisplayGoneStatus) << ended->standardError;
  } else {
    EXPECT_EQ(ended->exitStatus, 0) << ended->standardError;
  }
  // The turn's record, and its correction where one came: the turn stands as its last line says.
  const std::vector<Json> records = jsonLines("history.jsonl");
  ASSERT_FALSE(records.empty()) << ::testing::PrintToString(events());
  const std::string id = json::getString(records[0], "id").value_or("");
  const std::string status = json::getString(records.back(), "status").value_or("");
  if (menuQuit || killed) {
    EXPECT_NE(status, "") << ::testing::PrintToString(events());
  } else {
    EXPECT_EQ(status, kEndedByQuitStatus);
  }
  const std::vector<Json> owed = jsonLines("history_uploads_owed.jsonl");
  EXPECT_FALSE(owed.empty()) << "the upload the quit cut is owed on disk";
  for (const Json& line : owed) EXPECT_EQ(json::getString(line, "id"), id) << json::encode(line);
  if (!owed.empty()) {
    EXPECT_EQ(json::getString(owed.back(), "status"), status);
  }
  ASSERT_EQ(standinControl("DELETE", "/standin/faults", std::nullopt, own), 200);
  EXPECT_TRUE(accountsCopy(own, kEmail).empty()) << "the service took nothing";

  // The next launch on the same home, signed in as it was left, the service answering again.
  (void)runUntil(
      {scenario("again.json", {{"timeline", Json::array()}, {"events", Json::array()}}).string(),
       "--service-host", own.url, "--standin-control", own.token, "--home", home.string(),
       "--no-desktop-window"},
      [&] { return count("app_launched") == 2 && jsonLines("history_uploads_owed.jsonl").empty(); });
  EXPECT_EQ(accountsCopy(own, kEmail), (std::map<std::string, std::string>{{id, status}}));
}

INSTANTIATE_TEST_SUITE_P(Ends, OwedUploadProcessTest,
                         ::testing::Values(End::sigterm, End::displayGone, End::menuQuitAfterThePaste,
                                           End::sigkillOnceRecorded),
                         [](const ::testing::TestParamInfo<End>& info) { return nameOf(info.param); });

// A long owed send (hundreds owed, each answered 30 ms late, a few in flight) SIGKILLed again and again at
// moments across it, inside the 0.1 s batches of its acknowledgements and between a batch's write and the
// send's rewrite: no kill leaves a line cut or a record taken off that the service did not take, and the
// launch after the last kill puts every record into the account's copy and owes nothing.
TEST_F(TavikProcessTest, ALongOwedSendKilledAtAnyMomentLosesNoRecord) {
  constexpr size_t kOwed = 300;
  Standin own = startStandin();
  ASSERT_TRUE(own.process && !own.url.empty());
  const std::vector<std::string> arguments =
      against(own, scenario("again.json", {{"timeline", Json::array()}, {"events", Json::array()}}));
  // A turn whose upload the service refuses: its account's owed file, then hundreds more records in it.
  ASSERT_EQ(
      standinControl("POST", "/standin/faults",
                     Json{{"path", "/api/v1/account/history/items"}, {"status", 503}, {"times", 0}}, own),
      200);
  Json turn = {{"transcripts", Json::array({{{"text", kWords}, {"charactersPerSecond", 20}}})},
               {"timeline", Json::array({{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}})},
               {"events", Json::array()}};
  (void)runUntil(against(own, scenario("turn.json", turn)), [&] {
    const std::vector<Json> records = jsonLines("history.jsonl");
    return !records.empty() && json::getString(records.back(), "status").value_or("") != "" &&
           !jsonLines("history_uploads_owed.jsonl").empty();
  });
  const auto owedLines = linesUnder(home, "history_uploads_owed.jsonl");
  ASSERT_FALSE(owedLines.empty());
  const platform::Path owedFile = owedLines.back().second;
  std::set<std::string> ids;
  {
    std::ofstream out(owedFile, std::ios::app);
    Json record = owedLines.back().first;
    for (size_t i = 0; i < kOwed; ++i) {
      record["id"] = "owed-" + std::to_string(i);
      ids.insert(json::getString(record, "id").value_or(""));
      out << json::encode(record) << "\n";
    }
  }
  for (const auto& [line, file] : owedLines) ids.insert(json::getString(line, "id").value_or(""));
  ASSERT_EQ(standinControl("DELETE", "/standin/faults", std::nullopt, own), 200);
  ASSERT_EQ(
      standinControl("POST", "/standin/faults",
                     Json{{"path", "/api/v1/account/history/items"}, {"delayMs", 30}, {"times", 0}}, own),
      200);

  for (int killAfterMs : {350, 450, 520, 560, 610, 650, 700, 790, 880, 1030, 1240, 1500}) {
    auto process = platform::Process::spawn(tavik(arguments));
    ASSERT_TRUE(process);
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    ASSERT_EQ(::kill((*process)->pid(), SIGKILL), 0);
    ASSERT_TRUE((*process)->wait(kRunLimit));
    // Every line whole; and every record is owed still or the service has it.
    std::set<std::string> owedNow;
    if (auto text = platform::files::readAll(owedFile)) {
      EXPECT_TRUE(text->empty() || text->back() == '\n')
          << "killed after " << killAfterMs << " ms: a cut line";
      size_t start = 0;
      for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
        const auto line = json::parse(text->substr(start, end - start));
        EXPECT_TRUE(line) << "killed after " << killAfterMs << " ms: " << text->substr(start, end - start);
        if (line && line->contains("id")) owedNow.insert(json::getString(*line, "id").value_or(""));
      }
    }
    const std::map<std::string, std::string> copy = accountsCopy(own, kEmail, 500);
    for (const std::string& id : ids) {
      EXPECT_TRUE(owedNow.count(id) || copy.count(id))
          << "killed after " << killAfterMs << " ms: " << id << " neither owed nor in the account's copy";
    }
  }
  (void)runUntil(arguments, [&] { return !platform::files::exists(owedFile); });
  const std::map<std::string, std::string> copy = accountsCopy(own, kEmail, 500);
  for (const std::string& id : ids) EXPECT_TRUE(copy.count(id)) << id << " never reached the account";
}

}  // namespace
}  // namespace tavik::testing
