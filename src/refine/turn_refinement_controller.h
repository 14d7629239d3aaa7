// The refine side of a turn as the application delegate runs it: the routing of a finished transcript to its
// refinement (`refineFinalTranscript`), the delivery of the refiner's marks and values into the turn's
// metrics and of the Quick Ask preview into the answer panel, the Quick Ask result on the panel, and the
// follow-up question started from it (`startQuickAskFollowUp`).
//
// The delegate owns one controller for the life of the process and reaches it through the host interface
// below (its turn state, gates, state log, turn start and the panel). `create` installs the refiner's
// `onMark` and `onValue`.
//
// Stale reports. Each piece of refinement work is tagged with the turn it was started for (the delegate's
// session identifier at the time). A mark or value whose turn is no longer the current one (the turn was
// cancelled, or a newer turn started) is dropped instead of landing in the newer turn's metrics or on its
// panel; this covers the non-streamed Quick Ask fallback, whose answer handling has no generation check, and
// every late dictation, translation, style or merge answer.
//
// Thread: main thread; reports made on another thread hop to the main queue first. Callbacks hold the
// controller weakly and do nothing once it is gone. Nothing fails: failed text tasks come back as results
// with their fallback providers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "context/input_context.h"
#include "core/diagnostics.h"
#include "core/recording_mode.h"
#include "core/turn_metrics.h"
#include "platform/screen.h"
#include "refine/quick_ask_panel_control.h"
#include "refine/transcript_refiner.h"

namespace tavik {

// What the controller needs of the application delegate. Main thread only.
class TurnRefinementHost {
 public:
  virtual ~TurnRefinementHost() = default;

  // The session identifier of the current turn (renewed at every start and cancel).
  virtual TurnTag currentTurnTag() const = 0;
  // The account the current turn started in, whoever is signed in now (none: it started signed out).
  virtual std::optional<TavikAccountSession> turnAccount() const = 0;
  virtual std::shared_ptr<TurnMetrics> currentMetrics() const = 0;
  virtual void setCurrentMetrics(std::shared_ptr<TurnMetrics> metrics) = 0;
  virtual bool isStartingRecording() const = 0;
  virtual bool isRecording() const = 0;
  virtual bool isProcessing() const = 0;
  virtual RecordingMode currentRecordingMode() const = 0;
  virtual void setCurrentRecordingMode(RecordingMode mode) = 0;
  virtual std::optional<platform::Screen> currentTargetScreen() const = 0;
  virtual void setPendingQuickAskFollowUpContext(std::string context) = 0;
  // The active custom-shortcut state becomes the Quick Ask action with its effective shortcut (none when
  // switched off), activated now.
  virtual void activateQuickAskShortcutState() = 0;
  virtual bool ensureLoggedIn(const std::string& reason) = 0;
  virtual bool ensurePermissions(const std::string& reason) = 0;
  virtual void logState(const std::string& event, DiagnosticLevel level, const DiagnosticValues& fields) = 0;
  virtual void startRecording(RecordingMode mode) = 0;
  virtual QuickAskPanelControl& quickAskPanel() = 0;
};

// What the relay's service made of the words itself (the text task of its finish, for a dictation, a
// translation or a style): the provider of its text, or why it gave none. A failure is the same answer as the
// client's own text task failing, and becomes the same result.
struct RelayCloudText {
  RelayCloudText(std::string provider, std::optional<std::string> failure = std::nullopt)  // NOLINT: implicit
      : provider(std::move(provider)), failure(std::move(failure)) {}
  std::string provider;
  std::optional<std::string> failure;
  // The words heard, which the service's text was made of (the original a translation or a style inserts when
  // its text is no use); none: the text handed on is the words.
  std::string words;
};

class TurnRefinementController : public std::enable_shared_from_this<TurnRefinementController> {
 public:
  using Completion = TranscriptRefiner::Completion;

  // The relay provider tag the delegate passes when the relay's cloud-cleaned text was applied.
  static constexpr const char* kRelayCloudTextProvider = "tavik-cloud-text-via-asr-relay";

  // `host` must outlive the controller. Installs the refiner's `onMark` and `onValue`.
  static std::shared_ptr<TurnRefinementController> create(std::shared_ptr<TranscriptRefiner> refiner,
                                                          TurnRefinementHost& host);
  TurnRefinementController(std::shared_ptr<TranscriptRefiner> refiner, TurnRefinementHost& host);

  const std::shared_ptr<TranscriptRefiner>& refiner() const { return refiner_; }

  // Produces the turn's one result: relay text reused, the cipher, Quick Ask, or a text task per mode. The
  // completion runs at most once: before this returns for relay text (or the relay's failed text task, given
  // the result the mode's own text task gives for a failure), the cipher and empty input; later for cloud
  // tasks; never for a Quick Ask whose stream became stale.
  void refineFinalTranscript(const std::string& text, const InputContext& context, const RecordingMode& mode,
                             const std::optional<RelayCloudText>& relay, Completion completion);

  // The refiner's report callbacks: hop to the main queue when needed, then record.
  void deliverMark(const TurnTag& turn, const std::string& name);
  void deliverQuickAskPreviewValue(const TurnTag& turn, const std::string& key, const AnyValue& value);
  // Main thread: stores the value in the current turn's metrics and, while a Quick Ask answer is being
  // produced, shows the preview question, status or partial answer.
  void handleQuickAskPreviewValue(const TurnTag& turn, const std::string& key, const AnyValue& value);

  // A cancelled Quick Ask recording or answer: every late callback of the running stream is dropped.
  void cancelQuickAskStream();

  // The panel's final state for a Quick Ask result, and for a question that was not recognised.
  void showQuickAskResult(const TranscriptRefiner::Result& result);
  void showQuickAskUnrecognized();

  // The panel's "追问": a new spoken Quick Ask turn with the previous round as context.
  void startQuickAskFollowUp();

  // Translation and voice styles: one text task; when it fails or answers without text, the cleaned text
  // under the fallback provider, with the failure.
  struct TransformTask;

 private:
  bool isCurrentTurn(const TurnTag& turn) const { return turn == host_.currentTurnTag(); }
  void refineQuickAsk(const TurnTag& turn, const std::string& text, const InputContext& context,
                      const RefineProfile& profile, std::optional<int64_t> recordingMs,
                      Completion completion);
  void refineTransform(const TurnTag& turn, const TransformTask& task, const InputContext& context,
                       const RefineProfile& profile, Completion completion);

  std::shared_ptr<TranscriptRefiner> refiner_;
  TurnRefinementHost& host_;
};

}  // namespace tavik
