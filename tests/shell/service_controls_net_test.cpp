// A transcript carrying control characters, on the real path: build/tavik against tavik-standin as its own
// process, the relay's final sent over loopback. What the app pastes, keeps in history.jsonl and holds as the
// last text (which "Show Last Text" shows and "Record Last Result Feedback" writes down) comes without them.
#include "shell/tavik_process.h"

namespace tavik {
namespace {

using json::Json;
using testing::TavikProcessTest;

TEST_F(TavikProcessTest, ATranscriptsControlCharactersReachNeitherThePasteNorTheRecords) {
  // BEL, ESC (its "[201~" ends a terminal's bracketed paste), NUL and the right-to-left override.
  using namespace std::string_literals;  // the NUL inside
  const std::string hostile = "请\u0007把\u001b[201~周报\u0000发给我\u202e了"s;
  const std::string expected = "请把[201~周报发给我了";
  // One turn (Fn, then Fn 1.5 s later); the last text is written down from the menu every few seconds (the
  // item is disabled until the turn has ended) and the run ends once a line of it is there.
  Json events = Json::array();
  for (int at = 4; at < 60; at += 2)
    events.push_back({{"at", at}, {"do", "menu"}, {"item", "Record Last Result Feedback"}});
  const Json turn = {{"transcripts", {hostile}},
                     {"timeline", {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}}},
                     {"events", events}};
  auto result = runUntil(withStandin({scenario("controls.json", turn).string()}),
                         [this] { return !jsonLines("feedback.jsonl").empty(); });
  ASSERT_FALSE(HasFailure()) << result.standardError;

  std::vector<int64_t> pasted;
  for (const Json& line : jsonLines("diagnostics.jsonl")) {
    if (json::getString(line, "event") == "paste_inserter_sent_command_v")
      pasted.push_back(
          json::getInt(json::getObject(line, "values").value_or(Json::object()), "chars").value_or(-1));
  }
  EXPECT_EQ(pasted, std::vector<int64_t>{13}) << "the paste holds the 13 characters of " << expected;
  const std::vector<Json> history = jsonLines("history.jsonl");
  ASSERT_FALSE(history.empty());
  for (const Json& line : history) {
    EXPECT_EQ(json::getString(line, "finalText"), expected) << json::encode(line);
    EXPECT_EQ(json::getString(line, "rawText"), expected) << json::encode(line);
  }
  for (const Json& line : jsonLines("feedback.jsonl")) {
    EXPECT_EQ(json::getString(line, "finalText"), expected) << json::encode(line);
    EXPECT_EQ(json::getString(line, "rawText"), expected) << json::encode(line);
  }
}

}  // namespace
}  // namespace tavik
