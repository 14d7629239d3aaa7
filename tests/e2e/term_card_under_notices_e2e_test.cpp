// A term card still waiting for the user's answer, on the assembled app, under every notice the app shows on
// the same panel: the dictation "请联系张伟经理" is pasted, the user changes 张伟 to 章玮 and switches to
// another application, and the card offering 章玮 appears. Each notice is then brought about the way the user
// or the world brings it about (a menu choice, a refused start, a sign-in, the settings), and afterwards the
// card must be back, unanswered, and its "加入词典" must still add the term.
#include "e2e/e2e_world.h"

#include <filesystem>
#include <set>

#include "app/action_menu.h"
#include "app/browser_sign_in.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "dashboard/dashboard_window_controller.h"
#include "devices/microphone_device.h"
#include "hud/learning_panel.h"
#include "platform/keyboard_event.h"
#include "platform/sim/audio.h"
#include "platform/sim/keyboard.h"
#include "shell/app_deliveries.h"
#include "shell/scenario_setup.h"
#include "shell/turn_hosts.h"
#include "shortcuts/shortcut_action.h"
#include "support/folder_modes.h"
#include "support/qt_offscreen.h"
#include "support/write_fault.h"

namespace tavik::testing {
namespace {

constexpr const char* kCardTitle = "加入这个词？";

struct NoticeRow {
  const char* name;
  // The notice's title, as the panel must show it.
  std::string title;
  friend void PrintTo(const NoticeRow& row, std::ostream* out) { *out << row.name; }
};

class TermCardUnderNoticesTest : public E2EWorld, public ::testing::WithParamInterface<NoticeRow> {
 protected:
  TavikLearningPanel& panel() { return app->learningPanel(); }

  bool cardShown() {
    return panel().isVisible() && panel().titleLabel.text == kCardTitle && panel().primaryButton->isVisible();
  }

  // Plays the scenario until the card offering 章玮 is on screen.
  void offerTheCard() {
    play("term_card.json",
         [this](const shell::ScenarioEvent& event) { return shell::playAppEvent(*app, event, nullptr); });
    for (int i = 0; i < 400 && !cardShown(); ++i) sim::runFor(0.05);
    ASSERT_TRUE(cardShown()) << recentEvents(20);
    ASSERT_EQ(panel().messageLabel.text, "Tavik 根据你的修改建议加入：章玮");
  }

  void tapFn() { mac.keyboard().tap(*shell::keyCodeNamed("Fn")); }

  // Brings the row's notice about, as the user or the world does.
  void showNotice(const std::string& name) {
    AppDelegate& d = delegate();
    if (name == "record-last-result-feedback") {
      d.performMenuCommand(ActionMenuCommand::recordLastResultFeedback);
    } else if (name == "browser-sign-in") {
      // The browser hands back the sign-in the user started from the app.
      const std::optional<TavikAccountSession> session = TavikAccountSessionStore::shared().currentSession();
      ASSERT_TRUE(session);
      const std::string state =
          BrowserSignInStates::shared().issue(TavikAccountSessionStore::shared().beginSignIn());
      ASSERT_TRUE(shell::deliverURLEvent(*app, "tavik://auth?token=" + session->token +
                                                   "&id=" + session->userID + "&email=" + session->email +
                                                   "&state=" + state));
    } else if (name == "sign-in-required") {
      signedOut_ = TavikAccountSessionStore::shared().currentSession();
      d.dashboard().logoutAccountPressed();
      tapFn();
    } else if (name == "permission-missing") {
      auto denied = shell::parseScenarioPermissions({{"microphone", "denied"}});
      ASSERT_TRUE(denied);
      shell::applyScenarioPermissions(mac, *denied);
      tapFn();
    } else if (name == "microphone-unavailable") {
      TavikMicrophoneStore::saveManualSelection("usb-microphone-unplugged");
      tapFn();
    } else if (name == "silence-auto-stop") {
      mac.audio().setDeviceSignal("BuiltInMicrophoneDevice", {sim::SignalSegment::silence(120)});
      tapFn();
    } else if (name == "fn-with-a-key-refused") {
      TavikShortcutRecorder& recorder = d.dashboard().shortcutRecorder();
      recorder.beginShortcutRecording(TavikShortcutAction::translation);
      recorder.handleRecordingKeyDown(*shell::keyCodeNamed("A"), platform::kEventFlagMaskSecondaryFn);
    } else if (name == "shortcut-taken") {
      TavikShortcutRecorder& recorder = d.dashboard().shortcutRecorder();
      recorder.beginShortcutRecording(TavikShortcutAction::translation);
      recorder.commitRecordedShortcut(TavikShortcutAction(TavikShortcutAction::quickAsk).defaultShortcut());
    } else if (name == "terms-added") {
      // The notices of another card's own accept (learned terms, a better microphone), through the host both
      // owners show them with.
      app->hosts->showNotice("已加入词典", "已把“王芳”加入个人词典。");
    } else if (name == "microphone-chosen") {
      app->hosts->showNotice("下次使用 Yeti", "本次录音继续使用当前麦克风。");
    } else if (name == "history-unsaved") {
      // The disk takes nothing while a dictation runs (until the card is answered).
      diskFull_.emplace(0);
      standin::Transcript spoken;
      spoken.text = "请把周报发给我";
      service->queueTranscript(spoken);
      playKeys({{0, Step::tap, platform::keycode::function}, {3, Step::tap, platform::keycode::function}});
    }
  }
  using Step = shell::ScenarioStep::Action;
  void playKeys(std::vector<shell::ScenarioStep> steps) {
    keys_.push_back(shell::ScenarioRunner::start(mac.keyboard(), std::move(steps)));
  }
  std::vector<std::shared_ptr<shell::ScenarioRunner>> keys_;
  std::optional<ScopedWriteFault> diskFull_;

  // Terms are added only for a signed-in user: one signed out for the row signs in again before answering.
  void signInAgain() {
    if (signedOut_) TavikAccountSessionStore::shared().save(*signedOut_);
    diskFull_.reset();
  }
  std::optional<TavikAccountSession> signedOut_;

  bool termAdded() {
    TavikDataStore& store = TavikDataStore::shared();
    for (const TavikDictionaryTerm& term :
         store.performSync([&store] { return store.sortedDictionaryTerms(); }))
      if (term.term == "章玮") return true;
    return false;
  }
};

TEST_P(TermCardUnderNoticesTest, TheCardComesBackAndStillAddsTheTerm) {
  const NoticeRow& row = GetParam();
  offerTheCard();
  sim::runFor(0.1);
  showNotice(row.name);
  // Some come at once, the silent recording's after its 15 s.
  for (int i = 0; i < 400 && panel().titleLabel.text != row.title; ++i) sim::runFor(0.05);
  ASSERT_EQ(panel().titleLabel.text, row.title);
  EXPECT_FALSE(panel().primaryButton->isVisible());

  // The notice goes by itself; the card comes back, not answered by the notice.
  for (int i = 0; i < 200 && !cardShown(); ++i) sim::runFor(0.05);
  ASSERT_TRUE(cardShown()) << "after " << row.name << ": " << panel().titleLabel.text;
  EXPECT_EQ(diagnostics("edit_observer_llm_terms_confirmed").size(), 0u);
  EXPECT_FALSE(termAdded());

  signInAgain();
  sim::runFor(0.6);
  click(panel().primaryButton);
  sim::runFor(0.5);
  EXPECT_EQ(diagnostics("edit_observer_llm_terms_confirmed").size(), 1u);
  EXPECT_TRUE(termAdded());
  EXPECT_EQ(panel().titleLabel.text, "已加入词典");
}

INSTANTIATE_TEST_SUITE_P(Notices, TermCardUnderNoticesTest,
                         ::testing::Values(NoticeRow{"record-last-result-feedback", "已记录到本机反馈"},
                                           NoticeRow{"browser-sign-in", "已登录 Tavik"},
                                           NoticeRow{"sign-in-required", "请先登录 Tavik"},
                                           NoticeRow{"permission-missing", "先打开权限"},
                                           NoticeRow{"microphone-unavailable", "请选择麦克风"},
                                           NoticeRow{"silence-auto-stop", "已自动结束录制"},
                                           NoticeRow{"fn-with-a-key-refused", "Fn 入口已简化"},
                                           NoticeRow{"shortcut-taken", "快捷键已占用"},
                                           NoticeRow{"terms-added", "已加入词典"},
                                           NoticeRow{"microphone-chosen", "下次使用 Yeti"},
                                           NoticeRow{"history-unsaved", "历史记录没有保存"}),
                         [](const ::testing::TestParamInfo<NoticeRow>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Signed out while the card waits: "加入词典" cannot add the term to any dictionary, and must not use the
// offer up doing nothing. The user is told why and the card stays offered until it can be answered.
class TermCardAnsweredSignedOutTest : public TermCardUnderNoticesTest {};

TEST_F(TermCardAnsweredSignedOutTest, TheCardStaysOfferedUntilTheUserSignsInAgain) {
  offerTheCard();
  signedOut_ = TavikAccountSessionStore::shared().currentSession();
  delegate().dashboard().logoutAccountPressed();
  sim::runFor(0.6);
  ASSERT_TRUE(cardShown());
  click(panel().primaryButton);
  sim::runFor(0.2);
  EXPECT_EQ(panel().titleLabel.text, "请先登录 Tavik");
  EXPECT_EQ(panel().messageLabel.text, "登录后才能加入词典：章玮。");
  EXPECT_FALSE(termAdded());
  for (int i = 0; i < 200 && !cardShown(); ++i) sim::runFor(0.05);
  ASSERT_TRUE(cardShown()) << panel().titleLabel.text;

  signInAgain();
  sim::runFor(0.6);
  click(panel().primaryButton);
  sim::runFor(0.5);
  EXPECT_TRUE(termAdded());
  EXPECT_EQ(panel().titleLabel.text, "已加入词典");
  EXPECT_EQ(panel().waitingCardCount(), 0u);
}

// The other way round, as the person met it: the menu's "已记录到本机反馈", and the edit analysis's card
// 0.55 s later. The notice keeps its whole time (the card used to take the panel at once, and the notice
// never came back); the card follows, unanswered, and still adds the term.
class TermCardOverANoticeTest : public TermCardUnderNoticesTest {};

TEST_F(TermCardOverANoticeTest, TheNoticeKeepsItsTimeAndTheCardFollows) {
  constexpr double kAnswerDelay = 3;  // the analysis's answer: late enough to show the notice before it
  constexpr double kCardAfterNotice = 0.55;
  constexpr const char* kNotice = "已记录到本机反馈";
  play("term_card.json",
       [this](const shell::ScenarioEvent& event) { return shell::playAppEvent(*app, event, nullptr); });
  // Slowed only once the dictation is pasted, so nothing of the turn itself waits on it.
  for (int i = 0; i < 400 && fieldValue("doc") != "请联系张伟经理"; ++i) sim::runFor(0.05);
  ASSERT_EQ(fieldValue("doc"), "请联系张伟经理");
  standin::Fault slow;
  slow.path = "/api/v1/text/process";
  slow.delaySeconds = kAnswerDelay;
  service->addFault(slow);
  for (int i = 0; i < 1000 && diagnostics("edit_observer_analyzing").empty(); ++i) sim::runFor(0.01);
  ASSERT_FALSE(diagnostics("edit_observer_analyzing").empty()) << recentEvents(20);
  sim::runFor(kAnswerDelay - kCardAfterNotice);
  ASSERT_TRUE(diagnostics("edit_observer_llm_terms_prompted").empty()) << "the card came before the notice";

  delegate().performMenuCommand(ActionMenuCommand::recordLastResultFeedback);
  // Shown once the record is written, on the data store's queue.
  for (int i = 0; i < 30 && panel().titleLabel.text != kNotice; ++i) sim::runFor(0.01);
  const double noticeShown = sim::elapsed();
  ASSERT_EQ(panel().titleLabel.text, kNotice);
  for (int i = 0; i < 100 && diagnostics("edit_observer_llm_terms_prompted").empty(); ++i) sim::runFor(0.01);
  ASSERT_FALSE(diagnostics("edit_observer_llm_terms_prompted").empty()) << recentEvents(20);
  EXPECT_NEAR(sim::elapsed() - noticeShown, kCardAfterNotice, 0.05);

  // The card has been offered: the notice stays up for its 2.4 s all the same.
  sim::runFor(noticeShown + 2.3 - sim::elapsed());
  EXPECT_EQ(panel().titleLabel.text, kNotice);
  EXPECT_FALSE(panel().primaryButton->isVisible());
  for (int i = 0; i < 100 && !cardShown(); ++i) sim::runFor(0.05);
  ASSERT_TRUE(cardShown()) << panel().titleLabel.text;
  EXPECT_EQ(panel().messageLabel.text, "Tavik 根据你的修改建议加入：章玮");
  EXPECT_FALSE(termAdded());

  sim::runFor(0.6);
  click(panel().primaryButton);
  sim::runFor(0.5);
  EXPECT_TRUE(termAdded());
  EXPECT_EQ(panel().titleLabel.text, "已加入词典");
}

// Everything the app makes in the home in a run (a dictation and its recording, the edit's analysis, the
// menu's feedback record, the term card answered into the dictionary, a browser sign-in, the history, the
// journals, settings, the instance's socket) is the user's alone under the loosest umask a start can be given
// (a service manager's 000): every folder 0700, every file 0600. Under 077 nothing can come out looser.
class HomeModesTest : public TermCardUnderNoticesTest {};

TEST_F(HomeModesTest, EveryFileAndFolderOfTheHomeIsTheUsersAloneUnderUmask000) {
  struct Umask {
    mode_t before = ::umask(0);
    ~Umask() { ::umask(before); }
  } umask;
  offerTheCard();
  showNotice("record-last-result-feedback");
  showNotice("browser-sign-in");
  for (int i = 0; i < 200 && !cardShown(); ++i) sim::runFor(0.05);
  ASSERT_TRUE(cardShown()) << panel().titleLabel.text;
  sim::runFor(0.6);
  click(panel().primaryButton);
  sim::runFor(1);
  ASSERT_TRUE(termAdded());
  delegate().dashboard().selectSection(TavikDashboardSection::history);
  sim::runFor(1);
  const platform::Path home = platform::homeDirectory();
  // The walk sees what the run made.
  std::set<std::string> made;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(home, error);
       !error && it != std::filesystem::end(it); it.increment(error))
    made.insert(it->path().filename().string());
  for (const char* name : {kDictionaryFileName, kHistoryFileName, kFeedbackFileName, "account-session.json",
                           kProfileOwnerFileName, "com.dorvanthel.app.json"})
    EXPECT_EQ(made.count(name), 1u) << name;
  EXPECT_EQ(openFoldersIn(home), std::vector<std::string>{});
  EXPECT_EQ(openFilesIn(home), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavik::testing
