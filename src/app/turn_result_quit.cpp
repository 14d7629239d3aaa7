// The quit and a turn still open: what came is recorded, nothing is delivered.
#include "app/turn_result.h"

#include <utility>

#include "base/text.h"
#include "core/data_store.h"
#include "core/history_entry.h"
#include "core/status_correction.h"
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

TurnResult::TurnAtQuit TurnResult::turnAtQuit() {
  TurnAtQuit at;
  Turn& turn = at.turn;
  if (stoppedTurn_ && stoppedTurn_->sessionID == state_.sessionID) {
    turn = *stoppedTurn_;
  } else {
    // The speech has not stopped: the final (or a chunk) is late. The recording is whole (the capture ended
    // at the stop); the words streamed so far are what the recognition gave.
    at.phase = "recognition";
    turn.sessionID = state_.sessionID;
    turn.mode = state_.currentRecordingMode;
    turn.metrics = state_.currentMetrics;
    turn.turnID = turn.metrics ? turn.metrics->id : makeUUIDString();
    turn.startField = state_.turnStartField;
    turn.account = state_.turnAccount;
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
  at.text = turn.rawText;
  if (turn.mode == RecordingMode::quickAsk()) {
    at.text.clear();
    if (turn.metrics) {
      if (std::optional<AnyValue> answer = turn.metrics->value(turn_value::quickAskStreamingAnswer)) {
        if (const std::string* streamed = answer->textValue()) at.text = text::trim(*streamed);
      }
    }
  }
  return at;
}

void TurnResult::keepForQuit() {
  if (!state_.isProcessing || quitRecord_) return;
  TurnAtQuit at = turnAtQuit();
  // Nothing heard yet: nothing to lose, and a turn that hears nothing keeps nothing.
  if (text::isBlank(at.turn.rawText) && text::isBlank(at.text)) return;
  const TavikHistoryEntry entry = historyEntry(kEndedByQuitStatus, at.turn, at.text, "");
  auto written = std::make_shared<QuitRecord::Written>();
  quitRecord_ = QuitRecord{entry, written};
  queueHistoryWrite(
      [entry, written, session = at.turn.account, uploads = services_.uploadHistory != nullptr](
          TavikDataStore& store, QueuedHistory& queued) {
        const platform::Path file = store.profileFileURL(kHistoryFileName, session);
        // Owed with its line, sent once the turn's own record is written (the quit's wait may still bring
        // the rest of it): a kill before that leaves it for the account's next launch or sign-in.
        HistoryWriteOutcome outcome =
            queued.appendOwed(store, KeptLine{entry, file, session.has_value()},
                              uploads && session ? profileIDOf(session) : std::string(), entry);
        written->taken = outcome.taken;
        written->file = file;
        written->owed = std::exchange(outcome.owed, std::nullopt);
        return outcome;
      },
      [](TurnResult& self, const HistoryWriteOutcome& outcome) {
        self.noteHistoryWrite(outcome.taken, kEndedByQuitStatus, outcome);
        if (self.services_.historyAppended) self.services_.historyAppended();
      });
  if (at.turn.metrics) at.turn.metrics->writeSoFar(kEndedByQuitStatus);
  logState("turn_kept_for_quit", DiagnosticLevel::info,
           {{"phase", at.phase},
            {"mode", at.turn.mode.taskName()},
            {"finalChars", chars(at.text)},
            {"audioKept", at.turn.audioPath.has_value()}});
}

void TurnResult::withdrawQuitRecord() {
  const QuitRecord record = *std::exchange(quitRecord_, std::nullopt);
  const TavikStatusCorrection withdrawal{record.entry.id, kWithdrawnStatus, "nothing-kept",
                                         platform::Clock::nowMs()};
  logState("turn_kept_for_quit_withdrawn", DiagnosticLevel::info, {});
  queueHistoryWrite(
      [withdrawal, written = record.written](TavikDataStore& store, QueuedHistory& queued) {
        // After the record's own line, in its file (the write queued before this filled it in).
        HistoryWriteOutcome outcome{queued.append(store, KeptLine{withdrawal, written->file})};
        if (written->owed) store.withdrawOwedUpload(*written->owed);
        return outcome;
      },
      [](TurnResult& self, const HistoryWriteOutcome& outcome) {
        self.noteHistoryWrite(outcome.taken, kWithdrawnStatus, outcome);
        if (self.services_.historyAppended) self.services_.historyAppended();
      });
}

void TurnResult::endForQuit() {
  if (!state_.isProcessing) return;
  TurnAtQuit at = turnAtQuit();
  const Turn& turn = at.turn;
  if (std::string_view(at.phase) == "recognition") state_.practiceAtStop.reset();
  if (turn.mode == RecordingMode::quickAsk()) {
    if (services_.refinement) services_.refinement->cancelQuickAskStream();
    state_.pendingQuickAskFollowUpContext.clear();
  }
  state_.isProcessing = false;
  views_.hideOverlay();
  logState("turn_ended_by_quit", DiagnosticLevel::warning,
           {{"phase", at.phase},
            {"mode", turn.mode.taskName()},
            {"finalChars", chars(at.text)},
            {"audioKept", turn.audioPath.has_value()}});
  closeTurn(Landing::endedByQuit, "ended-by-quit", turn, at.text, "");
  // Every late answer of the turn (its final, its text task, its stream) finds another session and is dropped.
  state_.sessionID = makeUUIDString();
  stoppedTurn_.reset();
}

}  // namespace tavik
