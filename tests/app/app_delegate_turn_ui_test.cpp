// The dictation turn inside the application delegate on the simulated Mac: a shortcut press runs the turn
// through the real overlay and hands the final transcript to the result half; the shortcut that started a
// turn stops watching when the turn ends by cancel, by a refused start or by a failed speech start; the HUD
// check brings back an overlay that did not come up; the Quick Ask panel's close cancels a recording; the
// speech engine's activity reports reach the silence watch.
// Before any Qt header: the cloud client declares a function named emit, which Qt defines as a macro.
#include "app/ui/app_delegate.h"
#include "cloud/cloud_client.h"

#include "app_fixture.h"
#include "audio/asr_relay_prewarm_scheduler.h"
#include "audio/speech_engine.h"
#include "hud/overlay_window.h"
#include "hud/quick_ask_answer_panel.h"
#include "platform/sim/permissions.h"
#include "shortcuts/escape_cancel_monitor.h"
#include "shortcuts/recording_stop_shortcut_monitor.h"
#include "standin/service.h"
#include "support/qt_offscreen.h"

namespace tavik {
namespace {

class AppDelegateTurnTest : public testing::AppTest {
 protected:
  AppDelegateTurnTest() {
    testing::qtApplication();
    mac.screens().attach({0, 0, 1512, 982}, platform::Rect{0, 0, 1512, 949});
    mac.permissions().grantAll();
    signIn();
  }

  void launch(std::shared_ptr<SpeechEngine> speech = nullptr) {
    AppDelegateEnvironment env;
    env.speech = std::move(speech);
    env.escapeMonitor = EscapeCancelMonitor::make(RawEscapeCancelMonitor::make());
    env.stopShortcutMonitor = RecordingStopShortcutMonitor::make(env.escapeMonitor);
    env.sessions = &sessions;
    env.beep = [this] { ++beeps; };
    env.showNotice = [](const std::string&, const std::string&, const std::optional<platform::Screen>&) {};
    env.installTypingNudgeMonitors = [](std::function<void(const TypingKeyEvent&)>) { return true; };
    env.capture.startSpeech = [this](const std::vector<std::string>&, const InputContext&,
                                     const std::optional<TavikAccountSession>&) -> platform::Expected<void> {
      ++engineStarts;
      if (startError) return *startError;
      return {};
    };
    env.capture.stopSpeech = [this](const InputContext&, std::optional<ASRInterpretPayload>, double,
                                    std::function<void(const std::string&)> completion) {
      ++engineStops;
      completion(transcript);
    };
    env.capture.cancelCapture = [this] { ++captureCancels; };
    env.capture.inputDevices = [] { return std::vector<TurnMicrophone>{{"BuiltIn", "MacBook 麦克风"}}; };
    env.capture.isManualMicrophoneSelection = [] { return false; };
    env.capture.hasRecommendedMicrophone = [] { return true; };
    env.capture.frontmostApplication = [] { return std::optional<platform::RunningApplication>(); };
    env.capture.collectRecordingContext = [](const std::string&) { return std::optional<InputContext>(); };
    env.capture.collectFrontmostContext = [] { return std::optional<InputContext>(); };
    env.capture.recognitionTerms = [](size_t) { return std::vector<std::string>{}; };
    delegate = AppDelegate::make(std::move(env));
    delegate->applicationDidFinishLaunching();
    sim::runFor(1);
  }

  // A dictation shortcut press as the per-action manager reports it.
  void press(TavikShortcutAction action = TavikShortcutAction::dictation) {
    delegate->routing().handleCustomShortcut(action, ShortcutPress(0));
  }
  AppDelegateState& state() { return delegate->state(); }

 public:
  std::shared_ptr<AppDelegate> delegate;
  std::optional<platform::Error> startError;
  std::string transcript;
  int engineStarts = 0, engineStops = 0, captureCancels = 0, beeps = 0;
};

TEST_F(AppDelegateTurnTest, AShortcutTurnRunsThroughTheOverlayToTheResultHalf) {
  launch();
  ASSERT_NE(delegate->dictationTurn(), nullptr);
  press();
  EXPECT_TRUE(state().isStartingRecording);
  EXPECT_TRUE(delegate->overlay().isVisible()) << "the preparing overlay";
  sim::runFor(0.1);
  ASSERT_TRUE(state().isRecording);
  EXPECT_EQ(engineStarts, 1);
  sim::runFor(1.5);
  press();  // the second press stops
  EXPECT_TRUE(state().isProcessing);
  EXPECT_TRUE(delegate->overlay().isVisible()) << "the processing overlay";
  sim::runFor(0.1);
  EXPECT_EQ(engineStops, 1);
  // Nothing recognised: the result half ends the turn without a record of text.
  EXPECT_TRUE(state().isIdle());
  EXPECT_EQ(events("speech_stopped").size(), 1u);
  EXPECT_FALSE(state().activeCustomShortcutAction);
}

// A turn that ended without its shortcut being cleared left that shortcut watching the next turn started by a
// digit or a legacy hot key.
TEST_F(AppDelegateTurnTest, TheShortcutOfAnEndedTurnStopsWatching) {
  launch();
  struct Case {
    const char* name;
    std::function<void(AppDelegateTurnTest&)> end;
  };
  for (const Case& c : {
           Case{"cancel",
                [](AppDelegateTurnTest& t) {
                  sim::runFor(0.1);
                  t.delegate->turn().cancelRecording("overlay-cancel");
                }},
           Case{"failed start",
                [](AppDelegateTurnTest& t) {
                  t.startError = platform::Error{"TavikAudio", 901, "麦克风启动失败"};
                  sim::runFor(0.1);
                  t.startError.reset();
                }},
       }) {
    sim::runFor(0.5);
    press(TavikShortcutAction::quickAsk);
    ASSERT_TRUE(state().activeCustomShortcutAction) << c.name;
    c.end(*this);
    EXPECT_TRUE(state().isIdle()) << c.name;
    EXPECT_FALSE(state().activeCustomShortcutAction) << c.name;
    EXPECT_FALSE(state().activeCustomShortcut) << c.name;
  }

  // A start refused by the login gate.
  sessions.clear();
  sim::runFor(0.5);
  press();
  EXPECT_FALSE(state().isStartingRecording);
  EXPECT_FALSE(state().activeCustomShortcutAction);
}

// The stop-shortcut monitor's arm time reaches the routing: a second tap of the starting shortcut within its
// 0.75 s is the start gesture's residue, not a stop; after it the tap stops the turn.
TEST_F(AppDelegateTurnTest, ATapWithinTheStopShortcutsArmDelayIsIgnored) {
  launch();
  press();
  sim::runFor(0.3);
  ASSERT_TRUE(state().isRecording);
  press();
  EXPECT_EQ(events("custom_shortcut_start_residual_ignored").size(), 1u);
  EXPECT_TRUE(state().isRecording);
  sim::runFor(0.7);
  press();
  EXPECT_TRUE(state().isProcessing);
}

TEST_F(AppDelegateTurnTest, TheHUDCheckShowsAnOverlayThatDidNotComeUp) {
  launch();
  press();
  sim::runFor(0.05);
  ASSERT_TRUE(state().isRecording);
  delegate->overlay().hide();
  sim::runFor(0.3);
  EXPECT_EQ(events("recording_hud_recovered_after_show").size(), 1u);
  EXPECT_TRUE(delegate->overlay().isVisible());
}

TEST_F(AppDelegateTurnTest, ClosingTheQuickAskPanelCancelsARecordingQuickAsk) {
  launch();
  press(TavikShortcutAction::quickAsk);
  sim::runFor(0.1);
  ASSERT_TRUE(state().isRecording);
  delegate->handleQuickAskPanelClose();
  EXPECT_TRUE(state().isIdle());
  EXPECT_EQ(lastValues("recording_cancelled").value("source", ""), "quick-ask-panel-close");
  sim::runFor(0.1);
  EXPECT_EQ(captureCancels, 1);
}

TEST_F(AppDelegateTurnTest, TheEnginesActivityReportsFeedTheSilenceWatch) {
  launch();
  SpeechCallbacks callbacks = delegate->speechCallbacks();
  press();
  sim::runFor(0.1);
  ASSERT_TRUE(state().isRecording);
  sim::runFor(10);
  callbacks.onAudioInputActivity(true, 0.02, 0.01, platform::Clock::monotonic());
  sim::runFor(10);
  EXPECT_TRUE(state().isRecording) << "the report at 10 s moved the auto-stop to 25 s";
  sim::runFor(5.5);
  EXPECT_TRUE(state().isIdle() || state().isProcessing);
  EXPECT_EQ(events("silence_auto_stop_triggered").size(), 1u);
}

// The relay is kept warm between turns by the delegate's scheduler on the real engine: the launch prewarm,
// the 6 s keep-warm passes, the start that cancels a pending pass and the busy retry while a turn runs.
TEST_F(AppDelegateTurnTest, TheRelayIsKeptWarmBetweenTurns) {
  auto service = standin::Service::create({}).value();
  mac.network().install(service);
  json::Json account = service->createAccount("li@example.cn", "secret1");
  sessions.save({account["id"], "li@example.cn", "email", account["token"], 1});
  SpeechEngine::Environment environment = SpeechEngine::Environment::defaults();
  environment.currentSession = [this] { return sessions.currentSession(); };
  environment.isPrimaryAccount = [] { return false; };
  environment.relayEnvironment = TavikASRRelayClient::Environment{};
  environment.relayEnvironment->endpoint = {"wss", "api.tavik.invalid"};
  auto engine = SpeechEngine::create(environment);
  launch(engine);  // runs 1 s: the launch prewarm at 0.05 s
  ASSERT_NE(delegate->prewarmScheduler(), nullptr);
  EXPECT_TRUE(engine->warmSlots().warm) << "the launch prewarm opened a warm relay";
  EXPECT_TRUE(delegate->prewarmScheduler()->hasPendingPrewarm()) << "the next keep-warm pass waits";
  sim::runFor(6);
  auto scheduled = events("asr_relay_prewarm_scheduled");
  ASSERT_GE(scheduled.size(), 2u);
  EXPECT_EQ(scheduled.back()["values"].value("reason", ""), "keep-warm");

  press();
  EXPECT_FALSE(delegate->prewarmScheduler()->hasPendingPrewarm());
  EXPECT_EQ(events("asr_relay_pending_prewarm_cancelled_for_start").size(), 1u);
  sim::runFor(0.1);
  delegate->turn().scheduleASRRelayPrewarm(0.2, "after-turn");
  sim::runFor(0.3);
  EXPECT_EQ(events("asr_relay_prewarm_scheduled").back()["values"].value("reason", ""), "keep-warm-busy");
  delegate->turn().cancelRecording("menu");
  sim::runFor(1.5);
  EXPECT_EQ(events("asr_relay_prewarm_scheduled").back()["values"].value("reason", ""), "keep-warm");
}

}  // namespace
}  // namespace tavik
