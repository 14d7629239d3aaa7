// Small questions about the focused field that the end of a turn and the post-paste edit observer ask: a
// comparison key that ignores spacing and punctuation, whether a field's text is only a placeholder, what an
// explicit edit should rewrite (and why there is nothing), whether a WeChat field needs a key-by-key shadow
// copy, and why a dictation is not merged into the text already in the field (it never is; the turn records
// why). The comparison key and the text normalisation are shared with the edit observer and live in
// context/field_text.h; `InputContext::fillingGaps` and `InputContext::returnCommits` belong to the record.
//
// None keeps state, touches the user interface or logs; all are pure and run on any thread. The one input
// that needs the main thread, the application's own focused text view (`ownTextViewSnapshot`), is read by the
// caller and handed to `explicitEditTarget`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/field_text.h"
#include "context/input_context.h"
#include "core/recording_mode.h"
#include "platform/accessibility.h"

namespace tavik {

// True for the text an empty input field shows ("Send a message", "请输入消息", short texts mentioning a
// placeholder). Empty and all-white-space texts are no placeholder.
bool isPlaceholderDraftText(std::string_view text);

// The text an explicit edit rewrites and its scope.
struct ExplicitEditTarget {
  enum class Scope { selection, fullField };
  std::string text;
  Scope scope = Scope::selection;
  // For a full-field target read from the field at the edit: where `text` stands in the field's value
  // (UTF-16 units), and whether it is the whole value. Only that range is ever replaced; without a range the
  // edited text cannot be written back and is offered for copying.
  std::optional<platform::TextRange> range = std::nullopt;
  bool wholeValue = false;
  // "selection" or "full-field", as the refine-result handling reports the scope.
  std::string scopeName() const { return scope == Scope::selection ? "selection" : "full-field"; }
  bool operator==(const ExplicitEditTarget&) const = default;
};

// `ownTextView` is what the application's own focused text view offers (the caller reads it on the main
// thread; nullopt when no such view is focused). It wins; otherwise a context that is no paste target has no
// target, else the normalised selection (scope selection), else the normalised near-cursor text unless it is
// a placeholder (scope full field).
std::optional<ExplicitEditTarget> explicitEditTarget(const InputContext& context,
                                                     const std::optional<ExplicitEditTarget>& ownTextView);

// The longest value a whole-field edit sends whole (UTF-16 units); a longer field sends the stretch of
// `kEditStretchUnits` either side of the caret, and only that stretch is replaced.
inline constexpr int64_t kWholeFieldEditMaxUnits = 1800;
inline constexpr int64_t kEditStretchUnits = 900;

// The full-field target from the field's value as read at the edit, nothing added or cut inside it: the
// whole value when it is at most `kWholeFieldEditMaxUnits` long, else the stretch around the caret, whose
// edges move outwards to grapheme-cluster boundaries (a base letter and its marks, a flag or an emoji
// sequence are never split). nullopt for a blank value or a placeholder.
std::optional<ExplicitEditTarget> wholeFieldEditTarget(const std::string& value,
                                                       std::optional<platform::TextRange> selection);

// The selection target from the field's value as read at the edit, the text exactly as the field holds it:
// the selected range when it holds the text the turn saw selected (`selectedText`, compared with spacing
// runs folded and the ends trimmed), else that text's only occurrence in the value. nullopt when the field
// no longer holds it in one place.
std::optional<ExplicitEditTarget> selectionEditTarget(const std::string& value,
                                                      std::optional<platform::TextRange> selection,
                                                      const std::string& selectedText);

// Why a context has no explicit-edit target: "no-paste-target", "has-selection", "empty-field",
// "placeholder-draft" or "unknown".
std::string explicitEditSkipReason(const InputContext& context);

// Why the new text is not merged into the field's draft: "draft-merge-disabled" for a dictation, "mode-"
// followed by the task name for every other mode ("mode-edit_existing"). The context and the text do not
// change the answer: a dictation is never merged into existing text.
std::string draftMergeSkipReason(const InputContext& context, const RecordingMode& mode,
                                 std::string_view newText);

}  // namespace tavik
