#include "app/ui/app_delegate.h"

#include <algorithm>
#include <cmath>

#include "app/install_failure_report.h"
#include "app/update_schedule.h"
#include "audio/speech_engine.h"
#include "base/text.h"
#include "context/text_inserter.h"
#include "core/account_session_store.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "devices/media_playback_pause_controller.h"
#include "hud/input_listening_badge_window.h"
#include "hud/mode_palette_window.h"
#include "hud/overlay_window.h"
#include "hud/quick_ask_answer_panel.h"
#include "hud/result_copy_panel.h"
#include "hud/shortcut_nudge_window.h"
#include "learning/edit_observer.h"
#include "learning/paste_verification_handoff.h"
#include "onboarding/onboarding_panel.h"
#include "onboarding/permission_gate_panel.h"
#include "platform/bundle.h"
#include "platform/permissions.h"
#include "refine/text_normalizer.h"
#include "shortcuts/shortcut_recording_flag.h"

namespace tavik {

namespace {
constexpr const char* kContextQueueLabel = "com.dorvanthel.app.context";
// The longest a quit waits for a paste in flight: a select-all paste restores the pasteboard 0.95 s after it
// starts, and one more insertion may be waiting behind it.
constexpr double kTerminatePasteWait = 2.0;
// How long the quit then waits for the check of a paste just made (due `kPasteVerificationDelay` after it, a
// read of the field after that): the three waits stay well within `shell::QuitSignals::kQuitLimit`.
constexpr double kQuitPasteCheckWait = 2.5;
constexpr const char* kRecordingContextQueueLabel = "com.dorvanthel.app.recording-context";
constexpr const char* kSpeechQueueLabel = "com.dorvanthel.app.speech";
constexpr double kDashboardRetryDelay = 0.6;
constexpr double kLaunchPrewarmDelay = 0.05;

// The permission gate panel as a sheet over the dashboard window.
class GatePanelView final : public PermissionGateView {
 public:
  explicit GatePanelView(std::function<QWidget*()> dashboardWindow)
      : dashboardWindow_(std::move(dashboardWindow)) {}
  void applyPermissionStatus(bool microphone, bool accessibility) override {
    TavikPermissionGatePanel::applyPermissionStatus(*panel_.microphoneStatusLabel, microphone);
    TavikPermissionGatePanel::applyPermissionStatus(*panel_.accessibilityStatusLabel, accessibility);
  }
  void setButtonsEnabled(bool microphone, bool accessibility) override {
    panel_.microphoneButton->setEnabled(microphone);
    panel_.accessibilityButton->setEnabled(accessibility);
  }
  void setActions(std::function<void()> onMicrophone, std::function<void()> onAccessibility,
                  std::function<void()> onRecheck) override {
    panel_.onMicrophone = std::move(onMicrophone);
    panel_.onAccessibility = std::move(onAccessibility);
    panel_.onRecheck = std::move(onRecheck);
  }
  void present() override { panel_.beginSheet(dashboardWindow_ ? dashboardWindow_() : nullptr); }
  void close() override { panel_.endSheet(); }
  TavikPermissionGatePanel& panel() { return panel_; }

 private:
  std::function<QWidget*()> dashboardWindow_;
  TavikPermissionGatePanel panel_;
};
}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::make(AppDelegateEnvironment environment) {
  std::shared_ptr<AppDelegate> delegate(new AppDelegate(std::move(environment)));
  delegate->build();
  return delegate;
}

AppDelegate::AppDelegate(AppDelegateEnvironment environment)
    : env_(std::move(environment)),
      contextQueue_(
          std::make_shared<platform::DispatchQueue>(kContextQueueLabel, platform::QoS::userInitiated)),
      recordingContextQueue_(std::make_shared<platform::DispatchQueue>(kRecordingContextQueueLabel,
                                                                       platform::QoS::userInitiated)),
      editObservationQueue_(env_.editObservationQueue
                                ? env_.editObservationQueue
                                : std::make_shared<platform::DispatchQueue>(kEditObservationQueueLabel,
                                                                            platform::QoS::userInitiated)),
      speechQueue_(
          std::make_shared<platform::DispatchQueue>(kSpeechQueueLabel, platform::QoS::userInitiated)) {}

AppDelegate::~AppDelegate() {
  if (shortcutObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*shortcutObserver_);
}

void AppDelegate::build() {
  if (!env_.isRecordingShortcut) env_.isRecordingShortcut = [] { return tavik::isRecordingShortcut(); };
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  stateLog_ = std::make_unique<TurnStateLog>(state_, [weak] {
    TurnStatePanels panels;
    auto self = weak.lock();
    if (!self) return panels;
    // Every change of turn state writes a state event: the action menu follows it.
    self->scheduleStatusMenuRebuild();
    // A panel not made yet reads as hidden: the snapshot makes none.
    if (self->overlay_) {
      panels.overlayVisible = self->overlay_->isVisible();
      panels.overlayAlpha = self->overlay_->alphaValue();
      panels.overlayFrame = self->overlay_->frame();
    }
    if (self->inputBadge_) {
      panels.badgeVisible = self->inputBadge_->isVisible();
      panels.badgeAnchor = self->inputBadge_->lastAnchorSource;
    }
    return panels;
  });
  buildTurn();

  AccessGateHooks gateHooks;
  gateHooks.showDashboard = [weak] {
    if (auto self = weak.lock()) self->showDashboard();
  };
  gateHooks.selectAccountSection = [weak] {
    if (auto self = weak.lock()) self->dashboard().selectSection(TavikDashboardSection::account);
  };
  gateHooks.showNotice = [weak](const std::string& title, const std::string& message) {
    if (auto self = weak.lock()) self->showNotice(title, message);
  };
  gateHooks.beep = env_.beep;
  gateHooks.activateApplication = env_.activateApplication;
  gateHooks.makePermissionGateView = [weak]() -> std::unique_ptr<PermissionGateView> {
    return std::make_unique<GatePanelView>([weak]() -> QWidget* {
      auto self = weak.lock();
      return self && self->dashboard_ ? &self->dashboard_->window() : nullptr;
    });
  };
  gates_ = AccessGates::make(state_, *stateLog_, *turn_, sessions(), std::move(gateHooks));
  sessions().setRejectionHandler([weak](const TavikAccountSession& session, const std::string& message) {
    if (auto self = weak.lock()) self->handleSessionRejected(session, message);
  });

  ShortcutRoutingHooks routingHooks;
  routingHooks.onboardingAcceptsPractice = env_.onboardingAcceptsPractice;
  routingHooks.isRecordingShortcut = env_.isRecordingShortcut;
  routingHooks.showModePalette = [weak](const std::optional<platform::Screen>& screen) {
    if (auto self = weak.lock()) self->modePalette().show(screen);
  };
  routingHooks.hideModePalette = [weak] {
    if (auto self = weak.lock()) self->modePalette().hide();
  };
  routingHooks.updateOverlayModeTitle = [weak](const RecordingMode& mode) {
    if (auto self = weak.lock()) self->overlay().updateRecordingModeTitle(mode);
  };
  routingHooks.recordTranslationTargetValues = env_.writeTranslationTargetValues;
  routingHooks.activeShortcuts = [] { return activeShortcutsByAction(); };
  routing_ = ShortcutRouting::make(state_, *stateLog_, *turn_, *gates_, std::move(routingHooks));

  TypingNudgeHooks nudgeHooks;
  nudgeHooks.frontmostBundleIdentifier = env_.frontmostBundleIdentifier;
  nudgeHooks.collectFrontmostContext = env_.collectFrontmostContext;
  nudgeHooks.isRecordingShortcut = env_.isRecordingShortcut;
  nudgeHooks.showNudge = [weak](const std::string& message, double duration) {
    auto self = weak.lock();
    if (!self) return;
    auto screen = self->env_.focusedWindowScreen ? self->env_.focusedWindowScreen() : std::nullopt;
    self->shortcutNudge().show(message, duration, screen);
  };
  typingNudge_ = TypingNudge::make(state_, *stateLog_, *contextQueue_, std::move(nudgeHooks));
}

void AppDelegate::onMain(std::function<void(AppDelegate&)> body, double delay) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  auto block = [weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  };
  if (delay > 0) {
    platform::DispatchQueue::main().asyncAfter(delay, std::move(block));
  } else {
    platform::DispatchQueue::main().async(std::move(block));
  }
}

std::function<void()> AppDelegate::hop(std::function<void(AppDelegate&)> body) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  return [weak, body = std::move(body)] {
    auto self = weak.lock();
    if (self) self->onMain(body);
  };
}

TavikAccountSessionStore& AppDelegate::sessions() {
  return env_.sessions ? *env_.sessions : TavikAccountSessionStore::shared();
}

// --- Panels ---

TavikDashboardWindowController& AppDelegate::dashboard() {
  if (!dashboard_) {
    DashboardCollaborators collaborators;
    if (env_.dashboardCollaborators) collaborators = env_.dashboardCollaborators();
    if (!collaborators.sessions) collaborators.sessions = env_.sessions;
    if (!collaborators.activateApplication) collaborators.activateApplication = env_.activateApplication;
    if (!collaborators.beep) collaborators.beep = env_.beep;
    if (!collaborators.showNotice) collaborators.showNotice = env_.showNotice;
    showMicrophoneSelectionPanel_ = collaborators.showMicrophoneSelectionPanel;
    if (!collaborators.makeOnboardingPanel) {
      collaborators.makeOnboardingPanel = [] { return std::make_unique<TavikOnboardingPanel>(); };
    }
    dashboard_ = std::make_unique<TavikDashboardWindowController>(std::move(collaborators));
  }
  return *dashboard_;
}

OverlayWindow& AppDelegate::overlay() {
  if (!overlay_) {
    overlay_ = std::make_unique<OverlayWindow>();
    wireOverlay();
  }
  return *overlay_;
}

QuickAskAnswerPanel& AppDelegate::quickAskPanel() {
  if (!quickAskPanel_) {
    quickAskPanel_ = std::make_unique<QuickAskAnswerPanel>();
    quickAskPanel_->onClose = hop([](AppDelegate& d) { d.handleQuickAskPanelClose(); });
  }
  return *quickAskPanel_;
}

InputListeningBadgeWindow& AppDelegate::inputBadge() {
  if (!inputBadge_) inputBadge_ = std::make_unique<InputListeningBadgeWindow>();
  return *inputBadge_;
}

ModePaletteWindow& AppDelegate::modePalette() {
  if (!modePalette_) modePalette_ = std::make_unique<ModePaletteWindow>();
  return *modePalette_;
}

ShortcutNudgeWindow& AppDelegate::shortcutNudge() {
  if (!shortcutNudge_) shortcutNudge_ = std::make_unique<ShortcutNudgeWindow>();
  return *shortcutNudge_;
}

ResultCopyPanel& AppDelegate::resultPanel() {
  if (!resultPanel_) resultPanel_ = std::make_unique<ResultCopyPanel>();
  return *resultPanel_;
}

void AppDelegate::showDashboard() {
  dashboard().showDashboard();
}

void AppDelegate::handleSessionRejected(const TavikAccountSession& session, const std::string& message) {
  sessionRejected_ = TurnResultServices::EndedSession{session, message};
  sessionRejectedTicket_ = sessions().currentSignInTicket();
  debugLog("signed out by service message=" + message);
  logState("session_rejected_signed_out", DiagnosticLevel::warning, {{"message", message}});
  // The signed-out dashboard shows its account section; it comes forward only between turns, so it never
  // takes the focus from the field a running turn may still paste into.
  dashboard().refresh();
  dashboardOwedAfterTurn_ = true;
  if (state_.isIdle()) showDashboardAfterRejection();
}

void AppDelegate::showDashboardAfterRejection() {
  if (!dashboardOwedAfterTurn_) return;
  dashboardOwedAfterTurn_ = false;
  // Nobody stays to sign in once the quit began: the window would only take the focus while the app goes.
  if (sessions().currentSession() || state_.quitting) return;
  showDashboard();
  dashboard().selectSection(TavikDashboardSection::account);
}

void AppDelegate::showNotice(const std::string& title, const std::string& message) {
  showNotice(title, message, state_.currentTargetScreen);
}

// --- Launch ---

void AppDelegate::applicationDidFinishLaunching() {
  launchSteps_.clear();
  step("appearance");
  if (env_.setLightAppearance) env_.setLightAppearance();

  step("launched");
  debugLog("app launched");
  recordDiagnosticEvent("app_launched", DiagnosticLevel::info, std::nullopt,
                        {{"bundleID", platform::bundleIdentifier()}, {"version", env_.bundleVersion}});

  step("ready-sound");
  if (env_.loadMicrophoneReadySound) env_.loadMicrophoneReadySound();

  step("single-instance");
  std::vector<RunningInstance> instances =
      env_.runningInstances ? env_.runningInstances() : std::vector<RunningInstance>{};
  if (shouldTerminateAsDuplicateInstance(instances, env_.ownPid)) {
    debugLog("another instance exists; terminating this instance");
    recordDiagnosticEvent("app_duplicate_instance_terminating", DiagnosticLevel::warning);
    if (env_.terminate) env_.terminate();
    return;
  }

  step("url-events");
  if (env_.registerURLHandler) {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    env_.registerURLHandler([weak](std::optional<std::string> url) {
      if (auto self = weak.lock()) self->handleGetURLEvent(url);
    });
  }

  step("activation-policy");
  if (env_.setRegularActivationPolicy) env_.setRegularActivationPolicy();

  step("move-offer");
  if (env_.offerMoveToApplications && env_.offerMoveToApplications()) return;
  // A quit while the offer's alert was up ended its loop: the launch stops here, taking nothing more.
  if (terminating_) return;

  step("shortcut-migrations");
  applyDatedShortcutMigrations();

  step("fn-ownership");
  acquireFnOwnership("launch");

  step("dashboard");
  showDashboard();

  // Before the account's history is merged in: a set-aside record goes in first, not after its merged copy.
  if (turnResult_) turnResult_->writeLinesSetAsideAtLaunch();

  step("sign-in");
  if (!sessions().currentSession()) {
    dashboard().selectSection(TavikDashboardSection::account);
    logState("launch_requires_login", DiagnosticLevel::warning);
  } else if (env_.startAccountRefresh) {
    // Sent from here, not when the services were built: the rejection handler, set when the delegate was
    // made, hears a 401 answering it.
    env_.startAccountRefresh();
  }

  step("update-check");
  // An install script that failed after the last run quit reopened this copy: its report is logged now.
  takeInstallScriptFailure(InstallScript::update);
  if (env_.updateChecker) {
    std::weak_ptr<ShortcutRouting> routing = routing_;
    updateSchedule_ = AutomaticUpdateSchedule::make(env_.updateChecker, [routing] {
      auto self = routing.lock();
      return self && self->isIdleForAutomaticUpdate();
    });
    updateSchedule_->scheduleAutomaticUpdateCheck();
  }

  step("dashboard-retry");
  onMain(
      [](AppDelegate& d) {
        if (d.dashboard_ && d.dashboard_->window().isVisible()) return;
        debugLog("dashboard launch retry");
        recordDiagnosticEvent("dashboard_launch_retry", DiagnosticLevel::warning);
        d.showDashboard();
      },
      kDashboardRetryDelay);

  step("overlay");
  // The overlay's buttons are wired when it is made (on the first turn).

  step("accessibility");
  if (platform::permissions::isAccessibilityTrusted()) {
    recordDiagnosticEvent("accessibility_permission_already_granted", DiagnosticLevel::info);
  } else {
    recordDiagnosticEvent("accessibility_permission_missing", DiagnosticLevel::warning);
  }

  step("speech");
  wireSpeech();

  step("refiner");  // the turn component installs the refiner's marks and values with its controller

  wireShortcuts();

  step("shortcut-observer");
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  shortcutObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      tavikDictationShortcutChanged, [weak](const platform::Notification&) {
        auto self = weak.lock();
        if (!self) return;
        if (platform::DispatchQueue::main().isCurrent()) {
          self->handleShortcutSettingsChanged();
        } else {
          self->onMain([](AppDelegate& d) { d.handleShortcutSettingsChanged(); });
        }
      });

  step("typing-nudge");
  installTypingNudgeMonitors();

  step("style-monitor");
  wireStyleMonitor();

  decidePermissions();
  rebuildStatusMenu();
}

void AppDelegate::wireOverlay() {
  OverlayWindow& panel = *overlay_;
  panel.onCancel = hop([](AppDelegate& d) { d.turn_->cancelRecording("overlay-cancel"); });
  panel.onConfirm = hop([](AppDelegate& d) { d.turn_->stopRecording(false); });
}

SpeechCallbacks AppDelegate::speechCallbacks() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  auto post = [weak](std::function<void(AppDelegate&)> body) {
    if (auto self = weak.lock()) self->onMain(std::move(body));
  };
  // The input monitor reports its buffers on the main queue already: run there and then instead of going
  // round the main loop once more per report.
  auto onMainNow = [weak, post](std::function<void(AppDelegate&)> body) {
    if (!platform::DispatchQueue::main().isCurrent()) return post(std::move(body));
    if (auto self = weak.lock()) body(*self);
  };
  SpeechCallbacks callbacks;
  callbacks.onLevel = [onMainNow](double level) {
    onMainNow([level](AppDelegate& d) {
      double x = std::max(0.0, std::min(level, 1.0));
      if (d.overlay_) d.overlay_->audioLevel = std::max(0.035, std::min(1.0, 1.28 * std::pow(x, 0.48)));
      if (d.inputBadge_) d.inputBadge_->audioLevel = std::max(0.02, std::min(level, 1.0));
    });
  };
  callbacks.onRawRMS = [onMainNow](float rms) {
    onMainNow([rms](AppDelegate& d) {
      if (d.env_.handleRawRMS) d.env_.handleRawRMS(rms);
    });
  };
  callbacks.onAudioInputActivity = [onMainNow](bool active, double rms, double threshold, double measuredAt) {
    onMainNow([=](AppDelegate& d) {
      if (d.dictationTurn_) d.dictationTurn_->handleAudioInputActivity(active, rms, measuredAt);
      if (d.env_.handleAudioInputActivity) d.env_.handleAudioInputActivity(active, rms, threshold);
    });
  };
  callbacks.onTranscript = [post](const std::string& text, bool isFinal) {
    post([text, isFinal](AppDelegate& d) {
      d.state_.latestStreamingTranscript = TextNormalizer::cleanTranscript(text);
      if (!d.state_.currentMetrics) return;
      auto count = static_cast<int64_t>(tavik::text::graphemeCount(d.state_.latestStreamingTranscript));
      d.state_.currentMetrics->setValue("latestStreamingTranscriptChars", count);
      if (isFinal) d.state_.currentMetrics->setValue("latestStreamingTranscriptFinalChars", count);
    });
  };
  // A mark or a metric value (several a second while recording: sound starting and stopping, buffer counts,
  // relay watermarks) needs no wake-up of its own: it rides on the main thread's next one, still before
  // anything the engine posts after it. A mark keeps the time the engine reported it.
  callbacks.onMark = [weak](const std::string& name) {
    const int64_t atMs = monotonicMs();
    platform::DispatchQueue::main().asyncCoalesced(platform::kMainThreadRideSeconds, [weak, name, atMs] {
      auto self = weak.lock();
      if (self && self->state_.currentMetrics) self->state_.currentMetrics->mark(name, atMs);
    });
  };
  callbacks.onValue = [weak](const std::string& key, const AnyValue& value) {
    platform::DispatchQueue::main().asyncCoalesced(platform::kMainThreadRideSeconds, [weak, key, value] {
      auto self = weak.lock();
      if (self && self->state_.currentMetrics) self->state_.currentMetrics->setValue(key, value);
    });
  };
  callbacks.onAudioInputStopped = [post] {
    post([](AppDelegate& d) {
      if (d.env_.resumeMediaAfterAudioInputStopped) {
        d.env_.resumeMediaAfterAudioInputStopped();
      } else if (d.env_.mediaPlayback) {
        d.env_.mediaPlayback->scheduleResumeAfterAudioInputStopped();
      }
    });
  };
  return callbacks;
}

// The delegate is the engine's one caller-side owner: whatever else hears the engine (the microphone probe)
// hears it through the environment's hooks these callbacks call, so no second installer can replace them.
void AppDelegate::wireSpeech() {
  if (!env_.speech) return;
  SpeechCallbacks c = speechCallbacks();
  env_.speech->setCallbacks({c.onLevel, c.onRawRMS, c.onAudioInputActivity, c.onTranscript, c.onMark,
                             c.onValue, c.onAudioInputStopped});
}

void AppDelegate::wireShortcuts() {
  std::weak_ptr<ShortcutRouting> routing = routing_;
  auto detectors = env_.detectors;

  step("hot-keys");
  if (detectors)
    detectors->startLegacyHotKeys([routing](ShortcutPress press) {
      if (auto r = routing.lock()) r->handleLegacyHotKey(press);
    });

  step("escape");
  if (detectors)
    detectors->setRawEscapeHandler([routing](uint64_t pressedAt) {
      if (auto r = routing.lock()) r->escapeCancelRequested("raw-hid-escape", pressedAt);
    });

  step("custom-shortcuts");
  for (TavikShortcutAction action : TavikShortcutAction::allCases()) {
    if (detectors) {
      ShortcutDetectors::ManagerCallbacks callbacks;
      callbacks.onShortcut = [routing](TavikShortcutAction a, ShortcutPress press) {
        if (auto r = routing.lock()) r->customShortcutPressed(a, press);
      };
      callbacks.shouldTriggerImmediately = [routing](TavikShortcutAction a) {
        auto r = routing.lock();
        return r && r->shouldTriggerImmediately(a);
      };
      callbacks.shouldSkipModifierTrigger = [routing](TavikShortcutAction a) {
        auto r = routing.lock();
        return r && r->shouldSkipModifierTrigger(a);
      };
      callbacks.shouldSuppressAfterImmediateTrigger = [routing](TavikShortcutAction a) {
        auto r = routing.lock();
        return r && r->shouldSuppressAfterImmediateTrigger(a);
      };
      detectors->startCustomShortcutManager(action, std::move(callbacks));
    }
    debugLog("custom action shortcut manager started action=" + std::string(action.rawValue()));
  }

  step("fn-suppressor");
  if (detectors) {
    detectors->setFnSuppressorHandler([routing](TavikShortcutAction action, ShortcutPress press) {
      if (auto r = routing.lock()) r->handleSystemFnShortcut(action, press);
    });
    detectors->configureFnSuppressor(activeShortcutsByAction());
  }
}

void AppDelegate::installTypingNudgeMonitors() {
  if (!typingNudgeMonitorsInstalled_ && env_.installTypingNudgeMonitors) {
    std::weak_ptr<TypingNudge> nudge = typingNudge_;
    typingNudgeMonitorsInstalled_ = env_.installTypingNudgeMonitors([nudge](const TypingKeyEvent& event) {
      if (auto n = nudge.lock()) n->handleKeyDown(event);
    });
  }
  logState("typing_nudge_monitor_started", DiagnosticLevel::info);
}

void AppDelegate::wireStyleMonitor() {
  if (!env_.detectors) return;
  std::weak_ptr<ShortcutRouting> routing = routing_;
  auto onRouting = [this](std::function<void(ShortcutRouting&)> body) {
    return hop([body](AppDelegate& d) { body(*d.routing_); });
  };
  ShortcutDetectors::StyleMonitorCallbacks callbacks;
  callbacks.shouldHandle = [routing] {
    auto r = routing.lock();
    return r && r->styleMonitorShouldHandle();
  };
  callbacks.shouldTriggerStandaloneTap = [routing] {
    auto r = routing.lock();
    return r && r->styleMonitorShouldTriggerStandaloneTap();
  };
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // A single tap only stops and a triple tap only answers the onboarding practice; a double tap may start a
  // turn, and hops with the press it stands for.
  callbacks.onSingleTap =
      [tap = onRouting([](ShortcutRouting& r) { r.handleControlSingleTap(); })](ShortcutPress) { tap(); };
  callbacks.onDoubleTap = [weak](ShortcutPress press) {
    if (auto self = weak.lock())
      self->onMain([press](AppDelegate& d) { d.routing_->handleControlDoubleTap(press); });
  };
  callbacks.onTripleTap =
      [tap = onRouting([](ShortcutRouting& r) { r.handleControlTripleTap(); })](ShortcutPress) { tap(); };
  callbacks.onModePaletteShow = onRouting([](ShortcutRouting& r) { r.showStylePaletteShortcut(); });
  callbacks.onModePaletteHide = hop([](AppDelegate& d) { d.modePalette().hide(); });
  callbacks.onStyleDigitPreview = [weak](std::optional<int> digit) {
    if (auto self = weak.lock())
      self->onMain([digit](AppDelegate& d) {
        d.modePalette().update(digit ? voiceStylePresetFromRawValue(*digit) : std::nullopt);
      });
  };
  callbacks.onStyleDigit = [weak](int digit, ShortcutPress press) {
    if (auto self = weak.lock())
      self->onMain([digit, press](AppDelegate& d) { d.routing_->handleStyleDigit(digit, press); });
  };
  callbacks.isTurnRunning = [routing] {
    auto r = routing.lock();
    return r && r->styleMonitorTurnRunning();
  };
  callbacks.onStyleDigitIgnored = [weak](int digit) {
    if (auto self = weak.lock())
      self->onMain([digit](AppDelegate& d) { d.routing_->ignoreStyleDigitDuringTurn(digit); });
  };
  env_.detectors->startStyleMonitor(std::move(callbacks));
}

void AppDelegate::decidePermissions() {
  step("permissions");
  PermissionStatus status = PermissionStatus::current();
  state_.isReady = status.bothGranted();
  logState("permission_ready", state_.isReady ? DiagnosticLevel::info : DiagnosticLevel::warning,
           {{"microphoneGranted", status.microphoneGranted},
            {"accessibilityGranted", status.accessibilityGranted},
            {"microphoneDetail", status.microphoneDetail}});
  if (state_.isReady) {
    step("prewarm");
    turn_->scheduleASRRelayPrewarm(kLaunchPrewarmDelay, "launch");
  } else {
    step("permission-gate");
    gates_->showPermissionGate(status, "launch");
  }
}

void AppDelegate::acquireFnOwnership(const std::string& reason) {
  // Given back when the quit began (before it waits for anything), the system's Fn setting stays the user's:
  // a shortcut changed within the wait takes nothing, so a kill that ends the wait leaves it given back.
  if (!env_.detectors || state_.quitting) return;
  env_.detectors->acquireFnOwnership(activeShortcutsByAction(), reason);
}

void AppDelegate::handleShortcutSettingsChanged() {
  scheduleStatusMenuRebuild();  // its shortcut rows
  if (!env_.detectors) return;
  env_.detectors->reloadCustomShortcutManagers();
  acquireFnOwnership("shortcut-changed");
  env_.detectors->configureFnSuppressor(activeShortcutsByAction());
  env_.detectors->reloadStyleMonitorShortcut();
}

// --- Lifecycle ---

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  debugLog(std::string("app reopen visibleWindows=") + (hasVisibleWindows ? "true" : "false"));
  logState("app_reopen", DiagnosticLevel::info, {{"visibleWindows", hasVisibleWindows}});
  showDashboard();
  return true;
}

void AppDelegate::applicationDidBecomeActive() {
  if (state_.isRecording || state_.isProcessing) return;
  if (dashboard_ && dashboard_->window().isVisible()) return;
  debugLog("app became active without dashboard; showing");
  showDashboard();
}

void AppDelegate::applicationWillTerminate() {
  // The system has no Escape hot key, so there is no registration to give back here.
  if (env_.detectors) env_.detectors->releaseFnOwnership("application-will-terminate");
  // An end that did not go through terminateApplication (one that cannot wait): the turn still open is
  // recorded now with what it has (after terminateApplication none is).
  turn_->endForQuit(0, [] {});
  // An end that did not wait for the paste in flight (see terminateApplication): a Command-V not yet sent is
  // never sent, the turn is recorded with what happened, and the user's pasteboard comes back.
  TextInserter::endForQuit();
  // A history line (a record, a status correction) the disk refused and no later write took is written now,
  // or set aside for the next launch.
  if (turnResult_) turnResult_->writeKeptLinesAtQuit();
}

void AppDelegate::handleGetURLEvent(const std::optional<std::string>& directObject) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  BrowserSignInHooks hooks;
  hooks.handOverToDataStore = env_.handOverSignInToDataStore;
  hooks.showDashboard = [weak] {
    if (auto self = weak.lock()) self->showDashboard();
  };
  hooks.showNotice = [weak](const std::string& title, const std::string& message) {
    if (auto self = weak.lock()) self->showNotice(title, message);
  };
  hooks.scheduleRelayPrewarm = [weak](double delay, const std::string& reason) {
    if (auto self = weak.lock()) self->turn_->scheduleASRRelayPrewarm(delay, reason);
  };
  handleAuthCallbackURL(directObject, sessions(), hooks);
}

void AppDelegate::openDashboard() {
  showDashboard();
}

void AppDelegate::terminateApplication() {
  if (!env_.terminate) return;
  terminating_ = true;
  state_.quitting = true;
  // The system's Fn setting goes back before the quit waits for anything (no turn starts from now on): a
  // supervisor that kills the process within the wait finds it given back.
  if (env_.detectors) env_.detectors->releaseFnOwnership("quit");
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The turn in flight, whatever its phase, is asked first: a recording stops, the service gets a short
  // while to answer, and the turn is recorded with what came (nothing is pasted from now on), so the words
  // and the recording are in history when the application ends.
  turn_->endForQuit(kQuitTurnWait, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // A paste in flight finishes next (its Command-V, the turn's record in its completion, the user's
    // pasteboard coming back): ending in its middle would lose the turn and leave the dictated text on the
    // user's clipboard. Its steps are due within a second; past the wait the application ends anyway, and
    // the termination ends what is left.
    if (!TextInserter::isIdle()) self->logState("terminate_waits_for_paste", DiagnosticLevel::info);
    TextInserter::finishThen(kTerminatePasteWait, [weak] {
      auto self = weak.lock();
      if (!self) return;
      // Then the check of a paste just made: a paste the field dropped is corrected in the record (and the
      // text offered), not left saying it went in.
      if (pasteVerificationsPending())
        self->logState("terminate_waits_for_paste_check", DiagnosticLevel::info);
      finishPasteVerificationsThen(kQuitPasteCheckWait, [weak] {
        if (auto self = weak.lock(); self && self->env_.terminate) self->env_.terminate();
      });
    });
  });
}

void AppDelegate::handleQuickAskPanelClose() {
  if (state_.currentRecordingMode != RecordingMode::quickAsk()) return;
  if (state_.isBusy()) {
    logState("quick_ask_panel_close_cancel_recording", DiagnosticLevel::info);
    turn_->cancelRecording("quick-ask-panel-close");
  } else if (state_.isProcessing) {
    turn_->cancelQuickAskProcessing("panel-close");
  }
}

}  // namespace tavik
