// What a turn tells when the service refused its text task for the session, or answered its recognition
// with more than the client takes, on the assembled application in virtual time.
//
// A text task refused for its session (401: the service's refusal with its own words, other words, or none)
// is told as a refused recognition is: the sign-in asked for (the "请先登录 Tavik" title with the service's
// words, the dashboard's account section), never "整理失败", "翻译失败", "改写失败", "编辑失败" or "请再问一次";
// the turn is kept in the ended account's profile with its recording and sent at its next sign-in. Played
// for every mode whose text task the client runs: on the chunked route dictation, translation, styles, edit
// and Quick Ask; behind the relay (which runs the others inside its finish) edit and Quick Ask.
//
// An answer past its bound on a recognition route (every chunk's body without end, or the later chunks'
// after the first answered; a relay message twice the bound at the first audio or at the finish) is told as
// refused at its bound, with the bound the transport named, as a text task's answer refused there is, never
// "网络中断": "识别失败" before any text, "识别未完成" with the words heard before it. Every mode, both routes.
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
// What the person says: fast enough to fall in one chunk; the field's text an edit selects.
constexpr const char* kSpoken = "请把周报发给我";
constexpr const char* kEditInstruction = "改成明天上午";
constexpr const char* kOriginal = "今天下午开会";
// Spoken slowly over a long recording: the first chunk, or the first partials, hold only its start.
constexpr const char* kSlowWords = "一二三四五六七八九十甲乙丙丁";

enum class Mode { dictation, translation, style1, style8, edit, quickAsk };

const char* modeName(Mode mode) {
  static const char* names[] = {"dictation", "translation", "style1", "style8", "edit", "quickAsk"};
  return names[static_cast<int>(mode)];
}
void PrintTo(Mode mode, std::ostream* out) {
  *out << modeName(mode);
}

class ToldWorld : public testing::E2EWorld {
 protected:
  struct Notice {
    std::string title, message;
  };

  static standin::Transcript spoken(std::string text, double charactersPerSecond = 40) {
    standin::Transcript transcript;
    transcript.text = std::move(text);
    transcript.charactersPerSecond = charactersPerSecond;
    return transcript;
  }
  // The mode's start gesture now and its stop `seconds` later, run for `runSeconds`, noting every notice.
  void turn(Mode mode, double seconds = 3, double runSeconds = 90) {
    startTurn(mode, seconds);
    noteNotices(runSeconds);
  }
  // The mode's start gesture now and its stop `seconds` later, played as time runs.
  void startTurn(Mode mode, double seconds) {
    using A = shell::ScenarioStep::Action;
    const uint16_t fn = keycode::function;
    std::vector<shell::ScenarioStep> steps;
    switch (mode) {
      case Mode::dictation:
        steps = {{0, A::tap, fn}, {seconds, A::tap, fn}};
        break;
      case Mode::translation:
        steps = {{0, A::tap, fn}, {0.2, A::tap, fn}, {seconds, A::tap, fn}};
        break;
      case Mode::style1:
      case Mode::style8:
        steps = {{0, A::press, keycode::option},
                 {0.3, A::tap, *shell::keyCodeNamed(mode == Mode::style1 ? "1" : "8")},
                 {0.6, A::release, keycode::option},
                 {seconds, A::tap, fn}};
        break;
      case Mode::edit:
        setField("doc", kOriginal, {0, 6});
        steps = {{0, A::tap, keycode::control}, {seconds, A::tap, keycode::control}};
        break;
      case Mode::quickAsk:
        steps = {{0, A::press, keycode::option},
                 {0.05, A::tap, *shell::keyCodeNamed("Space")},
                 {0.1, A::release, keycode::option},
                 {seconds, A::tap, fn}};
        break;
    }
    keys = shell::ScenarioRunner::start(mac.keyboard(), std::move(steps));
  }
  // Runs `runSeconds` in small steps, noting every notice that comes on screen.
  void noteNotices(double runSeconds) {
    TavikLearningPanel& panel = app->learningPanel();
    bool up = false;
    for (double t = 0; t < runSeconds; t += 0.05) {
      sim::runFor(0.05);
      const bool shown = panel.isVisible() && !panel.primaryButton->isVisible();
      if (shown && !up) notices.push_back({panel.titleLabel.text, panel.messageLabel.text});
      up = shown;
    }
  }
  // What the turn told, "title｜message": the last notice (the sign-in asked for, a translation or a style
  // whose original went into the field), else the Quick Ask panel's message (its title is the panel's own),
  // else the copy panel.
  std::string told(Mode mode) {
    if (!notices.empty()) return notices.back().title + "｜" + notices.back().message;
    if (mode == Mode::quickAsk) return "｜" + delegate().quickAskPanel().answer;
    const ResultCopyPanel& panel = delegate().resultPanel();
    return panel.isVisible() ? panel.titleLabel.text + "｜" + panel.messageLabel.text
                             : std::string("nothing");
  }
  std::vector<TavikHistoryEntry> accountHistory(const std::string& userID) {
    TavikDataStore& store = TavikDataStore::shared();
    const platform::Path file = TavikDataStore::profileFile(userID, "history.jsonl");
    return store.performSync([&] { return store.readHistoryLines(file, 100000); });
  }
  // The statuses of the account's records at the service, by id.
  std::map<std::string, std::string> uploaded(const std::string& userID) { return heldAtService(userID); }
  void signIn() {
    TavikDashboardWindowController& dashboard = delegate().dashboard();
    dashboard.accountEmailField->setText(QString::fromUtf8(kEmail));
    dashboard.accountPasswordField->setText(QStringLiteral("tavik-scenario"));
    dashboard.accountActionPressed(std::string("signin"));
    sim::runFor(5);
  }

  std::shared_ptr<shell::ScenarioRunner> keys;
  std::vector<Notice> notices;
};

// --- A text task refused for its session ---

// The service's words for the refusal, other words, none (no body), or words that show nothing (blanks and an
// invisible sign: the app's own words then).
enum class Refusal { serviceMessage, anotherMessage, noBody, blankMessage };

struct RefusalCase {
  Route route;
  Mode mode;
  Refusal refusal;
  friend void PrintTo(const RefusalCase& c, std::ostream* out) {
    static const char* refusals[] = {"serviceMessage", "anotherMessage", "noBody", "blankMessage"};
    *out << routeName(c.route) << "_" << modeName(c.mode) << "_" << refusals[static_cast<int>(c.refusal)];
  }
};

std::vector<RefusalCase> refusalCases() {
  std::vector<RefusalCase> cases;
  for (Refusal refusal :
       {Refusal::serviceMessage, Refusal::anotherMessage, Refusal::noBody, Refusal::blankMessage}) {
    for (Mode mode :
         {Mode::dictation, Mode::translation, Mode::style1, Mode::style8, Mode::edit, Mode::quickAsk})
      cases.push_back({Route::chunked, mode, refusal});
    for (Mode mode : {Mode::edit, Mode::quickAsk}) cases.push_back({Route::relay, mode, refusal});
  }
  return cases;
}

class TextTaskSessionRefusalTest : public ToldWorld, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TextTaskSessionRefusalTest, AsksForTheSignInAndKeepsTheTurnInItsAccount) {
  const RefusalCase c = GetParam();
  launchOn(c.route);
  const std::optional<TavikAccountSession> signedIn = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(signedIn);
  // Every text task the turn runs is refused for its session: the text task, and Quick Ask's stream.
  std::string words = "账号服务返回异常：HTTP 401。";
  for (const char* path : {cloud_path::textProcess, cloud_path::textStream}) {
    standin::Fault fault;
    fault.path = path;
    fault.status = 401;
    fault.times = 0;
    if (c.refusal == Refusal::serviceMessage) fault.message = words = "请先登录 Tavik。";
    if (c.refusal == Refusal::anotherMessage) fault.message = words = "登录已过期，请重新登录。";
    if (c.refusal == Refusal::blankMessage) {
      fault.message = " \u200B ";
      words = kLoginRequiredMessage;
    }
    service->addFault(fault);
  }
  service->queueTranscript(spoken(c.mode == Mode::edit ? kEditInstruction : kSpoken));
  turn(c.mode);

  // The session is gone, and the turn says so with the service's words, as a refused recognition does.
  EXPECT_FALSE(TavikAccountSessionStore::shared().currentSession());
  const std::string shown = told(c.mode);
  EXPECT_TRUE(text::startsWith(shown, "请先登录 Tavik｜" + words)) << shown;
  for (const char* failed : {"整理失败", "翻译失败", "改写失败", "编辑失败", "，请再问一次"})
    EXPECT_FALSE(text::contains(shown, failed)) << shown;
  if (c.mode == Mode::quickAsk) {
    // Asked as the login gate asks, the Quick Ask panel, which has no answer to show, put away.
    EXPECT_TRUE(text::contains(shown, "登录后请再问一次")) << shown;
    EXPECT_FALSE(delegate().isQuickAskPanelVisible());
  }
  // The sign-in asked for where the person signs in.
  EXPECT_EQ(delegate().dashboard().selectedSection.rawValue(), "账号");
  EXPECT_TRUE(delegate().dashboard().window().isVisible());
  EXPECT_EQ(diagnostics("text_task_refused_for_session").size(), 1u) << recentEvents(30);
  // A translation or a style still puts in what was said; nothing else is pasted.
  const bool original = c.mode == Mode::translation || c.mode == Mode::style1 || c.mode == Mode::style8;
  EXPECT_EQ(fieldValue("doc"), original ? std::string(kSpoken) : c.mode == Mode::edit ? kOriginal : "");

  // The turn is the ended account's, with its recording, owed to it and sent once at its next sign-in.
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u) << recentEvents(30);
  EXPECT_TRUE(history().empty()) << "the signed-out profile holds no record of the account's turn";
  const std::vector<TavikHistoryEntry> records = accountHistory(signedIn->userID);
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  EXPECT_EQ(records[0].status, turnStatus(turns[0]));
  ASSERT_TRUE(records[0].audioPath.has_value());
  EXPECT_TRUE(platform::files::exists(platform::Path(*records[0].audioPath)));
  EXPECT_TRUE(uploaded(signedIn->userID).empty());
  service->clearFaults();
  signIn();
  ASSERT_TRUE(TavikAccountSessionStore::shared().currentSession()) << recentEvents(30);
  EXPECT_EQ(uploaded(signedIn->userID),
            (std::map<std::string, std::string>{{records[0].id, records[0].status}}));
}

INSTANTIATE_TEST_SUITE_P(EveryClientTextTask, TextTaskSessionRefusalTest,
                         ::testing::ValuesIn(refusalCases()));

// The person signs out while recording behind the relay (which goes on with the session it opened with): the
// edit's or Quick Ask's text task then has no session to go with and the client refuses it itself. That is a
// refusal for the session too, asked for the same way, though the service ended nothing.
class TextTaskAfterTheSignOutTest : public ToldWorld, public ::testing::WithParamInterface<Mode> {};

TEST_P(TextTaskAfterTheSignOutTest, AsksForTheSignIn) {
  launchOn(Route::relay);
  ASSERT_TRUE(TavikAccountSessionStore::shared().currentSession());
  service->queueTranscript(spoken(GetParam() == Mode::edit ? kEditInstruction : kSpoken));
  startTurn(GetParam(), 3);
  sim::runFor(1.5);
  delegate().dashboard().logoutAccountPressed();
  noteNotices(60);
  EXPECT_TRUE(diagnostics("session_rejected_signed_out").empty()) << "the service ended nothing";
  const std::vector<json::Json> asked = diagnostics("text_task_refused_for_session");
  ASSERT_EQ(asked.size(), 1u) << recentEvents(30);
  EXPECT_TRUE(asked[0]["values"].value("refused", false));
  const std::string shown = told(GetParam());
  EXPECT_TRUE(text::startsWith(shown, std::string("请先登录 Tavik｜") + kLoginRequiredMessage)) << shown;
}

INSTANTIATE_TEST_SUITE_P(EditAndQuickAsk, TextTaskAfterTheSignOutTest,
                         ::testing::Values(Mode::edit, Mode::quickAsk),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return std::string(modeName(info.param));
                         });

// The text task's 401 comes late, for the session the turn began with, after the person signed out and in
// again: the session signed in now is not the one refused (nothing ends it), and the person is not asked to
// sign in while signed in. The task failed and is told as failed, the turn kept in the profile signed in.
TEST_F(ToldWorld, ALateRefusalOfASessionSignedInAgainSinceIsToldAsTheTasksFailure) {
  launchOn(Route::chunked);
  ASSERT_TRUE(TavikAccountSessionStore::shared().currentSession());
  standin::Fault fault;
  fault.path = cloud_path::textProcess;
  fault.status = 401;
  fault.message = "登录已过期，请重新登录。";
  fault.delaySeconds = 20;
  service->addFault(fault);
  service->queueTranscript(spoken(kSpoken));
  startTurn(Mode::dictation, 3);
  sim::runFor(6);
  delegate().dashboard().logoutAccountPressed();
  sim::runFor(1);
  signIn();
  const std::optional<TavikAccountSession> again = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(again) << recentEvents(30);
  noteNotices(60);

  const std::optional<TavikAccountSession> now = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(now) << "the session signed in stays: " << recentEvents(30);
  EXPECT_EQ(now->token, again->token);
  const std::string shown = told(Mode::dictation);
  EXPECT_EQ(shown.substr(0, shown.find("｜")), "整理失败") << shown;
  EXPECT_FALSE(text::contains(shown, "请先登录")) << shown;
  EXPECT_TRUE(diagnostics("text_task_refused_for_session").empty()) << recentEvents(30);
  const std::vector<TavikHistoryEntry> records = accountHistory(again->userID);
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  EXPECT_EQ(records[0].finalText, kSpoken);
}

// The text task's 401 comes once the quit began (the quit waits for the turn): the turn is the quit's,
// recorded "ended-by-quit" in the ended account's profile with its recording, nothing pasted, and the
// dashboard does not come forward in the middle of the quit to ask for a sign-in the person is not staying for.
class RefusedDuringTheQuitTest : public ToldWorld, public ::testing::WithParamInterface<Mode> {};

TEST_P(RefusedDuringTheQuitTest, IsTheQuitsTurnAndBringsNoDashboardForward) {
  const Mode mode = GetParam();
  launchOn(Route::chunked);
  const std::optional<TavikAccountSession> signedIn = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(signedIn);
  for (const char* path : {cloud_path::textProcess, cloud_path::textStream}) {
    standin::Fault fault;
    fault.path = path;
    fault.status = 401;
    fault.delaySeconds = 3;
    fault.times = 0;
    service->addFault(fault);
  }
  service->queueTranscript(spoken(mode == Mode::edit ? kEditInstruction : kSpoken));
  startTurn(mode, 3);
  sim::runFor(5);
  const size_t shownBefore = diagnostics("dashboard_show_start").size();
  delegate().terminateApplication();
  noteNotices(30);

  ASSERT_TRUE(processEnded) << recentEvents(30);
  ASSERT_EQ(diagnostics("text_task_refused_for_session").size(), 1u) << recentEvents(30);
  EXPECT_EQ(diagnostics("dashboard_show_start").size(), shownBefore) << recentEvents(30);
  const std::vector<TavikHistoryEntry> records = accountHistory(signedIn->userID);
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  EXPECT_EQ(records[0].status, "ended-by-quit");
  ASSERT_TRUE(records[0].audioPath.has_value());
  EXPECT_TRUE(platform::files::exists(platform::Path(*records[0].audioPath)));
  EXPECT_TRUE(pastes().empty());
  EXPECT_EQ(fieldValue("doc"), mode == Mode::edit ? kOriginal : "");
}

INSTANTIATE_TEST_SUITE_P(EveryClientTextTask, RefusedDuringTheQuitTest,
                         ::testing::Values(Mode::dictation, Mode::translation, Mode::edit, Mode::quickAsk),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return std::string(modeName(info.param));
                         });

// A Quick Ask follow-up ("追问") whose answer is refused for its session: asked for as any refused Quick Ask
// is, once; the first answer stays in the account's history, the follow-up kept beside it.
TEST_F(ToldWorld, AFollowUpRefusedForItsSessionAsksOnceAndKeepsBothTurns) {
  launchOn(Route::chunked);
  const std::optional<TavikAccountSession> signedIn = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(signedIn);
  service->queueTranscript(spoken(kSpoken));
  turn(Mode::quickAsk, 3, 30);
  ASSERT_TRUE(delegate().isQuickAskPanelVisible()) << recentEvents(30);
  ASSERT_FALSE(delegate().quickAskPanel().answer.empty());
  for (const char* path : {cloud_path::textProcess, cloud_path::textStream}) {
    standin::Fault fault;
    fault.path = path;
    fault.status = 401;
    fault.times = 0;
    service->addFault(fault);
  }
  service->queueTranscript(spoken(kEditInstruction));
  delegate().quickAskPanel().followUpPressed();
  using A = shell::ScenarioStep::Action;
  keys = shell::ScenarioRunner::start(mac.keyboard(), {{3, A::tap, keycode::function}});
  noteNotices(60);

  EXPECT_EQ(diagnostics("sign_in_asked").size(), 1u) << recentEvents(30);
  const std::string shown = told(Mode::quickAsk);
  EXPECT_TRUE(text::startsWith(shown, "请先登录 Tavik｜")) << shown;
  EXPECT_TRUE(text::contains(shown, "登录后请再问一次")) << shown;
  EXPECT_FALSE(delegate().isQuickAskPanelVisible());
  const std::vector<TavikHistoryEntry> records = accountHistory(signedIn->userID);
  ASSERT_EQ(records.size(), 2u) << recentEvents(30);
  EXPECT_EQ(records[1].rawText, kEditInstruction);
  ASSERT_TRUE(records[1].audioPath.has_value());
  EXPECT_TRUE(platform::files::exists(platform::Path(*records[1].audioPath)));
}

// --- A recognition answer past its bound ---

enum class Past { beforeAnyText, afterWords };

struct BoundCase {
  Route route;
  Mode mode;
  Past past;
  friend void PrintTo(const BoundCase& c, std::ostream* out) {
    *out << routeName(c.route) << "_" << modeName(c.mode) << "_"
         << (c.past == Past::beforeAnyText ? "beforeAnyText" : "afterWords");
  }
};

std::vector<BoundCase> boundCases() {
  std::vector<BoundCase> cases;
  for (Route route : {Route::chunked, Route::relay})
    for (Mode mode : {Mode::dictation, Mode::translation, Mode::style1, Mode::edit, Mode::quickAsk})
      for (Past past : {Past::beforeAnyText, Past::afterWords}) cases.push_back({route, mode, past});
  return cases;
}

class RecognitionAnswerBoundTest : public ToldWorld, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(RecognitionAnswerBoundTest, IsToldAsRefusedAtItsBound) {
  const BoundCase c = GetParam();
  launchOn(c.route);
  const bool afterWords = c.past == Past::afterWords;
  if (c.route == Route::chunked) {
    // Every chunk's answer without end, or every one after the first (which holds the first words).
    standin::Fault fault;
    fault.path = cloud_path::voiceChunk;
    fault.unbounded = standin::Fault::Unbounded::endless;
    fault.times = 0;
    fault.after = afterWords ? 1 : 0;
    service->addFault(fault);
    service->queueTranscript(spoken(kSlowWords, 2));
  } else {
    standin::Transcript script = spoken(kSlowWords, 2);
    script.oversizeAt = afterWords ? "finish" : "audio";
    service->queueTranscript(script);
  }
  turn(c.mode, 8);

  const std::string bound = "识别服务的回答超过了 4 MB，已停止接收";
  const std::string shown = told(c.mode);
  EXPECT_FALSE(text::contains(shown, "网络中断")) << shown;
  EXPECT_TRUE(pastes().empty());
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u) << recentEvents(30);
  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  ASSERT_TRUE(records[0].audioPath.has_value());
  EXPECT_TRUE(platform::files::exists(platform::Path(*records[0].audioPath)));
  if (afterWords && c.mode != Mode::quickAsk) {
    // The words heard before it are offered, and why they were not confirmed is the bound.
    EXPECT_EQ(shown.substr(0, shown.find("｜")), "识别未完成") << shown;
    EXPECT_TRUE(text::contains(shown, "｜" + bound + "，这段文字没有确认")) << shown;
    EXPECT_EQ(records[0].status, "copy-panel");
    EXPECT_FALSE(records[0].finalText.empty());
    EXPECT_TRUE(text::startsWith(kSlowWords, records[0].finalText)) << records[0].finalText;
    return;
  }
  if (c.mode != Mode::quickAsk) {
    EXPECT_TRUE(text::startsWith(shown, "识别失败｜")) << shown;
  }
  EXPECT_TRUE(text::contains(shown, bound + "，这次没有识别。")) << shown;
  EXPECT_EQ(records[0].status, "recognition-failed");
  EXPECT_EQ(turns[0].value("values", json::Json::object()).value("recognitionFailure", ""),
            "answer-too-large");
}

INSTANTIATE_TEST_SUITE_P(BothRoutesEveryMode, RecognitionAnswerBoundTest, ::testing::ValuesIn(boundCases()));

}  // namespace
}  // namespace tavik
