// What a turn tells and keeps, on real processes: build/tavik against a tavik-standin process of its own
// (as scripts/run starts them; its faults meet no other test), over real sockets.
//
// A dictation whose text task the service refuses for its session asks for the sign-in as a refused
// recognition does (the refusal told, the dashboard on its account section once the turn ended), and the
// turn is kept in the ended account's profile with its recording, owed to it. A recognition answered past
// its bound (every chunk's body without end; a relay message twice the bound at the first audio or at the
// finish) is recorded as refused at its bound, "answer-too-large", the bound named in the diagnostics, never
// as a network's drop. A launch that finds a set-aside history file whose lines do not all read writes the
// good ones and keeps the rest beside it.
#include "shell/tavik_process.h"

#include "cloud/store_fixture.h"
#include "core/history_set_aside.h"
#include "core/record_json.h"

namespace tavik::testing {
namespace {

constexpr const char* kEmail = "zqv-lapsed@tavik.invalid";

// The scenario changes of one dictation on the chunked route (Fn tapped at 1 s and 2.5 s), quitting at `quitAt`.
Json chunkedDictation(Json changes, double quitAt) {
  changes["account"] = {{"email", kEmail}};
  changes["defaults"] = {{"tavik.asr.pipeline.mode", "chunked_nonstream"}};
  changes["timeline"] = {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}};
  changes["events"] = {{{"at", quitAt}, {"do", "quit"}}};
  return changes;
}

class TavikToldTest : public TavikProcessTest {
 protected:
  // The diagnostics events named `event` the runs on `on` wrote, with their values.
  static std::vector<Json> eventsNamed(const platform::Path& on, const std::string& event) {
    std::vector<Json> found;
    for (auto& [line, file] : linesUnder(on, "diagnostics.jsonl"))
      if (json::getString(line, "event") == event) found.push_back(line);
    return found;
  }
};

TEST_F(TavikToldTest, ATextTaskRefusedForItsSessionAsksForTheSignInAndKeepsTheTurnInItsAccount) {
  Standin own = startStandin();
  ASSERT_TRUE(own.process && !own.url.empty());
  const Json changes = chunkedDictation({{"transcripts", {"登录过期时说的话"}},
                                         {"faults",
                                          {{{"path", "/api/v1/text/process"},
                                            {"status", 401},
                                            {"message", "登录已过期，请重新登录。"},
                                            {"times", 0}}}}},
                                        12.0);
  const platform::ProcessResult result =
      run({scenario("text-task-refused.json", changes).string(), "--service-host", own.url,
           "--standin-control", own.token, "--home", home.string(), "--no-desktop-window"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;

  // The session ended, the turn asked for the sign-in (not "整理失败"), the dashboard came forward after it.
  const std::vector<std::string> names = events();
  const auto rejected = std::find(names.begin(), names.end(), "session_rejected_signed_out");
  ASSERT_NE(rejected, names.end());
  const std::vector<Json> asked = eventsNamed(home, "text_task_refused_for_session");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(json::getString(asked[0]["values"], "mode"), "dictation");
  EXPECT_NE(std::find(rejected, names.end(), "dashboard_show_done"), names.end());

  // One record, naming its recording, in the account's profile, owed to it for its next sign-in.
  const platform::Path local = home / "Library" / "Application Support" / "Tavik" / "history.jsonl";
  const std::vector<std::pair<Json, platform::Path>> records = linesUnder(home, "history.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].second, local);
  EXPECT_EQ(json::getString(records[0].first, "status"), "copy-panel");
  const std::string audio = json::getString(records[0].first, "audioPath").value_or("");
  EXPECT_TRUE(!audio.empty() && platform::files::exists(platform::Path(audio))) << audio;
  const std::vector<std::pair<Json, platform::Path>> owed = linesUnder(home, "history_uploads_owed.jsonl");
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(json::getString(owed[0].first, "id"), json::getString(records[0].first, "id"));
}

// A recognition answered past its bound, on both routes: recorded "recognition-failed", "answer-too-large",
// the transport's words naming the bound in the diagnostics. Behind the relay after words it streamed, the
// words are offered for copying ("copy-panel") and the plain log names the bound as what cut them.
TEST_F(TavikToldTest, ARecognitionAnsweredPastItsBoundIsRecordedAsRefusedThere) {
  const Json quit = {{{"at", 9.0}, {"do", "quit"}}};
  expectAFailedRecognition(
      "chunkedEndless",
      chunkedDictation(
          {{"transcripts", {"没有被听到的话"}},
           {"faults", {{{"path", "/api/v1/voice/chunk"}, {"unbounded", "endless"}, {"times", 0}}}}},
          9.0),
      "answer-too-large");
  expectAFailedRecognition(
      "relayOversizeAtTheFirstAudio",
      {{"transcripts", {{{"text", "没有被听到的话"}, {"oversizeAt", "audio"}}}}, {"events", quit}},
      "answer-too-large");
  for (const char* name : {"chunkedEndless", "relayOversizeAtTheFirstAudio"}) {
    const std::vector<Json> failed = eventsNamed(home / name, "recognition_failed");
    ASSERT_EQ(failed.size(), 1u) << name;
    EXPECT_EQ(json::getString(failed[0]["values"], "detail"), "服务的回答超过了 4 MB，已停止接收。") << name;
  }

  // Words streamed, then the final past the bound.
  Standin own = startStandin();
  ASSERT_TRUE(own.process && !own.url.empty());
  const platform::Path on = home / "relayOversizeAtTheFinish";
  const uint64_t logged = plainLogSize();
  const Json changes = {
      {"transcripts",
       {{{"text", "一二三四五六七八九十"}, {"charactersPerSecond", 8}, {"oversizeAt", "finish"}}}},
      {"timeline", {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 3.5}, {"tap", "Fn"}}}},
      {"events", {{{"at", 10.0}, {"do", "quit"}}}}};
  const platform::ProcessResult result =
      run({scenario("relay-oversize-finish.json", changes).string(), "--service-host", own.url,
           "--standin-control", own.token, "--home", on.string(), "--no-desktop-window"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::vector<std::pair<Json, platform::Path>> records = linesUnder(on, "history.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(json::getString(records[0].first, "status"), "copy-panel");
  EXPECT_FALSE(json::getString(records[0].first, "finalText").value_or("").empty());
  const std::string log = plainLogSince(logged);
  EXPECT_NE(log.find("asr relay failed after unconfirmed text: answer-too-large"), std::string::npos) << log;
}

// Behind the relay, as the stand-in's script answers: a translation whose service text comes back blank
// inserts the original, says so ("翻译失败") and is recorded "pasted-original", as the chunked route's
// translation whose text task gave nothing; the service's error at the finish, after words it streamed, offers
// the words told as the service's error ("识别服务出错了"), never as the network's.
TEST_F(TavikToldTest, TheRelaysBlankTextAndItsErrorAfterWordsAreToldAsTheyAre) {
  struct Run {
    const char* name;
    Json transcript;
    Json timeline;
  };
  const Json translation = {
      {{"at", 1.0}, {"tap", "Fn"}}, {{"at", 1.2}, {"tap", "Fn"}}, {{"at", 4.0}, {"tap", "Fn"}}};
  const Json dictation = {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 4.0}, {"tap", "Fn"}}};
  const Run runs[] = {
      {"relayBlankTranslation",
       {{"text", "请帮我翻译这句话"}, {"charactersPerSecond", 8}, {"cloudText", ""}},
       translation},
      {"relayErrorAtTheFinish",
       {{"text", "一二三四五六七八九十"},
        {"charactersPerSecond", 8},
        {"relayError", {{"stage", "asr"}, {"reason", "upstream_unavailable"}, {"at", "finish"}}}},
       dictation}};
  for (const Run& each : runs) {
    SCOPED_TRACE(each.name);
    Standin own = startStandin();
    ASSERT_TRUE(own.process && !own.url.empty());
    const platform::Path on = home / each.name;
    const Json changes = {{"transcripts", {each.transcript}},
                          {"timeline", each.timeline},
                          {"events", {{{"at", 14.0}, {"do", "quit"}}}}};
    const platform::ProcessResult result =
        run({scenario(std::string(each.name) + ".json", changes).string(), "--service-host", own.url,
             "--standin-control", own.token, "--home", on.string(), "--no-desktop-window"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const std::vector<std::pair<Json, platform::Path>> records = linesUnder(on, "history.jsonl");
    ASSERT_EQ(records.size(), 1u);
    const std::string status = json::getString(records[0].first, "status").value_or("");
    const std::string finalText = json::getString(records[0].first, "finalText").value_or("");
    if (std::string_view(each.name) == "relayBlankTranslation") {
      EXPECT_EQ(status, "pasted-original");
      EXPECT_EQ(finalText, "请帮我翻译这句话");
      const std::vector<Json> told = eventsNamed(on, "text_task_failed_original_pasted");
      EXPECT_EQ(told.size(), 1u);
      if (!told.empty()) {
        EXPECT_EQ(json::getString(told[0]["values"], "mode"), "english_translation");
      }
    } else {
      EXPECT_EQ(status, "copy-panel");
      EXPECT_EQ(finalText, "一二三四五六七八九十");
      const std::vector<Json> told = eventsNamed(on, "copy_panel_shown");
      ASSERT_EQ(told.size(), 1u);  // the last run
      EXPECT_EQ(json::getString(told[0]["values"], "title"), "识别未完成");
      const std::string message = json::getString(told[0]["values"], "message").value_or("");
      EXPECT_NE(message.find("识别服务出错了"), std::string::npos) << message;
      EXPECT_EQ(message.find("网络中断"), std::string::npos) << message;
    }
  }
}

// The launch finds a set-aside history file an earlier run left, damaged: a record that reads, a cut line,
// a line that is no line of the file and one naming a file outside the profiles. The record goes into its
// history file; the rest is kept beside the set-aside file, which goes.
TEST_F(TavikToldTest, ALaunchKeepsTheSetAsideLinesThatDoNotRead) {
  const platform::Path support = home / "Library" / "Application Support" / "Tavik";
  ASSERT_TRUE(platform::files::createDirectories(support));
  const TavikHistoryEntry entry = historyEntry("SET-ASIDE-1", 1767225600000, "放在一边的记录");
  const std::string good =
      encodeRecordJSON(
          Json{{"historyFile", "history.jsonl"}, {"record", entry.toJSON()}, {"mayBeInAccount", false}})
          .value() +
      "\n";
  const std::string damaged = good.substr(0, good.size() / 2) + "\n" + "不是这个文件的一行\n" +
                              "{\"historyFile\":\"../history.jsonl\",\"record\":{}}\n";
  ASSERT_TRUE(platform::files::atomicReplace(support / history_aside::kSetAsideFileName, good + damaged));

  const platform::ProcessResult result =
      run(withStandin({scenario("set-aside.json", {{"account", {{"signedIn", false}}},
                                                   {"events", {{{"at", 3.0}, {"do", "quit"}}}}})
                           .string()}));
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(count("history_lines_set_aside_written"), 1u);
  const std::vector<std::string> texts = history();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "放在一边的记录"), texts.end());
  EXPECT_FALSE(platform::files::exists(support / history_aside::kSetAsideFileName));
  std::vector<std::string> copies;
  for (const auto& found : platform::files::list(support).valueOr({}))
    if (found.path.filename().string().starts_with(std::string(history_aside::kSetAsideFileName) +
                                                   ".unreadable-"))
      copies.push_back(platform::files::readAll(found.path).valueOr(""));
  EXPECT_EQ(copies, std::vector<std::string>{damaged});
}

}  // namespace
}  // namespace tavik::testing
