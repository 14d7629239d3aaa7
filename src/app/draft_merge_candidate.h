// Whether a dictation result continues a draft already in the focused field, and which text of the field it
// would be merged into (`draftMergeCandidate`), with the two cues it weighs: a draft that ends in a
// continuation mark and a dictation that contains a connective or correction word.
//
// The merge is switched off for the whole process (`kDraftMergeEnabled`): the decision then only records
// "draftMergeDisabled" in the turn's metrics and answers none, so no dictation is ever merged into existing
// text (see also `draftMergeSkipReason`). The rules behind the switch are kept whole so that switching it on
// is a one-line change.
//
// Pure apart from the metrics value; main thread (it reads the turn's metrics). Nothing fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/input_context.h"
#include "core/recording_mode.h"
#include "core/turn_metrics.h"

namespace tavik {

inline constexpr bool kDraftMergeEnabled = false;

// The trimmed text ends with one of ，、：:；;（( - — /.
bool endsWithContinuationCue(std::string_view text);
// The trimmed text holds one of 21 connective or correction words (另外, 还有, 补充, 不对, 改成, …).
bool startsWithContinuationWord(std::string_view text);

// The normalised field text to merge `newText` into, or none. Stores "draftMergeDisabled" = true in
// `metrics` (when given) on every call.
std::optional<std::string> draftMergeCandidate(const InputContext& context, const RecordingMode& mode,
                                               std::string_view newText, TurnMetrics* metrics,
                                               bool enabled = kDraftMergeEnabled);

}  // namespace tavik
