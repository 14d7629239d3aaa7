// The insertion of the prepared text, the click point before a paste, and the paste-done finish.
#include "app/turn_result.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "context/context_collector.h"
#include "context/text_inserter.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/status_correction.h"
#include "core/turn_vocabulary.h"
#include "learning/edit_observer.h"
#include "learning/paste_verification_handoff.h"
#include "platform/accessibility.h"
#include "platform/bundle.h"
#include "platform/dispatch.h"

namespace tavik {

namespace {

constexpr const char* kNoTargetTitle = "未找到输入框";
constexpr const char* kNoTargetMessage = "已生成文本，可复制后手动粘贴。";
constexpr const char* kNotPastedTitle = "未粘贴";
// After what a failed translation or style is missing: no field to paste its original into.
constexpr const char* kNoTargetOriginalMessage = "没有找到输入框，原文可复制后手动粘贴。";

int64_t whole(double value) {
  return static_cast<int64_t>(std::trunc(value));
}

// Why a write was refused, as the copy panel tells it.
const char* notPastedMessage(WriteResult result) {
  switch (result) {
    case WriteResult::secureField:
      return "输入焦点在密码框中，文本没有粘贴，可复制后手动粘贴。";
    case WriteResult::focusMoved:
      return "输入焦点已离开原来的输入框，文本没有粘贴，可复制后手动粘贴。";
    case WriteResult::selectionChanged:
      return "选中的文字已经变了，为免覆盖，文本没有粘贴，可复制后手动粘贴。";
    case WriteResult::fieldChanged:
      return "输入框里的文字已经变了，为免覆盖，文本没有粘贴，可复制后手动粘贴。";
    case WriteResult::pasteboardChanged:
      return "粘贴前剪贴板被换成了别的内容，文本没有粘贴，可复制后手动粘贴。";
    case WriteResult::quit:
      return "Tavik 在粘贴前退出了，文本没有粘贴，可复制后手动粘贴。";
    case WriteResult::noField:
      return "没有输入框处于输入焦点，文本没有粘贴，可复制后手动粘贴。";
    case WriteResult::written:
    case WriteResult::unavailable:
      break;
  }
  return kNoTargetMessage;
}

// How an edit's range write went, as metrics and events name the insert method.
std::string rangeInsertMethod(PreparedTextDelivery delivery, TextInserter::RangeWrite how, bool wholeValue) {
  const bool byValue = how == TextInserter::RangeWrite::value;
  if (delivery == PreparedTextDelivery::replaceSelection)
    return byValue ? "ax-selection-replace" : "paste-replace-selection";
  if (byValue) return wholeValue ? "ax-value-replace" : "ax-range-replace";
  return wholeValue ? "select-all-paste-replace" : "select-range-paste-replace";
}

// The record of a paste the user's caret took into another field of the target's application: that field,
// named as the field read at the stop was. The text read there is not this field's, so none of it is kept.
InputContext contextOfFieldTaken(const InputContext& read, const platform::AXElement& field) {
  InputContext context = read;
  context.focusedElement = field;
  context.focusedRole = ContextCollector::copyStringAttribute("AXRole", field).value_or("");
  context.focusedTitle = ContextCollector::copyStringAttribute("AXTitle", field).value_or("");
  std::optional<platform::AXElement> window = ContextCollector::copyAttribute("AXWindow", field);
  context.windowTitle = window ? ContextCollector::copyStringAttribute("AXTitle", *window).value_or("") : "";
  context.focusedValueSettable = ContextCollector::isValueSettable(field);
  context.focusedFrame = ContextCollector::elementFrame(field);
  context.caretFrame.reset();
  context.selectedRange.reset();
  context.textBeforeCursor.clear();
  context.selectedText.clear();
  context.textAfterCursor.clear();
  return context;
}

}  // namespace

void TurnResult::insertPreparedText(const std::string& text, const std::string& provider,
                                    PreparedTextDelivery delivery, Turn turn) {
  if (turn.sessionID != state_.sessionID) {
    debugLog("stale prepared insert ignored");
    logState("prepared_insert_stale_ignored", DiagnosticLevel::warning,
             {{"stoppedSessionID", turn.sessionID}});
    return;
  }
  if (closeForQuit(turn, text, provider)) return;
  turn.textSetOut = true;
  state_.isProcessing = false;
  const int64_t finalChars = chars(text);
  const bool replaceDraft = delivery != PreparedTextDelivery::insertAtCursor;
  setValue(turn_value::provider, provider);
  setValue(turn_value::finalChars, finalChars);
  setValue(turn_value::llmClientPreparedTextChars, finalChars);
  setValue(turn_value::llmClientPreparedTextHasNewline, text::contains(text, "\n"));
  setValue(turn_value::draftMergeApplied, replaceDraft);
  setValue(turn_value::preparedTextDelivery, deliveryLabel(delivery));

  // The guide's practice field (our own view, the live target only while it is first responder of the key
  // window of the active application) takes the text directly, within the same check as every other field;
  // the record says so, not the application behind the guide.
  const std::optional<WriteResult> practice =
      insertIntoOwnTextView(text, delivery, WriteGuard::inOwnView(turn.practiceRead, delivery));
  if (practice && *practice != WriteResult::written) {
    handlePasteDone(WriteOutcome{*practice, std::nullopt, std::nullopt, std::nullopt},
                    std::make_shared<std::string>("onboarding-practice-target"), text, delivery, turn,
                    provider);
    return;
  }
  if (practice) {
    const char* method = "onboarding-practice-target";
    setValue(turn_value::insertMethod, method);
    setValue(turn_value::pasteFallback, "onboarding-practice");
    mark(turn_mark::pasteStart);
    mark(turn_mark::pasteDone);
    logState("onboarding_practice_insert_done", DiagnosticLevel::info,
             {{"finalChars", finalChars},
              {"delivery", deliveryLabel(delivery)},
              {"replaceDraft", replaceDraft},
              {"insertMethod", method}});
    views_.hideOverlay();
    closeTurn(Landing::practiceField, "after-onboarding-practice-insert", turn, text, provider);
    return;
  }
  if (!turn.hasPasteTarget) {
    offerInCopyPanel(text, provider, std::move(turn));
    return;
  }
  const std::string reason = turn.pasteContext.pasteTargetReason().value_or("none");
  const bool trusted = platform::ax::isProcessTrusted();
  setValue(turn_value::accessibilityTrustedAtPaste, trusted);
  if (!trusted) {
    logState("paste_accessibility_untrusted_but_attempting", DiagnosticLevel::warning,
             {{"finalChars", finalChars}, {"app", turn.pasteContext.appName}, {"reason", reason}});
  }
  // An edit replaces exactly the range that was sent (the selection as it was, or the field or its
  // stretch) in the field it was read from: without that range there is nothing it may replace.
  const std::optional<ExplicitEditTarget>& target = turn.editTarget;
  if (delivery != PreparedTextDelivery::insertAtCursor &&
      !(target && target->range && turn.pasteContext.focusedElement)) {
    logState(
        "edit_target_not_replaced", DiagnosticLevel::warning,
        {{"finalChars", finalChars}, {"app", turn.pasteContext.appName}, {"reason", "field-not-read-whole"}});
    offerInCopyPanel(text, provider, std::move(turn));
    return;
  }

  mark(turn_mark::pasteStart);
  logState("paste_started", DiagnosticLevel::info,
           {{"finalChars", finalChars},
            {"app", turn.pasteContext.appName},
            {"delivery", deliveryLabel(delivery)},
            {"replaceDraft", replaceDraft}});
  std::optional<platform::Point> point;
  if (delivery == PreparedTextDelivery::insertAtCursor) point = pasteFocusPoint(turn.pasteContext);
  auto insertMethod = std::make_shared<std::string>(point ? "paste-at-cursor-click-target-activate"
                                                          : "paste-at-cursor-target-activate");
  std::weak_ptr<TurnResult> weak = weak_from_this();
  TextInserter& inserter = *services_.inserter;
  views_.hideOverlay();

  // Every route writes within the guard of what the turn read of its target, checked when the keys or the
  // value are due; the turn learns how it went from the write itself, and only then records it.
  if (delivery == PreparedTextDelivery::insertAtCursor) {
    const std::string& bundle = turn.pasteContext.bundleIdentifier;
    WriteGuard guard = WriteGuard::atCaret(turn.pasteContext, turn.startField);
    inserter.paste(
        text, bundle.empty() ? std::nullopt : std::optional<std::string>(bundle), point,
        [weak, insertMethod, text, delivery, turn, provider](const WriteOutcome& outcome) {
          if (auto self = weak.lock())
            self->handlePasteDone(outcome, insertMethod, text, delivery, turn, provider);
        },
        std::move(guard));
    return;
  }
  WriteGuard guard = WriteGuard::exactly(*turn.pasteContext.focusedElement, *target->range, target->text,
                                         target->wholeValue);
  guard.bundleIdentifier = turn.pasteContext.bundleIdentifier;
  const bool wholeValue = target->wholeValue;
  inserter.replaceRange(text, guard,
                        [weak, insertMethod, text, delivery, turn, provider, wholeValue](
                            TextInserter::RangeWrite how, const WriteOutcome& outcome) {
                          *insertMethod = rangeInsertMethod(delivery, how, wholeValue);
                          if (auto self = weak.lock())
                            self->handlePasteDone(outcome, insertMethod, text, delivery, turn, provider);
                        });
}

void TurnResult::offerInCopyPanel(const std::string& text, const std::string& provider, Turn turn) {
  const int64_t finalChars = chars(text);
  debugLog("no focused input; showing copy panel chars=" + std::to_string(finalChars));
  logState("copy_panel_fallback_shown", DiagnosticLevel::warning,
           {{"finalChars", finalChars},
            {"app", turn.pasteContext.appName},
            {"reason", turn.pasteContext.pasteTargetReason().value_or("none")}});
  endInCopyPanel(text, kNoTargetTitle, kNoTargetMessage, provider, turn);
}

void TurnResult::endInCopyPanel(const std::string& text, const char* title, const std::string& message,
                                const std::string& provider, const Turn& turn) {
  // The turn's own metrics and overlay: a newer turn may be recording by the time a paste is refused.
  if (turn.metrics) turn.metrics->setValue(turn_value::pasteFallback, "copy-panel");
  if (isCurrentTurn(turn)) views_.hideOverlay();
  LastTextWords shown{title, message};
  if (std::optional<FailureWords> words = textTaskFailureWords(turn)) {
    // The original of a failed translation or style: the panel's title says what failed, never "已生成文本".
    const bool noTarget = message == kNoTargetMessage;
    shown = {words->title,
             words->missing + "。" + (noTarget ? std::string(kNoTargetOriginalMessage) : message)};
  }
  views_.showResultCopyPanel(text, shown.title, shown.message, true);
  logState("copy_panel_shown", DiagnosticLevel::info, {{"title", shown.title}, {"message", shown.message}});
  closeTurn(Landing::copyPanel, "after-copy-panel", turn, text, provider, false, shown);
}

std::optional<platform::Point> TurnResult::pasteFocusPoint(const InputContext& context,
                                                           std::optional<std::string> givenReason) {
  const std::string reason =
      text::lowercase(givenReason ? *givenReason : context.pasteTargetReason().value_or(""));
  const bool aiChat = reason == "codex-ai-chat" || reason == "claude-ai-chat";
  const bool chat = reason == "wechat-chat" || reason == "work-chat";
  if (!aiChat && !chat) return std::nullopt;
  const bool hasFocusedFrame = context.focusedFrame.has_value();
  auto select = [&](const platform::Point& point, const char* source, const platform::Rect* frame) {
    setValue(turn_value::pasteFocusPoint,
             std::to_string(whole(point.x)) + "," + std::to_string(whole(point.y)));
    setValue(turn_value::pasteFocusPointSource, source);
    DiagnosticValues fields{
        {"source", source}, {"x", whole(point.x)}, {"y", whole(point.y)}, {"reason", reason}};
    if (frame) {
      fields["frame"] = std::to_string(whole(frame->x)) + "," + std::to_string(whole(frame->y)) + "," +
                        std::to_string(whole(frame->width)) + "x" + std::to_string(whole(frame->height));
    }
    logState("paste_focus_point_selected", DiagnosticLevel::info, fields);
    return point;
  };
  // The context's frames and the screen's visible frame are all in screen coordinates (origin bottom-left):
  // the collector converts the Accessibility frames when it reads them, so the point below and the frame it
  // comes from share one space, the one the text inserter's click takes.
  if (const auto& caret = context.caretFrame; caret && caret->width <= 24 && caret->height >= 8) {
    return select(platform::Point{caret->midX() + 2, caret->midY()}, "caret", nullptr);
  }
  if (aiChat && !context.hasEditableFocus()) {
    logState("paste_focus_point_skipped", DiagnosticLevel::info,
             {{"reason", reason},
              {"source", "app-level-prompt-no-precise-anchor"},
              {"hasFocusedFrame", hasFocusedFrame},
              {"role", context.focusedRole},
              {"settable", context.focusedValueSettable},
              {"webEditable", context.browserEditableFocused}});
    return std::nullopt;
  }
  if (reason == "codex-ai-chat") {
    logState("paste_focus_point_skipped", DiagnosticLevel::info,
             {{"reason", reason}, {"source", "codex-no-caret"}, {"hasFocusedFrame", hasFocusedFrame}});
    return std::nullopt;
  }
  if (chat && !context.hasNonChatPasteEvidence()) {
    setValue(turn_value::pasteFocusPointSource, "optimistic-no-precise-anchor");
    logState("paste_focus_point_skipped", DiagnosticLevel::info,
             {{"reason", reason},
              {"source", "optimistic-no-precise-anchor"},
              {"hasFocusedFrame", hasFocusedFrame}});
    return std::nullopt;
  }
  std::optional<platform::Rect> frame = context.focusedFrame;
  const char* source = "focused-frame-bottom";
  if (!frame && state_.currentTargetScreen) {
    frame = state_.currentTargetScreen->visibleFrame;
    source = "target-screen-bottom";
  }
  if (!frame || frame->width < 420 || frame->height < 260) {
    logState("paste_focus_point_unavailable", DiagnosticLevel::warning,
             {{"reason", reason},
              {"hasFocusedFrame", hasFocusedFrame},
              {"hasTargetScreen", state_.currentTargetScreen.has_value()}});
    return std::nullopt;
  }
  const double offset = std::clamp(frame->height * 0.105, 68.0, 96.0);
  return select(platform::Point{frame->midX(), frame->minY() + offset}, source, &*frame);
}

// ---- Paste done

void TurnResult::handlePasteDone(const WriteOutcome& outcome,
                                 const std::shared_ptr<std::string>& insertMethod,
                                 const std::string& finalText, PreparedTextDelivery delivery,
                                 const Turn& turn, const std::string& provider) {
  const WriteResult result = outcome.result;
  if (result == WriteResult::written) {
    // A dictation follows the caret into another field of the target's application: the record, the edit
    // observer and the paste check are that field's.
    const std::optional<platform::AXElement>& read = turn.pasteContext.focusedElement;
    if (outcome.into && read && !(*outcome.into == *read)) {
      Turn moved = turn;
      moved.pasteContext = contextOfFieldTaken(turn.pasteContext, *outcome.into);
      finishDelivery(*insertMethod, finalText, delivery, moved, provider, &outcome);
      return;
    }
    finishDelivery(*insertMethod, finalText, delivery, turn, provider, &outcome);
    return;
  }
  // Nothing was written (the guard refused it when it was due, or the field could not be written): the text
  // is offered for copying at once, and the turn is recorded as what happened.
  const DiagnosticValues fields{{"finalChars", chars(finalText)},
                                {"app", turn.pasteContext.appName},
                                {"delivery", deliveryLabel(delivery)},
                                {"reason", writeResultName(result)}};
  // An edit's field that could not be written keeps the edit's own event; every other refusal is a paste's.
  const char* event = result == WriteResult::unavailable && delivery != PreparedTextDelivery::insertAtCursor
                          ? "edit_target_not_replaced"
                          : "paste_refused_copy_panel";
  if (isCurrentTurn(turn)) {
    logState(event, DiagnosticLevel::warning, fields);
  } else {
    recordDiagnosticEvent(event, DiagnosticLevel::warning, turn.turnID, fields);
  }
  if (result == WriteResult::unavailable) {
    endInCopyPanel(finalText, kNoTargetTitle, kNoTargetMessage, provider, turn);
  } else {
    endInCopyPanel(finalText, kNotPastedTitle, notPastedMessage(result), provider, turn);
  }
}

void TurnResult::finishDelivery(const std::string& insertMethod, const std::string& finalText,
                                PreparedTextDelivery delivery, const Turn& turn, const std::string& provider,
                                const WriteOutcome* outcome) {
  // The turn's own metrics: a newer turn may have started while the paste was in flight, and its metrics are
  // not this turn's to mark.
  if (turn.metrics) {
    turn.metrics->setValue(turn_value::insertMethod, insertMethod);
    turn.metrics->mark(turn_mark::pasteDone);
  }
  const DiagnosticValues fields{{"finalChars", chars(finalText)},
                                {"app", turn.pasteContext.appName},
                                {"delivery", deliveryLabel(delivery)},
                                {"replaceDraft", delivery != PreparedTextDelivery::insertAtCursor},
                                {"insertMethod", insertMethod}};
  if (isCurrentTurn(turn)) {
    logState("paste_done", DiagnosticLevel::info, fields);
  } else {
    // The state log writes under the current turn's identifier; this event belongs to its own turn.
    recordDiagnosticEvent("paste_done", DiagnosticLevel::info, turn.turnID, fields);
  }
  // What the user does to the pasted text afterwards is learnt for the account signed in as the observation
  // starts: only the turn's own (another account's sign-in, or a sign-out, before the paste learns nothing).
  if (services_.editObserver &&
      profileIDOf(turn.account) == profileIDOf(TavikDataStore::shared().sessionNow())) {
    services_.editObserver->startPostPasteEditObserver(turn.turnID, turn.rawText, finalText,
                                                       turn.pasteContext, turn.audioPath);
  }
  const TavikHistoryEntry recorded = closeTurn(Landing::target, "after-turn", turn, finalText, provider);
  if (services_.pasteVerification) {
    // A paste the field never showed (it dropped it, or the keys reached nothing) ends in the copy panel the
    // check shows: the records say so too. Where the field changed since the keys went out (the user typed,
    // edited, sent it on), the check cannot tell a dropped paste from one edited away: the records say what the
    // panel says, that it may not have landed ("paste-unverified"), never that it surely did.
    // The check reads the field around where the paste ended, wherever the user moved the caret since.
    std::optional<PasteEnd> pasteEnd;
    if (const std::optional<platform::AXElement>& field = turn.pasteContext.focusedElement) {
      int64_t end = -1;  // unknown
      if (outcome && outcome->over)
        end = outcome->over->location + static_cast<int64_t>(text::utf16Length(finalText));
      pasteEnd = PasteEnd{*field, end, outcome ? outcome->valueAtKeys : std::nullopt};
    }
    std::weak_ptr<TurnResult> weak = weak_from_this();
    schedulePasteVerification(
        services_.pasteVerification, turn.turnID, finalText, turn.pasteContext,
        [weak, recorded, place = lastRecordPlace_, turn](bool dropped) {
          if (auto self = weak.lock()) {
            self->correctTurnStatus(recorded, place, turn,
                                    dropped ? Landing::copyPanel : Landing::targetUnconfirmed,
                                    dropped ? "paste-not-confirmed" : "paste-not-found");
          }
        },
        pasteEnd);
  }
}

void TurnResult::correctTurnStatus(TavikHistoryEntry recorded, std::shared_ptr<const RecordPlace> place,
                                   const Turn& turn, Landing where, const std::string& reason) {
  const std::string status = turnStatus(where, turn);
  if (status == recorded.status) return;
  const TavikStatusCorrection correction{recorded.id, status, reason, platform::Clock::nowMs()};
  recordDiagnosticEvent("turn_status_corrected", DiagnosticLevel::warning, turn.turnID,
                        {{"status", status}, {"statusAsWritten", recorded.status}, {"reason", reason}});
  // Into the file the record went to, whoever signed in or out since the paste: a line in another profile's
  // history would correct nothing there and leave the record it follows saying "pasted". The record's append
  // was queued before this, so its place is known when this runs.
  // A correction the disk does not take is kept and written before the next history write, and told as a
  // record the disk did not take is.
  // The account keeps one record per turn: the corrected one takes the place of the first — in that account
  // only, owed to it with the correction's line like the record it corrects, and sent while it is signed in
  // (looked at once written, where the upload reads the session: a switch may come between the two).
  TavikHistoryEntry corrected = recorded;
  corrected.status = status;
  queueHistoryWrite(
      [correction, place, corrected, uploads = services_.uploadHistory != nullptr](TavikDataStore& store,
                                                                                   QueuedHistory& queued) {
        const bool owed = uploads && !place->profileID.empty() && place->profileID != kLocalProfileID;
        return queued.appendOwed(store, KeptLine{correction, place->historyFile},
                                 owed ? place->profileID : std::string(), corrected);
      },
      [status](TurnResult& self, const HistoryWriteOutcome& outcome) {
        self.noteHistoryWrite(outcome.taken, status, outcome);
        self.uploadOrOwe(outcome.owed);
        if (self.services_.historyAppended) self.services_.historyAppended();
      });
  if (turn.metrics) writeTurnStatusCorrection(correction);
  // "Show Last Text" says what became of the text after all, while it is still this turn's.
  if (state_.lastTurnID == turn.turnID) state_.lastTextWords = lastTextWords(where, turn);
}

}  // namespace tavik
