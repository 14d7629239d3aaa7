// A turn is its own account's on the real path: build/tavik against tavik-standin as its own process, its
// desktop window and dashboard on a real X server (an Xvfb of this program's own, bare and under openbox). The
// person starts a dictation of account A with ` in the desktop's window (it stands for Fn) and, while it
// records, clicks 账号 and 退出登录 in the dashboard and signs account B in by e-mail there (or only signs
// out), every click and key from outside with xdotool; then stops the turn with `. The turn's record is in
// A's profile and owed to A, never in B's profile nor in the signed-out one; B's copy at the service has
// nothing of it; and once the person signs A in again, A's copy at the service holds it and nothing is owed.
#include "shell/dashboard_on_x.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tavik::testing {
namespace {

constexpr const char* kWords = "这是第一个账号说的话";
constexpr const char* kPassword = "tavik-scenario";  // the scenario's account's, and B's here
constexpr const char* kSignedOut = "";

struct Change {
  const char* name;
  bool anotherSignsIn;  // B signs in after the sign-out, before the turn ends
  bool managed;         // under a window manager (openbox)
  friend void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }
};

class TurnAccountOnXTest : public DashboardOnXTest, public ::testing::WithParamInterface<Change> {
 protected:
  void SetUp() override {
    if (GetParam().managed) onManagedServer();
    if (IsSkipped()) return;
    DashboardOnXTest::SetUp();
  }

  // The e-mail of the account signed in on the test's home, as its session file holds it; empty signed out.
  std::string signedIn() {
    const platform::Path file = home / "Library" / "Application Support" / "Tavik" / "account-session.json";
    const auto session = json::parse(platform::files::readAll(file).valueOr(""));
    return session ? json::getString(*session, "email").value_or("") : kSignedOut;
  }
  // Until `email` is signed in (kSignedOut: nobody); false after a minute.
  bool waitForSignedIn(const std::string& email) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (; signedIn() != email; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      if (std::chrono::steady_clock::now() >= deadline) return false;
    return true;
  }

  // The ids of the records of the files named `name` by the profile folder they lie in (an account's id; the
  // signed-out profile's is "Tavik").
  std::map<std::string, std::vector<std::string>> byProfile(const std::string& name) {
    std::map<std::string, std::vector<std::string>> ids;
    for (const auto& [line, file] : linesUnder(home, name))
      ids[file.parent_path().filename().string()].push_back(json::getString(line, "id").value_or(""));
    return ids;
  }

  std::string trace() { return journal({"turn_", "stop", "recording", "sign", "session", "paste", "owed"}); }
};

TEST_P(TurnAccountOnXTest, TheTurnIsRecordedAndOwedInTheAccountItStartedInAndReachesItsCopyOnly) {
  const Change& change = GetParam();
  // Accounts of this run's own on the shared stand-in: nothing of another test's turns is in their copies.
  const std::string suffix = std::string(change.name) + "-" + std::to_string(::getpid());
  const std::string first = "zqv-first-" + suffix + "@tavik.invalid";
  const std::string other = "zqv-other-" + suffix + "@tavik.invalid";
  const std::string firstID = json::getString(standinAccount(standin(), first, kPassword), "id").value_or("");
  const std::string otherID = json::getString(standinAccount(standin(), other, kPassword), "id").value_or("");
  ASSERT_FALSE(firstID.empty() || otherID.empty());

  const auto process = launchOnX(
      scenario("turn.json", {{"account", {{"signedIn", true}, {"email", first}}},
                             {"transcripts", Json::array({{{"text", kWords}, {"charactersPerSecond", 20}}})},
                             {"events", Json::array()}}));
  ASSERT_TRUE(process);
  ASSERT_EQ(signedIn(), first);
  dashboardWindow();

  // The turn starts in A; while it records, the person signs out and (B) signs the other account in.
  focusDesktop();
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "grave"}));
  ASSERT_TRUE(waitForEvent("recording_hud_show_requested")) << trace();
  ASSERT_NO_FATAL_FAILURE(clickInDashboard(AccountPage::signedIn, "账号"));
  ASSERT_NO_FATAL_FAILURE(clickInDashboard(AccountPage::signedIn, "退出登录"));
  ASSERT_TRUE(waitForSignedIn(kSignedOut)) << "退出登录 signed nobody out\n" << trace();
  if (change.anotherSignsIn) {
    ASSERT_NO_FATAL_FAILURE(signInByEmail(other, kPassword));
    ASSERT_TRUE(waitForSignedIn(other)) << "the e-mail sign-in did not sign B in\n" << trace();
  }
  EXPECT_EQ(count("turn_finished"), 0u) << "the turn ended before the account changed";
  focusDesktop();
  ASSERT_NO_FATAL_FAILURE(xdotool({"key", "grave"}));
  ASSERT_TRUE(waitForEvent("turn_finished")) << trace();
  // Its record and owed upload are written as the turn ends, and B's sign-in sends what B owes.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // A's, owed to A; nothing at B's copy, nothing in B's profile or the signed-out one.
  EXPECT_EQ(accountsCopy(standin(), other), (std::map<std::string, std::string>{}));
  const auto recorded = byProfile("history.jsonl");
  ASSERT_EQ(recorded.size(), 1u) << "records in more than one profile, or none\n" << trace();
  ASSERT_EQ(recorded.count(firstID), 1u)
      << "the record is in " << recorded.begin()->first << ", not A's " << firstID << "\n"
      << trace();
  ASSERT_EQ(recorded.at(firstID).size(), 1u);
  const std::string turn = recorded.at(firstID)[0];
  EXPECT_EQ(byProfile("history_uploads_owed.jsonl"),
            (std::map<std::string, std::vector<std::string>>{{firstID, {turn}}}));
  EXPECT_EQ(accountsCopy(standin(), first), (std::map<std::string, std::string>{}))
      << "sent while signed out";

  // A signs in again: A's copy gets the turn, with the status its record has, and nothing is owed any more.
  if (change.anotherSignsIn) {
    ASSERT_NO_FATAL_FAILURE(clickInDashboard(AccountPage::signedIn, "退出登录"));
    ASSERT_TRUE(waitForSignedIn(kSignedOut)) << trace();
  }
  ASSERT_NO_FATAL_FAILURE(signInByEmail(first, kPassword));
  ASSERT_TRUE(waitForSignedIn(first)) << trace();
  const std::string status = json::getString(records("history.jsonl").at(0), "status").value_or("");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (accountsCopy(standin(), first).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(accountsCopy(standin(), first), (std::map<std::string, std::string>{{turn, status}})) << trace();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(jsonLines("history_uploads_owed.jsonl").size(), 0u) << "still owed after the sign-in";
  EXPECT_EQ(accountsCopy(standin(), other), (std::map<std::string, std::string>{}));
  endByTerm(*process);
}

INSTANTIATE_TEST_SUITE_P(Changes, TurnAccountOnXTest,
                         ::testing::Values(Change{"AnotherSignsInWhileItRecords", true, false},
                                           Change{"SignedOutWhileItRecords", false, false},
                                           Change{"AnotherSignsInWhileItRecordsUnderAWindowManager", true,
                                                  true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::testing
