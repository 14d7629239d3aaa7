#include "app/target_field.h"

#include <array>
#include <initializer_list>

#include "base/text.h"

namespace tavik {
namespace {

// The comparison keys (lower-cased) of texts that input fields show while empty.
constexpr std::array<std::string_view, 11> kPlaceholderKeys = {
    "要求后续变更", "writeamessage", "sendamessage", "askanything",  "message",    "请输入消息",
    "请输入正文",   "输入消息",      "说点什么",     "有什么想问的", "在这里输入",
};

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (haystack.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool isPlaceholderDraftText(std::string_view text) {
  const std::string trimmed = text::trim(text);
  if (trimmed.empty()) return false;
  const std::string key = text::lowercase(draftMergeCompareKey(trimmed));
  for (std::string_view placeholder : kPlaceholderKeys) {
    if (key == placeholder) return true;
  }
  if (text::graphemeCount(trimmed) > 12) return false;
  return containsAny(text::lowercase(trimmed), {"placeholder", "write a message", "send a message"});
}

std::optional<ExplicitEditTarget> explicitEditTarget(const InputContext& context,
                                                     const std::optional<ExplicitEditTarget>& ownTextView) {
  if (ownTextView && !ownTextView->text.empty()) return ownTextView;
  if (!context.pasteTargetReason()) return std::nullopt;
  if (std::string selection = normalizeTargetText(context.selectedText); !selection.empty()) {
    return ExplicitEditTarget{std::move(selection), ExplicitEditTarget::Scope::selection};
  }
  std::string field = normalizeTargetText(context.nearCursorText());
  if (!field.empty() && !isPlaceholderDraftText(field)) {
    return ExplicitEditTarget{std::move(field), ExplicitEditTarget::Scope::fullField};
  }
  return std::nullopt;
}

std::string explicitEditSkipReason(const InputContext& context) {
  if (!context.pasteTargetReason()) return "no-paste-target";
  if (!text::trim(context.selectedText).empty()) return "has-selection";
  const std::string field = text::trim(context.nearCursorText());
  if (field.empty()) return "empty-field";
  if (isPlaceholderDraftText(field)) return "placeholder-draft";
  return "unknown";
}

std::string draftMergeSkipReason(const InputContext& /*context*/, const RecordingMode& mode,
                                 std::string_view /*newText*/) {
  if (mode == RecordingMode::dictation()) return "draft-merge-disabled";
  return "mode-" + mode.taskName();
}

}  // namespace tavik
