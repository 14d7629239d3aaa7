// `AppDelegate`: the application delegate, a thin hub. It owns the state of the turn
// (`AppDelegateState`), the components that act on it (the turn state log, the login and permission gates,
// the shortcut routing, the typing nudge, the update schedule), every panel (each created on first use) and
// the four serial queues, and it runs the launch sequence, the callback wiring and the lifecycle messages.
//
// The dictation turn is two components the delegate owns and joins: `DictationTurn` (the capture half, the
// turn's entry points) and `TurnResult` (from the final transcript on). The delegate is the views of both
// (`TurnCaptureViews`, `TurnResultViews`, forwarded to its panels), hands the stop hop's completion and the
// Quick Ask cancellation to the result half, and connects the end of every turn to the shortcut routing.
//
// What the delegate does not own reaches it through `AppDelegateEnvironment`: the application framework
// (terminate, activation, appearance, URL events), the running instances, the keyboard detectors
// (`ShortcutDetectors`), the speech engine, the media controller, the Escape and stop-shortcut monitors, the
// turn's further services, the context collection and the notice panel. Missing hooks do nothing, so a test
// fills only what it watches; a test that sets `turn` gets that in place of the dictation turn.
//
// Thread: main thread only; the closures it hands to components hold it weakly and hop to the main queue
// where they may be called from elsewhere. Made through `make`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/access_gates.h"
#include "app/action_menu.h"
#include "app/app_delegate_state.h"
#include "app/browser_sign_in.h"
#include "app/dictation_turn.h"
#include "app/shortcut_detectors.h"
#include "app/shortcut_routing.h"
#include "app/single_instance.h"
#include "app/turn_capture_views.h"
#include "app/turn_entries.h"
#include "app/turn_result.h"
#include "app/turn_result_views.h"
#include "app/turn_state_log.h"
#include "app/typing_nudge.h"
#include "dashboard/dashboard_window_controller.h"
#include "platform/notifications.h"

namespace tavik {

class ASRRelayPrewarmScheduler;
class AutomaticUpdateSchedule;
class EscapeCancelMonitor;
class InputListeningBadgeWindow;
class MediaPlaybackPauseController;
class RecordingStopShortcutMonitor;
class SpeechEngine;
class ModePaletteWindow;
class OverlayWindow;
class QuickAskAnswerPanel;
class ResultCopyPanel;
class ShortcutNudgeWindow;
class TavikUpdateChecker;

// The speech engine's callback fields as launch fills them (the engine's own setter assigns them).
struct SpeechCallbacks {
  std::function<void(double level)> onLevel;
  std::function<void(float rms)> onRawRMS;
  std::function<void(bool active, double rms, double threshold, double measuredAt)> onAudioInputActivity;
  std::function<void(const std::string& text, bool isFinal)> onTranscript;
  std::function<void(const std::string& name)> onMark;
  std::function<void(const std::string& key, const AnyValue& value)> onValue;
  std::function<void()> onAudioInputStopped;
};

struct AppDelegateEnvironment {
  // --- The application framework ---
  std::function<void()> terminate;
  std::function<void()> activateApplication;
  std::function<void()> setLightAppearance;
  std::function<void()> setRegularActivationPolicy;
  // Registers the get-URL event handler; the handler gets the event's direct object.
  std::function<void(std::function<void(std::optional<std::string>)>)> registerURLHandler;
  // The running instances of this application's bundle identifier, and this process's identifier.
  std::function<std::vector<RunningInstance>()> runningInstances;
  int32_t ownPid = 0;
  std::function<void()> beep;
  std::function<void()> loadMicrophoneReadySound;
  // True when the move into the Applications folder was accepted (the application is about to end).
  std::function<bool()> offerMoveToApplications;
  std::shared_ptr<TavikUpdateChecker> updateChecker;
  // The bundle's version ("CFBundleShortVersionString"), "" when none.
  std::string bundleVersion;

  // --- The dictation turn ---
  // Replaces the dictation turn (tests that watch only the routing pass a `RoutingOnlyTurnEntries`).
  std::shared_ptr<TurnEntries> turn;
  // Launch installs its callbacks; the turn starts, stops and cancels it on the speech queue and prewarms
  // its relay between turns.
  std::shared_ptr<SpeechEngine> speech;
  std::shared_ptr<MediaPlaybackPauseController> mediaPlayback;
  std::shared_ptr<EscapeCancelMonitor> escapeMonitor;
  std::shared_ptr<RecordingStopShortcutMonitor> stopShortcutMonitor;
  // The edit observer's serial queue, kept as the delegate's edit-observation queue (one of that label is
  // made when empty).
  std::shared_ptr<platform::DispatchQueue> editObservationQueue;
  // The rest of the capture half's services: whatever is left empty is filled from the above, the
  // delegate's own components and `TurnCaptureServices::defaults()`.
  TurnCaptureServices capture;
  // The result half's services; the delegate fills the prewarm, the streaming reset, the capture watchers,
  // the end of a turn and, from `speech`, the engine's facts and archive when they are empty.
  TurnResultServices result;

  // --- Collaborators of other subsystems ---
  std::shared_ptr<ShortcutDetectors> detectors;
  // On the main thread, for each report of the speech engine (whose callbacks launch installs, the one
  // owner of them): the microphone probe's activity watch and its record of the current microphone.
  std::function<void(bool active, double rms, double threshold)> handleAudioInputActivity;
  std::function<void(float rms)> handleRawRMS;
  std::function<void()> resumeMediaAfterAudioInputStopped;
  std::function<std::optional<std::string>()> frontmostBundleIdentifier;
  // On the context queue: the frontmost application's context.
  std::function<std::optional<InputContext>()> collectFrontmostContext;
  std::function<std::optional<platform::Screen>()> focusedWindowScreen;
  // Installs the typing nudge's global and local key-down monitors; false when none was installed.
  std::function<bool(std::function<void(const TypingKeyEvent&)>)> installTypingNudgeMonitors;
  std::function<bool()> onboardingAcceptsPractice;
  std::function<bool()> isRecordingShortcut;
  // The learning panel's notice card.
  std::function<void(const std::string&, const std::string&, const std::optional<platform::Screen>&)>
      showNotice;
  std::function<void()> handOverSignInToDataStore;
  // At launch, when signed in: the data store's start-up refresh of the account's terms and history. The
  // launch sends it, not the construction of the services, so that the rejection handler the delegate set
  // when it was made hears a 401 answering it.
  std::function<void()> startAccountRefresh;
  std::function<void()> writeTranslationTargetValues;
  TavikAccountSessionStore* sessions = nullptr;  // the shared store when null
  std::function<DashboardCollaborators()> dashboardCollaborators;
  // The status item: shows the action menu (and its tool tip) in place of the one it showed.
  std::function<void(const ActionMenu&)> presentStatusMenu;
};

class AppDelegate : public std::enable_shared_from_this<AppDelegate>,
                    public TurnCaptureViews,
                    public TurnResultViews {
 public:
  static std::shared_ptr<AppDelegate> make(AppDelegateEnvironment environment);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // --- Lifecycle ---
  void applicationDidFinishLaunching();
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  void applicationDidBecomeActive();
  void applicationWillTerminate();
  void handleGetURLEvent(const std::optional<std::string>& directObject);
  void openDashboard();
  // The quit: the turn in flight ends for it (`TurnEntries::endForQuit`, its answer waited for at most
  // `kQuitTurnWait`), then a paste in flight finishes and the check of a paste just made runs, then the
  // application ends.
  void terminateApplication();
  // How long the quit waits for the service's answer to a turn in flight (a late final, chunk, text task or
  // answer): with the paste's wait after it, well within the quit's own limit (shell::QuitSignals, 20 s), and
  // enough for an answer the service was about to send.
  static constexpr double kQuitTurnWait = 4.0;

  // --- Lazily created panels ---
  TavikDashboardWindowController& dashboard();
  OverlayWindow& overlay();
  QuickAskAnswerPanel& quickAskPanel();
  InputListeningBadgeWindow& inputBadge();
  ModePaletteWindow& modePalette();
  ShortcutNudgeWindow& shortcutNudge();
  ResultCopyPanel& resultPanel();
  bool hasDashboard() const { return dashboard_ != nullptr; }
  bool hasOverlay() const { return overlay_ != nullptr; }
  bool hasInputBadge() const { return inputBadge_ != nullptr; }
  bool hasQuickAskPanel() const { return quickAskPanel_ != nullptr; }

  // --- Components ---
  AppDelegateState& state() { return state_; }
  TurnStateLog& stateLog() { return *stateLog_; }
  void logState(std::string_view event, DiagnosticLevel level, const DiagnosticValues& fields = {}) {
    stateLog_->logState(event, level, fields);
  }
  AccessGates& gates() { return *gates_; }
  ShortcutRouting& routing() { return *routing_; }
  TypingNudge& typingNudge() { return *typingNudge_; }
  TurnEntries& turn() { return *turn_; }
  // The components of the dictation turn; null when the environment replaced the turn.
  DictationTurn* dictationTurn() { return dictationTurn_.get(); }
  TurnResult* turnResult() { return turnResult_.get(); }
  ASRRelayPrewarmScheduler* prewarmScheduler() { return prewarm_.get(); }
  platform::DispatchQueue& contextQueue() { return *contextQueue_; }
  platform::DispatchQueue& recordingContextQueue() { return *recordingContextQueue_; }
  platform::DispatchQueue& editObservationQueue() { return *editObservationQueue_; }
  platform::DispatchQueue& speechQueue() { return *speechQueue_; }

  // --- TurnCaptureViews and TurnResultViews (app_delegate_views.cpp) ---
  bool isOverlayVisible() override;
  double overlayAlpha() override;
  void positionOverlay(const std::optional<platform::Screen>& screen) override;
  void showOverlayPreparing(const std::string& text) override;
  void showOverlayRecording(const RecordingMode& mode) override;
  void showOverlayProcessing(const RecordingMode& mode) override;
  void hideOverlay() override;
  void showOverlayHint(const std::string& text, double duration) override;
  void hideInputBadge() override;
  void hideShortcutNudge() override;
  bool isQuickAskPanelVisible() const override;
  void showQuickAskListening(const std::optional<platform::Screen>& screen) override;
  void showQuickAskPending(const std::optional<platform::Screen>& screen) override;
  void showNotice(const std::string& title, const std::string& message,
                  const std::optional<platform::Screen>& screen) override;
  void showMicrophoneUnavailable(const std::string& message) override;
  void beep() override;
  bool playMicrophoneReadyCue() override;
  void showResultCopyPanel(const std::string& text, const std::string& title, const std::string& message,
                           bool canCopy) override;
  void showQuickAskAnswer(const std::string& question, const std::string& answer,
                          const std::vector<QuickAskSearchResult>& sources, std::function<void()> onFollowUp,
                          const std::optional<platform::Screen>& screen) override;
  void showQuickAskMessage(const std::string& message,
                           const std::optional<platform::Screen>& screen) override;
  void hideQuickAskPanel() override;

  // --- The action menu (app_delegate_menu.cpp) ---
  // The menu as the state reads now.
  ActionMenu statusMenu() const;
  ActionMenuState statusMenuState() const;
  // Builds the menu and hands it to the status item when it differs from the one shown.
  void rebuildStatusMenu();
  // Rebuilds once the current main-queue task is over (every change of state asks for this).
  void scheduleStatusMenuRebuild();
  // Runs a command chosen in the menu.
  void performMenuCommand(ActionMenuCommand command);

  // The closures launch hands the speech engine (tests call them as the engine would).
  SpeechCallbacks speechCallbacks();
  // The quick ask panel's close handling (the panel's `onClose` hops here).
  void handleQuickAskPanelClose();
  void handleShortcutSettingsChanged();

  // The steps of the last launch, in the order they ran.
  const std::vector<std::string>& launchSteps() const { return launchSteps_; }
  bool typingNudgeMonitorsInstalled() const { return typingNudgeMonitorsInstalled_; }

 private:
  // Takes the system's Fn setting for the shortcuts, unless the quit has begun (it gave the setting back).
  void acquireFnOwnership(const std::string& reason);
  explicit AppDelegate(AppDelegateEnvironment environment);
  void build();
  // Makes the two halves of the turn and the prewarm scheduler (app_delegate_turn.cpp).
  void buildTurn();
  TurnCaptureServices captureServices();
  TurnResultServices resultServices();
  // Runs `body` on the main queue (after `delay`) while the delegate exists.
  void onMain(std::function<void(AppDelegate&)> body, double delay = 0);
  std::function<void()> hop(std::function<void(AppDelegate&)> body);
  void showDashboard();
  void showNotice(const std::string& title, const std::string& message);
  TavikAccountSessionStore& sessions();
  // The service ended the session (a 401 to its token): signed out as a sign-out would, the dashboard on
  // its account section (brought forward once no turn runs), and `message` ends the turn it cut short, whose
  // record goes into `session`'s profile.
  void handleSessionRejected(const TavikAccountSession& session, const std::string& message);
  void showDashboardAfterRejection();
  void step(const char* name) { launchSteps_.push_back(name); }
  void wireOverlay();
  void wireSpeech();
  void wireShortcuts();
  void installTypingNudgeMonitors();
  void wireStyleMonitor();
  void decidePermissions();

  AppDelegateEnvironment env_;
  AppDelegateState state_;
  std::shared_ptr<TurnEntries> turn_;
  std::shared_ptr<DictationTurn> dictationTurn_;
  std::shared_ptr<TurnResult> turnResult_;
  std::shared_ptr<ASRRelayPrewarmScheduler> prewarm_;
  std::unique_ptr<TurnStateLog> stateLog_;
  std::shared_ptr<AccessGates> gates_;
  std::shared_ptr<ShortcutRouting> routing_;
  std::shared_ptr<TypingNudge> typingNudge_;
  std::shared_ptr<AutomaticUpdateSchedule> updateSchedule_;

  std::shared_ptr<platform::DispatchQueue> contextQueue_;
  std::shared_ptr<platform::DispatchQueue> recordingContextQueue_;
  std::shared_ptr<platform::DispatchQueue> editObservationQueue_;
  std::shared_ptr<platform::DispatchQueue> speechQueue_;
  // The dashboard's microphone selection panel, as its collaborators were made.
  std::function<void()> showMicrophoneSelectionPanel_;

  std::unique_ptr<TavikDashboardWindowController> dashboard_;
  std::unique_ptr<OverlayWindow> overlay_;
  std::unique_ptr<QuickAskAnswerPanel> quickAskPanel_;
  std::unique_ptr<InputListeningBadgeWindow> inputBadge_;
  std::unique_ptr<ModePaletteWindow> modePalette_;
  std::unique_ptr<ShortcutNudgeWindow> shortcutNudge_;
  std::unique_ptr<ResultCopyPanel> resultPanel_;

  std::optional<platform::NotificationCenter::Token> shortcutObserver_;
  bool typingNudgeMonitorsInstalled_ = false;
  bool statusMenuRebuildPending_ = false;
  std::optional<ActionMenu> presentedStatusMenu_;
  // What the presented menu was built from (the turn state and the preferences' change count): most changes
  // of turn state leave the menu as it is.
  std::optional<std::pair<ActionMenuState, uint64_t>> presentedStatusMenuInputs_;
  std::vector<std::string> launchSteps_;
  // `terminateApplication` ran: a launch that was waiting (an alert) goes no further.
  bool terminating_ = false;
  // The session the service ended and its message; said while nobody has signed in again.
  std::optional<TurnResultServices::EndedSession> sessionRejected_;
  // The sign-in ticket as the service ended that session: a sign-in or sign-out since (the ticket moved on)
  // ends what it says, so a later account's turn is never recorded into the ended one.
  uint64_t sessionRejectedTicket_ = 0;
  bool dashboardOwedAfterTurn_ = false;
};

}  // namespace tavik
