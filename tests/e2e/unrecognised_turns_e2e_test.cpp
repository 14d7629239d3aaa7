// Turns that end without text on the assembled application in virtual time, on both recognition routes (the
// chunked one, the primary account's setting, and the relay the turn opens itself).
//
// A recognition the service refused for its session (a 401: the session revoked or expired, the service's
// refusal with its own message, another message, or none) is recorded like every other refused recognition:
// its recording kept, the status "login-required", in the profile of the account whose session ended, where
// the person finds it after signing in again; the sign-in is asked for as the login gate asks (the
// dashboard's account section, the notice saying so and that the recording was kept).
//
// A final made only of characters nobody sees (zero-width spaces, joiners, direction marks, the word joiner,
// a byte-order mark, with or without white space) is nothing recognised: never pasted, never recorded, counted
// in no figure, told as "没有识别到文字".
//
// The world first: Qt's headers must come after the cloud client's (it declares a function named emit).
#include "e2e/e2e_world.h"

#include "base/text.h"
#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "dashboard/dashboard_window_controller.h"
#include "hud/learning_panel.h"
#include "hud/result_copy_panel.h"
#include "platform/keyboard_event.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;

using testing::Route;
using testing::routeName;

constexpr const char* kEmail = "zqv-writer@tavik.invalid";
constexpr const char* kSpoken = "请把周报发给我";

class UnrecognisedTurnWorld : public testing::E2EWorld {
 protected:
  // What the next recording stands for, spoken fast enough to fall in one chunk.
  static standin::Transcript spoken(std::string text) {
    standin::Transcript transcript;
    transcript.text = std::move(text);
    transcript.charactersPerSecond = 40;
    return transcript;
  }
  void launch(Route route) { launchOn(route); }
  // A dictation (or a Quick Ask) now, its stop 3 s later, run to its end.
  void dictate(bool quickAsk = false) {
    using A = shell::ScenarioStep::Action;
    const uint16_t fn = keycode::function;
    if (quickAsk) {
      keys = shell::ScenarioRunner::start(mac.keyboard(), {{0, A::press, keycode::option},
                                                           {0.05, A::tap, *shell::keyCodeNamed("Space")},
                                                           {0.1, A::release, keycode::option},
                                                           {3, A::tap, fn}});
    } else {
      keys = shell::ScenarioRunner::start(mac.keyboard(), {{0, A::tap, fn}, {3, A::tap, fn}});
    }
    runNotingNotices(40);
  }
  // A notice as it came on screen: its title, its message and the lines of it shown.
  struct Notice {
    std::string title, message;
    QString shown;
  };
  // Runs `seconds` in small steps, noting each notice that comes on screen.
  void runNotingNotices(double seconds) {
    TavikLearningPanel& panel = app->learningPanel();
    bool up = false;
    for (double t = 0; t < seconds; t += 0.05) {
      sim::runFor(0.05);
      const bool shown = panel.isVisible() && !panel.primaryButton->isVisible();
      if (shown && !up) {
        QString lines;
        for (const QString& line : panel.messageLabel.displayedLines()) lines += line;
        notices.push_back({panel.titleLabel.text, panel.messageLabel.text, lines});
      }
      up = shown;
    }
  }
  std::vector<Notice> notices;
  // The history records of the account's own profile (none is signed in now).
  std::vector<TavikHistoryEntry> accountHistory(const std::string& userID) {
    TavikDataStore& store = TavikDataStore::shared();
    const platform::Path file = TavikDataStore::profileFile(userID, "history.jsonl");
    return store.performSync([&] { return store.readHistoryLines(file, 100000); });
  }
  // What the account's profile still owes the service.
  bool owesUploads(const std::string& userID) {
    TavikDataStore& store = TavikDataStore::shared();
    const platform::Path file = TavikDataStore::profileFile(userID, kOwedUploadsFileName);
    return store.performSync([&] { return platform::files::exists(file); });
  }
  // The e-mail sign-in of the dashboard's account section, as the person does it.
  void signIn(const std::string& email, const std::string& password = "tavik-scenario") {
    TavikDashboardWindowController& dashboard = delegate().dashboard();
    dashboard.accountEmailField->setText(QString::fromStdString(email));
    dashboard.accountPasswordField->setText(QString::fromStdString(password));
    dashboard.accountActionPressed(std::string("signin"));
    sim::runFor(5);
  }
  // The statuses of the history records the service holds for the account, by record id.
  std::map<std::string, std::string> uploaded(const std::string& userID) { return heldAtService(userID); }
  // Launched on the chunked route, one turn refused for its session, the service answering again after it:
  // the session that turn ended (its record owed to that account), or none when nobody was signed in.
  std::optional<TavikAccountSession> oweOneRefusedTurn() {
    launch(Route::chunked);
    std::optional<TavikAccountSession> signedIn = TavikAccountSessionStore::shared().currentSession();
    if (!signedIn) return std::nullopt;
    refuseEveryChunk();
    service->queueTranscript(spoken(kSpoken));
    dictate();
    service->clearFaults();
    return signedIn;
  }
  // The service answering again, quit and launched again on the same home: the account signed in, holding
  // these records once, owing nothing.
  void expectSentOnceAtTheNextLaunch(const std::string& userID,
                                     const std::map<std::string, std::string>& records) {
    service->clearFaults();
    delegate().terminateApplication();
    sim::runFor(5);
    relaunchApp();
    sim::runFor(30);
    ASSERT_TRUE(TavikAccountSessionStore::shared().currentSession());
    EXPECT_EQ(uploaded(userID), records) << recentEvents(30);
    EXPECT_EQ(service->snapshot()["history"][userID].size(), records.size());
    EXPECT_FALSE(owesUploads(userID));
  }
  // The account's one record of a paste the field drops, once written, before the check corrects it.
  std::vector<TavikHistoryEntry> recordBeforeItsCorrection(const std::string& userID) {
    for (int i = 0; i < 200 && accountHistory(userID).empty(); ++i) sim::runFor(0.05);
    std::vector<TavikHistoryEntry> records = accountHistory(userID);
    EXPECT_EQ(records.size(), 1u) << recentEvents(30);
    if (!records.empty()) {
      EXPECT_EQ(records[0].status, "pasted") << "the check has not run yet";
    }
    sim::runFor(0.2);
    return records;
  }
  // From now on every chunk is refused for the session.
  void refuseEveryChunk() {
    standin::Fault fault;
    fault.path = cloud_path::voiceChunk;
    fault.status = 401;
    fault.times = 0;
    service->addFault(fault);
  }
  std::shared_ptr<shell::ScenarioRunner> keys;
};

// --- A recognition refused for its session ---

enum class Refusal { revoked, serviceMessage, anotherMessage, noBody, longMessage, longWord };

struct RefusalCase {
  Route route;
  Refusal refusal;
  bool quickAsk;
  friend void PrintTo(const RefusalCase& c, std::ostream* out) {
    static const char* refusals[] = {"revoked", "serviceMessage", "anotherMessage",
                                     "noBody",  "longMessage",    "longWord"};
    *out << routeName(c.route) << "_" << refusals[static_cast<int>(c.refusal)]
         << (c.quickAsk ? "_quickAsk" : "_dictation");
  }
};

std::vector<RefusalCase> refusalCases() {
  std::vector<RefusalCase> cases;
  for (Route route : {Route::chunked, Route::relay})
    for (Refusal refusal : {Refusal::revoked, Refusal::serviceMessage, Refusal::anotherMessage,
                            Refusal::noBody, Refusal::longMessage, Refusal::longWord})
      for (bool quickAsk : {false, true}) cases.push_back({route, refusal, quickAsk});
  return cases;
}

class SessionRefusalTest : public UnrecognisedTurnWorld, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  // From now on the service refuses the route's recognition for the session.
  void refuse(const RefusalCase& c) {
    if (c.refusal == Refusal::revoked) {
      // Signed in elsewhere as often as the service keeps tokens: the app's token is no longer known.
      for (int i = 0; i < 20; ++i) service->createAccount(kEmail, "elsewhere-123");
      return;
    }
    standin::Fault fault;
    fault.path = c.route == Route::chunked ? cloud_path::voiceChunk : "/api/v1/voice/live";
    fault.status = 401;
    if (c.refusal == Refusal::serviceMessage) fault.message = "请先登录 Tavik。";
    if (c.refusal == Refusal::anotherMessage) fault.message = "登录已过期，请重新登录。";
    // Words the service chose, as long as it likes: a paragraph, or one link without a space.
    if (c.refusal == Refusal::longMessage) {
      std::string words;
      while (text::graphemeCount(words) < 600) words += "您的登录状态已经过期，请重新登录后再继续使用。";
      fault.message = words;
    }
    if (c.refusal == Refusal::longWord)
      fault.message = "https://tavik.invalid/login?next=" + std::string(2000, 'x');
    fault.times = 0;
    service->addFault(fault);
  }
};

TEST_P(SessionRefusalTest, IsRecordedWithItsRecordingInTheAccountAndTheSignInIsAskedFor) {
  const RefusalCase c = GetParam();
  launch(c.route);
  const std::optional<TavikAccountSession> signedIn = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(signedIn);
  refuse(c);
  service->queueTranscript(spoken(kSpoken));
  dictate(c.quickAsk);

  // Nothing went in, the session is gone and the sign-in is asked for where the person looks.
  EXPECT_TRUE(pastes().empty());
  EXPECT_EQ(fieldValue("doc"), "");
  EXPECT_FALSE(TavikAccountSessionStore::shared().currentSession());
  EXPECT_EQ(delegate().dashboard().selectedSection.rawValue(), "账号");
  // Asked as the login gate asks: its notice, never a copy card with nothing to copy (whose empty preview
  // says "请重新说一遍。"), nor the Quick Ask panel, which has no answer to show.
  ASSERT_EQ(notices.size(), 1u) << recentEvents(30);
  EXPECT_EQ(notices[0].title, "请先登录 Tavik");
  EXPECT_FALSE(copyPanelVisible()) << delegate().resultPanel().previewLabel.text;
  EXPECT_FALSE(delegate().isQuickAskPanelVisible());
  EXPECT_EQ(diagnostics("sign_in_asked").size(), 1u);
  // Whatever the service said, what became of the recording is on the notice, not only in its tool tip.
  EXPECT_TRUE(
      notices[0].shown.contains(QString::fromUtf8("录音已保存在历史记录里，登录后可以在历史记录里找到。")))
      << notices[0].shown.toStdString();

  // The journal and the record say sign-in was needed; the record names its recording.
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u) << recentEvents(30);
  EXPECT_EQ(turnStatus(turns[0]), "login-required");
  EXPECT_EQ(turns[0].value("values", json::Json::object()).value("recognitionFailure", ""), "refused-401");
  EXPECT_TRUE(history().empty()) << "the signed-out profile holds no record of the account's turn";
  const std::vector<TavikHistoryEntry> records = accountHistory(signedIn->userID);
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  EXPECT_EQ(records[0].id, turns[0].value("id", ""));
  EXPECT_EQ(records[0].status, "login-required");
  EXPECT_EQ(records[0].finalText, "");
  ASSERT_TRUE(records[0].audioPath.has_value());
  EXPECT_TRUE(platform::files::exists(platform::Path(*records[0].audioPath))) << *records[0].audioPath;

  // Nothing went to the service without a session: the record is owed to the account.
  EXPECT_TRUE(uploaded(signedIn->userID).empty());
  EXPECT_TRUE(owesUploads(signedIn->userID));

  // Signed in again, the person finds the turn in the history the dashboard shows, counted in no figure,
  // and the account's copy at the service holds it with its status, sent once.
  service->clearFaults();
  signIn(kEmail);
  ASSERT_TRUE(TavikAccountSessionStore::shared().currentSession()) << recentEvents(30);
  const std::vector<TavikHistoryEntry> found = history();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].status, "login-required");
  TavikDataStore& store = TavikDataStore::shared();
  EXPECT_EQ(store.performSync([&store] { return store.dashboardStats(); }).turnCount, 0);
  EXPECT_EQ(uploaded(signedIn->userID),
            (std::map<std::string, std::string>{{records[0].id, "login-required"}}))
      << recentEvents(30);
  EXPECT_FALSE(owesUploads(signedIn->userID));
}

// Another account signing in after the refusal gets nothing of the turn; the account it belongs to gets it at
// its own sign-in, however many turns were refused before (one sign-in panel for them all).
TEST_F(UnrecognisedTurnWorld, RefusedTurnsStayTheirAccountsUntilItSignsInAgain) {
  launch(Route::chunked);
  const std::optional<TavikAccountSession> first = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(first);
  refuseEveryChunk();
  for (int i = 0; i < 3; ++i) {
    service->queueTranscript(spoken(kSpoken));
    dictate();
  }
  // Each turn made before anyone signed in again is the ended account's, asking for the sign-in again.
  std::map<std::string, std::string> owed;
  for (const TavikHistoryEntry& entry : accountHistory(first->userID)) owed[entry.id] = entry.status;
  ASSERT_FALSE(owed.empty()) << recentEvents(30);
  for (const auto& [id, status] : owed) EXPECT_EQ(status, "login-required") << id;
  EXPECT_TRUE(history().empty());
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().title, "请先登录 Tavik");
  service->clearFaults();

  service->createAccount("other@tavik.invalid", "other-123");
  signIn("other@tavik.invalid", "other-123");
  const std::optional<TavikAccountSession> other = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(other && other->userID != first->userID) << recentEvents(30);
  for (const TavikHistoryEntry& entry : history()) EXPECT_NE(entry.status, "login-required") << entry.id;
  EXPECT_TRUE(uploaded(other->userID).empty());
  EXPECT_TRUE(uploaded(first->userID).empty());
  EXPECT_TRUE(owesUploads(first->userID));

  // The other account signs out while its own turn is recording: that turn is never the first account's.
  service->queueTranscript(spoken(kSpoken));
  using A = shell::ScenarioStep::Action;
  keys = shell::ScenarioRunner::start(mac.keyboard(),
                                      {{0, A::tap, keycode::function}, {3, A::tap, keycode::function}});
  sim::runFor(1.5);
  delegate().dashboard().logoutAccountPressed();
  sim::runFor(40);
  ASSERT_EQ(turnRecords().size(), owed.size() + 1) << recentEvents(30);
  EXPECT_EQ(accountHistory(first->userID).size(), owed.size()) << recentEvents(30);
  // The app quits and starts again before the account signs in: what it is owed is on disk.
  delegate().terminateApplication();
  sim::runFor(5);
  relaunchApp();
  sim::runFor(2);
  EXPECT_TRUE(owesUploads(first->userID));
  signIn(kEmail);
  ASSERT_EQ(TavikAccountSessionStore::shared().currentSession()->userID, first->userID);
  EXPECT_EQ(uploaded(first->userID), owed);
  EXPECT_FALSE(owesUploads(first->userID));
  EXPECT_TRUE(uploaded(other->userID).empty());
}

INSTANTIATE_TEST_SUITE_P(EveryRouteEveryCause, SessionRefusalTest, ::testing::ValuesIn(refusalCases()));

// The session refused mid-turn, after a chunk was heard, for every cause of the refusal: told as every refused
// session is ("请先登录 Tavik", never the network's "识别未完成"), the words heard offered for copying and kept,
// as the copy panel keeps them ("copy-panel"), in the profile of the account the turn was made in, owed to it
// and sent at its next sign-in, never left in the signed-out profile where the person would not find them.
class WordsHeardThenRefusedTest : public SessionRefusalTest {};

TEST_P(WordsHeardThenRefusedTest, AreOfferedTheSignInAskedForAndKeptInTheAccount) {
  const RefusalCase c = GetParam();
  launch(Route::chunked);
  const std::optional<TavikAccountSession> signedIn = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(signedIn);
  standin::Transcript slow;
  slow.text = "一二三四五六七八九十甲乙丙丁";
  slow.charactersPerSecond = 2;
  service->queueTranscript(slow);
  using A = shell::ScenarioStep::Action;
  keys = shell::ScenarioRunner::start(mac.keyboard(),
                                      {{0, A::tap, keycode::function}, {7.5, A::tap, keycode::function}});
  sim::runFor(5);
  refuse(c);
  sim::runFor(40);

  EXPECT_TRUE(pastes().empty());
  EXPECT_FALSE(TavikAccountSessionStore::shared().currentSession());
  EXPECT_EQ(delegate().dashboard().selectedSection.rawValue(), "账号");
  ResultCopyPanel& panel = delegate().resultPanel();
  EXPECT_EQ(panel.titleLabel.text, "请先登录 Tavik") << panel.messageLabel.text;
  EXPECT_TRUE(text::endsWith(panel.messageLabel.text, "这段文字没有确认，未自动输入；可以复制使用。"))
      << panel.messageLabel.text;
  EXPECT_FALSE(text::contains(panel.messageLabel.text, "网络中断")) << panel.messageLabel.text;
  EXPECT_TRUE(text::contains(panel.text, "一二")) << panel.text;
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u) << recentEvents(30);
  EXPECT_EQ(turnStatus(turns[0]), "copy-panel");
  EXPECT_TRUE(history().empty()) << "the signed-out profile holds no record of the account's turn";
  const std::vector<TavikHistoryEntry> records = accountHistory(signedIn->userID);
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  EXPECT_EQ(records[0].status, "copy-panel");
  EXPECT_TRUE(text::contains(records[0].finalText, "一二")) << records[0].finalText;
  EXPECT_TRUE(records[0].audioPath.has_value());

  service->clearFaults();
  signIn(kEmail);
  EXPECT_EQ(uploaded(signedIn->userID), (std::map<std::string, std::string>{{records[0].id, "copy-panel"}}));
  ASSERT_EQ(history().size(), 1u);
}

std::vector<RefusalCase> chunkedDictationRefusals() {
  std::vector<RefusalCase> cases;
  for (const RefusalCase& c : refusalCases())
    if (c.route == Route::chunked && !c.quickAsk) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCause, WordsHeardThenRefusedTest,
                         ::testing::ValuesIn(chunkedDictationRefusals()));

// An owed record whose upload fails (the service down, failing, refusing it, the connection cut) stays owed:
// kept on disk through a quit, sent at the next launch signed in, one record at the service, then no longer
// owed.
enum class UploadFailure { unavailable, serverError, forbidden, cut };
void PrintTo(UploadFailure failure, std::ostream* out) {
  constexpr const char* kNames[] = {"unavailable", "serverError", "forbidden", "cut"};
  *out << kNames[static_cast<int>(failure)];
}

class FailedOwedUploadTest : public UnrecognisedTurnWorld,
                             public ::testing::WithParamInterface<UploadFailure> {};

TEST_P(FailedOwedUploadTest, StaysOwedUntilTheServiceTookIt) {
  const std::optional<TavikAccountSession> signedIn = oweOneRefusedTurn();
  ASSERT_TRUE(signedIn);
  const std::vector<TavikHistoryEntry> records = accountHistory(signedIn->userID);
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  ASSERT_TRUE(owesUploads(signedIn->userID));

  standin::Fault failing;
  failing.path = cloud_path::historyItems;
  failing.times = 0;
  switch (GetParam()) {
    case UploadFailure::unavailable:
      failing.status = 503;
      break;
    case UploadFailure::serverError:
      failing.status = 500;
      break;
    case UploadFailure::forbidden:
      failing.status = 403;
      break;
    case UploadFailure::cut:
      failing.drop = standin::Fault::Drop::beforeResponse;
      break;
  }
  service->addFault(failing);
  signIn(kEmail);
  sim::runFor(60);
  ASSERT_TRUE(TavikAccountSessionStore::shared().currentSession()) << recentEvents(30);
  // A connection cut before the answer may come after the service stored the record: unacknowledged, it is
  // still owed, and sent again it replaces itself.
  if (GetParam() != UploadFailure::cut) {
    EXPECT_TRUE(uploaded(signedIn->userID).empty());
  }
  EXPECT_TRUE(owesUploads(signedIn->userID)) << "a failed upload is still owed";

  // Quit and launched again signed in, the service taking uploads again: sent then, once.
  expectSentOnceAtTheNextLaunch(signedIn->userID, {{records[0].id, "login-required"}});
}

INSTANTIATE_TEST_SUITE_P(EveryFailure, FailedOwedUploadTest,
                         ::testing::Values(UploadFailure::unavailable, UploadFailure::serverError,
                                           UploadFailure::forbidden, UploadFailure::cut));

// The account signs in again while what it was owed at its last sign-in is still being sent (a slow service),
// owing a turn made in between: that turn goes too, once the running send has ended, and nothing is sent twice.
TEST_F(UnrecognisedTurnWorld, ASignInWhileTheOwedSendRunsSendsWhatWasOwedMeanwhile) {
  const std::optional<TavikAccountSession> signedIn = oweOneRefusedTurn();
  ASSERT_TRUE(signedIn);
  ASSERT_EQ(accountHistory(signedIn->userID).size(), 1u) << recentEvents(30);

  standin::Fault slow;
  slow.path = cloud_path::historyItems;
  slow.delaySeconds = 18;
  slow.times = 0;  // the history fetch of the sign-in comes on this path first
  service->addFault(slow);
  auto signInNow = [&] {
    TavikDashboardWindowController& dashboard = delegate().dashboard();
    dashboard.accountEmailField->setText(QString::fromStdString(signedIn->email));
    dashboard.accountPasswordField->setText(QString("tavik-scenario"));
    dashboard.accountActionPressed(std::string("signin"));
    for (int i = 0; i < 100 && !TavikAccountSessionStore::shared().currentSession(); ++i) sim::runFor(0.05);
    ASSERT_TRUE(TavikAccountSessionStore::shared().currentSession()) << recentEvents(30);
    sim::runFor(0.5);
  };
  signInNow();
  // Refused again while the first owed record is on its way: a second one owed.
  refuseEveryChunk();
  service->queueTranscript(spoken(kSpoken));
  using A = shell::ScenarioStep::Action;
  keys = shell::ScenarioRunner::start(mac.keyboard(),
                                      {{0, A::tap, keycode::function}, {3, A::tap, keycode::function}});
  for (int i = 0; i < 200 && accountHistory(signedIn->userID).size() < 2; ++i) sim::runFor(0.05);
  for (int i = 0; i < 100 && TavikAccountSessionStore::shared().currentSession(); ++i) sim::runFor(0.05);
  const std::vector<TavikHistoryEntry> records = accountHistory(signedIn->userID);
  ASSERT_EQ(records.size(), 2u) << recentEvents(30);
  ASSERT_FALSE(TavikAccountSessionStore::shared().currentSession());
  service->clearFaults();
  sim::runFor(1);

  signInNow();
  // The service stored the first record and holds its answer back: that send has not ended.
  ASSERT_EQ(uploaded(signedIn->userID),
            (std::map<std::string, std::string>{{records[0].id, "login-required"}}));
  ASSERT_TRUE(owesUploads(signedIn->userID));
  sim::runFor(40);
  std::map<std::string, std::string> expected;
  for (const TavikHistoryEntry& entry : records) expected[entry.id] = "login-required";
  EXPECT_EQ(uploaded(signedIn->userID), expected) << recentEvents(30);
  EXPECT_FALSE(owesUploads(signedIn->userID));
  EXPECT_EQ(service->snapshot()["history"][signedIn->userID].size(), 2u);
}

// The owed send itself refused for the session (the account's new session revoked as well): the sign-in is
// asked for again, the record stays owed, and it goes once at the sign-in after.
TEST_F(UnrecognisedTurnWorld, AnOwedSendRefusedForItsSessionStaysOwedUntilTheNextSignIn) {
  const std::optional<TavikAccountSession> signedIn = oweOneRefusedTurn();
  ASSERT_TRUE(signedIn);
  const std::vector<TavikHistoryEntry> records = accountHistory(signedIn->userID);
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  standin::Fault refused;
  refused.path = cloud_path::historyItems;
  refused.status = 401;
  refused.times = 0;
  service->addFault(refused);
  signIn(signedIn->email);
  sim::runFor(60);
  EXPECT_FALSE(TavikAccountSessionStore::shared().currentSession()) << recentEvents(30);
  EXPECT_TRUE(owesUploads(signedIn->userID));
  EXPECT_TRUE(uploaded(signedIn->userID).empty());

  service->clearFaults();
  signIn(signedIn->email);
  sim::runFor(30);
  ASSERT_TRUE(TavikAccountSessionStore::shared().currentSession()) << recentEvents(30);
  EXPECT_EQ(uploaded(signedIn->userID),
            (std::map<std::string, std::string>{{records[0].id, "login-required"}}));
  EXPECT_EQ(service->snapshot()["history"][signedIn->userID].size(), 1u);
  EXPECT_FALSE(owesUploads(signedIn->userID));
}

// A turn heard and pasted while signed in whose upload the service did not take (a 503): owed to the account
// like a record made signed out, sent at its next launch signed in, once.
TEST_F(UnrecognisedTurnWorld, ARecordTheServiceDidNotTakeIsOwedToTheAccount) {
  launch(Route::chunked);
  const std::optional<TavikAccountSession> signedIn = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(signedIn);
  standin::Fault unavailable;
  unavailable.path = cloud_path::historyItems;
  unavailable.status = 503;
  unavailable.times = 0;
  service->addFault(unavailable);
  service->queueTranscript(spoken(kSpoken));
  dictate();
  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  EXPECT_TRUE(uploaded(signedIn->userID).empty());
  EXPECT_TRUE(owesUploads(signedIn->userID)) << "the failed upload is lost";

  expectSentOnceAtTheNextLaunch(signedIn->userID, {{records[0].id, records[0].status}});
}

// A paste the field dropped, found after the account signed out: the correction ("copy-panel") is owed to the
// account like the record it corrects and sent at its next sign-in, so the account's copy no longer says
// "pasted".
TEST_F(UnrecognisedTurnWorld, AStatusCorrectionAfterTheSignOutIsOwedToTheAccount) {
  play("../e2e/dictation_a_field_dropped_is_corrected_to_not_pasted_in_every_record.json");
  const std::optional<TavikAccountSession> signedIn = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(signedIn);
  const std::vector<TavikHistoryEntry> records = recordBeforeItsCorrection(signedIn->userID);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(uploaded(signedIn->userID), (std::map<std::string, std::string>{{records[0].id, "pasted"}}));
  delegate().dashboard().logoutAccountPressed();
  for (int i = 0; i < 400 && diagnostics("turn_status_corrected").empty(); ++i) sim::runFor(0.05);
  ASSERT_EQ(diagnostics("turn_status_corrected").size(), 1u) << recentEvents(30);
  sim::runFor(1);
  EXPECT_EQ(accountHistory(signedIn->userID)[0].status, "copy-panel");
  EXPECT_EQ(uploaded(signedIn->userID)[records[0].id], "pasted") << "nothing goes without a session";
  EXPECT_TRUE(owesUploads(signedIn->userID));

  signIn(signedIn->email);
  ASSERT_TRUE(TavikAccountSessionStore::shared().currentSession()) << recentEvents(30);
  EXPECT_EQ(uploaded(signedIn->userID), (std::map<std::string, std::string>{{records[0].id, "copy-panel"}}));
  EXPECT_FALSE(owesUploads(signedIn->userID));
}

// The record's first upload not taken (owed), its correction taken while signed in: the owed older status never
// goes after it, and the account's copy keeps "copy-panel" through the next launch.
TEST_F(UnrecognisedTurnWorld, AnOwedStatusNeverReplacesACorrectionTheServiceTook) {
  play("../e2e/dictation_a_field_dropped_is_corrected_to_not_pasted_in_every_record.json");
  standin::Fault unavailable;
  unavailable.path = cloud_path::historyItems;
  unavailable.status = 503;
  unavailable.times = 0;
  service->addFault(unavailable);
  const std::optional<TavikAccountSession> signedIn = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(signedIn);
  const std::vector<TavikHistoryEntry> records = recordBeforeItsCorrection(signedIn->userID);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(uploaded(signedIn->userID).empty()) << "the first upload was not taken";
  ASSERT_TRUE(owesUploads(signedIn->userID));
  service->clearFaults();
  for (int i = 0; i < 400 && diagnostics("turn_status_corrected").empty(); ++i) sim::runFor(0.05);
  ASSERT_EQ(diagnostics("turn_status_corrected").size(), 1u) << recentEvents(30);
  sim::runFor(1);
  EXPECT_EQ(uploaded(signedIn->userID), (std::map<std::string, std::string>{{records[0].id, "copy-panel"}}));

  expectSentOnceAtTheNextLaunch(signedIn->userID, {{records[0].id, "copy-panel"}});
}

// The session refused by the text task of a translation or an edit, the recognition heard: the turn is
// kept in the profile of the account it was made in, with its recording, and sent at its next sign-in.
class TextTaskRefusalTest : public UnrecognisedTurnWorld,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(TextTaskRefusalTest, KeepsTheTurnInItsAccount) {
  launch(Route::chunked);
  const std::optional<TavikAccountSession> signedIn = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(signedIn);
  const bool edit = GetParam() == "edit";
  if (edit) setField("doc", "今天下午开会", {0, 6});
  standin::Fault fault;
  fault.path = cloud_path::textProcess;
  fault.status = 401;
  fault.times = 0;
  service->addFault(fault);
  service->queueTranscript(spoken(edit ? "改成明天上午" : kSpoken));
  using A = shell::ScenarioStep::Action;
  if (edit) {
    keys = shell::ScenarioRunner::start(mac.keyboard(),
                                        {{0, A::tap, keycode::control}, {3, A::tap, keycode::control}});
  } else {
    keys = shell::ScenarioRunner::start(
        mac.keyboard(),
        {{0, A::tap, keycode::function}, {0.2, A::tap, keycode::function}, {3, A::tap, keycode::function}});
  }
  sim::runFor(90);

  EXPECT_FALSE(TavikAccountSessionStore::shared().currentSession());
  ASSERT_EQ(turnRecords().size(), 1u) << recentEvents(30);
  EXPECT_TRUE(history().empty()) << "the signed-out profile holds no record of the account's turn";
  const std::vector<TavikHistoryEntry> records = accountHistory(signedIn->userID);
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  EXPECT_TRUE(records[0].audioPath.has_value());

  service->clearFaults();
  signIn(kEmail);
  EXPECT_EQ(uploaded(signedIn->userID),
            (std::map<std::string, std::string>{{records[0].id, records[0].status}}));
}

INSTANTIATE_TEST_SUITE_P(TranslationAndEdit, TextTaskRefusalTest, ::testing::Values("translation", "edit"));

// --- A final nobody can see ---

struct InvisibleCase {
  Route route;
  std::string name;
  std::string text;
  friend void PrintTo(const InvisibleCase& c, std::ostream* out) {
    *out << routeName(c.route) << "_" << c.name;
  }
};

std::vector<InvisibleCase> invisibleCases() {
  const std::pair<const char*, std::string> texts[] = {
      {"zeroWidthSpace", "\u200B"},
      {"leftToRightMark", "\u200E\u200E"},
      {"byteOrderMark", "\uFEFF"},
      {"zeroWidthJoiner", "\u200D\u200C"},
      {"wordJoiner", "\u2060\u2060\u2060"},
      {"softHyphenAndFillers", "\u00AD\u3164\u115F"},
      {"variationSelectorAndTag", "\uFE0F\U000E0020"},
      {"allOfThemAmongSpaces", " \u200B \u200E\u3000\uFEFF\u00A0\u200D \u2060 "},
      {"amongLineBreaks", "\u200B\n\u2060\r\n\t\u200E"},
  };
  std::vector<InvisibleCase> cases;
  for (Route route : {Route::chunked, Route::relay})
    for (const auto& [name, text] : texts) cases.push_back({route, name, text});
  return cases;
}

class InvisibleFinalTest : public UnrecognisedTurnWorld,
                           public ::testing::WithParamInterface<InvisibleCase> {};

TEST_P(InvisibleFinalTest, IsNothingRecognised) {
  const InvisibleCase& c = GetParam();
  launch(c.route);
  ASSERT_TRUE(text::isBlank(c.text));
  service->queueTranscript(spoken(c.text));
  dictate();

  EXPECT_TRUE(pastes().empty());
  EXPECT_EQ(fieldValue("doc"), "");
  EXPECT_EQ(delegate().resultPanel().titleLabel.text, "没有识别到文字");
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u) << recentEvents(30);
  EXPECT_EQ(turnStatus(turns[0]), "empty-transcript");
  EXPECT_TRUE(history().empty());
  TavikDataStore& store = TavikDataStore::shared();
  EXPECT_EQ(store.performSync([&store] { return store.dashboardStats(); }).turnCount, 0);

  // The same route hears a word among them: that is pasted as it came.
  service->queueTranscript(spoken(c.text + "好" + c.text));
  dictate();
  ASSERT_EQ(pastes().size(), 1u) << recentEvents(30);
  EXPECT_TRUE(text::contains(pastes()[0], "好")) << pastes()[0];
}

INSTANTIATE_TEST_SUITE_P(BothRoutes, InvisibleFinalTest, ::testing::ValuesIn(invisibleCases()));

// Odd finals that are seen all the same (graphic by their Unicode properties, neither white space nor format
// nor default-ignorable): a lone combining mark (drawn on a dotted circle), an emoji joined with U+200D, the
// blank braille cell (a braille text's space is a cell, not white space), a private-use glyph. Each is text:
// pasted, never "nothing recognised".
TEST_F(UnrecognisedTurnWorld, OddFinalsThatAreSeenArePasted) {
  launch(Route::chunked);
  const std::string seen[] = {"\u0301", "\U0001F469\u200D\U0001F4BB", "\u2800", "\uE000", "\U0001F44D\uFE0F"};
  size_t pasted = 0;
  for (const std::string& text : seen) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(text::isBlank(text));
    service->queueTranscript(spoken(text));
    dictate();
    ASSERT_EQ(pastes().size(), ++pasted) << recentEvents(30);
    EXPECT_TRUE(text::contains(pastes().back(), text)) << pastes().back();
  }
}

}  // namespace
}  // namespace tavik
