#include "app/draft_merge_candidate.h"

#include <array>

#include "app/target_field.h"
#include "base/text.h"
#include "core/turn_vocabulary.h"

namespace tavik {
namespace {

// A draft longer than this is no draft being written but a document.
constexpr size_t kMaximumDraftCharacters = 1200;
// A draft shorter than this needs a cue on one side to count as continued.
constexpr size_t kShortDraftCharacters = 13;

constexpr std::array<std::string_view, 11> kContinuationCues = {"，", "、", "：", ":", "；", ";",
                                                                "（", "(",  "-",  "—", "/"};
constexpr std::array<std::string_view, 21> kContinuationWords = {
    "另外", "还有", "补充", "不对",   "改成", "再加上", "顺便",   "以及", "而且",     "并且",  "此外",
    "同时", "接着", "然后", "另一个", "更正", "改为",   "应该是", "换成", "纠正一下", "我是说"};

}  // namespace

bool endsWithContinuationCue(std::string_view value) {
  const std::string trimmed = text::trim(value);
  for (std::string_view cue : kContinuationCues) {
    if (text::endsWith(trimmed, cue)) return true;
  }
  return false;
}

bool startsWithContinuationWord(std::string_view value) {
  const std::string trimmed = text::trim(value);
  for (std::string_view word : kContinuationWords) {
    if (text::contains(trimmed, word)) return true;
  }
  return false;
}

std::optional<std::string> draftMergeCandidate(const InputContext& context, const RecordingMode& mode,
                                               std::string_view newText, TurnMetrics* metrics, bool enabled) {
  if (metrics != nullptr) metrics->setValue(turn_value::draftMergeDisabled, true);
  if (!enabled || mode != RecordingMode::dictation()) return std::nullopt;
  if (!context.pasteTargetReason()) return std::nullopt;
  const std::string existing = normalizeTargetText(context.nearCursorText());
  if (!text::trim(context.selectedText).empty()) return std::nullopt;
  if (!text::trim(context.textAfterCursor).empty()) return std::nullopt;
  if (isPlaceholderDraftText(existing)) return std::nullopt;

  const bool cue = endsWithContinuationCue(existing);
  const size_t minimum = cue ? 4 : 6;
  const size_t length = text::graphemeCount(existing);
  if (length < minimum || length > kMaximumDraftCharacters) return std::nullopt;

  const std::string newKey = draftMergeCompareKey(newText);
  const std::string existingKey = draftMergeCompareKey(existing);
  const size_t newKeyLength = text::graphemeCount(newKey);
  const size_t existingKeyLength = text::graphemeCount(existingKey);
  if (newKeyLength < 2 || existingKeyLength < minimum || newKey == existingKey) return std::nullopt;
  if (length < kShortDraftCharacters && !startsWithContinuationWord(newText) && !cue) return std::nullopt;

  if (text::contains(existingKey, newKey)) {
    // The dictation repeats part of the draft: only a long enough one still counts as new text.
    const bool longEnough = existingKeyLength < 20 ? newKeyLength > 10 : newKeyLength > existingKeyLength / 2;
    if (!longEnough) return std::nullopt;
  }
  return existing;
}

}  // namespace tavik
