#include "app/turn_result.h"

#include <utility>

#include "app/draft_merge_candidate.h"
#include "audio/asr_relay_protocol.h"
#include "base/text.h"
#include "cloud/cloud_client.h"
#include "context/text_inserter.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/recording_file.h"
#include "core/turn_vocabulary.h"
#include "core/uuid.h"
#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "refine/turn_refinement_controller.h"

namespace tavik {

namespace {

constexpr const char* kRelayCloudTextProvider = "tavik-cloud-text-via-asr-relay";
constexpr const char* kRelayServerTextFailedProvider = "tavik-asr-relay-server-text-failed";
constexpr const char* kNoQuestionMessage = "没有识别到问题，请重新问一次。";
constexpr const char* kNoTextTitle = "没有识别到文字";
constexpr const char* kNoTextMessage = "这次没有拿到可用文本，请重新说一遍。";
constexpr const char* kSignInRequiredTitle = "请先登录 Tavik";
constexpr const char* kRecognitionFailedTitle = "识别失败";
constexpr const char* kUnconfirmedTitle = "识别未完成";
constexpr const char* kUnconfirmedTail = "这段文字没有确认，未自动输入；可以复制使用。";
constexpr const char* kNoAnswerMessage = "没有拿到有效回答，请再问一次。";
constexpr const char* kNoAnswerSignInMessage = "没有拿到有效回答，登录后请再问一次。";
constexpr const char* kRefineFailedTitle = "整理失败";
constexpr const char* kRefineFailedMessage = "没有生成最终文本，已保留原始识别，可复制后手动粘贴。";
constexpr const char* kOriginalPastedTail = "，已输入原文。";
constexpr const char* kHistoryUnsavedTitle = "历史记录没有保存";
constexpr const char* kHistoryUnsavedMessage =
    "这次的记录没能写入磁盘（磁盘可能已满），之后每次使用都会再试。";
// Past the bound, lines not even set aside: told at once, since the notice above promised another try.
constexpr const char* kHistoryLetGoMessagePrefix = "磁盘长时间写不进去，有 ";
constexpr const char* kHistoryLetGoMessageSuffix = " 条记录没能保存。";
// At the next launch: what the last quit could not keep, and what was set aside and is written now.
constexpr const char* kHistoryLostAtQuitTitle = "上次的历史记录没有保存";
constexpr const char* kHistoryLostAtQuitMessagePrefix = "上次退出时磁盘仍写不进去，有 ";
constexpr const char* kHistoryLostAtQuitMessageSuffix = " 条记录没能保存在本机。";
constexpr const char* kHistoryRestoredTitle = "历史记录已补上";
constexpr const char* kHistoryRestoredMessagePrefix = "之前没能写入磁盘的 ";
constexpr const char* kHistoryRestoredMessageSuffix = " 条记录已写进历史记录。";
// The service's own words when it ends the session are its to choose: past this they are cut, so what the
// panel says of the recording (kept, and where) is never pushed past the card's lines.
constexpr size_t kServiceWordsShown = 48;
constexpr double kAfterTurnPrewarmDelay = 0.2;
constexpr size_t kHistoryRawTextLimit = 2600;
constexpr size_t kHistoryFinalTextLimit = 3600;
// History lines kept in memory while the disk refuses them: a record holds up to about 20 KB of text, so the
// queue stays within a few MB, and at a turn every half minute it covers a disk full for two hours. Beyond it
// the oldest line is set aside on disk (core/history_set_aside.h), or let go when even that is refused.
constexpr size_t kMaxKeptHistoryLines = 256;

// Why words offered for copying were not confirmed: told as what happened (the connection's drop, the
// service's own error, an answer refused at its bound), the same on both routes.
std::string unconfirmedMessage(const std::optional<RecognitionFailure>& failure) {
  return RecognitionFailure::reasonAfterWords(failure) + "，" + kUnconfirmedTail;
}

// The guide's practice field, as the record of a turn whose text went there names it: this application.
InputContext practiceFieldContext() {
  InputContext context;
  context.appName = "Tavik";
  context.bundleIdentifier = platform::kBundleIdentifier;
  context.windowTitle = "新手引导";
  context.focusedRole = "AXTextArea";
  context.focusedTitle = "练习";
  context.source = "onboarding-practice";
  return context;
}

}  // namespace

const char* deliveryLabel(PreparedTextDelivery delivery) {
  switch (delivery) {
    case PreparedTextDelivery::insertAtCursor:
      return "insert-at-cursor";
    case PreparedTextDelivery::replaceAllDraft:
      return "replace-all-draft";
    case PreparedTextDelivery::replaceSelection:
      return "replace-selection";
  }
  return "insert-at-cursor";
}

std::string cutHistoryText(const std::string& text, size_t limit) {
  if (text::graphemeCount(text) <= limit) return text;
  const size_t head = limit / 2;
  return text::prefixGraphemes(text, head) + "..." + text::suffixGraphemes(text, limit - head - 3);
}

std::shared_ptr<TurnResult> TurnResult::create(AppDelegateState& state, TurnStateLog& log,
                                               TurnResultViews& views, TurnResultServices services) {
  return std::make_shared<TurnResult>(state, log, views, std::move(services));
}

TurnResult::TurnResult(AppDelegateState& state, TurnStateLog& log, TurnResultViews& views,
                       TurnResultServices services)
    : state_(state), log_(log), views_(views), services_(std::move(services)) {
  // Every turn with a paste target pastes: without an inserter of the owner's, the platform's own is used.
  if (!services_.inserter) services_.inserter = std::make_shared<TextInserter>();
}

int64_t TurnResult::chars(std::string_view text) {
  return static_cast<int64_t>(text::graphemeCount(text));
}

void TurnResult::mark(const char* name) {
  if (state_.currentMetrics) state_.currentMetrics->mark(name);
}

void TurnResult::setValue(const char* key, AnyValue value) {
  if (state_.currentMetrics) state_.currentMetrics->setValue(key, std::move(value));
}

void TurnResult::logState(const std::string& event, DiagnosticLevel level, const DiagnosticValues& fields) {
  log_.logState(event, level, fields);
}

bool TurnResult::isCurrentTurn(const Turn& turn) const {
  const std::string currentID = state_.currentMetrics ? state_.currentMetrics->id : "";
  const std::string turnMetricsID = turn.metrics ? turn.metrics->id : "";
  return state_.sessionID == turn.sessionID && currentID == turnMetricsID;
}

// ---- Speech stopped

void TurnResult::handleSpeechStopped(const std::string& stoppedSessionID, std::string finalTranscript,
                                     RecordingMode mode) {
  // The one place a final's emptiness is decided, for every route and every mode, before any text task: a
  // text with no visible character (white space, zero-width spaces, joiners, direction marks, …) says
  // nothing, and is the empty final. (The relay's final is never the service's text made from no words: the
  // speech engine judges that text by the words it was made from.)
  if (text::isBlank(finalTranscript)) finalTranscript.clear();
  const int64_t rawChars = chars(finalTranscript);
  if (stoppedSessionID != state_.sessionID) {
    debugLog("stale stop ignored");
    logState("stop_callback_stale_ignored", DiagnosticLevel::warning,
             {{"stoppedSessionID", stoppedSessionID}, {"rawChars", rawChars}});
    return;
  }
  const SpeechStopFacts facts = services_.speechFacts ? services_.speechFacts() : SpeechStopFacts{};
  mark(turn_mark::speechStopped);
  setValue(turn_value::rawChars, rawChars);
  setValue(turn_value::asrProvider, facts.provider);
  logState("speech_stopped", DiagnosticLevel::info,
           {{"rawChars", rawChars}, {"asrProvider", facts.provider}});

  Turn turn;
  turn.sessionID = stoppedSessionID;
  turn.transcript = finalTranscript;
  turn.mode = mode;
  turn.metrics = state_.currentMetrics;
  turn.turnID = state_.currentMetrics ? state_.currentMetrics->id : makeUUIDString();
  turn.startField = state_.turnStartField;
  turn.account = state_.turnAccount;
  turn.practiceRead = std::exchange(state_.practiceAtStop, std::nullopt);
  if (services_.writeAudioArchive) {
    if (auto path = services_.writeAudioArchive(turn.turnID)) turn.audioPath = path->string();
  }
  setValue(turn_value::audioPath, turn.audioPath.value_or(""));
  logState("audio_saved", DiagnosticLevel::info,
           {{"audioPath", turn.audioPath.value_or("")}, {"rawChars", rawChars}});

  std::string unconfirmed = text::isBlank(facts.relayDiscardedTranscript)
                                ? std::string()
                                : text::trim(facts.relayDiscardedTranscript);
  // The relay's "done" came without the text its service was to make of the words heard (its text task
  // failed, or gave a blank text): nothing was cut. The words go on as the final, with the task's failure, to
  // the one reading of a text task's answer the chunked route's own task passes too: a translation or a style
  // inserts the original and says so, a dictation offers the words under "整理失败".
  std::optional<std::string> relayTextFailure;
  if (finalTranscript.empty() && !unconfirmed.empty() && facts.provider == kRelayServerTextFailedProvider &&
      !facts.relayCloudTextStatus.empty()) {
    relayTextFailure = facts.relayCloudTextStatus == kRelayCloudTextEmpty
                           ? std::string(kEmptyAnswerFailure)
                           : "relay cloud text " + facts.relayCloudTextStatus;
    finalTranscript = std::exchange(unconfirmed, std::string());
    turn.transcript = finalTranscript;
    setValue(turn_value::rawChars, chars(finalTranscript));
  }
  if (finalTranscript.empty() && !unconfirmed.empty() && mode != RecordingMode::quickAsk()) {
    // The relay dropped before confirming what it streamed: never pasted, but offered for copying and kept
    // in history so the words are not lost.
    logState("unconfirmed_transcript_offered", DiagnosticLevel::warning,
             {{"asrProvider", facts.provider}, {"unconfirmedChars", chars(unconfirmed)}});
    setValue(turn_value::asrUnconfirmedTextOffered, true);
    state_.isProcessing = false;
    turn.transcript = unconfirmed;
    turn.rawText = unconfirmed;
    turn.pasteContext = state_.currentContext;
    // A session refused after words were heard (a later chunk answered 401) is told as every refused session
    // is: the sign-in asked for, the words offered for copying and kept in the ended account's history.
    if (std::optional<std::string> signIn = sessionRefusal(turn, facts.recognitionFailure)) {
      endInCopyPanel(unconfirmed, kSignInRequiredTitle, *signIn + kUnconfirmedTail, "", turn);
      return;
    }
    endInCopyPanel(unconfirmed, kUnconfirmedTitle, unconfirmedMessage(facts.recognitionFailure), "", turn);
    return;
  }
  if (finalTranscript.empty()) {
    // Nothing to offer: a recognition that failed says so, even after words it streamed and never confirmed
    // (a Quick Ask asks nothing with those); offered words above are heard words, never a failure.
    turn.recognitionFailure = facts.recognitionFailure;
    endWithoutTranscript(std::move(turn), facts.provider);
    return;
  }

  mark(turn_mark::refineStart);
  if (mode == RecordingMode::quickAsk() && !views_.isQuickAskPanelVisible()) {
    views_.hideOverlay();
    views_.showQuickAskPending(state_.currentTargetScreen);
    mark(turn_mark::quickAskPanelPendingShown);
    setValue(turn_value::pasteFallback, "quick-ask-panel-pending");
  }

  std::optional<RelayCloudText> preRefinedProvider;
  turn.rawText = finalTranscript;
  if (relayTextFailure) {
    preRefinedProvider = RelayCloudText(kRelayServerTextFailedProvider, relayTextFailure);
  } else if (facts.relayCloudTextApplied) {
    const std::string trimmedRaw = text::trim(facts.relayRawTranscript);
    turn.rawText = trimmedRaw.empty() ? finalTranscript : trimmedRaw;
    setValue(turn_value::rawChars, chars(turn.rawText));
    setValue(turn_value::asrRelayCloudRawTextCharsAtStop, chars(facts.relayRawTranscript));
    if (services_.isPrimaryAccount && services_.isPrimaryAccount()) {
      setValue(turn_value::asrRelayCloudRawTextAtStop, facts.relayRawTranscript);
      setValue(turn_value::asrRelayCloudTextAtStop, finalTranscript);
    }
    preRefinedProvider = RelayCloudText(kRelayCloudTextProvider);
    preRefinedProvider->words = turn.rawText;
    setValue(turn_value::provider, kRelayCloudTextProvider);
    mark(turn_mark::llmRequestStart);
    mark(turn_mark::llmRequestDone);
  }
  stoppedTurn_ = turn;
  logState("refine_started", DiagnosticLevel::info,
           {{"rawChars", chars(turn.rawText)},
            {"mode", mode.taskName()},
            {"preRefined", preRefinedProvider.has_value()}});

  const InputContext initial = state_.currentContext;
  std::weak_ptr<TurnResult> weak = weak_from_this();
  auto continuation = [weak, turn, initial](TranscriptRefiner::Result result) {
    if (auto self = weak.lock()) self->handleRefineResult(result, turn, initial);
  };
  if (services_.refinement) {
    services_.refinement->refineFinalTranscript(finalTranscript, initial, mode, preRefinedProvider,
                                                std::move(continuation));
  } else {
    continuation(TranscriptRefiner::Result{
        finalTranscript, preRefinedProvider ? preRefinedProvider->provider : "unrefined", "", {}, {}});
  }
}

std::optional<std::string> TurnResult::sessionRefusal(Turn& turn, bool refusedForSession) {
  const std::optional<TurnResultServices::EndedSession> ended =
      services_.endedSession ? services_.endedSession() : std::nullopt;
  // A recognition or a text task refused for its session asks for the sign-in whether or not the session's
  // end has reached the main queue yet; not when somebody is signed in now (a late refusal of the session
  // the turn began with, after a sign-in since, which that refusal did not end).
  turn.signInRequired =
      ended.has_value() || (refusedForSession && !TavikDataStore::shared().sessionNow().has_value());
  if (!turn.signInRequired) return std::nullopt;
  // The service's words, unless they show nothing (blanks, an invisible sign): the app's own then.
  std::string message = ended && !text::isBlank(ended->message) ? text::trim(ended->message)
                                                                : std::string(kLoginRequiredMessage);
  if (text::graphemeCount(message) > kServiceWordsShown)
    message = text::prefixGraphemes(message, kServiceWordsShown - 1) + "…";
  turn.signInWords = message;
  return message;
}

bool TurnResult::textTaskRefusal(Turn& turn, bool refusedForSession) {
  if (!sessionRefusal(turn, refusedForSession)) return false;
  logState("text_task_refused_for_session", DiagnosticLevel::warning,
           {{"mode", turn.mode.taskName()}, {"refused", refusedForSession}});
  return true;
}

void TurnResult::askForSignIn(const std::string& message, bool quickAsk) {
  // As the login gate asks: a notice, over the dashboard's account section that the turn's end brings
  // forward. Never a copy card with nothing to copy (its empty preview says "say it again"), nor the Quick
  // Ask panel holding no answer.
  if (quickAsk) views_.hideQuickAskPanel();
  views_.showNotice(kSignInRequiredTitle, message, state_.currentTargetScreen);
  logState("sign_in_asked", DiagnosticLevel::warning, {{"place", "notice"}, {"quickAsk", quickAsk}});
}

LastTextWords TurnResult::textTaskWords(const Turn& turn, const char* title, const std::string& message) {
  if (!turn.signInRequired) return {title, message};
  return {kSignInRequiredTitle, turn.signInWords + message};
}

void TurnResult::endWithoutTranscript(Turn turn, const std::string& asrProvider) {
  views_.hideOverlay();
  state_.isProcessing = false;
  if (services_.resetStreamingRefineState) services_.resetStreamingRefineState();
  state_.currentRecordingMode = RecordingMode::dictation();
  const std::string signInMessage = sessionRefusal(turn, turn.recognitionFailure).value_or("");
  // A recognition that failed once the quit had begun (the service going with the session, its connection
  // cut): the quit ended the turn, recorded so with its recording; the failure stays in its metrics. A refusal
  // of the session is what it is, and nothing heard leaves nothing.
  if (turn.recognitionFailure && !turn.signInRequired && endedByTheQuit(turn)) {
    if (turn.mode == RecordingMode::quickAsk()) state_.pendingQuickAskFollowUpContext.clear();
    turn.pasteContext = state_.currentContext;
    closeEndedByQuit(turn, "", asrProvider, "failed");
    return;
  }
  const std::string status = turnStatus(Landing::nowhere, turn);
  const bool quickAsk = turn.mode == RecordingMode::quickAsk();
  if (quickAsk) state_.pendingQuickAskFollowUpContext.clear();
  auto show = [this, quickAsk](const std::string& title, const std::string& message) {
    if (quickAsk) {
      views_.showQuickAskMessage(message, state_.currentTargetScreen);
    } else {
      views_.showResultCopyPanel("", title, message, false);
    }
  };
  if (!turn.recognitionFailure) {
    // It listened: nothing was heard, or the session ended elsewhere meanwhile. Nothing to record, and so
    // no recording to keep.
    removeUnrecordedRecording(turn, status);
    if (turn.signInRequired) {
      askForSignIn(signInMessage, quickAsk);
    } else {
      logState("empty_transcript", DiagnosticLevel::warning, {{"asrProvider", asrProvider}});
      show(kNoTextTitle, quickAsk ? kNoQuestionMessage : kNoTextMessage);
    }
    endUndelivered(status);
    return;
  }
  // Told as the failure it is, never as silence; the recording stays in history for another try (after the
  // sign-in, for a refusal of the session), said only when both the recording and its history line were
  // written (a line the disk refused is told apart), so the words wait for the line's append.
  const RecognitionFailure& failure = *turn.recognitionFailure;
  turn.pasteContext = state_.currentContext;
  const bool audioKept = turn.audioPath.has_value();
  const bool signIn = turn.signInRequired;
  recordTurnHistory(status, status, turn, "", "",
                    [weak = weak_from_this(), show, failure, audioKept, quickAsk, signIn, signInMessage,
                     sessionID = turn.sessionID](bool written) {
                      auto self = weak.lock();
                      if (!self) return;
                      // A turn started (or the answer panel closed) while the line waited behind a dictionary
                      // save: the panel would pop over the new recording or take the new question's place.
                      // The line is written.
                      if (self->state_.sessionID != sessionID) {
                        self->logState("recognition_failed_panel_dropped", DiagnosticLevel::info,
                                       {{"failure", failure.label()}, {"historyWritten", written}});
                        return;
                      }
                      const bool kept = audioKept && written;
                      if (signIn) {
                        self->askForSignIn(
                            signInMessage + "这次没有识别，" +
                                (kept ? std::string("录音已保存在历史记录里，登录后可以在历史记录里找到。")
                                      : std::string(quickAsk ? "登录后请再问一次。" : "登录后请再说一遍。")),
                            quickAsk);
                        return;
                      }
                      show(kRecognitionFailedTitle, failure.userReason() + "，这次没有识别。" +
                                                        (kept ? "录音已保存在历史记录里，" : "") +
                                                        (quickAsk ? "请稍后再问一次。" : "请稍后再说一遍。"));
                    });
  setValue(turn_value::recognitionFailure, failure.label());
  logState("recognition_failed", DiagnosticLevel::error,
           {{"asrProvider", asrProvider},
            {"failure", failure.label()},
            {"detail", failure.detail},
            {"audioKept", audioKept},
            {"signInRequired", signIn}});
  endUndelivered(status);
}

// ---- Refine result

void TurnResult::handleRefineResult(const TranscriptRefiner::Result& result, Turn turn,
                                    const InputContext& initial) {
  const int64_t resultChars = chars(result.text);
  if (turn.sessionID != state_.sessionID) {
    debugLog("stale refine ignored");
    logState(
        "refine_callback_stale_ignored", DiagnosticLevel::warning,
        {{"stoppedSessionID", turn.sessionID}, {"provider", result.provider}, {"resultChars", resultChars}});
    return;
  }
  mark(turn_mark::refineDone);
  turn.textTaskFailure = result.failure;
  // A text task refused for its session (or one that failed once the service ended the session) asks for the
  // sign-in, as every refused turn does.
  if (result.failure || result.refusedForSession) textTaskRefusal(turn, result.refusedForSession);
  setValue(turn_value::provider, result.provider);
  setValue(turn_value::refineProfile, result.profileID);
  logState("refine_done", DiagnosticLevel::info,
           {{"provider", result.provider}, {"profile", result.profileID}, {"resultChars", resultChars}});

  if (text::isBlank(result.text)) {
    logState("empty_final_text", DiagnosticLevel::warning,
             {{"provider", result.provider}, {"rawChars", chars(turn.transcript)}});
    views_.hideOverlay();
    state_.isProcessing = false;
    const std::string kept = text::trim(turn.transcript);
    const LastTextWords told = textTaskWords(turn, kRefineFailedTitle, kRefineFailedMessage);
    if (turn.mode == RecordingMode::quickAsk()) {
      if (turn.signInRequired) {
        askForSignIn(turn.signInWords + kNoAnswerSignInMessage, true);
      } else {
        views_.showQuickAskMessage(kNoAnswerMessage, state_.currentTargetScreen);
      }
      state_.pendingQuickAskFollowUpContext.clear();
    } else {
      views_.showResultCopyPanel(kept, told.title, told.message, !kept.empty());
    }
    // The recognised words stay in history even though nothing was refined from them; the turn then ends
    // in the panel that offered them, with the same status in history and in its metrics.
    if (!kept.empty()) {
      turn.pasteContext = initial;
      const bool quickAsk = turn.mode == RecordingMode::quickAsk();
      // A Quick Ask without an answer is one, whatever the service said.
      if (quickAsk && !turn.textTaskFailure) turn.textTaskFailure = kEmptyAnswerFailure;
      closeTurn(quickAsk ? Landing::answerPanel : Landing::copyPanel,
                quickAsk ? "after-answer-panel" : "after-copy-panel", turn, quickAsk ? "" : kept,
                result.provider, true, told);
      return;
    }
    removeUnrecordedRecording(turn, "empty-final");
    endUndelivered("empty-final");
    return;
  }

  if (turn.mode == RecordingMode::quickAsk()) {
    handleQuickAskAnswer(result, std::move(turn), initial);
    return;
  }
  const bool isEdit = turn.mode == RecordingMode::editExisting();
  const InputContext pasteContext =
      isEdit ? selectExplicitEditContext(initial) : refreshPasteContext(initial);

  const std::optional<std::string> reason = pasteContext.pasteTargetReason();
  const bool hasPasteTarget = reason.has_value();
  const bool chat = pasteContext.isChatTarget();
  const std::string reasonText = reason.value_or("none");
  setValue(turn_value::hasPasteTarget, hasPasteTarget);
  setValue(turn_value::pasteTargetReason, reasonText);
  setValue(turn_value::pasteDeliveryConfidence, chat ? "optimistic-fallback" : "direct-target");
  debugLog("final text provider=" + result.provider + " chars=" + std::to_string(resultChars));
  debugLog(std::string("paste target=") + (hasPasteTarget ? "true" : "false") + " reason=" + reasonText +
           " app=" + pasteContext.appName + " scene=" + pasteContext.scene() + " role=" +
           pasteContext.focusedRole + " settable=" + (pasteContext.focusedValueSettable ? "true" : "false") +
           " webEditable=" + (pasteContext.browserEditableFocused ? "true" : "false") +
           " fieldChars=" + std::to_string(chars(pasteContext.nearCursorText())));
  logState("paste_target_decided", hasPasteTarget ? DiagnosticLevel::info : DiagnosticLevel::warning,
           {{"hasPasteTarget", hasPasteTarget},
            {"reason", reasonText},
            {"optimisticFallback", chat},
            {"app", pasteContext.appName},
            {"bundle", pasteContext.bundleIdentifier},
            {"scene", pasteContext.scene()},
            {"role", pasteContext.focusedRole},
            {"settable", pasteContext.focusedValueSettable},
            {"webEditable", pasteContext.browserEditableFocused},
            {"fieldChars", chars(pasteContext.nearCursorText())},
            {"finalChars", resultChars}});
  turn.pasteContext = pasteContext;
  turn.hasPasteTarget = hasPasteTarget;
  turn.deliveryStatus = chat ? "paste-unverified" : "pasted";

  if (isEdit) {
    startExplicitEdit(result, std::move(turn));
    return;
  }
  draftMergeCandidate(pasteContext, turn.mode, result.text, state_.currentMetrics.get());
  logState("draft_merge_skipped", DiagnosticLevel::info,
           {{"mode", turn.mode.taskName()},
            {"fieldChars", chars(pasteContext.nearCursorText())},
            {"finalChars", resultChars},
            {"reason", draftMergeSkipReason(pasteContext, turn.mode, result.text)}});
  insertPreparedText(result.text, result.provider, PreparedTextDelivery::insertAtCursor, std::move(turn));
}

// ---- Turn endings

void TurnResult::removeUnrecordedRecording(Turn& turn, const std::string& status) {
  // The quit wrote the turn as it stood before it waited; the turn has now ended keeping nothing (the
  // question's panel was closed, a final came with no words): that record is taken back too, as if the quit
  // had not come.
  if (quitRecord_ && quitRecord_->entry.id == turn.turnID) withdrawQuitRecord();
  if (!turn.audioPath) return;
  // Through the recordings' own check: only the turn's own recording in this home's folder goes.
  const platform::Expected<void> removed =
      removeRecordingWithin(recordingsFolder(), turn.turnID, *turn.audioPath);
  if (!removed) debugLog("unrecorded turn's recording not removed: " + removed.error().message);
  logState("audio_removed_unrecorded", removed ? DiagnosticLevel::info : DiagnosticLevel::warning,
           {{"status", status}, {"removed", removed.hasValue()}});
  turn.audioPath.reset();
  setValue(turn_value::audioPath, "");
}

void TurnResult::endUndelivered(const std::string& status) {
  state_.explicitEditStartContext.reset();
  if (state_.currentMetrics) {
    state_.currentMetrics->finish(status);
    state_.currentMetrics.reset();
  }
  state_.currentRecordingMode = RecordingMode::dictation();
  views_.beep();
  // The relay is kept warm after every turn, whatever it delivered: the next one must not pay a cold start.
  if (services_.scheduleASRRelayPrewarm)
    services_.scheduleASRRelayPrewarm(kAfterTurnPrewarmDelay, "after-turn");
  if (services_.onTurnEnded) services_.onTurnEnded();
}

std::string TurnResult::turnStatus(Landing where, const Turn& turn) {
  // The text a failed translation or style put into a field is the original, never what was asked for.
  const bool original = turn.textTaskFailure.has_value();
  switch (where) {
    case Landing::target:
      return original ? "pasted-original" : turn.deliveryStatus;
    case Landing::targetUnconfirmed:
      return "paste-unverified";  // the original text of a failed task too: whether it landed is unknown
    case Landing::practiceField:
      return original ? "pasted-original" : "pasted";
    case Landing::copyPanel:
      return "copy-panel";
    case Landing::answerPanel:
      if (turn.answerCut) return "answer-cut";
      return original ? "no-answer" : "answer-panel";
    case Landing::endedByQuit:
      return kEndedByQuitStatus;
    case Landing::nowhere:
      if (turn.signInRequired) return kLoginRequiredStatus;
      return turn.recognitionFailure ? kRecognitionFailedStatus : "empty-transcript";
  }
  return "copy-panel";
}

std::optional<TurnResult::FailureWords> TurnResult::textTaskFailureWords(const Turn& turn) {
  if (!turn.textTaskFailure) return std::nullopt;
  std::optional<FailureWords> words;
  if (turn.mode == RecordingMode::englishTranslation()) words = FailureWords{"翻译失败", "没有拿到译文"};
  if (turn.mode.stylePreset()) {
    words = FailureWords{"改写失败", "没有拿到「" + title(*turn.mode.stylePreset()) + "」的改写"};
  }
  if (words && turn.signInRequired) *words = {kSignInRequiredTitle, turn.signInWords + words->missing};
  return words;
}

LastTextWords TurnResult::lastTextWords(Landing where, const Turn& turn) {
  const std::string app =
      where == Landing::practiceField ? std::string("新手引导") : turn.pasteContext.appName;
  const std::string place = app.empty() ? std::string("输入框") : "「" + app + "」";
  if (std::optional<FailureWords> words = textTaskFailureWords(turn)) {
    switch (where) {
      case Landing::target:
      case Landing::practiceField:
        return {words->title, words->missing + "，原文已输入到" + place + "。"};
      case Landing::targetUnconfirmed:
        return {words->title, words->missing + "，原文可能没有输入到" + place + "，可复制后手动粘贴。"};
      case Landing::copyPanel:
      case Landing::answerPanel:
      case Landing::nowhere:
      case Landing::endedByQuit:
        return {words->title, words->missing + "，原文没有输入，可复制后手动粘贴。"};
    }
  }
  switch (where) {
    case Landing::target:
    case Landing::practiceField:
      return {"已输入", "这段文字已输入到" + place + "，可复制后再次使用。"};
    case Landing::targetUnconfirmed:
      return {"可能没有粘贴成功", "这段文字可能没有输入到" + place + "，可复制后手动粘贴。"};
    case Landing::answerPanel:
      return {"上次的回答", "可复制后使用。"};
    case Landing::endedByQuit:
      return {"退出时未完成", "Tavik 在这段文字输入前退出了，可复制后手动粘贴。"};
    case Landing::copyPanel:
    case Landing::nowhere:
      break;
  }
  return {"未粘贴", "这段文字没有输入，可复制后手动粘贴。"};
}

TavikHistoryEntry TurnResult::closeTurn(Landing where, const std::string& refreshReason, const Turn& turn,
                                        const std::string& text, const std::string& provider, bool alert,
                                        const std::optional<LastTextWords>& shown) {
  // A turn whose text never set out before the quit began ends by the quit, however its processing ended
  // (its words offered for copying after the relay dropped, a text task or an answer that gave nothing).
  if (where != Landing::endedByQuit && endedByTheQuit(turn))
    return closeEndedByQuit(turn, text, provider, "failed");
  const std::string status = turnStatus(where, turn);
  TavikHistoryEntry recorded;
  if (where == Landing::target || where == Landing::practiceField) {
    // The copy panel says it in its own title; a field that took the original cannot.
    if (std::optional<FailureWords> words = textTaskFailureWords(turn)) {
      logState("text_task_failed_original_pasted", DiagnosticLevel::warning,
               {{"mode", turn.mode.taskName()}, {"reason", *turn.textTaskFailure}});
      views_.showNotice(words->title, words->missing + kOriginalPastedTail, state_.currentTargetScreen);
    }
  }
  if (where == Landing::practiceField) {
    // The text went into our own guide, whichever application stood behind it.
    Turn practice = turn;
    practice.pasteContext = practiceFieldContext();
    recorded = recordTurnHistory(status, refreshReason, practice, text, provider);
  } else {
    recorded = recordTurnHistory(status, refreshReason, turn, text, provider);
  }
  state_.lastTurnID = turn.turnID;
  state_.lastTextWords = shown ? *shown : lastTextWords(where, turn);
  if (alert) {
    endUndelivered(status);
  } else {
    endTurn(status, turn);
  }
  return recorded;
}

TavikHistoryEntry TurnResult::recordTurnHistory(const std::string& status, const std::string& refreshReason,
                                                const Turn& turn, const std::string& finalText,
                                                const std::string& refineProvider,
                                                std::function<void(bool written)> written) {
  TavikHistoryEntry entry = historyEntry(status, turn, finalText, refineProvider);
  // A turn that was never listened to has no text: the last text stays the one the user last had.
  if (!turn.recognitionFailure) {
    state_.lastFinalText = finalText;
    state_.lastRawText = turn.rawText;
    state_.lastContext = turn.pasteContext;
    state_.lastAudioPath = turn.audioPath;
  }
  auto place = std::make_shared<RecordPlace>();
  lastRecordPlace_ = place;
  // The one check of where a turn's record goes: into the profile of the account the turn started in, and
  // owed to that account only, whoever is signed in as it ends (another account, nobody, the same one whose
  // session the service ended meanwhile) or is switched to before the queue gets to it. That account's next
  // sign-in (or launch signed in) sends what is owed to it.
  const std::optional<TavikAccountSession>& session = turn.account;
  const std::string profileID = profileIDOf(session);
  // The quit wrote this turn's record before it waited: this one takes its place, a later line of the same
  // id owed anew when anything came meanwhile, else the line and the upload owed then stand.
  std::shared_ptr<QuitRecord::Written> early;
  bool unchanged = false;
  if (quitRecord_ && quitRecord_->entry.id == entry.id) {
    entry.createdAtMs = quitRecord_->entry.createdAtMs;
    unchanged = quitRecord_->entry == entry;
    early = quitRecord_->written;
    quitRecord_.reset();
  }
  queueHistoryWrite(
      [entry, place, session, profileID, early, unchanged, uploads = services_.uploadHistory != nullptr](
          TavikDataStore& store, QueuedHistory& queued) {
        const platform::Path file = store.profileFileURL(kHistoryFileName, session);
        *place = RecordPlace{file, profileID};
        if (unchanged) {
          HistoryWriteOutcome outcome{early->taken};
          outcome.owed = early->owed;
          return outcome;
        }
        // Owed with the line, before anything sends it: whatever ends the app from here, the account gets it.
        return queued.appendOwed(store, KeptLine{entry, file, session.has_value()},
                                 uploads && session ? profileID : std::string(), entry);
      },
      [status, refreshReason, written = std::move(written)](TurnResult& self,
                                                            const HistoryWriteOutcome& outcome) {
        self.noteHistoryWrite(outcome.taken, status, outcome);
        self.uploadOrOwe(outcome.owed);
        debugLog("dashboard refresh deferred reason=" + refreshReason);
        if (self.services_.historyAppended) self.services_.historyAppended();
        if (written) written(outcome.taken);
      });
  return entry;
}

TavikHistoryEntry TurnResult::historyEntry(const std::string& status, const Turn& turn,
                                           const std::string& finalText,
                                           const std::string& refineProvider) const {
  const SpeechStopFacts facts = services_.speechFacts ? services_.speechFacts() : SpeechStopFacts{};
  TavikHistoryEntry entry;
  entry.id = turn.turnID;
  entry.createdAtMs = platform::Clock::nowMs();
  entry.rawText = cutHistoryText(turn.rawText, kHistoryRawTextLimit);
  entry.finalText = cutHistoryText(finalText, kHistoryFinalTextLimit);
  entry.audioPath = turn.audioPath;
  entry.appName = turn.pasteContext.appName;
  entry.bundleIdentifier = turn.pasteContext.bundleIdentifier;
  entry.scene = turn.pasteContext.scene();
  entry.inputBoxIdentifier = turn.pasteContext.inputBoxIdentifier();
  entry.mode = turn.mode.taskName();
  entry.asrProvider = publicProviderLabel(facts.provider, "voice");
  entry.refineProvider = publicProviderLabel(refineProvider, "text");
  entry.status = status;
  if (const std::shared_ptr<TurnMetrics>& metrics = turn.metrics) {
    auto duration = [&](const char* from, const char* to) { return metrics->duration(from, to).value_or(0); };
    entry.recordingMs = duration(turn_mark::recordingShown, turn_mark::stopRequested);
    entry.stopToPasteMs = duration(turn_mark::stopRequested, turn_mark::pasteDone);
    entry.refineMs = duration(turn_mark::refineStart, turn_mark::refineDone);
    entry.totalMs = duration(turn_mark::created, turn_mark::pasteDone);
  }
  entry.finalChars = chars(finalText);
  return entry;
}

void TurnResult::uploadOrOwe(const std::optional<OwedHistoryUpload>& owed) {
  // The upload goes with the session signed in now, only to the account the turn ended in (another one signed
  // in while the line waited behind a save would be sent a turn that is not its own): the store's check.
  if (!owed || !services_.uploadHistory) return debugLog("history upload dropped: no account to send it to");
  TavikDataStore::shared().sendOwedUpload(
      *owed, [upload = services_.uploadHistory, entry = owed->entry()](std::function<void(bool)> finished) {
        upload(entry, std::move(finished));
      });
}

void TurnResult::queueHistoryWrite(std::function<HistoryWriteOutcome(TavikDataStore&, QueuedHistory&)> write,
                                   std::function<void(TurnResult&, const HistoryWriteOutcome&)> done) {
  TavikDataStore& store = TavikDataStore::shared();
  // The store drains its queue before it goes, so a block on it always has its store.
  store.queue().async([&store, queued = queuedHistory_, write = std::move(write), weak = weak_from_this(),
                       done = std::move(done)] {
    HistoryWriteOutcome outcome = write(store, *queued);
    outcome.linesKept = queued->keptLines.size();
    outcome.linesSetAside = std::exchange(queued->linesSetAside, 0);
    outcome.linesDropped = std::exchange(queued->linesDropped, 0);
    outcome.recordingsRemoved = std::exchange(queued->recordingsRemoved, 0);
    outcome.linesWrittenFromAside = std::exchange(queued->linesWrittenFromAside, 0);
    outcome.linesLostBefore = std::exchange(queued->linesLostBefore, 0);
    platform::DispatchQueue::main().async([weak, done, outcome] {
      if (auto self = weak.lock()) done(*self, outcome);
    });
  });
}

void TurnResult::noteHistoryWrite(bool taken, const std::string& status, const HistoryWriteOutcome& outcome) {
  const size_t linesKept = outcome.linesKept;
  if (outcome.linesSetAside > 0) {
    logState("history_lines_set_aside", DiagnosticLevel::warning,
             {{"linesSetAside", static_cast<int64_t>(outcome.linesSetAside)},
              {"linesKept", static_cast<int64_t>(linesKept)}});
  }
  if (outcome.linesDropped > 0) {
    logState("history_lines_dropped", DiagnosticLevel::error,
             {{"linesDropped", static_cast<int64_t>(outcome.linesDropped)},
              {"recordingsRemoved", outcome.recordingsRemoved},
              {"linesKept", static_cast<int64_t>(linesKept)}});
    // The notice promised another try: the person hears at once that these will not get one.
    views_.showNotice(
        kHistoryUnsavedTitle,
        kHistoryLetGoMessagePrefix + std::to_string(outcome.linesDropped) + kHistoryLetGoMessageSuffix,
        state_.currentTargetScreen);
  }
  if (taken) {
    historyUnsavedNoticeShown_ = false;
    return;
  }
  // Told once while the disk keeps refusing; every turn still tries, and the first write taken ends the
  // streak.
  logState("history_append_failed", DiagnosticLevel::error,
           {{"status", status},
            {"noticeShown", !historyUnsavedNoticeShown_},
            {"linesKept", static_cast<int64_t>(linesKept)}});
  if (!historyUnsavedNoticeShown_) {
    historyUnsavedNoticeShown_ = true;
    views_.showNotice(kHistoryUnsavedTitle, kHistoryUnsavedMessage, state_.currentTargetScreen);
  }
}

void TurnResult::writeKeptLinesAtQuit() {
  // After every history write still queued: the quit may wait for the disk.
  TavikDataStore& store = TavikDataStore::shared();
  struct AtQuit {
    size_t setAside = 0, lost = 0;
    int64_t recordingsRemoved = 0;
    bool lostCounted = false;
  };
  const AtQuit atQuit = store.performSync([&store, queued = queuedHistory_] {
    AtQuit result;
    queued->writeKeptLines(store);
    std::vector<KeptLine> refused = std::exchange(queued->keptLines, {});
    if (refused.empty()) return result;
    // The reserve the launch made gives way here: the lines wait beside the profiles for the next launch.
    if (history_aside::setAside(refused, 0, /*useReserve=*/true)) {
      result.setAside = refused.size();
      return result;
    }
    result.lost = refused.size();
    for (const KeptLine& kept : refused) result.recordingsRemoved += kept.letGo() ? 1 : 0;
    // Only their count, for the next launch to tell: a few bytes, where the lines did not fit.
    result.lostCounted = history_aside::setAside({}, refused.size(), /*useReserve=*/true);
    return result;
  });
  // Then the uploads owed to accounts that the disk refused, after the history lines (which name recordings).
  store.performSync([&store] { store.setAsideRefusedOwedUploads(); });
  if (atQuit.setAside > 0) {
    logState("history_lines_set_aside_at_quit", DiagnosticLevel::warning,
             {{"linesSetAside", static_cast<int64_t>(atQuit.setAside)}});
  }
  if (atQuit.lost > 0) {
    logState("history_lines_lost_at_quit", DiagnosticLevel::error,
             {{"linesKept", static_cast<int64_t>(atQuit.lost)},
              {"recordingsRemoved", atQuit.recordingsRemoved},
              {"toldAtNextLaunch", atQuit.lostCounted}});
  }
}

void TurnResult::writeLinesSetAsideAtLaunch() {
  queueHistoryWrite(
      [](TavikDataStore& store, QueuedHistory& queued) {
        history_aside::keepReserve();
        queued.setAsideWaiting = true;
        return HistoryWriteOutcome{queued.writeKeptLines(store)};
      },
      [](TurnResult& self, const HistoryWriteOutcome& outcome) {
        if (outcome.linesLostBefore > 0) {
          self.logState("history_lines_lost_told", DiagnosticLevel::warning,
                        {{"linesLost", static_cast<int64_t>(outcome.linesLostBefore)}});
          self.views_.showNotice(kHistoryLostAtQuitTitle,
                                 kHistoryLostAtQuitMessagePrefix + std::to_string(outcome.linesLostBefore) +
                                     kHistoryLostAtQuitMessageSuffix,
                                 self.state_.currentTargetScreen);
        }
        if (outcome.linesWrittenFromAside > 0) {
          self.logState("history_lines_set_aside_written", DiagnosticLevel::info,
                        {{"linesWritten", static_cast<int64_t>(outcome.linesWrittenFromAside)}});
          self.views_.showNotice(kHistoryRestoredTitle,
                                 kHistoryRestoredMessagePrefix +
                                     std::to_string(outcome.linesWrittenFromAside) +
                                     kHistoryRestoredMessageSuffix,
                                 self.state_.currentTargetScreen);
          if (self.services_.historyAppended) self.services_.historyAppended();
        }
        // Still refused: told as any refused history write, and tried again before every later one.
        if (!outcome.taken) self.noteHistoryWrite(false, "set-aside", outcome);
      });
}

bool TurnResult::QueuedHistory::writeKeptLines(TavikDataStore& store) {
  // The owed lines the disk refused with these first: a kill between the two writes leaves the account its
  // record, never a line in the history that no account is owed (a turn with nothing owed writes these too).
  if (setAsideWaiting || !keptLines.empty()) (void)store.writeRefusedOwedUploads();
  if (setAsideWaiting) {
    const history_aside::Written aside = history_aside::writeSetAside();
    setAsideWaiting = aside.left > 0;
    linesWrittenFromAside += aside.lines;
    linesLostBefore += aside.lost;
    // Never ahead of an older line: the set-aside ones are older than every line kept here.
    if (setAsideWaiting) return false;
  }
  size_t written = 0;
  while (written < keptLines.size() && keptLines[written].write()) ++written;
  keptLines.erase(keptLines.begin(), keptLines.begin() + static_cast<std::ptrdiff_t>(written));
  return keptLines.empty();
}

TurnResult::HistoryWriteOutcome TurnResult::QueuedHistory::appendOwed(TavikDataStore& store, KeptLine line,
                                                                      const std::string& owedTo,
                                                                      const TavikHistoryEntry& owed) {
  std::optional<OwedHistoryUpload> upload;
  if (!owedTo.empty()) upload = store.oweHistoryUploads(owedTo, {owed}).front();
  HistoryWriteOutcome outcome{append(store, std::move(line))};
  outcome.owed = std::move(upload);
  return outcome;
}

bool TurnResult::QueuedHistory::append(TavikDataStore& store, KeptLine line) {
  // Never ahead of a line kept before it: a correction written before its record would correct nothing.
  if (writeKeptLines(store) && line.write()) return true;
  keptLines.push_back(std::move(line));
  while (keptLines.size() > kMaxKeptHistoryLines) {
    std::vector<KeptLine> oldest;
    oldest.push_back(std::move(keptLines.front()));
    keptLines.erase(keptLines.begin());
    // Its corrections go with it: written before it, they would correct nothing.
    if (const TavikHistoryEntry* entry = oldest.front().record()) {
      const std::string id = entry->id;
      for (const KeptLine& kept : keptLines) {
        const auto* correction = std::get_if<TavikStatusCorrection>(&kept.line);
        if (correction && correction->correctsID == id) oldest.push_back(kept);
      }
      std::erase_if(keptLines, [&](const KeptLine& kept) {
        const auto* correction = std::get_if<TavikStatusCorrection>(&kept.line);
        return correction && correction->correctsID == id;
      });
    }
    if (history_aside::setAside(oldest, 0, /*useReserve=*/false)) {
      setAsideWaiting = true;
      linesSetAside += oldest.size();
      continue;
    }
    linesDropped += oldest.size();
    if (oldest.front().letGo()) ++recordingsRemoved;
  }
  return false;
}

void TurnResult::endTurn(const std::string& status, const Turn& turn) {
  if (!isCurrentTurn(turn)) {
    // A newer turn owns the delegate's state: finish only this turn's own metrics.
    if (turn.metrics) turn.metrics->finish(status);
    return;
  }
  if (state_.currentMetrics) {
    state_.currentMetrics->finish(status);
    state_.currentMetrics.reset();
  }
  state_.currentRecordingMode = RecordingMode::dictation();
  state_.explicitEditStartContext.reset();
  if (services_.resetStreamingRefineState) services_.resetStreamingRefineState();
  if (services_.scheduleASRRelayPrewarm)
    services_.scheduleASRRelayPrewarm(kAfterTurnPrewarmDelay, "after-turn");
  if (services_.onTurnEnded) services_.onTurnEnded();
}

}  // namespace tavik
