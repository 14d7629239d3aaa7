// The developer pipeline summary of one history entry: whether the turn went through recognition, the
// language model, the personal dictionary and the paste, each as a status word and a short detail, and the
// providers and durations behind them. Built from the entry and its turns.jsonl record; where the record
// lacks a value the entry's own fields stand in, so old turns and turns from other machines still get a
// summary.
//
// Pure; any thread (the detail view builds it on the main thread). Never fails.
#pragma once

#include <string>
#include <string_view>

#include "core/any_value.h"
#include "core/history_entry.h"

namespace tavik {

struct DeveloperPipelineSummary {
  std::string asrStatus;
  std::string asrDetail;
  std::string asrProvider;
  std::string asrDuration;
  bool asrOK = false;
  std::string llmStatus;
  std::string llmDetail;
  std::string llmProvider;
  std::string llmDuration;
  std::string llmTimeout;
  bool llmOK = false;
  std::string dictionaryStatus;
  std::string dictionaryDetail;
  std::string pasteStatus;
  std::string pasteDetail;
  bool pasteOK = false;
  std::string finalProvider;
};

// `metrics` is the turn's record (empty when none was found).
DeveloperPipelineSummary developerPipelineSummary(const TavikHistoryEntry& entry,
                                                  const AnyValue::Map& metrics);
// "Tavik Cloud Text", "Tavik Style Model", "Tavik Draft Merge", "本机兜底" by the first fragment of the
// lower-cased tag that matches; "-" for an empty tag; else the tag unchanged.
std::string developerProviderDisplayName(std::string_view provider);

}  // namespace tavik
