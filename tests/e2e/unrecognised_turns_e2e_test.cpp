// Turns that end without text on the assembled application in virtual time, on both recognition routes (the
// chunked one, the primary account's setting, and the relay the turn opens itself).
//
// A recognition the service refused for its session (a 401: the session revoked or expired, the service's
// refusal with its own message, another message, or none) is recorded like every other refused recognition:
// its recording kept, the status "login-required", in the profile of the account whose session ended, where
// the person finds it after signing in again; the sign-in is asked for (the dashboard's account section, the
// panel saying so and that the recording was kept).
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
#include "platform/keyboard_event.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;

constexpr const char* kChunkedScenario = "../e2e/failures/one_field_chunked.json";
constexpr const char* kRelayScenario = "../e2e/failures/one_field_relay.json";
constexpr const char* kEmail = "zqv-writer@tavik.invalid";
constexpr const char* kSpoken = "请把周报发给我";

enum class Route { chunked, relay };
const char* routeName(Route route) {
  return route == Route::chunked ? "chunked" : "relay";
}

class UnrecognisedTurnWorld : public testing::E2EWorld {
 protected:
  // What the next recording stands for, spoken fast enough to fall in one chunk.
  static standin::Transcript spoken(std::string text) {
    standin::Transcript transcript;
    transcript.text = std::move(text);
    transcript.charactersPerSecond = 40;
    return transcript;
  }
  // The route's scenario, launched; on the relay route the machine stays offline over the launch, so no relay
  // is kept warm and the turn opens its own (a keep-warm refused for the session would sign out before it).
  void launch(Route route) {
    play(route == Route::chunked ? kChunkedScenario : kRelayScenario);
    if (route == Route::relay) mac.network().setOffline(true);
    sim::runFor(1);
    mac.network().setOffline(false);
  }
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
    sim::runFor(40);
  }
  std::shared_ptr<shell::ScenarioRunner> keys;
};

// --- A recognition refused for its session ---

enum class Refusal { revoked, serviceMessage, anotherMessage, noBody };

struct RefusalCase {
  Route route;
  Refusal refusal;
  bool quickAsk;
  friend void PrintTo(const RefusalCase& c, std::ostream* out) {
    static const char* refusals[] = {"revoked", "serviceMessage", "anotherMessage", "noBody"};
    *out << routeName(c.route) << "_" << refusals[static_cast<int>(c.refusal)]
         << (c.quickAsk ? "_quickAsk" : "_dictation");
  }
};

std::vector<RefusalCase> refusalCases() {
  std::vector<RefusalCase> cases;
  for (Route route : {Route::chunked, Route::relay})
    for (Refusal refusal :
         {Refusal::revoked, Refusal::serviceMessage, Refusal::anotherMessage, Refusal::noBody})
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
    fault.times = 0;
    service->addFault(fault);
  }
  // The history records of the account's own profile (none is signed in now).
  std::vector<TavikHistoryEntry> accountHistory(const std::string& userID) {
    TavikDataStore& store = TavikDataStore::shared();
    const platform::Path file = TavikDataStore::profileFile(userID, "history.jsonl");
    return store.performSync([&] { return store.readHistoryLines(file, 100000); });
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
  const std::string told = c.quickAsk ? delegate().quickAskPanel().answer
                                      : delegate().resultPanel().titleLabel.text + "｜" +
                                            delegate().resultPanel().messageLabel.text;
  if (!c.quickAsk) {
    EXPECT_TRUE(text::startsWith(told, "请先登录 Tavik｜")) << told;
  }
  EXPECT_TRUE(text::contains(told, "录音已保存在历史记录里")) << told;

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

  // Signed in again, the person finds the turn in the history the dashboard shows, counted in no figure.
  const json::Json account = service->createAccount(kEmail, "again-123");
  TavikAccountSessionStore::shared().save(
      {account.value("id", ""), kEmail, "email", account.value("token", ""), platform::Clock::nowMs()});
  sim::runFor(1);
  const std::vector<TavikHistoryEntry> found = history();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].status, "login-required");
  TavikDataStore& store = TavikDataStore::shared();
  EXPECT_EQ(store.performSync([&store] { return store.dashboardStats(); }).turnCount, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryRouteEveryCause, SessionRefusalTest, ::testing::ValuesIn(refusalCases()));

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

}  // namespace
}  // namespace tavik
