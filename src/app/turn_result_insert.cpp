// The insertion of the prepared text, the click point before a paste, and the paste-done finish.
#include "app/turn_result.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.h"
#include "context/focused_field.h"
#include "context/text_inserter.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/turn_vocabulary.h"
#include "learning/edit_observer.h"
#include "learning/paste_verification_handoff.h"
#include "platform/accessibility.h"

namespace tavik {

namespace {

constexpr const char* kNoTargetTitle = "未找到输入框";
constexpr const char* kNoTargetMessage = "已生成文本，可复制后手动粘贴。";
constexpr const char* kNotPastedTitle = "未粘贴";
constexpr const char* kNotPastedMessage = "输入焦点在密码框中，文本没有粘贴，可复制后手动粘贴。";

int64_t whole(double value) {
  return static_cast<int64_t>(std::trunc(value));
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
  state_.isProcessing = false;
  const int64_t finalChars = chars(text);
  const bool replaceDraft = delivery != PreparedTextDelivery::insertAtCursor;
  setValue(turn_value::provider, provider);
  setValue(turn_value::finalChars, finalChars);
  setValue(turn_value::llmClientPreparedTextChars, finalChars);
  setValue(turn_value::llmClientPreparedTextHasNewline, text::contains(text, "\n"));
  setValue(turn_value::draftMergeApplied, replaceDraft);
  setValue(turn_value::preparedTextDelivery, deliveryLabel(delivery));

  if (insertIntoOwnTextView(text, delivery)) {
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
    recordTurnHistory("pasted", "after-onboarding-practice-insert", turn, text, provider);
    endTurn("pasted", turn);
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
  // A replacement writes into whatever element has the focus: only when that is still the field the edit was
  // made for. Otherwise the edited text is offered for copying and the other field stays as it is.
  if (delivery != PreparedTextDelivery::insertAtCursor && !focusStillOnTarget(turn.pasteContext)) {
    logState("edit_target_focus_moved", DiagnosticLevel::warning,
             {{"finalChars", finalChars},
              {"app", turn.pasteContext.appName},
              {"inputBox", turn.pasteContext.inputBoxIdentifier()}});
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
  auto completion = [weak, insertMethod, text, delivery, turn, provider](bool pasted) {
    if (auto self = weak.lock()) self->handlePasteDone(pasted, insertMethod, text, delivery, turn, provider);
  };
  const std::string& bundle = turn.pasteContext.bundleIdentifier;
  TextInserter& inserter = *services_.inserter;

  if (delivery == PreparedTextDelivery::insertAtCursor) {
    // Wherever the focus is when Command-V goes out, never into a password field the user did not start in.
    inserter.paste(text, bundle.empty() ? std::nullopt : std::optional<std::string>(bundle), point,
                   completion, TextInserter::PasteGuard{turn.startField, std::nullopt});
    views_.hideOverlay();
    return;
  }
  // An edit replaces exactly the range that was sent (the selection as it was, or the field or its
  // stretch), and only while the field still holds the sent text there: a selection made since, typing
  // elsewhere in the field or another field never takes the edited text.
  const bool selection = delivery == PreparedTextDelivery::replaceSelection;
  const std::optional<ExplicitEditTarget>& target = turn.editTarget;
  const TextInserter::RangeWrite written =
      target && target->range ? inserter.replaceRange(text, *target->range, target->text, target->wholeValue)
                              : TextInserter::RangeWrite::unavailable;
  if (written == TextInserter::RangeWrite::value || written == TextInserter::RangeWrite::keys) {
    const bool byValue = written == TextInserter::RangeWrite::value;
    const bool whole = target->wholeValue;
    *insertMethod = selection ? (byValue ? "ax-selection-replace" : "paste-replace-selection")
                    : byValue ? (whole ? "ax-value-replace" : "ax-range-replace")
                              : (whole ? "select-all-paste-replace" : "select-range-paste-replace");
    views_.hideOverlay();
    finishDelivery(*insertMethod, text, delivery, turn, provider);
    return;
  }
  logState("edit_target_not_replaced", DiagnosticLevel::warning,
           {{"finalChars", finalChars},
            {"app", turn.pasteContext.appName},
            {"reason", written == TextInserter::RangeWrite::changed ? "field-changed"
                       : target && target->range                    ? "field-unavailable"
                                                                    : "field-not-read-whole"}});
  offerInCopyPanel(text, provider, std::move(turn));
}

bool TurnResult::focusStillOnTarget(const InputContext& target) {
  return focusStillOnElement(target);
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

void TurnResult::endInCopyPanel(const std::string& text, const char* title, const char* message,
                                const std::string& provider, const Turn& turn) {
  // The turn's own metrics and overlay: a newer turn may be recording by the time a paste is refused.
  if (turn.metrics) turn.metrics->setValue(turn_value::pasteFallback, "copy-panel");
  if (isCurrentTurn(turn)) views_.hideOverlay();
  views_.showResultCopyPanel(text, title, message, true);
  recordTurnHistory("copy-panel", "after-copy-panel", turn, text, provider);
  endTurn("copy-panel", turn);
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

void TurnResult::handlePasteDone(bool pasted, const std::shared_ptr<std::string>& insertMethod,
                                 const std::string& finalText, PreparedTextDelivery delivery,
                                 const Turn& turn, const std::string& provider) {
  if (pasted) {
    finishDelivery(*insertMethod, finalText, delivery, turn, provider);
    return;
  }
  // The focus was on a password field the user did not start in when Command-V was due: nothing was pasted,
  // and the text is offered for copying.
  const DiagnosticValues fields{{"finalChars", chars(finalText)},
                                {"app", turn.pasteContext.appName},
                                {"delivery", deliveryLabel(delivery)}};
  if (isCurrentTurn(turn)) {
    logState("paste_refused_copy_panel", DiagnosticLevel::warning, fields);
  } else {
    recordDiagnosticEvent("paste_refused_copy_panel", DiagnosticLevel::warning, turn.turnID, fields);
  }
  endInCopyPanel(finalText, kNotPastedTitle, kNotPastedMessage, provider, turn);
}

void TurnResult::finishDelivery(const std::string& insertMethod, const std::string& finalText,
                                PreparedTextDelivery delivery, const Turn& turn,
                                const std::string& provider) {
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
  if (services_.editObserver) {
    services_.editObserver->startPostPasteEditObserver(turn.turnID, turn.rawText, finalText,
                                                       turn.pasteContext, turn.audioPath);
  }
  if (services_.pasteVerification) {
    schedulePasteVerification(services_.pasteVerification, turn.turnID, finalText, turn.pasteContext);
  }
  recordTurnHistory(turn.deliveryStatus, "after-turn", turn, finalText, provider);
  endTurn(turn.deliveryStatus, turn);
}

}  // namespace tavik
