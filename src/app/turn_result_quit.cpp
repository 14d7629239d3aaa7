// The quit and a turn still open: what came is recorded, nothing is delivered.
#include "app/turn_result.h"

#include <utility>

#include "base/text.h"
#include "core/turn_vocabulary.h"
#include "core/uuid.h"
#include "refine/turn_refinement_controller.h"

namespace tavik {

bool TurnResult::closeForQuit(const Turn& turn, const std::string& text, const std::string& provider) {
  if (!endedByTheQuit(turn)) return false;
  closeEndedByQuit(turn, text, provider, "answered");
  return true;
}

TavikHistoryEntry TurnResult::closeEndedByQuit(const Turn& turn, const std::string& text,
                                               const std::string& provider, const char* how) {
  Turn ended = turn;
  // A Quick Ask's answer has not looked for its place yet: the record names where the turn was made.
  if (ended.pasteContext.appName.empty() && ended.pasteContext.bundleIdentifier.empty())
    ended.pasteContext = state_.currentContext;
  state_.isProcessing = false;
  views_.hideOverlay();
  DiagnosticValues values = {{"phase", how},
                             {"mode", turn.mode.taskName()},
                             {"finalChars", chars(text)},
                             {"audioKept", turn.audioPath.has_value()}};
  // Why the service gave nothing, kept beside the quit that ended the turn.
  if (turn.recognitionFailure) {
    values["failure"] = turn.recognitionFailure->label();
    setValue(turn_value::recognitionFailure, turn.recognitionFailure->label());
  } else if (turn.textTaskFailure) {
    values["failure"] = *turn.textTaskFailure;
  }
  logState("turn_ended_by_quit", DiagnosticLevel::warning, values);
  return closeTurn(Landing::endedByQuit, "ended-by-quit", ended, text, provider);
}

void TurnResult::endForQuit() {
  if (!state_.isProcessing) return;
  Turn turn;
  const char* phase = "text-task";
  if (stoppedTurn_ && stoppedTurn_->sessionID == state_.sessionID) {
    turn = *stoppedTurn_;
  } else {
    // The speech has not stopped: the final (or a chunk) is late. The recording is whole (the capture ended
    // at the stop); the words streamed so far are what the recognition gave.
    phase = "recognition";
    turn.sessionID = state_.sessionID;
    turn.mode = state_.currentRecordingMode;
    turn.metrics = state_.currentMetrics;
    turn.turnID = turn.metrics ? turn.metrics->id : makeUUIDString();
    turn.startField = state_.turnStartField;
    turn.account = state_.turnAccount;
    state_.practiceAtStop.reset();
    if (services_.writeAudioArchive) {
      if (auto path = services_.writeAudioArchive(turn.turnID)) turn.audioPath = path->string();
    }
    setValue(turn_value::audioPath, turn.audioPath.value_or(""));
    turn.transcript = text::trim(state_.latestStreamingTranscript);
    turn.rawText = turn.transcript;
  }
  turn.pasteContext = state_.currentContext;
  // What came: the recognised words (an edit's spoken instruction; the text before its translation or
  // style), or for a Quick Ask the answer as streamed so far.
  std::string text = turn.rawText;
  if (turn.mode == RecordingMode::quickAsk()) {
    text.clear();
    if (turn.metrics) {
      if (std::optional<AnyValue> answer = turn.metrics->value(turn_value::quickAskStreamingAnswer)) {
        if (const std::string* streamed = answer->textValue()) text = text::trim(*streamed);
      }
    }
    if (services_.refinement) services_.refinement->cancelQuickAskStream();
    state_.pendingQuickAskFollowUpContext.clear();
  }
  state_.isProcessing = false;
  views_.hideOverlay();
  logState("turn_ended_by_quit", DiagnosticLevel::warning,
           {{"phase", phase},
            {"mode", turn.mode.taskName()},
            {"finalChars", chars(text)},
            {"audioKept", turn.audioPath.has_value()}});
  closeTurn(Landing::endedByQuit, "ended-by-quit", turn, text, "");
  // Every late answer of the turn (its final, its text task, its stream) finds another session and is dropped.
  state_.sessionID = makeUUIDString();
  stoppedTurn_.reset();
}

}  // namespace tavik
