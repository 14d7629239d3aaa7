// Section 0 of the developer pipeline report: what happened after the user asked to stop, milestone by
// milestone (tail capture, audio stop, recognition finish, cloud text model, final text, paste) with the step
// since the previous milestone and the time since the stop request, led by a summary of the stage reached.
//
// Pure; any thread. Never fails: an empty list when the turn has no stop anchor or no milestone. Offsets of a
// corrupt record saturate instead of overflowing.
#pragma once

#include <string>
#include <vector>

#include "core/any_value.h"

namespace tavik {

// `marks` (epoch ms) and `durations` (ms) of the turn record.
std::vector<std::string> optionTimelineLines(const AnyValue::Map& marks, const AnyValue::Map& durations);

}  // namespace tavik
