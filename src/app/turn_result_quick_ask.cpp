// Quick Ask: the answer's delivery (panel or practice field) and the cancellation while it is produced.
#include "app/turn_result.h"

#include <utility>

#include "base/text.h"
#include "core/data_store.h"
#include "core/log.h"
#include "core/turn_vocabulary.h"
#include "core/uuid.h"
#include "refine/turn_refinement_controller.h"

namespace tavik {

namespace {

constexpr const char* kUnnamedQuestion = "这次语音问题";
constexpr double kAfterCancelPrewarmDelay = 0.2;

}  // namespace

void TurnResult::handleQuickAskAnswer(const TranscriptRefiner::Result& result, Turn turn,
                                      const InputContext& initial) {
  if (closeForQuit(turn, result.text, result.provider)) return;
  turn.textSetOut = true;
  std::optional<std::string> question;
  if (result.displayQuestion) question = text::trim(*result.displayQuestion);
  turn.pasteContext = refreshPasteContext(initial);
  // A cut answer's text says so itself; its turn and history record say so too.
  const bool cut = result.cutReason.has_value();
  const std::string& answer = result.text;
  const int64_t answerChars = chars(answer);
  setValue(turn_value::finalChars, answerChars);
  if (question && !question->empty()) setValue(turn_value::quickAskDisplayQuestion, *question);

  turn.answerCut = cut;
  // The answer replaces the practice field's draft only while it stands as the turn read it; else it is
  // shown in the answer panel.
  const std::optional<WriteResult> practice =
      insertIntoOwnTextView(answer, PreparedTextDelivery::replaceAllDraft,
                            WriteGuard::inOwnView(turn.practiceRead, PreparedTextDelivery::replaceAllDraft));
  if (practice && *practice != WriteResult::written) {
    logState("quick_ask_onboarding_practice_refused", DiagnosticLevel::warning,
             {{"answerChars", answerChars}, {"reason", writeResultName(*practice)}});
  }
  if (practice == WriteResult::written) {
    setValue(turn_value::pasteFallback, "onboarding-practice");
    setValue(turn_value::insertMethod, "onboarding-practice-target");
    mark(turn_mark::pasteStart);
    mark(turn_mark::pasteDone);
    mark(turn_mark::quickAskOnboardingPracticeInserted);
    logState("quick_ask_onboarding_practice_insert_done", DiagnosticLevel::info,
             {{"answerChars", answerChars}});
    views_.hideOverlay();
    views_.hideQuickAskPanel();
    state_.isProcessing = false;
    state_.pendingQuickAskFollowUpContext.clear();
    closeTurn(Landing::practiceField, "after-quick-ask-onboarding-insert", turn, answer, result.provider);
    return;
  }
  setValue(turn_value::pasteFallback, "quick-ask-panel");
  setValue(turn_value::insertMethod, "quick-ask-panel");
  mark(turn_mark::quickAskPanelShown);
  views_.hideOverlay();
  state_.isProcessing = false;
  std::weak_ptr<TurnResult> weak = weak_from_this();
  // The conversation shown is this account's: only a turn of the same account follows up on it.
  state_.quickAskAnswerProfile = profileIDOf(turn.account);
  views_.showQuickAskAnswer(
      question && !question->empty() ? *question : kUnnamedQuestion, answer, result.quickAskSources,
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->services_.startQuickAskFollowUp) {
          self->services_.startQuickAskFollowUp();
        } else if (self->services_.refinement) {
          self->services_.refinement->startQuickAskFollowUp();
        }
      },
      state_.currentTargetScreen);
  state_.pendingQuickAskFollowUpContext.clear();
  closeTurn(Landing::answerPanel, "after-quick-ask-answer-panel", turn, answer, result.provider);
}

void TurnResult::cancelQuickAskProcessing(const std::string& reason) {
  // Only a Quick Ask whose answer is still being produced is torn down here.
  if (!state_.isProcessing || state_.currentRecordingMode != RecordingMode::quickAsk()) return;
  debugLog("quick ask processing cancelled reason=" + reason);
  logState("quick_ask_processing_cancelled", DiagnosticLevel::info, {{"reason", reason}});
  if (services_.stopCaptureWatchers) services_.stopCaptureWatchers(reason);
  state_.bestRecordingContext = InputContext::empty();
  state_.bestRecordingContextUpdatedAt.reset();
  if (state_.delayedStopWorkItem) {
    state_.delayedStopWorkItem->cancel();
    state_.delayedStopWorkItem.reset();
  }
  state_.pendingAutoStopNotice.reset();
  state_.microphoneNoAudioNoticeShown = false;
  state_.speechStartedAt.reset();
  if (services_.resetStreamingRefineState) services_.resetStreamingRefineState();
  if (services_.refinement) services_.refinement->cancelQuickAskStream();
  // The question was asked into a panel now closed: no record is made of it, nor kept of its recording.
  if (stoppedTurn_ && stoppedTurn_->sessionID == state_.sessionID)
    removeUnrecordedRecording(*stoppedTurn_, "quick-ask-cancelled");
  stoppedTurn_.reset();
  state_.isStartingRecording = false;
  state_.isRecording = false;
  state_.isProcessing = false;
  state_.pendingStopBeforeSpeechStart = false;
  state_.sessionID = makeUUIDString();
  views_.hideOverlay();
  state_.currentRecordingMode = RecordingMode::dictation();
  state_.pendingQuickAskFollowUpContext.clear();
  state_.explicitEditStartContext.reset();
  if (state_.currentMetrics) {
    state_.currentMetrics->mark(turn_mark::quickAskCancelled);
    state_.currentMetrics->setValue(turn_value::quickAskCancelReason, reason);
    state_.currentMetrics->finish("quick-ask-cancelled");
    state_.currentMetrics.reset();
  }
  if (services_.scheduleASRRelayPrewarm) {
    services_.scheduleASRRelayPrewarm(kAfterCancelPrewarmDelay, "after-quick-ask-cancel");
  }
  if (services_.onTurnEnded) services_.onTurnEnded();
}

}  // namespace tavik
