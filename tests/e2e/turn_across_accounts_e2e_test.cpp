// A turn is its own account's, whoever signs in before it ends, on the assembled application in virtual time:
// account A dictates (a dictation, a translation, a voice style, an edit, a Quick Ask) and, while the turn is
// recording, waits for the relay's final (14 s late), waits for its text task, or is pasting, the person signs
// out from the dashboard (退出登录), or signs out and signs in to account B by e-mail. The turn's record goes
// into A's profile and is owed to A; nothing of it lands in B's profile, B's owed file, the signed-out
// profile or B's copy at the service, and no request of the turn (its text task, stream, chunk or relay, an
// upload of its words) goes signed with B's token; and once A signs in again, A's copy at the service holds the turn with
// the status A's history gives it, and nothing is owed any more.
//
// The world first: Qt's headers must come after the cloud client's (it declares a function named emit).
#include "e2e/e2e_world.h"

#include <algorithm>
#include <map>

#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "dashboard/dashboard_window_controller.h"
#include "shell/app_deliveries.h"

#include <QLineEdit>

namespace tavik {
namespace {

constexpr const char* kChunked = "../e2e/failures/one_field.json";
constexpr const char* kRelay = "../e2e/failures/one_field_relay.json";
constexpr const char* kSpoken = "请把周报发给我";
constexpr const char* kFieldText = "原来的一段文字";
constexpr const char* kOtherEmail = "zqv-other@tavik.invalid";
constexpr const char* kOtherPassword = "other-secret-pw";
// The relay's final late as the report had it; the text task late past the switch.
constexpr double kFinalLate = 14;
constexpr double kTextTaskLate = 6;

// The account's change while the turn goes on: 退出登录; 退出登录 and B's e-mail sign-in; 退出登录 and A's own
// sign-in again (a new session of the same account); A to B and quickly back to A.
enum class Change { signOut, anotherSignsIn, sameSignsInAgain, toTheOtherAndBack };
enum class Phase { recording, waitingForTheFinal, waitingForTheTextTask, pasting };
using Mode = testing::Gesture;

struct Case {
  Change change;
  Phase phase;
  Mode mode;
  friend void PrintTo(const Case& c, std::ostream* out) {
    static const char* phases[] = {"Recording", "WaitingForTheFinal", "WaitingForTheTextTask", "Pasting"};
    static const char* modes[] = {"Dictation", "Translation", "Style", "Edit", "QuickAsk", "Morse"};
    static const char* changes[] = {"SignOut", "AnotherSignsIn", "SameSignsInAgain", "ToTheOtherAndBack"};
    *out << changes[static_cast<int>(c.change)] << "_" << phases[static_cast<int>(c.phase)] << "_"
         << modes[static_cast<int>(c.mode)];
  }
};

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Change change :
       {Change::signOut, Change::anotherSignsIn, Change::sameSignsInAgain, Change::toTheOtherAndBack})
    for (int p = 0; p <= static_cast<int>(Phase::pasting); ++p)
      for (int m = 0; m <= static_cast<int>(Mode::morse); ++m) {
        // A Quick Ask's answer goes to its panel: it pastes nothing. The cipher is made here: it has no text
        // task to wait for.
        if (static_cast<Phase>(p) == Phase::pasting && static_cast<Mode>(m) == Mode::quickAsk) continue;
        if (static_cast<Phase>(p) == Phase::waitingForTheTextTask && static_cast<Mode>(m) == Mode::morse)
          continue;
        cases.push_back({change, static_cast<Phase>(p), static_cast<Mode>(m)});
      }
  return cases;
}

class TurnAcrossAccountsTest : public testing::E2EWorld, public ::testing::WithParamInterface<Case> {
 protected:
  void launch(const Case& c) {
    const bool relay = c.phase == Phase::recording || c.phase == Phase::waitingForTheFinal;
    play(relay ? kRelay : kChunked);
    sim::runFor(1);
    const std::optional<TavikAccountSession> session = TavikAccountSessionStore::shared().currentSession();
    ASSERT_TRUE(session) << "the scenario signs in";
    first = session->userID;
    other = json::getString(service->createAccount(kOtherEmail, kOtherPassword), "id").value_or("");
    ASSERT_FALSE(other.empty());
    standin::Transcript transcript;
    transcript.text = kSpoken;
    if (c.phase == Phase::waitingForTheFinal) transcript.finalDelaySeconds = kFinalLate;
    if (relay) service->queueTranscript(transcript);
    if (c.phase == Phase::waitingForTheTextTask) {
      standin::Fault late;
      late.times = 0;
      late.delaySeconds = kTextTaskLate;
      late.path = cloud_path::textProcess;
      service->addFault(late);
      late.path = cloud_path::textStream;
      service->addFault(late);
    }
    if (c.mode == Mode::edit) setField("doc", kFieldText, {0, 7});
  }

  // The mode's start gesture now and its stop 3 s later.
  void startTurn(Mode mode) {
    keys.push_back(shell::ScenarioRunner::start(mac.keyboard(), testing::gestureSteps(mode, 3)));
  }

  // Runs until the phase the account changes in.
  void untilThePhase(Phase phase) {
    switch (phase) {
      case Phase::recording:
        sim::runFor(1.5);
        ASSERT_TRUE(state().isRecording) << recentEvents(20);
        return;
      case Phase::waitingForTheFinal:
      case Phase::waitingForTheTextTask:
        sim::runFor(4);
        ASSERT_TRUE(state().isProcessing) << recentEvents(20);
        return;
      case Phase::pasting:
        for (int i = 0; i < 4000 && diagnostics("paste_started").empty(); ++i) sim::runFor(0.005);
        ASSERT_EQ(diagnostics("paste_started").size(), 1u) << recentEvents(30);
        ASSERT_TRUE(diagnostics("paste_done").empty()) << "the paste is under way";
        return;
    }
  }

  // As the person does it in the dashboard's account section.
  void signOut() {
    delegate().openDashboard();
    delegate().dashboard().logoutAccountPressed();
  }
  void signInByEmail(const std::string& email, const std::string& password) {
    delegate().openDashboard();
    TavikDashboardWindowController& dashboard = delegate().dashboard();
    dashboard.showEmailLoginAccount();
    dashboard.accountEmailField->setText(QString::fromStdString(email));
    dashboard.accountPasswordField->setText(QString::fromStdString(password));
    dashboard.accountActionPressed(std::string("signin"));
  }
  // What of a turn went to the service signed with `token`: every request to a route only a turn asks (a
  // text task, a stream, a chunk, a relay that was sent audio: a warm relay opened for B after its sign-in is
  // sent none), and every other whose body holds the turn's words or the field's text (a history upload).
  std::vector<std::string> turnRequestsSignedWith(const std::string& token) {
    std::vector<std::string> found;
    for (const sim::NetworkExchange& exchange : mac.network().exchanges()) {
      if (exchange.request.headers.value("Authorization") != "Bearer " + token) continue;
      const std::string path = exchange.request.url.path();
      const std::string& body = exchange.request.body;
      const bool sentAudio =
          std::ranges::any_of(exchange.frames, [](const sim::NetworkExchange::Frame& frame) {
            return frame.fromClient && frame.message.type == platform::WebSocketMessage::Type::data;
          });
      const bool turnRoute = path == cloud_path::textProcess || path == cloud_path::textStream ||
                             path == cloud_path::voiceChunk || sentAudio;
      if (turnRoute || body.find(kSpoken) != std::string::npos || body.find(kFieldText) != std::string::npos)
        found.push_back(path);
    }
    return found;
  }
  std::optional<std::string> signedIn() {
    const std::optional<TavikAccountSession> session = TavikAccountSessionStore::shared().currentSession();
    return session ? std::optional<std::string>(session->userID) : std::nullopt;
  }

  // The ids of the history records in a profile's file (`userID` empty: the signed-out profile's).
  static std::vector<std::string> recordsIn(const std::string& userID) {
    TavikDataStore& store = TavikDataStore::shared();
    std::vector<std::string> ids;
    for (const TavikHistoryEntry& entry : store.performSync([&] {
           const platform::Path file = userID.empty() ? store.profileFileURL(kHistoryFileName, std::nullopt)
                                                      : TavikDataStore::profileFile(userID, kHistoryFileName);
           return store.readHistoryLines(file, 1000);
         }))
      ids.push_back(entry.id);
    return ids;
  }
  static std::vector<std::string> owedTo(const std::string& userID) {
    TavikDataStore& store = TavikDataStore::shared();
    std::vector<std::string> ids;
    const platform::Path file = TavikDataStore::profileFile(userID, kOwedUploadsFileName);
    for (const TavikHistoryEntry& entry : store.performSync([&] { return store.owedUploadsIn(file); }))
      ids.push_back(entry.id);
    return ids;
  }

  std::string first;
  std::string other;
  std::vector<std::shared_ptr<shell::ScenarioRunner>> keys;
};

TEST_P(TurnAcrossAccountsTest, TheTurnIsRecordedAndOwedInTheAccountItStartedIn) {
  const Case c = GetParam();
  launch(c);
  startTurn(c.mode);
  untilThePhase(c.phase);
  signOut();
  switch (c.change) {
    case Change::signOut:
      break;
    case Change::anotherSignsIn:
      signInByEmail(kOtherEmail, kOtherPassword);
      break;
    case Change::sameSignsInAgain:
      signInByEmail(scenario.account.email, scenario.account.password);
      break;
    case Change::toTheOtherAndBack:
      signInByEmail(kOtherEmail, kOtherPassword);
      for (int i = 0; i < 200 && signedIn() != std::optional<std::string>(other); ++i) sim::runFor(0.01);
      ASSERT_EQ(signedIn(), std::optional<std::string>(other));
      signOut();
      signInByEmail(scenario.account.email, scenario.account.password);
      break;
  }
  sim::runFor(kFinalLate + 10);
  ASSERT_TRUE(state().isIdle()) << recentEvents(30);
  const bool backInTheFirst = c.change == Change::sameSignsInAgain || c.change == Change::toTheOtherAndBack;
  ASSERT_EQ(signedIn(), backInTheFirst                       ? std::optional<std::string>(first)
                        : c.change == Change::anotherSignsIn ? std::optional<std::string>(other)
                                                             : std::nullopt);
  // Every request the turn made after the change went with A's session or not at all: none signed with B's.
  if (c.change == Change::anotherSignsIn) {
    const std::string otherToken = TavikAccountSessionStore::shared().currentSession()->token;
    EXPECT_EQ(turnRequestsSignedWith(otherToken), std::vector<std::string>{}) << recentEvents(40);
  }

  // The turn's record is A's, and owed to A: none in B's profile, B's owed file, the signed-out profile.
  const std::vector<std::string> ofTheFirst = recordsIn(first);
  ASSERT_EQ(ofTheFirst.size(), 1u) << recentEvents(40);
  const std::string turn = ofTheFirst[0];
  if (!backInTheFirst) {
    EXPECT_EQ(owedTo(first), std::vector<std::string>{turn});
  }
  EXPECT_EQ(recordsIn(other), std::vector<std::string>{});
  EXPECT_EQ(owedTo(other), std::vector<std::string>{});
  EXPECT_EQ(recordsIn(""), std::vector<std::string>{});
  EXPECT_EQ(heldAtService(other), (std::map<std::string, std::string>{}));

  // A signs in again (or is back already): A's copy at the service gets the turn with its status, and
  // nothing of it is owed.
  if (!backInTheFirst) {
    if (c.change == Change::anotherSignsIn) signOut();
    signInByEmail(scenario.account.email, scenario.account.password);
  }
  sim::runFor(10);
  ASSERT_EQ(signedIn(), std::optional<std::string>(first));
  const std::vector<TavikHistoryEntry> shown = history();
  ASSERT_EQ(shown.size(), 1u) << "A's history shows the turn once";
  EXPECT_EQ(shown[0].id, turn);
  EXPECT_EQ(heldAtService(first), (std::map<std::string, std::string>{{turn, shown[0].status}}))
      << recentEvents(30);
  EXPECT_EQ(owedTo(first), std::vector<std::string>{});
  EXPECT_EQ(heldAtService(other), (std::map<std::string, std::string>{}));
}

// A Quick Ask answered for A, then A signs out and B signs in, and the person asks a follow-up in the panel
// still showing A's answer: B's question goes without A's conversation, and each record stays in its own
// account's profile.
TEST_F(TurnAcrossAccountsTest, AFollowUpAfterAnotherAccountSignedInCarriesNothingOfTheFirst) {
  constexpr const char* kFirstQuestion = "明天北京天气怎么样";
  start("../e2e/quick_ask_follow_up.json");
  sim::runFor(1);
  first = signedIn().value_or("");
  other = json::getString(service->createAccount(kOtherEmail, kOtherPassword), "id").value_or("");
  sim::runFor(7);
  ASSERT_TRUE(delegate().hasQuickAskPanel() && delegate().quickAskPanel().isVisible()) << recentEvents(30);
  ASSERT_EQ(recordsIn(first).size(), 1u) << recentEvents(30);
  const size_t asked = mac.network().exchanges(cloud_path::textStream).size();

  signOut();
  signInByEmail(kOtherEmail, kOtherPassword);
  sim::runFor(1);
  ASSERT_EQ(signedIn(), std::optional<std::string>(other));
  delegate().quickAskPanel().followUpPressed();
  sim::runFor(15);  // the scenario's stop at 13 s, the answer

  const std::vector<sim::NetworkExchange> requests = mac.network().exchanges(cloud_path::textStream);
  ASSERT_EQ(requests.size(), asked + 1) << recentEvents(30);
  EXPECT_EQ(requests.back().request.body.find(kFirstQuestion), std::string::npos)
      << "the first account's conversation went with the other's question";
  EXPECT_EQ(recordsIn(first).size(), 1u);
  EXPECT_EQ(recordsIn(other).size(), 1u) << recentEvents(30);
}

INSTANTIATE_TEST_SUITE_P(EveryChangeEveryPhaseEveryMode, TurnAcrossAccountsTest,
                         ::testing::ValuesIn(allCases()));

}  // namespace
}  // namespace tavik
