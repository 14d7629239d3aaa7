// Whole milliseconds of the monotonic clock, for what is only measured, never shown or recorded as a date:
// the wall clock is set back or forward by a person or by time sync, and a span measured on it across such a
// step is an hour off or negative. A turn's audio timeline (a buffer's end time, the stop's cut-off, the last
// buffer's arrival, the delay queue's release times) and a warm relay's age are read here: on the wall clock a
// step back during a recording made the chunk queued at the step due an hour late (holding every chunk behind
// it until the stop) and put the audio before the step after the cut-off, out of the turn's audio, and made a
// relay older than its limit look young. The wall clock dates only what is shown or recorded.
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
