#include "app/target_field.h"

#include <algorithm>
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

std::optional<ExplicitEditTarget> wholeFieldEditTarget(const std::string& value,
                                                       std::optional<platform::TextRange> selection) {
  if (text::trim(value).empty() || isPlaceholderDraftText(value)) return std::nullopt;
  const std::u16string units = text::toUTF16(value);
  const auto length = static_cast<int64_t>(units.size());
  ExplicitEditTarget target{value, ExplicitEditTarget::Scope::fullField};
  if (length <= kWholeFieldEditMaxUnits) {
    target.range = platform::TextRange{0, length};
    target.wholeValue = true;
    return target;
  }
  const int64_t caret = std::clamp<int64_t>(selection ? selection->location : length, 0, length);
  const int64_t selectionEnd =
      std::clamp<int64_t>(caret + (selection ? std::max<int64_t>(selection->length, 0) : 0), caret, length);
  // The stretch's edges move outwards to whole characters: a combining mark, a flag or an emoji sequence cut
  // in two would leave half of it outside the text that is replaced.
  const auto start = static_cast<int64_t>(
      text::utf16ClusterStart(units, static_cast<size_t>(std::max<int64_t>(caret - kEditStretchUnits, 0))));
  const auto end = static_cast<int64_t>(text::utf16ClusterEnd(
      units, static_cast<size_t>(std::min<int64_t>(selectionEnd + kEditStretchUnits, length))));
  std::string stretch =
      text::fromUTF16(units.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  if (text::trim(stretch).empty()) return std::nullopt;
  target.text = std::move(stretch);
  target.range = platform::TextRange{start, end - start};
  return target;
}

std::optional<ExplicitEditTarget> selectionEditTarget(const std::string& value,
                                                      std::optional<platform::TextRange> selection,
                                                      const std::string& selectedText) {
  const std::string wanted = normalizeTargetText(selectedText);
  if (wanted.empty()) return std::nullopt;
  const std::u16string units = text::toUTF16(value);
  const auto length = static_cast<int64_t>(units.size());
  auto target = [&](int64_t location, int64_t count) {
    ExplicitEditTarget found{
        text::fromUTF16(units.substr(static_cast<size_t>(location), static_cast<size_t>(count))),
        ExplicitEditTarget::Scope::selection};
    found.range = platform::TextRange{location, count};
    return found;
  };
  if (selection && selection->location >= 0 && selection->length > 0 &&
      selection->location + selection->length <= length) {
    ExplicitEditTarget selected = target(selection->location, selection->length);
    if (normalizeTargetText(selected.text) == wanted) return selected;
  }
  const std::u16string needle = text::toUTF16(selectedText);
  const size_t first = needle.empty() ? std::u16string::npos : units.find(needle);
  if (first == std::u16string::npos || units.find(needle, first + needle.size()) != std::u16string::npos)
    return std::nullopt;
  return target(static_cast<int64_t>(first), static_cast<int64_t>(needle.size()));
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
