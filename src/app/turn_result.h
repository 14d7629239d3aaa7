// `TurnResult`: the result half of a dictation turn, from the final transcript to the text in the field.
//
// The speech engine's stop completion arrives here (`handleSpeechStopped`); the turn goes through the refine
// step, the paste context refresh (or, for an edit turn, the search for the edit target and the edit
// request), the insertion of the prepared text or the Quick Ask answer panel, and ends in the paste-done step
// with its history record, paste verification and post-paste edit observation. A turn with text either
// pastes it or offers it in the result copy panel, and leaves exactly one history record.
//
// Late work is compared with the current turn before it acts: a refine answer or an insertion of a turn
// whose session identifier has changed is dropped (the turn was cancelled); a paste completion that arrives
// after a newer turn has started finishes its own turn (its metrics, its history record) and leaves the newer
// turn's metrics, mode and edit context alone.
//
// The delegate owns one `TurnResult` for the life of the process, made with its turn state, its state log,
// its views and the services below; the capture half calls `handleSpeechStopped` and forwards the Quick Ask
// cancellation while processing.
//
// Thread: main thread only; callbacks hold the component weakly and do nothing once it is gone. Nothing
// fails towards the caller: every failure is a diagnostics event and a user-visible fallback.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app_delegate_state.h"
#include "app/target_field.h"
#include "app/turn_result_views.h"
#include "app/turn_state_log.h"
#include "cloud/recognition_failure.h"
#include "context/input_context.h"
#include "context/own_text_view_access.h"
#include "context/write_guard.h"
#include "core/account_session.h"
#include "core/history_entry.h"
#include "core/history_set_aside.h"
#include "core/owed_upload.h"
#include "core/recording_mode.h"
#include "core/status_correction.h"
#include "core/turn_metrics.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "refine/transcript_refiner.h"

namespace tavik {

class TavikDataStore;

class TurnRefinementController;
class TextInserter;
class PasteVerificationHost;
class EditObserver;

// What the speech engine tells about the turn once it has called its stop completion.
struct SpeechStopFacts {
  std::string provider;
  bool relayCloudTextApplied = false;
  std::string relayRawTranscript;
  // What the recognition heard but never confirmed whole (the relay's unconfirmed text, the chunked text
  // around a failed chunk), refused as the final transcript; empty otherwise.
  std::string relayDiscardedTranscript;
  // The relay's "cloudTextStatus": set only when its "done" came, so a strict failure with it set is the
  // service's text task failing, not the connection.
  std::string relayCloudTextStatus;
  // Why the recognition gave no confirmed transcript because the service refused it, could not be reached or
  // never answered, also beside the unconfirmed text above; none when it listened and answered (an empty
  // transcript then means nothing was heard).
  std::optional<RecognitionFailure> recognitionFailure;
};

// What the result half uses of the rest of the application. Every member is optional: a missing hook does
// nothing, a missing refinement hands the transcript on unchanged, a missing inserter is replaced by a
// `TextInserter` of the component's own.
struct TurnResultServices {
  std::shared_ptr<TurnRefinementController> refinement;
  std::shared_ptr<TextInserter> inserter;
  std::function<SpeechStopFacts()> speechFacts;
  // Writes the turn's recording archive under the identifier; nullopt when nothing was written.
  std::function<std::optional<platform::Path>(const std::string& turnID)> writeAudioArchive;
  std::function<bool()> isPrimaryAccount;
  // Uploads a history record for the signed-in account (nothing is sent without a session), then tells, on
  // any thread, whether the service took it. The record is appended to the profile's history.jsonl, and owed
  // to its account before this is called, by `TurnResult` itself.
  std::function<void(const TavikHistoryEntry&, std::function<void(bool acknowledged)> finished)>
      uploadHistory;
  // The record is in history.jsonl: what shows the history (the dashboard) reads it again.
  std::function<void()> historyAppended;
  std::shared_ptr<PasteVerificationHost> pasteVerification;
  std::shared_ptr<EditObserver> editObserver;
  std::function<void(double delay, const std::string& reason)> scheduleASRRelayPrewarm;
  std::function<void()> resetStreamingRefineState;
  // The answer panel's "追问"; without it the refinement's own follow-up start is used.
  std::function<void()> startQuickAskFollowUp;
  // What the capture side runs for a turn, stopped when a Quick Ask is cancelled while processing: the
  // custom-shortcut runtime state, pending recording-context refreshes, the silence watch, the microphone
  // probe (cancelled with the reason), the Escape and stop-shortcut monitors, the input badge.
  std::function<void(const std::string& reason)> stopCaptureWatchers;
  // A turn ended (delivered, nothing recognised, edit failed, Quick Ask cancelled while processing).
  std::function<void()> onTurnEnded;
  // The session the service ended (a 401 to its token) and its message, while nobody has signed in since: a
  // turn left without text says it in place of "nothing recognised", and a turn the service refused for
  // that session is recorded in the ended account's profile, where the person finds it after signing in.
  struct EndedSession {
    TavikAccountSession session;
    std::string message;
  };
  std::function<std::optional<EndedSession>()> endedSession;
};

class TurnResult : public std::enable_shared_from_this<TurnResult> {
 public:
  // One turn's items as they travel from the stop to the paste done.
  struct Turn {
    std::string sessionID;  // `sessionID` at the stop
    std::string transcript;
    std::string rawText;  // the recognised text kept in history
    std::optional<std::string> audioPath;
    std::string turnID;  // the id of the turn's metrics (or a fresh one without metrics)
    RecordingMode mode;
    std::shared_ptr<TurnMetrics> metrics;  // the turn's own metrics, none when it had none
    InputContext pasteContext;
    bool hasPasteTarget = false;
    std::string deliveryStatus = "pasted";
    // An edit turn's target once its edited text is back: what may be replaced, and where.
    std::optional<ExplicitEditTarget> editTarget;
    // The field the user started the turn in (`AppDelegateState::turnStartField`).
    std::optional<platform::AXElement> startField;
    // A Quick Ask answer that came cut (its stream ended before its final answer).
    bool answerCut = false;
    // Why the turn's text task gave no text of its own (`TranscriptRefiner::Result::failure`): a translation
    // or a style delivers the original text instead, a Quick Ask no answer.
    std::optional<std::string> textTaskFailure;
    // The guide's practice field as it stood when the user asked the turn to stop, when it was the live
    // target: what a text may replace there.
    std::optional<WriteGuard::OwnView> practiceRead;
    // The recognition failed (`SpeechStopFacts::recognitionFailure`) and the turn has nothing to offer in its
    // place: no text because the service did not listen or answer, never because nothing was said. Set only
    // for a turn that ends without text.
    std::optional<RecognitionFailure> recognitionFailure;
    // The service ended the session and nobody has signed in since, or refused the recognition or the text
    // task for its session (401): a turn without text of its own says so, and asks for the sign-in, in these
    // words (the service's own, cut, or "请先登录 Tavik。").
    bool signInRequired = false;
    std::string signInWords;
    // The account the turn started in (`AppDelegateState::turnAccount`; none: the local profile): where its
    // record goes and to whom its upload is owed, whoever is signed in as it ends (another account, nobody,
    // or the same one whose session the service ended meanwhile).
    std::optional<TavikAccountSession> account;
    // Its text set out for a field, the guide's or the answer panel before the quit began (past
    // `closeForQuit`): how it lands (a refused write's copy panel too) is the turn's own outcome, recorded as
    // it went while the quit runs.
    bool textSetOut = false;
  };

  static std::shared_ptr<TurnResult> create(AppDelegateState& state, TurnStateLog& log,
                                            TurnResultViews& views, TurnResultServices services);
  TurnResult(AppDelegateState& state, TurnStateLog& log, TurnResultViews& views, TurnResultServices services);
  // The services as the result half got them (the wiring test reads them).
  const TurnResultServices& services() const { return services_; }

  // The stop hop's completion on the main thread: the final transcript (or the relay's cleaned text) of the
  // turn whose session identifier was `stoppedSessionID`, in the mode at the stop.
  void handleSpeechStopped(const std::string& stoppedSessionID, std::string finalTranscript,
                           RecordingMode mode);

  // The Quick Ask panel was closed while its answer was still being produced: the turn goes straight to idle,
  // the answer stream and every late completion of it are dropped, the metrics end "quick-ask-cancelled".
  void cancelQuickAskProcessing(const std::string& reason);

  // The context the final text will be pasted into: the initial context when it has a paste target, else
  // the current one, else a fast description of a chat or assistant application in front, else fresh
  // Accessibility collections of the frontmost and of the original application. May replace
  // `currentContext`.
  InputContext refreshPasteContext(const InputContext& initial);

  // Where to click before pasting into a chat or assistant input, in screen coordinates (origin bottom-left,
  // the space `TextInserter::paste` takes); none for every other target. `reason` is the context's
  // paste-target reason unless given.
  std::optional<platform::Point> pasteFocusPoint(const InputContext& context,
                                                 std::optional<std::string> reason = std::nullopt);

  // The quit's bound ran out with the turn still processing (waiting for its final or a chunk, its text task,
  // Quick Ask's answer): the turn is recorded ("ended-by-quit") with its recording and what had come by then
  // (the streamed words before the final, the recognised text before its text task, the answer so far), and
  // closed; every late answer of it is dropped. Nothing when no turn is processing.
  void endForQuit();
  // The quit is about to wait for the turn still processing: before it waits for anything, the turn's record as
  // `endForQuit` would write it now ("ended-by-quit", its recording, the words so far) goes into its account's
  // history and turns.jsonl and is owed to its account (not sent yet), so whatever ends the process during
  // the wait leaves it on disk. The turn's own record, once it ends within the wait or at its bound, takes
  // its place (`recordTurnHistory`): a later line of the same id when it differs, its upload owed anew; the
  // one owed now, sent, when it does not. Nothing for a turn that has heard no words yet.
  void keepForQuit();

  // At the quit: the history lines the disk did not take (turns' records, corrections) get a last try, so a
  // quit before the next turn loses none the disk would take now. Those still refused are set aside for the
  // next launch (core/history_set_aside.h); what not even that takes is let go, counted for the next launch
  // to tell, and a let-go record's recording stays unless no copy of the record may be left anywhere.
  void writeKeptLinesAtQuit();
  // At the launch, before the account's history is merged: the lines an earlier run set aside go into their
  // history files, and the person is told what was written and what an earlier quit could not keep.
  void writeLinesSetAsideAtLaunch();

 private:
  void handleRefineResult(const TranscriptRefiner::Result& result, Turn turn, const InputContext& initial);
  // Once the quit has begun, a text (or an answer) that came is recorded "ended-by-quit" and goes nowhere:
  // true when it did so. The one check where a turn's text sets out (`insertPreparedText`: a field, the
  // guide's field, the copy panel; `handleQuickAskAnswer`: the answer panel or the guide's field).
  bool closeForQuit(const Turn& turn, const std::string& text, const std::string& provider);
  // The one check of what ended a turn: true once the quit has begun for a turn whose text never set out.
  // Whatever its processing gave meanwhile (an answer, a failure of the service, which may be going with the
  // session, no answer at all), the quit ended it: `closeForQuit` at the places a text sets out, and where a
  // turn is recorded (`closeTurn`, `endWithoutTranscript`'s failed recognition), which record it
  // "ended-by-quit" with what came instead of the copy panel's, the failure's or the empty answer's status.
  // A turn without words whose recognition had failed before the quit began ended by that failure, as it
  // would have at the user's own stop: recorded "recognition-failed".
  bool endedByTheQuit(const Turn& turn) const {
    const bool failedBefore = turn.recognitionFailure && state_.recognitionFailedAtQuit == turn.sessionID;
    return state_.quitting && !turn.textSetOut && !failedBefore;
  }
  // Records the turn "ended-by-quit" with `text` and closes it (nothing shown): `how` it came to its end in the
  // quit, "answered" or "failed" (the service's failure, kept in its metrics, or no answer).
  TavikHistoryEntry closeEndedByQuit(const Turn& turn, const std::string& text, const std::string& provider,
                                     const char* how);
  void handleQuickAskAnswer(const TranscriptRefiner::Result& result, Turn turn, const InputContext& initial);
  InputContext selectExplicitEditContext(const InputContext& initial);
  void startExplicitEdit(const TranscriptRefiner::Result& result, Turn turn);
  // A full-field target as the field holds it now, read whole; the context's text when it cannot be read.
  std::optional<ExplicitEditTarget> fieldTargetAtEdit(const InputContext& context);
  // The selection as the field holds it now, with its range; the context's selected text (no range: the
  // result can only be offered for copying) when the field cannot be read or no longer holds it.
  ExplicitEditTarget selectionTargetAtEdit(const InputContext& context);
  void handleExplicitEditResult(const TranscriptRefiner::Result& result, const ExplicitEditTarget& target,
                                const std::string& instruction, Turn turn, const std::string& baseProvider);
  void insertPreparedText(const std::string& text, const std::string& provider, PreparedTextDelivery delivery,
                          Turn turn);
  // No paste target (or the edit target lost the focus): the text goes to the copy panel, the turn ends.
  void offerInCopyPanel(const std::string& text, const std::string& provider, Turn turn);
  // Shows the text in the copy panel under the title and message, records it as a "copy-panel" turn, ends
  // the turn.
  void endInCopyPanel(const std::string& text, const char* title, const std::string& message,
                      const std::string& provider, const Turn& turn);
  // The upload of a turn's record (its first line and its corrections), owed to the account it was written
  // for on the data queue with its line (`TavikDataStore::oweHistoryUploads`), through the store's one check
  // (`TavikDataStore::sendOwedUpload`: sent while that account is signed in, else left owed); the local
  // profile's (none owed) goes nowhere.
  void uploadOrOwe(const std::optional<OwedHistoryUpload>& owed);
  // The one check of a turn refused for its session (its recognition or its text task refused 401, or the
  // session the service ended meanwhile), whatever words came before: marks the turn (`signInRequired` and
  // `signInWords`, the ended account's profile in `recordInto`) and answers the words that ask for the
  // sign-in; nothing when it was not.
  std::optional<std::string> sessionRefusal(Turn& turn, bool refusedForSession);
  std::optional<std::string> sessionRefusal(Turn& turn, const std::optional<RecognitionFailure>& failure) {
    return sessionRefusal(turn, failure && failure->refusedForSession());
  }
  // How a turn with nothing to offer asks for the sign-in (its recognition or Quick Ask's answer refused for
  // the session): the login gate's notice "请先登录 Tavik" with `message`, the Quick Ask panel put away;
  // logged "sign_in_asked".
  void askForSignIn(const std::string& message, bool quickAsk);
  // A text task that gave no text of its own (refine, translation, style, edit, Quick Ask) passes the check:
  // true when the turn now asks for the sign-in (logged "text_task_refused_for_session").
  bool textTaskRefusal(Turn& turn, bool refusedForSession);
  // What a turn whose text task gave no text tells: the task's own title and message, or, refused for its
  // session, the sign-in's title with the service's words before that message.
  static LastTextWords textTaskWords(const Turn& turn, const char* title, const std::string& message);
  void handlePasteDone(const WriteOutcome& outcome, const std::shared_ptr<std::string>& insertMethod,
                       const std::string& finalText, PreparedTextDelivery delivery, const Turn& turn,
                       const std::string& provider);
  // `outcome`: how the keys went (the selection they replaced, the field's value as they went out), when
  // they did.
  void finishDelivery(const std::string& insertMethod, const std::string& finalText,
                      PreparedTextDelivery delivery, const Turn& turn, const std::string& provider,
                      const WriteOutcome* outcome = nullptr);
  // Where a turn's text went, as it happened: the target's field (the write reached it), the guide's practice
  // field, the copy panel, the Quick Ask answer panel; `targetUnconfirmed`: its keys went to the target's field,
  // whose paste check did not find the text there afterwards and offered it for copying; `nowhere`: the turn
  // had no transcript.
  // `endedByQuit`: the quit began before the text went anywhere; it is only in the record.
  enum class Landing {
    target,
    targetUnconfirmed,
    practiceField,
    copyPanel,
    answerPanel,
    nowhere,
    endedByQuit
  };
  // The one place a turn's status is decided, from where its text went and what its recognition and text task
  // gave: the status of its history record, of its upload and of its turns.jsonl record alike ("pasted",
  // "paste-unverified" for a chat target and for a paste its check did not find, "pasted-original" for the
  // original text of a failed translation or style, "copy-panel", "answer-panel", "answer-cut" or
  // "no-answer"; without a transcript "recognition-failed" when the recognition failed, "login-required"
  // when the session ended, else "empty-transcript"; "ended-by-quit" for a turn the quit ended before its
  // text went anywhere). A recognition that failed is never an empty one.
  static std::string turnStatus(Landing where, const Turn& turn);
  // A failed translation or style, as the user is told it: the title ("翻译失败") and what is missing
  // ("没有拿到译文"), or, refused for its session, the sign-in's title and the service's words before what
  // is missing; none for every other turn.
  struct FailureWords {
    std::string title;
    std::string missing;
  };
  static std::optional<FailureWords> textTaskFailureWords(const Turn& turn);
  // What "Show Last Text" says over the turn's text, decided from where it went and what its text task gave:
  // a failed translation or style says what failed and where its original went; a text in a field names the
  // application; a text only offered for copying says so (a copy panel's own words, when it showed some, are
  // passed to `closeTurn` in place of these).
  static LastTextWords lastTextWords(Landing where, const Turn& turn);
  // Records the turn under that status (history.jsonl, the upload) and ends it with the same status (its
  // metrics); `alert`: it ends as one that delivered nothing into a field, with the alert sound. The original
  // text of a failed translation or style that landed in a field is told in a notice. Returns the history
  // record as written.
  // `shown`: the words of the copy panel the turn ended in, which "Show Last Text" says again.
  TavikHistoryEntry closeTurn(Landing where, const std::string& refreshReason, const Turn& turn,
                              const std::string& text, const std::string& provider, bool alert = false,
                              const std::optional<LastTextWords>& shown = std::nullopt);
  // Queues the record's append to history.jsonl on the data queue (the main thread never waits for it: a
  // dictionary save queued before it may take seconds) and, once written, uploads it and refreshes the
  // dashboard. A record the disk did not take is told once per streak of such turns (a notice); the next turn
  // tries again. `written`, when given, hears on the main queue whether the record is in the file.
  TavikHistoryEntry recordTurnHistory(const std::string& status, const std::string& refreshReason,
                                      const Turn& turn, const std::string& finalText,
                                      const std::string& refineProvider,
                                      std::function<void(bool written)> written = nullptr);
  // What happened proved other than the turn recorded (`recorded`): its text is `where` after all. Every
  // record the turn wrote gets the status decided for that (`turnStatus`): a correcting line after its
  // history line and after its turns.jsonl record, the corrected entry uploaded in place of the first.
  // Where the last record went: the history file and the profile current as it was written. A correction
  // goes to that file whoever is signed in since, and is uploaded only while that profile is still current.
  struct RecordPlace {
    platform::Path historyFile;
    std::string profileID;
  };
  // The place is filled on the data queue by the record's append, and read there by its correction, which is
  // queued after it.
  void correctTurnStatus(TavikHistoryEntry recorded, std::shared_ptr<const RecordPlace> place,
                         const Turn& turn, Landing where, const std::string& reason);
  // The turn has no transcript: it says why (the recognition failed and how, the session ended, or nothing
  // was heard), and ends with the alert sound. The one check of every recognition that failed, on every route
  // and for every cause, a refusal for the session included: it is recorded with its recording ("recognition-
  // failed", or "login-required" with the sign-in asked for); a recognition that listened and heard nothing
  // is not.
  void endWithoutTranscript(Turn turn, const std::string& asrProvider);
  // The one check every turn that ends without a history record passes (nothing heard, a blank final, the
  // session ended elsewhere while it listened, nothing refined and nothing kept, a Quick Ask closed while its
  // answer was made): its recording, which no record names, is removed through the recordings' own check
  // (`removeRecordingWithin`), so the recordings' folder holds only recordings a record names. Logged
  // "audio_removed_unrecorded" with the turn's status.
  void removeUnrecordedRecording(Turn& turn, const std::string& status);
  // Finishes the turn's metrics and returns the delegate to idle, when the turn is still the current one.
  void endTurn(const std::string& status, const Turn& turn);
  // A turn that ends without a paste (nothing recognised, nothing refined, edit empty): the alert sound, the
  // metrics finished with `status` (the history record's own when the words were kept in one), the relay
  // kept warm.
  void endUndelivered(const std::string& status);
  bool isCurrentTurn(const Turn& turn) const;
  // What the application's own practice field offers an edit, when it is the live target.
  static std::optional<ExplicitEditTarget> ownTextViewEditTarget();

  // Characters as the user perceives them, as every count in events and metrics is.
  static int64_t chars(std::string_view text);
  void mark(const char* name);
  void setValue(const char* key, AnyValue value);
  void logState(const std::string& event, DiagnosticLevel level, const DiagnosticValues& fields = {});

  AppDelegateState& state_;
  TurnStateLog& log_;
  TurnResultViews& views_;
  TurnResultServices services_;

  // Every write into a history file (a turn's record, a status correction) answers here, on the main queue:
  // one the disk did not take is told once per streak ("历史记录没有保存"), and the first write taken ends the
  // streak. `linesKept`: how many lines still wait for the disk after it.
  // Lines dropped from a full queue are logged ("history_lines_dropped").
  struct HistoryWriteOutcome;
  void noteHistoryWrite(bool taken, const std::string& status, const HistoryWriteOutcome& outcome);

  // A history write as the data queue saw it.
  struct HistoryWriteOutcome {
    bool taken = false;                // the line, and every line kept before it, are in their files
    size_t linesKept = 0;              // lines the disk still did not take
    size_t linesSetAside = 0;          // kept lines the full queue set aside since the last outcome
    size_t linesDropped = 0;           // kept lines let go since the last outcome (not even set aside)
    int64_t recordingsRemoved = 0;     // the recordings of those that were records
    size_t linesWrittenFromAside = 0;  // set-aside lines now in their files
    size_t linesLostBefore = 0;        // lines an earlier run let go, told now
    // The line's upload, owed to its account with it (a record or a corrected record): none for the local
    // profile, or without an upload hook.
    std::optional<OwedHistoryUpload> owed = std::nullopt;
  };
  // A history line the disk did not take, with the history file it belongs in: a turn's record (whose
  // recording only that record names, unless the account holds its copy) or a status correction.
  using KeptLine = KeptHistoryLine;
  // The lines the disk did not take, oldest first: written before the next history write (a turn's record
  // or a correction), in their order (a correction follows the record it corrects), so a record and its
  // recording are reached again, and a record stops saying what did not happen, once the disk takes lines
  // again. Lines set aside on disk are older than every one here and go first. Touched on the data queue only.
  struct QueuedHistory {
    std::vector<KeptLine> keptLines;
    // Lines wait in the set-aside file (set aside by this run, or left by an earlier one).
    bool setAsideWaiting = false;
    // Writes the set-aside lines, then the kept lines, oldest first, each into its own history file, up to
    // the first one refused; true when none is left. `store` is the one whose queue runs this: the lines go
    // after the owed uploads it was refused (while it drains at its end it is no longer the shared one).
    bool writeKeptLines(TavikDataStore& store);
    // Writes `line` after the kept ones, or keeps it when the disk refuses it or one before it; true when
    // it and every line before it are in their files. Keeps at most kMaxKeptHistoryLines: past it the
    // oldest (a record with its corrections) is set aside, or, refused that too, let go; counted below.
    bool append(TavikDataStore& store, KeptLine line);
    // The one way a record or a correction reaches the disk: `owed` owed to the account `owedTo` (none:
    // the local profile's, or no upload), then `line` appended. The owed line goes first: a kill between the
    // two leaves the account its record, sent at its next launch or sign-in, never a line in the history that
    // no account is owed.
    HistoryWriteOutcome appendOwed(TavikDataStore& store, KeptLine line, const std::string& owedTo,
                                   const TavikHistoryEntry& owed);
    size_t linesSetAside = 0;
    size_t linesDropped = 0;
    int64_t recordingsRemoved = 0;
    size_t linesWrittenFromAside = 0;
    size_t linesLostBefore = 0;
  };
  // Runs `write` on the data queue after every history write queued before it, then `done` on the main queue
  // (not when this result is gone by then). The main thread never waits for it.
  void queueHistoryWrite(std::function<HistoryWriteOutcome(TavikDataStore&, QueuedHistory&)> write,
                         std::function<void(TurnResult&, const HistoryWriteOutcome&)> done);

  // The turn whose speech stopped, as it went into its text task: what the quit records when its answer is
  // late. Only the current session's is that turn.
  std::optional<Turn> stoppedTurn_;
  // The turn the quit finds processing, as the quit records it: the stopped turn (its recognised text, an
  // edit's instruction) or one still waiting for its final or a chunk (its recording written now, the words
  // streamed so far), with what came (for a Quick Ask, the answer streamed so far) and where it waited.
  struct TurnAtQuit {
    Turn turn;
    std::string text;
    const char* phase = "text-task";
  };
  TurnAtQuit turnAtQuit();
  // The history record of `turn` under `status`.
  TavikHistoryEntry historyEntry(const std::string& status, const Turn& turn, const std::string& finalText,
                                 const std::string& refineProvider) const;
  // The record `keepForQuit` wrote as the quit began, until the turn's own record takes its place.
  struct QuitRecord {
    TavikHistoryEntry entry;
    // Filled on the data queue by its write: whether its line is in the file, and its upload as owed.
    struct Written {
      bool taken = false;
      std::optional<OwedHistoryUpload> owed;
      platform::Path file;  // the history file its line went to
    };
    std::shared_ptr<Written> written;
  };
  std::optional<QuitRecord> quitRecord_;
  // The turn the quit wrote ended keeping nothing: its record is taken back (a withdrawal after its line) and
  // its upload no longer owed.
  void withdrawQuitRecord();

  // A history record failed to be written and the user was told; cleared by the next record written.
  bool historyUnsavedNoticeShown_ = false;
  std::shared_ptr<QueuedHistory> queuedHistory_ = std::make_shared<QueuedHistory>();
  // Where the last record went, filled on the data queue when its append runs.
  std::shared_ptr<const RecordPlace> lastRecordPlace_ = std::make_shared<RecordPlace>();
};

// How a prepared text replaces what is in the field, as metrics and events name it: "insert-at-cursor",
// "replace-all-draft", "replace-selection".
const char* deliveryLabel(PreparedTextDelivery delivery);

// A history text cut to `limit` characters: the first half, "...", the last half less three.
std::string cutHistoryText(const std::string& text, size_t limit);

}  // namespace tavik
