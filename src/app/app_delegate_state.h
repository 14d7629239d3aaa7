// The stored state of the application delegate: the whole of the current dictation turn and the state the
// delegate's components keep across turns, in the groups the delegate owns them by.
//
// One `AppDelegateState` lives inside the delegate for the life of the process; its components (the gates,
// the shortcut routing, the typing nudge, the turn) each get a reference to it. Fields with a time hold
// wall seconds since 1970 read from platform::Clock; `kDistantPast` stands for "never".
//
// Thread: main thread only. Work queued elsewhere receives copies of what it needs.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/input_context.h"
#include "context/write_guard.h"
#include "core/account_session.h"
#include "core/recording_mode.h"
#include "core/turn_metrics.h"
#include "core/uuid.h"
#include "platform/dispatch.h"
#include "platform/screen.h"
#include "shortcuts/dictation_shortcut.h"
#include "shortcuts/shortcut_action.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

// The time before every other: a gap from it exceeds every window.
inline constexpr double kAppDistantPast = -std::numeric_limits<double>::infinity();

// A title and a message that say what became of a turn's text ("翻译失败" / "没有拿到译文，原文已输入到「备忘录」。").
struct LastTextWords {
  std::string title;
  std::string message;
  bool operator==(const LastTextWords&) const = default;
};

// The tap shortcut that started the current turn, or that the turn was last upgraded to.
struct CustomShortcutRecentStart {
  TavikShortcutAction action = TavikShortcutAction::dictation;
  uint64_t modifierFlags = 0;  // the shortcut's modifiers masked with 0xFFFF0000
  int64_t tapCount = 1;        // its effective tap count, at least 1
  double at = 0;
  bool operator==(const CustomShortcutRecentStart&) const = default;
};

struct AppDelegateState {
  // --- The turn ---
  bool isStartingRecording = false;  // a start passed its gates; speech has not started
  bool isRecording = false;          // speech started; no stop accepted yet
  bool isReady = false;              // microphone and Accessibility were both found granted
  bool isProcessing = false;         // a stop was accepted; the result is not delivered yet
  // Host times (nanoseconds). The press that a shortcut's report is about, while the routing judges it (a
  // start taken from the menu has none); the press that started the running turn (its start time when it
  // had none): every Escape pressed from then on cancels it; the last Escape press counted, whichever
  // listener heard it (one press is counted once).
  std::optional<uint64_t> reportedStartPressAt;
  uint64_t recordingStartPressAt = 0;
  uint64_t lastEscapePressAt = 0;
  std::string lastEscapeSessionID;  // the turn that last Escape was counted for
  double lastToggleAt = kAppDistantPast;
  std::string sessionID = makeUUIDString();
  std::shared_ptr<TurnMetrics> currentMetrics;
  InputContext currentContext;
  std::optional<platform::Screen> currentTargetScreen;
  RecordingMode currentRecordingMode = RecordingMode::dictation();
  std::string pendingQuickAskFollowUpContext;
  // The account the turn under way started in (none: nobody was signed in, the local profile), taken once
  // as its start commits (`DictationTurn::startRecording`): its record, the upload owed with it, its
  // corrections and what is learnt from its paste belong to that account, whoever signs in before it ends.
  std::optional<TavikAccountSession> turnAccount;
  // The profile whose answer the Quick Ask panel shows (`TurnResult::profileIDOf` of its turn's account): a
  // follow-up carries that conversation only into a turn of the same account.
  std::optional<std::string> quickAskAnswerProfile;
  std::optional<InputContext> explicitEditStartContext;
  // The focused element as the turn's first recording-time collection found it: the field the user started
  // in. A paste goes into a password field only when it is this one.
  std::optional<platform::AXElement> turnStartField;
  // The guide's practice field as it stood when the user asked the turn to stop (none when it was not the
  // live target): what a text may replace there, as a recording-time collection is for another application's
  // field. Taken by the turn at its stop completion.
  std::optional<WriteGuard::OwnView> practiceAtStop;
  std::optional<double> speechStartedAt;
  bool pendingStopBeforeSpeechStart = false;
  std::shared_ptr<platform::WorkItem> delayedStopWorkItem;
  std::string latestStreamingTranscript;
  // The last delivered turn, for the action menu's copy, show and feedback commands.
  std::string lastTurnID;
  // What "Show Last Text" says over the last text: what became of it (`TurnResult::lastTextWords`).
  LastTextWords lastTextWords;
  std::string lastFinalText;
  std::string lastRawText;
  InputContext lastContext;
  std::optional<std::string> lastAudioPath;

  // --- Custom-shortcut runtime state (the routing's) ---
  std::optional<CustomShortcutRecentStart> recentCustomShortcutRecordingStart;
  std::optional<TavikShortcutAction> activeCustomShortcutAction;
  std::optional<TavikDictationShortcut> activeCustomShortcut;
  double activeCustomShortcutActivatedAt = kAppDistantPast;
  static constexpr double customShortcutUpgradeWindow = 0.3;

  // --- Post-paste edit observation ---
  std::optional<std::string> editObservationID;
  std::optional<std::string> editObservationLastCandidate;
  std::string editObservationLastCandidateSource;
  InputContext editObservationLastContext;
  bool editObservationIsScanning = false;
  std::string editObservationTurnID;
  std::string editObservationRawText;
  std::string editObservationFinalText;
  InputContext editObservationOriginalContext;
  std::optional<std::string> editObservationAudioPath;
  std::map<std::string, double> editObservationSubmittedAnalysisKeys;
  std::optional<std::string> editObservationShadowText;
  int64_t editObservationShadowCursor = 0;
  bool editObservationShadowTrustworthy = true;
  bool editObservationSawIMEComposition = false;

  // --- Silence watch, audio activity, microphone notices ---
  static constexpr double silenceAutoStopSeconds = 15;
  std::optional<double> lastAudioInputActivityAt;
  std::optional<double> lastAudioInputEnergyAt;
  std::optional<std::pair<std::string, std::string>> pendingAutoStopNotice;
  bool microphoneNoAudioNoticeShown = false;
  std::optional<double> microphoneNoAudioLastNoticeAt;
  // The microphone probe's windows, samples and suggestion are its coordinator's (the environment's
  // probe hooks), not the delegate's.

  // --- Recording-time context ---
  std::vector<std::shared_ptr<platform::WorkItem>> recordingContextRefreshWorkItems;
  InputContext bestRecordingContext;
  std::optional<double> bestRecordingContextUpdatedAt;

  // --- Stop-shortcut monitor (the routing's residual rule reads its arm time) ---
  double recordingStopShortcutArmAt = kAppDistantPast;

  // Every time of a gesture or the turn kept here as `double` (toggles, shortcut starts, the arm time, speech
  // start, the input last heard, notices) is monotonic seconds (`inputEventTime`, platform::Clock::monotonic):
  // the wall clock only dates what is shown or recorded. A shortcut's report is judged at its own press's
  // time, not when the main thread got to it.
  double reportedPressTime() const { return inputEventTime(reportedStartPressAt.value_or(0)); }

  // --- Stop timing and relay prewarm ---
  static constexpr double minimumActualCaptureDuration = 0.95;
  static constexpr double maximumDelayedStopWait = 0.9;
  std::shared_ptr<platform::WorkItem> asrRelayPrewarmWorkItem;
  static constexpr double asrRelayKeepWarmInterval = 6.0;
  std::vector<std::string> lastASRPrewarmHotwords;

  // The quit has begun (`TurnEntries::endForQuit`): no turn starts and no text is pasted from then on; a paste
  // already in flight finishes.
  bool quitting = false;
  // Set as the quit begins: the session of the turn whose recognition had already failed then (the service
  // refused its relay, a chunk failed), empty when none had.
  std::optional<std::string> recognitionFailedAtQuit;

  // Starting or recording.
  bool isBusy() const { return isStartingRecording || isRecording; }
  // None of starting, recording, processing.
  bool isIdle() const { return !isStartingRecording && !isRecording && !isProcessing; }
};

// The action that owns a turn of this mode: a styled turn is the style action's.
TavikShortcutAction actionForRecordingMode(const RecordingMode& mode);

}  // namespace tavik
