// The application delegate on the simulated Mac: the launch sequence in its order, the single-instance
// election, the login and permission gates (signed out, permissions missing and then granted by the user
// while the gate waits, the 1.0 s recheck, the prewarm once the gate closes), the callback wiring, the
// lifecycle messages and the turn state snapshot of every delegate event.
// Before any Qt header: the cloud client declares a function named emit, which Qt defines as a macro.
#include "app/ui/app_delegate.h"
#include "cloud/cloud_client.h"

#include <QLabel>
#include <QPushButton>

#include "app/install_failure_report.h"
#include "app/shortcut_detectors.h"
#include "app_fixture.h"
#include "hud/input_listening_badge_window.h"
#include "hud/overlay_window.h"
#include "hud/quick_ask_answer_panel.h"
#include "onboarding/permission_gate_panel.h"
#include "platform/permissions.h"
#include "platform/sim/permissions.h"
#include "support/qt_offscreen.h"

namespace tavik {
namespace {

namespace perm = platform::permissions;

// Records what launch asks of the detectors, in order.
class RecordingDetectors final : public ShortcutDetectors {
 public:
  void acquireFnOwnership(const ActiveShortcutMap&, const std::string& reason) override {
    calls.push_back("acquire " + reason);
  }
  void releaseFnOwnership(const std::string& reason) override { calls.push_back("release " + reason); }
  void startLegacyHotKeys(std::function<void(ShortcutPress)> onHotKey) override {
    hotKey = std::move(onHotKey);
    calls.push_back("hot-keys");
  }
  void setRawEscapeHandler(std::function<void(uint64_t)> handler) override {
    escape = std::move(handler);
    calls.push_back("escape");
  }
  void startCustomShortcutManager(TavikShortcutAction action, ManagerCallbacks callbacks) override {
    managers[action] = std::move(callbacks);
    calls.push_back("manager " + std::string(action.rawValue()));
  }
  void reloadCustomShortcutManagers() override { calls.push_back("reload managers"); }
  void setFnSuppressorHandler(std::function<void(TavikShortcutAction, ShortcutPress)> handler) override {
    fnHandler = std::move(handler);
    calls.push_back("fn handler");
  }
  void configureFnSuppressor(const ActiveShortcutMap&) override { calls.push_back("fn configure"); }
  void startStyleMonitor(StyleMonitorCallbacks callbacks) override {
    style = std::move(callbacks);
    calls.push_back("style monitor");
  }
  void reloadStyleMonitorShortcut() override { calls.push_back("reload style"); }

  std::vector<std::string> calls;
  std::function<void(ShortcutPress)> hotKey;
  std::function<void(uint64_t)> escape;
  std::function<void(TavikShortcutAction, ShortcutPress)> fnHandler;
  std::map<TavikShortcutAction, ManagerCallbacks> managers;
  StyleMonitorCallbacks style;
};

class AppDelegateTest : public testing::AppTest {
 protected:
  AppDelegateTest() {
    testing::qtApplication();
    mac.screens().attach({0, 0, 1512, 982}, platform::Rect{0, 0, 1512, 949});
  }

  std::shared_ptr<AppDelegate> launch(int32_t ownPid = 100, std::vector<RunningInstance> instances = {}) {
    AppDelegateEnvironment env;
    env.sessions = &sessions;
    env.turn = turn;
    env.detectors = detectors;
    env.ownPid = ownPid;
    if (instances.empty()) instances = {{ownPid, 10}};
    env.runningInstances = [instances] { return instances; };
    env.terminate = [this] { ++terminations; };
    env.beep = [this] { ++beeps; };
    env.registerURLHandler = [this](std::function<void(std::optional<std::string>)> handler) {
      urlHandler = std::move(handler);
    };
    env.showNotice = [this](const std::string& title, const std::string& message,
                            const std::optional<platform::Screen>&) {
      notices.push_back(title + "|" + message);
    };
    env.installTypingNudgeMonitors = [](std::function<void(const TypingKeyEvent&)>) { return true; };
    delegate = AppDelegate::make(std::move(env));
    delegate->applicationDidFinishLaunching();
    return delegate;
  }

  TavikPermissionGatePanel* gatePanel() {
    auto* view = delegate->gates().permissionGatePanel();
    if (view == nullptr) return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* panel = dynamic_cast<TavikPermissionGatePanel*>(widget)) return panel;
    }
    return nullptr;
  }

  std::shared_ptr<RoutingOnlyTurnEntries> turn = std::make_shared<RoutingOnlyTurnEntries>();
  std::shared_ptr<RecordingDetectors> detectors = std::make_shared<RecordingDetectors>();
  std::shared_ptr<AppDelegate> delegate;
  std::function<void(std::optional<std::string>)> urlHandler;
  std::vector<std::string> notices;
  int terminations = 0;
  int beeps = 0;
};

TEST_F(AppDelegateTest, ConstructionLeavesEverythingIdleAndUnmade) {
  AppDelegateEnvironment env;
  env.sessions = &sessions;
  auto fresh = AppDelegate::make(std::move(env));
  EXPECT_FALSE(fresh->hasDashboard() || fresh->hasOverlay() || fresh->hasInputBadge() ||
               fresh->hasQuickAskPanel());
  const AppDelegateState& state = fresh->state();
  EXPECT_TRUE(state.isIdle());
  EXPECT_FALSE(state.isReady);
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::dictation());
  EXPECT_FALSE(state.currentMetrics);
  EXPECT_EQ(state.currentContext, InputContext::empty());
  EXPECT_EQ(fresh->speechQueue().label(), "com.dorvanthel.app.speech");
  EXPECT_EQ(fresh->contextQueue().label(), "com.dorvanthel.app.context");
}

TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrderAndBecomesReady) {
  signIn();
  mac.permissions().grantAll();
  launch();
  const std::vector<std::string> steps{"appearance",      "launched",
                                       "ready-sound",     "single-instance",
                                       "url-events",      "activation-policy",
                                       "move-offer",      "shortcut-migrations",
                                       "fn-ownership",    "dashboard",
                                       "sign-in",         "update-check",
                                       "dashboard-retry", "overlay",
                                       "accessibility",   "speech",
                                       "refiner",         "hot-keys",
                                       "escape",          "custom-shortcuts",
                                       "fn-suppressor",   "shortcut-observer",
                                       "typing-nudge",    "style-monitor",
                                       "permissions",     "prewarm"};
  EXPECT_EQ(delegate->launchSteps(), steps);
  const std::vector<std::string> calls{"acquire launch",
                                       "hot-keys",
                                       "escape",
                                       "manager dictation",
                                       "manager translation",
                                       "manager cipher",
                                       "manager editExisting",
                                       "manager style",
                                       "manager quickAsk",
                                       "fn handler",
                                       "fn configure",
                                       "style monitor"};
  EXPECT_EQ(detectors->calls, calls);
  EXPECT_TRUE(delegate->state().isReady);
  EXPECT_EQ(turn->calls(), std::vector<std::string>{"prewarm reason=launch delayMs=50"});
  EXPECT_FALSE(delegate->hasOverlay()) << "the overlay gets its callbacks when the first turn makes it";
  EXPECT_TRUE(delegate->dashboard().window().isVisible());
  EXPECT_NE(delegate->dashboard().selectedSection, TavikDashboardSection::account);
  EXPECT_TRUE(urlHandler != nullptr);
  EXPECT_TRUE(events("launch_requires_login").empty());
  EXPECT_EQ(lastValues("permission_ready")["accessibilityGranted"], true);
  EXPECT_EQ(events("permission_ready")[0]["level"], "info");
  // Plain-log order: launched, the migrations, the six managers.
  EXPECT_LT(logIndex("app launched"), logIndex("shortcut default baseline migration applied"));
  EXPECT_LT(logIndex("shortcut default baseline migration applied"),
            logIndex("custom action shortcut manager started action=dictation"));
  EXPECT_LT(logIndex("custom action shortcut manager started action=dictation"),
            logIndex("custom action shortcut manager started action=quickAsk"));
  auto names = eventNames();
  auto at = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(at("app_launched"), at("accessibility_permission_already_granted"));
  EXPECT_LT(at("accessibility_permission_already_granted"), at("typing_nudge_monitor_started"));
  EXPECT_LT(at("typing_nudge_monitor_started"), at("permission_ready"));

  // 0.6 s later the visible dashboard is left alone.
  sim::runFor(0.7);
  EXPECT_TRUE(events("dashboard_launch_retry").empty());
}

// An install script that failed after the last run quit reopened this copy; its launch logs the report.
TEST_F(AppDelegateTest, LaunchLogsTheReportAFailedInstallScriptLeft) {
  mac.permissions().grantAll();
  const platform::Path report = updatesFolder() / installFailureReportName(InstallScript::update);
  ASSERT_TRUE(platform::files::createDirectories(report.parent_path()).hasValue());
  ASSERT_TRUE(
      platform::files::atomicReplace(report, "status=3\nstep=check_version\nversion=2.0.0\n").hasValue());
  launch();
  EXPECT_EQ(lastValues("update_install_failed")["step"], "check_version");
  EXPECT_EQ(lastValues("update_install_failed")["latestVersion"], "2.0.0");
  EXPECT_FALSE(platform::files::exists(report));
}

TEST_F(AppDelegateTest, SignedOutLaunchOpensTheAccountSection) {
  mac.permissions().grantAll();
  launch();
  EXPECT_EQ(delegate->dashboard().selectedSection, TavikDashboardSection::account);
  EXPECT_EQ(events("launch_requires_login").size(), 1u);
  EXPECT_TRUE(delegate->state().isReady) << "the rest of launch runs normally";
}

TEST_F(AppDelegateTest, TheOlderInstanceSurvivesTwoSimultaneousLaunches) {
  signIn();
  mac.permissions().grantAll();
  // Both instances see the same list; each decides for itself.
  const std::vector<RunningInstance> both{{200, 50.0}, {100, 50.0}};
  launch(200, both);
  EXPECT_EQ(terminations, 1) << "equal launch dates: the lower pid stays, so 200 goes";
  launch(100, both);
  EXPECT_EQ(terminations, 1) << "100 stays: exactly one of the two ends";
  EXPECT_EQ(delegate->launchSteps().back(), "prewarm");
  launch(300, {{100, 40.0}, {300, 41.0}});
  EXPECT_EQ(terminations, 2);
  EXPECT_EQ(delegate->launchSteps().back(), "single-instance");
  EXPECT_TRUE(logged("another instance exists; terminating this instance"));
  EXPECT_EQ(events("app_duplicate_instance_terminating").size(), 2u);

  EXPECT_TRUE(shouldTerminateAsDuplicateInstance({{7, 1.0}, {5, 2.0}}, 5))
      << "the earlier launch wins over a lower pid";
  EXPECT_FALSE(shouldTerminateAsDuplicateInstance({{7, 1.0}}, 9)) << "a lone instance never quits";
}

TEST_F(AppDelegateTest, PermissionsMissingThenGrantedWhileTheGateWaits) {
  signIn();
  mac.permissions().setCaptureStatus(perm::authorized);
  launch();
  EXPECT_FALSE(delegate->state().isReady);
  EXPECT_EQ(delegate->launchSteps().back(), "permission-gate");
  EXPECT_EQ(events("permission_ready")[0]["level"], "warning");
  EXPECT_EQ(lastValues("permission_ready")["microphoneGranted"], true);
  EXPECT_EQ(lastValues("permission_gate_shown")["reason"], "launch");
  EXPECT_EQ(lastValues("permission_gate_shown")["missing"], "辅助功能");
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), "先打开权限|辅助功能权限未开启，Tavik 暂时不能使用。");
  EXPECT_TRUE(turn->calls().empty()) << "no prewarm";
  TavikPermissionGatePanel* panel = gatePanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->sheetParent(), &delegate->dashboard().window());
  EXPECT_EQ(panel->microphoneStatusLabel->text().toStdString(), "已开启");
  EXPECT_EQ(panel->accessibilityStatusLabel->text().toStdString(), "未开启");
  EXPECT_FALSE(panel->microphoneButton->isEnabled());
  EXPECT_TRUE(panel->accessibilityButton->isEnabled());

  sim::runFor(2.0);
  EXPECT_EQ(events("permission_gate_rechecked").size(), 2u);
  EXPECT_EQ(lastValues("permission_gate_rechecked")["reason"], "auto-recheck");

  // A blocked turn while the sheet is up: refreshed, not attached twice, no second timer.
  EXPECT_FALSE(delegate->gates().ensurePermissions("toggle"));
  EXPECT_EQ(events("permission_gate_shown").size(), 2u);
  sim::runFor(1.0);
  EXPECT_EQ(events("permission_gate_rechecked").size(), 3u);

  // The user grants Accessibility in System Settings: the gate closes within a second, by itself.
  mac.permissions().setAccessibilityTrusted(true);
  sim::runFor(1.0);
  EXPECT_EQ(events("permission_gate_closed").size(), 1u);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_FALSE(delegate->gates().isGateOpen());
  EXPECT_TRUE(delegate->state().isReady);
  EXPECT_EQ(turn->calls(), std::vector<std::string>{"prewarm reason=permissions-ready delayMs=50"});
  sim::runFor(3.0);
  EXPECT_EQ(events("permission_gate_rechecked").size(), 4u) << "the timer ended with the gate";
  EXPECT_EQ(gatePanel(), panel) << "the panel is kept for the next showing";
}

TEST_F(AppDelegateTest, PermissionPanelButtonsRequestAndRecheck) {
  signIn();
  mac.permissions().setRecordPermission(perm::recordUndetermined);
  launch();
  TavikPermissionGatePanel* panel = gatePanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(lastValues("permission_ready")["microphoneDetail"],
            "avAudio=undetermined, capture=notDetermined");
  EXPECT_EQ(lastValues("permission_gate_shown")["missing"], "麦克风、辅助功能");

  panel->recheckPressed();
  EXPECT_EQ(lastValues("permission_gate_rechecked")["reason"], "manual-recheck");

  mac.permissions().answerNextPrompt(true);
  panel->openMicrophonePressed();
  sim::runUntilIdle(0.5);
  EXPECT_EQ(lastValues("permission_gate_rechecked")["reason"], "microphone-request");
  EXPECT_EQ(lastValues("permission_gate_rechecked")["microphoneGranted"], true);
  EXPECT_FALSE(panel->microphoneButton->isEnabled());

  panel->openAccessibilityPressed();
  ASSERT_FALSE(mac.permissions().prompts().empty());
  EXPECT_EQ(mac.permissions().prompts().back().kind, "accessibility");
  EXPECT_EQ(mac.workspace().openedURLs().back().url, kAccessibilitySettingsURL);
  mac.permissions().setAccessibilityTrusted(true);
  sim::runFor(0.8);
  EXPECT_FALSE(delegate->gates().isGateOpen());
  EXPECT_FALSE(events("permission_gate_closed").empty());
}

TEST_F(AppDelegateTest, LoginGateShowsTheAccountSectionWithANoticeAndABeep) {
  mac.permissions().grantAll();
  launch();
  EXPECT_FALSE(delegate->gates().ensureLoggedIn("toggle"));
  EXPECT_TRUE(logged("use blocked login required reason=toggle"));
  EXPECT_TRUE(logged("login required reason=toggle"));
  EXPECT_EQ(lastValues("login_required")["reason"], "toggle");
  EXPECT_EQ(notices.back(), "请先登录 Tavik|登录后才能使用语音输入，你的数据会按账号隔离。");
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(delegate->dashboard().selectedSection, TavikDashboardSection::account);
  signIn();
  EXPECT_TRUE(delegate->gates().ensureLoggedIn("toggle"));
}

TEST_F(AppDelegateTest, ReopenActivationAndTermination) {
  signIn();
  mac.permissions().grantAll();
  launch();
  EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
  EXPECT_TRUE(logged("app reopen visibleWindows=true"));
  EXPECT_EQ(lastValues("app_reopen")["visibleWindows"], true);

  delegate->applicationDidBecomeActive();
  EXPECT_FALSE(logged("app became active without dashboard; showing")) << "the dashboard is visible";
  delegate->dashboard().window().hide();
  delegate->state().isRecording = true;
  delegate->applicationDidBecomeActive();
  EXPECT_FALSE(delegate->dashboard().window().isVisible()) << "a recording keeps the screen";
  delegate->state().isRecording = false;
  delegate->state().isStartingRecording = true;
  delegate->applicationDidBecomeActive();
  EXPECT_TRUE(logged("app became active without dashboard; showing"));
  EXPECT_TRUE(delegate->dashboard().window().isVisible());

  delegate->state().isStartingRecording = false;
  delegate->state().isRecording = true;
  delegate->applicationWillTerminate();
  EXPECT_EQ(detectors->calls.back(), "release application-will-terminate");
  EXPECT_TRUE(delegate->state().isRecording) << "a running recording is left to the turn";
  EXPECT_EQ(turn->calls().back(), "end-for-quit boundMs=0") << "the turn is asked to keep it, without a wait";
}

TEST_F(AppDelegateTest, WiredCallbacksReachTheRoutingAndThePanels) {
  signIn();
  mac.permissions().grantAll();
  launch();
  turn->calls();
  detectors->managers[TavikShortcutAction::dictation].onShortcut(TavikShortcutAction::dictation,
                                                                 ShortcutPress(0));
  sim::runUntilIdle(0.1);
  EXPECT_EQ(turn->calls().back(), "toggle mode=dictation");
  EXPECT_TRUE(logged("custom action shortcut pressed action=dictation"));
  EXPECT_FALSE(
      detectors->managers[TavikShortcutAction::style].shouldTriggerImmediately(TavikShortcutAction::style));
  detectors->escape(1);
  EXPECT_EQ(lastValues("escape_cancel_ignored_not_recording")["source"], "raw-hid-escape");
  detectors->style.onStyleDigit(1, ShortcutPress(0));
  sim::runUntilIdle(0.1);
  EXPECT_EQ(turn->calls().back(), "start mode=style_concise_summary");

  // The overlay's buttons hop to the turn.
  delegate->overlay().onCancel();
  delegate->overlay().onConfirm();
  sim::runUntilIdle(0.1);
  EXPECT_EQ(turn->calls()[turn->calls().size() - 2], "cancel source=overlay-cancel");
  EXPECT_EQ(turn->calls().back(), "stop force=false");

  // Levels: 0 gives the floors, 1 or more gives 1, a negative level the floors. They go to the panels that
  // exist; an unmade one is not made for them.
  SpeechCallbacks speech = delegate->speechCallbacks();
  speech.onLevel(0.5);
  sim::runUntilIdle(0.1);
  EXPECT_FALSE(delegate->hasInputBadge());
  delegate->inputBadge();
  for (auto [level, overlay, badge] :
       {std::tuple{0.0, 0.035, 0.02}, std::tuple{2.0, 1.0, 1.0}, std::tuple{-1.0, 0.035, 0.02}}) {
    speech.onLevel(level);
    sim::runUntilIdle(0.1);
    EXPECT_DOUBLE_EQ(delegate->overlay().audioLevel, overlay) << level;
    EXPECT_DOUBLE_EQ(delegate->inputBadge().audioLevel, badge) << level;
  }
  delegate->state().currentMetrics = std::make_shared<TurnMetrics>();
  speech.onTranscript("  你好 世界 ", true);
  sim::runUntilIdle(0.1);
  auto chars = delegate->state().currentMetrics->value("latestStreamingTranscriptChars");
  EXPECT_TRUE(chars.has_value());
  EXPECT_EQ(chars, delegate->state().currentMetrics->value("latestStreamingTranscriptFinalChars"));
}

TEST_F(AppDelegateTest, QuickAskPanelCloseCancelsOnlyAQuickAskTurn) {
  mac.permissions().grantAll();
  launch();
  delegate->state().isRecording = true;
  delegate->quickAskPanel().onClose();
  sim::runUntilIdle(0.1);
  EXPECT_TRUE(turn->calls().size() == 1u) << "a dictation turn is left alone";
  delegate->state().currentRecordingMode = RecordingMode::quickAsk();
  delegate->quickAskPanel().onClose();
  sim::runUntilIdle(0.1);
  EXPECT_EQ(turn->calls().back(), "cancel source=quick-ask-panel-close");
  EXPECT_EQ(events("quick_ask_panel_close_cancel_recording").size(), 1u);
  delegate->state().isRecording = false;
  delegate->state().isProcessing = true;
  delegate->quickAskPanel().onClose();
  sim::runUntilIdle(0.1);
  EXPECT_EQ(turn->calls().back(), "quick-ask-cancel reason=panel-close");
}

TEST_F(AppDelegateTest, EveryDelegateEventCarriesTheTurnStateSnapshot) {
  AppDelegateEnvironment env;
  env.sessions = &sessions;
  delegate = AppDelegate::make(std::move(env));
  delegate->logState("probe_event", DiagnosticLevel::info, {{"mode", "caller"}, {"source", "test"}});
  EXPECT_FALSE(delegate->hasOverlay() || delegate->hasInputBadge()) << "unmade panels read as hidden";
  json::Json line = events("probe_event").back();
  EXPECT_FALSE(line.contains("turnID"));
  json::Json values = line["values"];
  for (const char* key : {"isRecording", "isStartingRecording", "isProcessing", "isReady", "sessionID",
                          "overlayVisible", "overlayAlpha", "overlayFrame", "badgeVisible", "badgeAnchor"})
    EXPECT_TRUE(values.contains(key)) << key;
  EXPECT_EQ(values["mode"], "caller") << "the caller has the last word";
  EXPECT_EQ(values["source"], "test");
  EXPECT_EQ(values["badgeAnchor"], "none");
  EXPECT_EQ(values["overlayVisible"], false);
  EXPECT_EQ(values["sessionID"].get<std::string>().size(), 36u);
  for (const char* key :
       {"targetScreen", "contextApp", "contextScene", "pasteTargetReason", "hasPasteTarget"})
    EXPECT_FALSE(values.contains(key)) << key;

  delegate->state().currentMetrics = std::make_shared<TurnMetrics>();
  delegate->state().currentContext.appName = "Notes";
  delegate->state().currentTargetScreen = platform::mainScreen();
  delegate->logState("probe_event", DiagnosticLevel::warning);
  line = events("probe_event").back();
  EXPECT_EQ(line["turnID"], delegate->state().currentMetrics->id);
  EXPECT_EQ(line["values"]["contextApp"], "Notes");
  EXPECT_EQ(line["values"]["pasteTargetReason"], "none");
  EXPECT_EQ(line["values"]["hasPasteTarget"], false);
  EXPECT_EQ(line["values"]["targetScreen"], "0,0,1512x982");
  EXPECT_EQ(line["values"]["mode"], "dictation");
}

}  // namespace
}  // namespace tavik
