// The developer pipeline report of one history entry ("完整链路详情"): one plain text that walks the turn
// from the stop request to the pasted result — overview, the timeline after the stop request, the recognition
// pipeline with its chunks, the recognised text, a second recognition or cloud clean-up, the language-model
// call, and the server's and the client's content-guard policy. Without a local record and without events it
// is a short text with the final and raw text synchronised with the history.
//
// Pure; any thread (the detail view builds it on the main thread). Never fails; never empty.
#pragma once

#include <string>
#include <vector>

#include "core/any_value.h"
#include "core/history_entry.h"

namespace tavik {

// `metrics` is the turn's record (empty when none was found), `events` its diagnostics events. Lines joined
// by one line feed.
std::string developerPipelineReport(const TavikHistoryEntry& entry, const AnyValue::Map& metrics,
                                    const std::vector<AnyValue::Map>& events);
// The value of "识别方式": chunked, streaming (with or without the second confirmation), non-streaming, the
// pipeline mode as recorded, or "未记录".
std::string recognitionModeLabel(const AnyValue::Map& values, const std::string& asrProviderText);

}  // namespace tavik
