// The chunk report of a turn recognised by the chunked non-streaming pipeline: how the recording was cut,
// what each chunk handed to recognition, when each chunk's analysis began, how long each step took and how
// the chunk texts were joined. Lines for section 1 of the developer pipeline report.
//
// The journal is read as it stands and may be corrupt: the number of chunks is capped at what the record's
// per-chunk keys and the prepare events support and at kMaxReportedChunks, and every difference of journal
// integers saturates, so no record can make the report loop for long or overflow.
//
// Pure; any thread. Never fails: an empty list when the turn has no chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/any_value.h"

namespace tavik {

// More chunks than a recording of this length (3 s each) never happen; a record claiming more is corrupt.
inline constexpr int64_t kMaxReportedChunks = 1200;

// `values` and `marks` of the turn record, and the turn's events in journal order.
std::vector<std::string> chunkedASRReport(const AnyValue::Map& values, const AnyValue::Map& marks,
                                          const std::vector<AnyValue::Map>& events);
// End minus start of "start-end" (milliseconds), when both parse and end ≥ start.
std::optional<int64_t> intervalDurationMs(std::string_view interval);
// The "tsMs" of the first "chunk_asr_http_prepare_start" event of the chunk (nothing when that has none).
std::optional<int64_t> chunkPrepareStartMs(int64_t chunkIndex, const std::vector<AnyValue::Map>& events);

}  // namespace tavik
