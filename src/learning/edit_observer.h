// The post-paste edit observer: after a turn pasted its text A into another application's field, watches that
// field for the user's correction B (the focused value polled every 0.28 s and after keys, a full context
// collection in chat-like inputs, a key-by-key shadow copy in WeChat inputs that cannot be read), and ends on
// Return in a field where Return sends, on a switch to another application, on Escape or after 60 s (the last
// two without analysis). A and B then go to the feedback analyzer; its answer goes to the edit learning,
// which records the edit and may offer new dictionary terms on a confirm card. In WeCom, Return without a
// candidate starts the post-send resolution, which looks for the sent message in the conversation at 0.12,
// 0.35 and 0.75 s.
//
// The application delegate owns one observer and reaches the rest of the application through
// `EditObserverHost` (diagnostics with the turn state, the learning panel, the dashboard). Only one
// observation runs at a time; starting the next stops the previous one silently. It only reads: the keyboard
// is watched by a passive global monitor and Return is never intercepted.
//
// Threads: all state lives on the main thread; focused-value scans and the commit read run on the serial
// edit-observation queue and report back to the main queue. Create it with `create` (callbacks hold it
// weakly, or strongly where a follow-up must run).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "context/input_context.h"
#include "core/any_value.h"
#include "core/diagnostics.h"
#include "learning/chat_shadow_text.h"
#include "learning/confirm_card.h"
#include "learning/edit_candidate_search.h"
#include "learning/edit_learning.h"
#include "learning/feedback_analyzer.h"
#include "platform/applications.h"
#include "platform/dispatch.h"
#include "platform/keyboard_event.h"

namespace tavik {

inline constexpr const char* kEditObservationQueueLabel = "com.dorvanthel.app.edit-observation";
inline constexpr double kEditObservationPollInterval = 0.28;
inline constexpr double kEditObservationLimit = 60;
inline constexpr double kEditObservationKeyFollowUp = 0.08;
inline constexpr double kEditObservationAppSwitchDelay = 0.18;
inline constexpr int64_t kFinalCandidateTimeoutMs = 900;
inline constexpr double kSubmittedAnalysisKeyLifetime = 600;

// What the observer needs of the application delegate. Main thread.
class EditObserverHost {
 public:
  virtual ~EditObserverHost() = default;
  // One diagnostics event with the turn state snapshot (`AppDelegate.logState`).
  virtual void logState(const std::string& event, DiagnosticLevel level, const DiagnosticValues& fields) = 0;
  // The learning panel's confirm card and notice, on the current target screen.
  virtual void showConfirmCard(TavikConfirmCard card) = 0;
  virtual void showNotice(const std::string& title, const std::string& message) = 0;
  // The dashboard's refresh (created first when needed).
  virtual void refreshDashboard() = 0;
};

// A found candidate B: the context it was read in, the text and where it came from.
struct EditCandidateResult {
  InputContext context;
  std::string text;
  std::string source;
};

// One-shot guard shared by competing callbacks (the commit read and its timeout; the WeCom attempts).
struct EditObservationFinishState {
  bool finished = false;
};

class EditObserver : public std::enable_shared_from_this<EditObserver> {
 public:
  // Installs the passive key-down monitor: `handler` hears the key-downs that go to other applications until
  // the returned token is dropped (none when the system refused the monitor). By default the platform's
  // global event monitor.
  using KeyMonitorInstaller =
      std::function<std::shared_ptr<void>(std::function<void(const platform::AppKitEvent&)> handler)>;
  // The field readers; by default the accessibility reads of the context collector.
  struct Readers {
    std::function<std::optional<std::string>(const std::string& bundleIdentifier)> focusedValue;
    std::function<std::optional<InputContext>(const std::string& bundleIdentifier)> collect;
  };

  static std::shared_ptr<EditObserver> create(EditObserverHost& host,
                                              std::shared_ptr<TavikFeedbackAnalyzer> analyzer,
                                              std::shared_ptr<TavikEditLearning> learning,
                                              KeyMonitorInstaller installKeyMonitor, Readers readers = {});
  ~EditObserver();

  // --- Observation (10.101) ---
  void startPostPasteEditObserver(const std::string& turnID, const std::string& rawText,
                                  const std::string& finalText, const InputContext& pasteContext,
                                  const std::optional<std::string>& audioPath);
  void stopEditObservation();
  void handleEditObserverAppActivation(const platform::RunningApplication& application);
  void handleEditObserverKeyDown(const platform::AppKitEvent& event);
  void timeoutEditObservation();
  // The paste verification's hand-off: the candidate it found while this observation still runs.
  void offerPasteVerificationCandidate(const std::string& turnID, const EditCandidateResult& candidate);

  // --- Read-only state for the paste verification and tests ---
  bool isObserving() const { return observationID_.has_value(); }
  const std::optional<std::string>& observationID() const { return observationID_; }
  const std::string& editObservationTurnID() const { return turnID_; }
  const std::optional<std::string>& lastCandidate() const { return lastCandidate_; }
  const std::string& lastCandidateSource() const { return lastCandidateSource_; }
  const ChatShadowText& shadow() const { return shadow_; }
  bool sawIMEComposition() const { return sawIMEComposition_; }
  bool isScanning() const { return isScanning_; }
  // The serial queue of the field reads; the application delegate keeps it as its edit-observation queue.
  const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
  size_t submittedAnalysisKeyCount() const { return submittedAnalysisKeys_.size(); }

  // The analysis key: turn + "|" + key(A) + "→" + key(B).
  static std::string analysisKey(const std::string& turnID, const std::string& pasted,
                                 const std::string& edited);
  // Chat-like inputs: where a full collection may find what the focused value does not show.
  static bool isChatLikeInput(const InputContext& context);
  static bool isWeComContext(const InputContext& context);

  // What every callback of one observation captured when it started.
  struct Captured {
    std::string observationID;
    std::string turnID;
    std::string rawText;
    std::string finalText;
    InputContext pasteContext;
    std::optional<std::string> audioPath;
    std::optional<std::string> accountID;  // signed in when the observation began
  };

 private:
  EditObserver(EditObserverHost& host, std::shared_ptr<TavikFeedbackAnalyzer> analyzer,
               std::shared_ptr<TavikEditLearning> learning, KeyMonitorInstaller installKeyMonitor,
               Readers readers);

  bool isStale(const std::string& observationID) const;
  // Scans (10.102).
  void requestEditObservationScan(const Captured& captured);
  std::optional<EditCandidateResult> scanFocusedValue(const Captured& captured, bool commit) const;
  void observeEditCandidate(const std::string& observationID, std::optional<EditCandidateResult> result);
  void handleEditObserverTypedKey(const platform::AppKitEvent& event, const Captured& captured);
  void clearShadowCandidate(const std::string& reason);
  void recordShadowCandidate(const Captured& captured, const std::string& source);
  void handleReturnKey(const Captured& captured);
  void resolveFinalCandidate(const Captured& captured,
                             const std::shared_ptr<EditObservationFinishState>& state, int64_t returnMs,
                             std::optional<EditCandidateResult> result);
  void finalCandidateTimeout(const Captured& captured,
                             const std::shared_ptr<EditObservationFinishState>& state, int64_t returnMs);

  // Finish and hand-off (edit_observer_finish.cpp).
  void finishEditObservation(const Captured& captured, const std::string& trigger);
  struct Finished {
    Captured captured;
    std::string trigger;
    std::string edited;
    InputContext lastContext;
    std::string candidateSource;
    bool sawIMEComposition = false;
  };
  void runAnalysisStep(const Finished& finished, const InputContext& analysisContext);
  void pruneSubmittedAnalysisKeys();
  void startWeComPostSendResolution(const Finished& finished);
  void attemptWeComPostSendRead(const Finished& finished,
                                const std::shared_ptr<EditObservationFinishState>& state, size_t attempt);
  void resolveWeComPostSendB(const Finished& finished,
                             const std::shared_ptr<EditObservationFinishState>& state, size_t attempt,
                             std::optional<std::string> candidate, const InputContext& readContext,
                             bool hadConversation);
  void handleEditAnalysis(std::optional<TavikFeedbackAnalysis> analysis, const ObservedEdit& edit);
  // The term card for `terms`; "加入词典" runs `confirmSuggestedTerms`.
  void offerSuggestedTerms(const std::vector<std::string>& terms, const ObservedEdit& edit);
  void confirmSuggestedTerms(const std::vector<std::string>& terms, const ObservedEdit& edit);
  // The answer of the store's queue to that click (on the main queue): the notice, and the card again when
  // nothing was added.
  void termsConfirmed(const std::vector<std::string>& terms, const ObservedEdit& edit,
                      const std::optional<TavikLearningResult>& result);
  Captured capturedNow() const;

  EditObserverHost& host_;
  std::shared_ptr<TavikFeedbackAnalyzer> analyzer_;
  std::shared_ptr<TavikEditLearning> learning_;
  KeyMonitorInstaller installKeyMonitor_;
  Readers readers_;
  std::shared_ptr<platform::DispatchQueue> queue_;

  // The observation's state (main thread).
  std::unique_ptr<platform::Timer> timer_;
  std::shared_ptr<void> keyMonitor_;
  std::optional<platform::apps::ObserverToken> appSwitchObserver_;
  std::optional<std::string> observationID_;
  std::optional<std::string> lastCandidate_;
  std::string lastCandidateSource_;
  InputContext lastContext_;
  bool isScanning_ = false;
  std::string turnID_;
  std::string rawText_;
  std::string finalText_;
  InputContext originalContext_;
  std::optional<std::string> audioPath_;
  std::optional<std::string> accountID_;
  std::map<std::string, double> submittedAnalysisKeys_;
  ChatShadowText shadow_;
  bool sawIMEComposition_ = false;
  double startedAt_ = 0;
  bool returnCommits_ = false;
  bool chatShadow_ = false;
  // The last search of each scan path, so that a field polled unchanged is not searched again. Touched only
  // on the edit-observation queue.
  mutable EditCandidateMemo focusedSearch_;
  mutable EditCandidateMemo collectedSearch_;
};

}  // namespace tavik
