// The explicit edit: the request for the target's new text and its completion.
#include "app/turn_result.h"

#include <utility>

#include "base/text.h"
#include "context/focused_field.h"
#include "core/turn_vocabulary.h"
#include "refine/turn_refinement_controller.h"

namespace tavik {

namespace {

constexpr const char* kEditFailedTitle = "编辑失败";
constexpr const char* kEditFailedMessage = "没有生成可替换的修订文本，原文未改动。";

}  // namespace

void TurnResult::startExplicitEdit(const TranscriptRefiner::Result& result, Turn turn) {
  setValue(turn_value::explicitEditMode, true);
  const InputContext& context = turn.pasteContext;
  const std::optional<ExplicitEditTarget> ownTextView = ownTextViewEditTarget();
  std::optional<ExplicitEditTarget> target = explicitEditTarget(context, ownTextView);
  // The field's own text goes to the service, read now and exactly as it stands, with where it stands: only
  // that range is ever replaced.
  if (target && !(ownTextView && target == ownTextView)) {
    target = target->scope == ExplicitEditTarget::Scope::fullField ? fieldTargetAtEdit(context)
                                                                   : selectionTargetAtEdit(context);
  }
  if (!target) {
    const std::string reason = explicitEditSkipReason(context);
    setValue(turn_value::explicitEditSkipped, true);
    setValue(turn_value::explicitEditSkipReason, reason);
    logState("explicit_edit_skipped", DiagnosticLevel::warning,
             {{"reason", reason},
              {"fieldChars", chars(context.nearCursorText())},
              {"selectedChars", chars(context.selectedText)},
              {"finalChars", chars(result.text)}});
    insertPreparedText(result.text, result.provider, PreparedTextDelivery::insertAtCursor, std::move(turn));
    return;
  }
  const int64_t targetChars = chars(target->text);
  mark(turn_mark::draftMergeStart);
  setValue(turn_value::explicitEditTargetScope, target->scopeName());
  setValue(turn_value::explicitEditTargetChars, targetChars);
  setValue(turn_value::draftMergeExistingChars, targetChars);
  setValue(turn_value::draftMergeNewChars, chars(result.text));
  logState("explicit_edit_started", DiagnosticLevel::info,
           {{"scope", target->scopeName()},
            {"targetChars", targetChars},
            {"instructionChars", chars(result.text)},
            {"app", context.appName},
            {"scene", context.scene()}});

  std::weak_ptr<TurnResult> weak = weak_from_this();
  auto completion = [weak, target = *target, instruction = result.text, turn,
                     baseProvider = result.provider](TranscriptRefiner::Result edited) {
    if (auto self = weak.lock())
      self->handleExplicitEditResult(edited, target, instruction, turn, baseProvider);
  };
  if (!services_.refinement) {
    // Nothing can rewrite the target: the edit comes back empty and the field is left as it is.
    completion(TranscriptRefiner::Result{});
    return;
  }
  services_.refinement->refiner()->mergeDraft(turn.sessionID, target->text, result.text, turn.transcript,
                                              context, RefineProfile::standard(),
                                              "edit_existing_" + target->scopeName(), std::move(completion));
}

std::optional<ExplicitEditTarget> TurnResult::fieldTargetAtEdit(const InputContext& context) {
  // The context holds the text around the caret cut to a window: the edit reads the field itself, whole.
  if (std::optional<FocusedFieldText> field = readFocusedFieldText(context)) {
    std::optional<ExplicitEditTarget> target = wholeFieldEditTarget(field->value, field->selection);
    logState("explicit_edit_field_read", DiagnosticLevel::info,
             {{"fieldChars", chars(field->value)},
              {"targetChars", target ? chars(target->text) : int64_t{0}},
              {"wholeValue", target && target->wholeValue}});
    return target;
  }
  // The field cannot be read now (the focus moved, the target does not answer): the edit still goes out on
  // the text the context saw, as it stands around the caret, and its result can only be offered for copying.
  logState("explicit_edit_field_unreadable", DiagnosticLevel::warning,
           {{"app", context.appName}, {"hasElement", context.focusedElement.has_value()}});
  std::string seen = text::trim(context.textBeforeCursor + context.textAfterCursor);
  if (seen.empty() || isPlaceholderDraftText(seen)) return std::nullopt;
  return ExplicitEditTarget{std::move(seen), ExplicitEditTarget::Scope::fullField};
}

ExplicitEditTarget TurnResult::selectionTargetAtEdit(const InputContext& context) {
  std::optional<FocusedFieldText> field = readFocusedFieldText(context);
  std::optional<ExplicitEditTarget> target =
      field ? selectionEditTarget(field->value, field->selection, context.selectedText) : std::nullopt;
  logState("explicit_edit_selection_read", target ? DiagnosticLevel::info : DiagnosticLevel::warning,
           {{"readable", field.has_value()},
            {"selectedChars", chars(context.selectedText)},
            {"targetChars", target ? chars(target->text) : int64_t{0}}});
  if (target) return *target;
  return ExplicitEditTarget{context.selectedText, ExplicitEditTarget::Scope::selection};
}

void TurnResult::handleExplicitEditResult(const TranscriptRefiner::Result& result,
                                          const ExplicitEditTarget& target, const std::string& instruction,
                                          Turn turn, const std::string& baseProvider) {
  // An answer for a turn that was cancelled meanwhile touches nothing of the current one.
  if (turn.sessionID != state_.sessionID) {
    logState("prepared_insert_stale_ignored", DiagnosticLevel::warning,
             {{"stoppedSessionID", turn.sessionID}});
    return;
  }
  mark(turn_mark::draftMergeDone);
  setValue(turn_value::draftMergeProvider, result.provider);
  setValue(turn_value::draftMergeFinalChars, chars(result.text));
  logState("explicit_edit_done", DiagnosticLevel::info,
           {{"scope", target.scopeName()},
            {"provider", result.provider},
            {"targetChars", chars(target.text)},
            {"instructionChars", chars(instruction)},
            {"resultChars", chars(result.text)}});
  // The edited text is written as the service returned it (its spacing and line breaks are the field's);
  // a blank answer (nothing visible in it) leaves the field as it is.
  if (text::isBlank(result.text)) {
    views_.hideOverlay();
    state_.isProcessing = false;
    // Refused for its session (or the session the service ended meanwhile), the edit asks for the sign-in as
    // every refused turn does.
    textTaskRefusal(turn, result.refusedForSession);
    const LastTextWords told = textTaskWords(turn, kEditFailedTitle, kEditFailedMessage);
    views_.showResultCopyPanel(target.text, told.title, told.message, true);
    // The spoken instruction is kept in history; the field keeps its text.
    if (services_.resetStreamingRefineState) services_.resetStreamingRefineState();
    closeTurn(Landing::copyPanel, "after-copy-panel", turn, instruction, baseProvider, true, told);
    return;
  }
  turn.editTarget = target;
  insertPreparedText(result.text, baseProvider + "+" + result.provider,
                     target.scope == ExplicitEditTarget::Scope::selection
                         ? PreparedTextDelivery::replaceSelection
                         : PreparedTextDelivery::replaceAllDraft,
                     std::move(turn));
}

}  // namespace tavik
