// Whole milliseconds of the monotonic clock, for what is only measured, never shown or recorded as a date:
// the wall clock is set back or forward by a person or by time sync, and a span measured on it across such a
// step is an hour off or negative.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/dispatch.h"

namespace tavik {

// Whole milliseconds of `platform::Clock::monotonic` (floored as `Clock::nowMs` floors the wall time, with the
// same allowance for the binary error of the virtual clock's sum).
inline int64_t monotonicMs() {
  return static_cast<int64_t>(std::floor(platform::Clock::monotonic() * 1000.0 + 1e-3));
}

}  // namespace tavik
