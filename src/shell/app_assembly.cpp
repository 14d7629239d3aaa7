#include "shell/app_assembly.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

#include <unistd.h>

#include <utility>

#include "app/move_to_applications.h"
#include "app/onboarding/onboarding_panel_state.h"
#include "app/update_checker.h"
#include "app/update_installer.h"
#include "audio/speech_engine.h"
#include "context/context_collector.h"
#include "context/text_inserter.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/developer_diagnostics_store.h"
#include "core/diagnostics.h"
#include "core/turn_metrics.h"
#include "devices/media_playback_pause_controller.h"
#include "devices/ui/microphone_selection_panel.h"
#include "hud/hud_panel.h"
#include "hud/hud_style.h"
#include "hud/learning_panel.h"
#include "learning/back_case_report.h"
#include "learning/edit_learning.h"
#include "learning/feedback_analyzer.h"
#include "platform/applications.h"
#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "platform/keyboard.h"
#include "refine/transcript_refiner.h"
#include "refine/translation_target_store.h"
#include "refine/turn_refinement_controller.h"
#include "shell/hidden_window_memory.h"
#include "shell/turn_hosts.h"
#include "shell/ui/desktop_window.h"
#include "shell/ui/history_list.h"
#include "shell/ui/message_box_alerts.h"
#include "shell/window_arrangement.h"
#include "shortcuts/escape_cancel_monitor.h"
#include "shortcuts/recording_stop_shortcut_monitor.h"
#include "shortcuts/shortcut_recording_flag.h"

namespace tavik::shell {

AssembledApp::~AssembledApp() {
  setHudPlacement({});
  // The delegate's panels and closures go before the services they reach.
  delegate.reset();
  editObserver.reset();
  refinement.reset();
  microphoneProbe.reset();
  hosts.reset();
  learningPanel_.reset();
  typingMonitors.clear();
  // The process-wide services go back to their defaults; the ones built here end with the assembly.
  AppRoot{}.install();
}

TavikLearningPanel& AssembledApp::learningPanel() {
  if (!learningPanel_) learningPanel_ = std::make_unique<TavikLearningPanel>();
  return *learningPanel_;
}

namespace {

// The turn's collaborators that take a host or a store, made once per assembly.
void makeTurnCollaborators(AssembledApp& app) {
  if (!app.hosts) app.hosts = std::make_shared<TurnHosts>(app);
  TurnHosts& hosts = *app.hosts;
  if (!app.refinement) app.refinement = TurnRefinementController::create(app.refiner, hosts);
  if (!app.editObserver) {
    auto analyzer =
        std::make_shared<TavikFeedbackAnalyzer>(app.root.cloud, *app.root.data, *app.root.sessions);
    auto learning = std::make_shared<TavikEditLearning>(*app.root.data, app.root.cloud, *app.root.sessions);
    app.editObserver = EditObserver::create(hosts, std::move(analyzer), std::move(learning), nullptr);
    hosts.editObserver = app.editObserver;
  }
  if (!app.backCaseReporter)
    app.backCaseReporter = std::make_shared<TavikBackCaseReporter>(
        *app.root.data, app.root.cloud, *app.root.sessions, *app.root.developerDiagnostics);
  // One raw Escape monitor: the detectors' own, whose handler the delegate sets at launch, armed with the turn.
  if (!app.escapeMonitor)
    app.escapeMonitor = EscapeCancelMonitor::make(app.detectors ? app.detectors->rawEscapeCancelMonitor()
                                                                : RawEscapeCancelMonitor::make());
  if (!app.stopShortcutMonitor)
    app.stopShortcutMonitor = RecordingStopShortcutMonitor::make(app.escapeMonitor);
  if (!app.microphoneProbe)
    app.microphoneProbe = makeMicrophoneProbe(
        app, [speech = app.speech] { return speech->activeMicrophoneUID(); },
        [speech = app.speech] { return speech->activeMicrophoneName(); });
}

}  // namespace

AppDelegateEnvironment fillEnvironment(AssembledApp& app, const AppAssemblyOptions& options) {
  AppDelegateEnvironment env;
  AssembledApp* self = &app;  // the assembly outlives the delegate it owns
  makeTurnCollaborators(app);

  // --- The application framework ---
  env.terminate = options.terminate;
  env.ownPid = options.ownPid != 0 ? options.ownPid : static_cast<int32_t>(::getpid());
  const double launchDate = options.launchDate != 0 ? options.launchDate : platform::Clock::now();
  env.runningInstances = [pid = env.ownPid, launchDate] {
    return std::vector<RunningInstance>{{pid, launchDate}};
  };
  env.presentStatusMenu = [self](const ActionMenu& menu) {
    self->statusMenu = menu;
    if (self->onStatusMenu) self->onStatusMenu(menu);
  };
  env.registerURLHandler = [self](std::function<void(std::optional<std::string>)> handler) {
    self->urlHandler = std::move(handler);
    // Once the launch that registers it has finished, as the URL given at a start is.
    for (std::string& url : std::exchange(self->urlsBeforeLaunch, {}))
      platform::DispatchQueue::main().async(
          [handler = self->urlHandler, url = std::move(url)] { handler(url); });
  };
  // Our windows are real ones on this desktop: activating the app brings the dashboard forward when it
  // exists. The first time it is up it moves beside the desktop's window, which would otherwise lie under it.
  env.activateApplication = [self] {
    if (!self->delegate || !self->delegate->hasDashboard()) return;
    QWidget& window = self->delegate->dashboard().window();
    if (!self->besideDesktopWindow && window.isVisible()) {
      self->besideDesktopWindow = true;
      if (DesktopWindow* desktop = DesktopWindow::shown()) desktop->standBeside(window);
    }
    window.raise();
    window.activateWindow();
    self->delegate->dashboard().keepSheetInFront();
  };
  // No HUD panel (a notice, the copy card, the Quick Ask panel) covers another's controls: the dashboard's
  // account controls while they are on screen (a turn refused for its session tells the person to use the
  // sign-in; 退出登录 once signed in), nor the other shown panels that hold controls.
  setHudPlacement([self](const platform::Rect& frame, const std::vector<platform::Rect>& others) {
    std::vector<platform::Rect> obstacles;
    if (self->delegate && self->delegate->hasDashboard()) {
      if (std::optional<platform::Rect> account = self->delegate->dashboard().signInControlsFrame())
        obstacles.push_back(*account);
    }
    obstacles.insert(obstacles.end(), others.begin(), others.end());
    return clearOfAll(frame, obstacles, hudVisibleFrame(screenHolding(frame)));
  });
  // The app keeps the light look whatever the desktop's theme: its panels are drawn for it.
  env.setLightAppearance = [] { QApplication::setPalette(QApplication::style()->standardPalette()); };
  env.beep = [self] {
    ++self->beeps;
    QApplication::beep();
  };
  env.loadMicrophoneReadySound = [cues = app.root.audioCues] { cues->microphoneReadySound(); };
  AppServices services = AppServices::platformDefaults(options.terminate);
  env.offerMoveToApplications = [services] {
    MessageBoxAlerts alerts;
    return MoveToApplicationsOffer(services, alerts).offerMoveToApplications();
  };
  UpdateConfiguration updates = UpdateConfiguration::platformDefaults(services);
  env.updateChecker = TavikUpdateChecker::make(updates, TavikUpdateInstaller::make(updates));
  env.bundleVersion = platform::bundleVersion();

  // --- Collaborators of other subsystems ---
  env.detectors = app.detectors;
  std::weak_ptr<MicrophoneProbeCoordinator> probe = app.microphoneProbe;
  env.handleRawRMS = [probe](float rms) { probeRawRMS(probe, rms); };
  env.resumeMediaAfterAudioInputStopped = [media = app.media] {
    media->scheduleResumeAfterAudioInputStopped();
  };
  env.handleAudioInputActivity = [probe](bool active, double rms, double threshold) {
    probeAudioInputActivity(probe, active, rms, threshold);
  };
  // A switch into translation mid-turn records the stored target in the turn's metrics.
  env.writeTranslationTargetValues = [self] {
    if (!self->delegate) return;
    const auto target = TavikTranslationTargetStore::current();
    recordTranslationTargetValues(self->delegate->state().currentMetrics.get(), target.rawValue(),
                                  target.languageName());
  };

  // --- The dictation turn ---
  env.speech = app.speech;
  env.mediaPlayback = app.media;
  env.escapeMonitor = app.escapeMonitor;
  env.stopShortcutMonitor = app.stopShortcutMonitor;
  env.capture.cancelMicrophoneProbe = [probe](const std::string& reason) { cancelProbe(probe, reason); };
  env.capture.advanceMicrophoneProbeWindow = [probe](const std::string& sessionID) {
    advanceProbeWindow(probe, sessionID);
  };
  env.capture.resetAudioInputActivity = [probe] { resetProbeActivity(probe); };
  env.editObservationQueue = app.editObserver->queue();
  env.result.refinement = app.refinement;
  env.result.startQuickAskFollowUp = [refinement = app.refinement] { refinement->startQuickAskFollowUp(); };
  env.result.inserter = std::make_shared<TextInserter>();
  env.result.isPrimaryAccount = [] { return isPrimaryAccount(); };
  env.result.uploadHistory = [cloud = app.root.cloud, sessions = app.root.sessions](
                                 const TavikHistoryEntry& entry, std::function<void(bool)> finished) {
    cloud->uploadHistoryEntry(entry, sessions->currentSession(), std::move(finished));
  };
  env.result.pasteVerification = app.hosts;
  env.result.editObserver = app.editObserver;
  env.frontmostBundleIdentifier = []() -> std::optional<std::string> {
    auto front = platform::apps::frontmostApplication();
    if (!front) return std::nullopt;
    return front->bundleIdentifier;
  };
  env.collectFrontmostContext = []() -> std::optional<InputContext> {
    auto front = platform::apps::frontmostApplication();
    if (!front) return std::nullopt;
    return ContextCollector::collect(*front, false);
  };
  env.focusedWindowScreen = [] { return ContextCollector::focusedWindowScreen(); };
  env.installTypingNudgeMonitors = [self](std::function<void(const TypingKeyEvent&)> onKeyDown) {
    auto translate = [onKeyDown](const platform::AppKitEvent& event, bool intoOwnWindow) {
      onKeyDown(TypingKeyEvent{event.keyCode, event.modifierFlags, event.isARepeat, event.characters,
                               intoOwnWindow});
    };
    const uint64_t keyDown = uint64_t{1} << platform::eventtype::keyDown;
    self->typingMonitors.push_back(platform::EventMonitor::addGlobal(
        keyDown, [translate](const platform::AppKitEvent& event) { translate(event, false); }));
    // A local monitor hears only the keys typed into the app's own windows: typed there, not in the front
    // application (the sign-in's e-mail and password counted as a burst in the editor, and its nudge came up).
    self->typingMonitors.push_back(
        platform::EventMonitor::addLocal(keyDown, [translate](const platform::AppKitEvent& event) {
          translate(event, true);
          return std::optional<platform::AppKitEvent>(event);
        }));
    return self->typingMonitors[0] != nullptr || self->typingMonitors[1] != nullptr;
  };
  env.showNotice = [self](const std::string& title, const std::string& message,
                          const std::optional<platform::Screen>& screen) {
    TavikLearningPanel& notice = self->learningPanel();
    notice.showNotice(title, message, screen);
    // A notice about the microphone (a refused start opens the panel to choose one) must leave the panel's
    // list readable.
    const TavikMicrophoneSelectionPanel* panel = self->microphonePanel ? self->microphonePanel() : nullptr;
    if (panel != nullptr && panel->isVisible())
      notice.setFrame(clearOf(notice.frame(), panel->frame(), hudVisibleFrame(screen)), false);
  };
  env.handOverSignInToDataStore = [data = app.root.data] { data->handleSignIn({}); };
  env.startAccountRefresh = [data = app.root.data] { data->startRefresh(); };
  env.isRecordingShortcut = [] { return tavik::isRecordingShortcut(); };
  env.onboardingAcceptsPractice = [] {
    auto panel = OnboardingPanelState::shortcutPracticePanel();
    return panel && panel->isAcceptingShortcutPractice();
  };
  env.sessions = app.root.sessions.get();
  env.dashboardCollaborators = [self, root = app.root, reporter = app.backCaseReporter] {
    DashboardCollaborators collaborators;
    collaborators.shortcutKeyboard = ShortcutCaptureKeyboard::platformKeyboard();
    self->microphonePanel =
        provideMicrophoneSelection(collaborators, [self]() -> TavikDashboardWindowController* {
          return self->delegate && self->delegate->hasDashboard() ? &self->delegate->dashboard() : nullptr;
        });
    collaborators.sessions = root.sessions.get();
    collaborators.dataStore = root.data.get();
    collaborators.cloudClient = root.cloud.get();
    collaborators.historyList = std::make_unique<HistoryList>(
        [reporter](const TavikHistoryEntry& entry, const std::string& note, bool includeAudio,
                   TavikHistoryListView::BackCaseCompletion completion) {
          reporter->submitHistoryBackCase(entry, note, includeAudio, std::move(completion));
        });
    return collaborators;
  };
  if (options.extend) options.extend(env, app);
  return env;
}

std::unique_ptr<AssembledApp> assembleApp(sim::Mac& mac, AppAssemblyOptions options) {
  mac.connectKeyboardToDesktop();
  releaseBackingStoresOfHiddenWindows();
  auto app = std::make_unique<AssembledApp>();
  app->root = AppRoot::make();
  app->root.install();
  SpeechEngine::Environment speech = SpeechEngine::Environment::defaults();
  speech.microphones = managedMicrophoneSelection();
  app->speech = SpeechEngine::create(std::move(speech));
  app->refiner = TranscriptRefiner::create();
  app->media = MediaPlaybackPauseController::make();
  app->detectors = std::make_shared<KeyboardShortcutDetectors>();
  app->delegate = AppDelegate::make(fillEnvironment(*app, options));
  return app;
}

}  // namespace tavik::shell
