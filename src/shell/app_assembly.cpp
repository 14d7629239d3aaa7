#include "shell/app_assembly.h"

#include <QApplication>
#include <QWidget>

#include <unistd.h>

#include "app/move_to_applications.h"
#include "app/onboarding/onboarding_panel_state.h"
#include "app/update_checker.h"
#include "app/update_installer.h"
#include "audio/speech_engine.h"
#include "context/context_collector.h"
#include "devices/media_playback_pause_controller.h"
#include "hud/learning_panel.h"
#include "platform/applications.h"
#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "platform/keyboard.h"
#include "refine/transcript_refiner.h"
#include "shell/ui/message_box_alerts.h"

namespace tavik::shell {

AssembledApp::~AssembledApp() {
  // The delegate's panels and closures go before the services they reach.
  delegate.reset();
  learningPanel_.reset();
  typingMonitors.clear();
  // The process-wide services go back to their defaults; the ones built here end with the assembly.
  AppRoot{}.install();
}

TavikLearningPanel& AssembledApp::learningPanel() {
  if (!learningPanel_) learningPanel_ = std::make_unique<TavikLearningPanel>();
  return *learningPanel_;
}

AppDelegateEnvironment fillEnvironment(AssembledApp& app, const AppAssemblyOptions& options) {
  AppDelegateEnvironment env;
  AssembledApp* self = &app;  // the assembly outlives the delegate it owns

  // --- The application framework ---
  env.terminate = options.terminate;
  env.ownPid = options.ownPid != 0 ? options.ownPid : static_cast<int32_t>(::getpid());
  const double launchDate = options.launchDate != 0 ? options.launchDate : platform::Clock::now();
  env.runningInstances = [pid = env.ownPid, launchDate] {
    return std::vector<RunningInstance>{{pid, launchDate}};
  };
  env.registerURLHandler = [self](std::function<void(std::optional<std::string>)> handler) {
    self->urlHandler = std::move(handler);
  };
  // Our windows are real ones on this desktop: activating the app brings the dashboard forward when it
  // exists.
  env.activateApplication = [self] {
    if (!self->delegate || !self->delegate->hasDashboard()) return;
    QWidget& window = self->delegate->dashboard().window();
    window.raise();
    window.activateWindow();
  };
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
  env.wireSpeech = [speech = app.speech](SpeechCallbacks callbacks) {
    SpeechEngine::Callbacks engine;
    engine.onLevel = std::move(callbacks.onLevel);
    engine.onRawRMS = std::move(callbacks.onRawRMS);
    engine.onAudioInputActivity = std::move(callbacks.onAudioInputActivity);
    engine.onTranscript = std::move(callbacks.onTranscript);
    engine.onMark = std::move(callbacks.onMark);
    engine.onValue = std::move(callbacks.onValue);
    engine.onAudioInputStopped = std::move(callbacks.onAudioInputStopped);
    speech->setCallbacks(std::move(engine));
  };
  env.resumeMediaAfterAudioInputStopped = [media = app.media] {
    media->scheduleResumeAfterAudioInputStopped();
  };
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
    auto translate = [onKeyDown](const platform::AppKitEvent& event) {
      onKeyDown(TypingKeyEvent{event.keyCode, event.modifierFlags, event.isARepeat, event.characters});
    };
    const uint64_t keyDown = uint64_t{1} << platform::eventtype::keyDown;
    self->typingMonitors.push_back(platform::EventMonitor::addGlobal(keyDown, translate));
    self->typingMonitors.push_back(
        platform::EventMonitor::addLocal(keyDown, [translate](const platform::AppKitEvent& event) {
          translate(event);
          return std::optional<platform::AppKitEvent>(event);
        }));
    return self->typingMonitors[0] != nullptr || self->typingMonitors[1] != nullptr;
  };
  env.showNotice = [self](const std::string& title, const std::string& message,
                          const std::optional<platform::Screen>& screen) {
    self->learningPanel().showNotice(title, message, screen);
  };
  env.handOverSignInToDataStore = [data = app.root.data] { data->handleSignIn({}); };
  env.onboardingAcceptsPractice = [] {
    auto panel = OnboardingPanelState::shortcutPracticePanel();
    return panel && panel->isAcceptingShortcutPractice();
  };
  env.sessions = app.root.sessions.get();
  env.dashboardCollaborators = [root = app.root] {
    DashboardCollaborators collaborators;
    collaborators.sessions = root.sessions.get();
    collaborators.dataStore = root.data.get();
    collaborators.cloudClient = root.cloud.get();
    return collaborators;
  };
  if (options.extend) options.extend(env, app);
  return env;
}

std::unique_ptr<AssembledApp> assembleApp(sim::Mac& mac, AppAssemblyOptions options) {
  mac.connectKeyboardToDesktop();
  auto app = std::make_unique<AssembledApp>();
  app->root = AppRoot::make();
  app->root.install();
  app->speech = SpeechEngine::create();
  app->refiner = TranscriptRefiner::create();
  app->media = MediaPlaybackPauseController::make();
  app->detectors = std::make_shared<KeyboardShortcutDetectors>();
  app->delegate = AppDelegate::make(fillEnvironment(*app, options));
  return app;
}

}  // namespace tavik::shell
