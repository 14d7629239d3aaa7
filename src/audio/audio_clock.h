// The clock of a turn's audio timeline and of the warm relay's age: monotonic milliseconds.
//
// A buffer's end time, the stop's cut-off, the last buffer's arrival, the delay queue's release times and a
// warm relay's start are all read here, and only compared with one another: on the wall clock a step back
// during a recording made the chunk queued at the step due an hour late (holding every chunk behind it until
// the stop) and put the audio before the step after the cut-off, out of the turn's audio; a step back also
// made a relay older than its limit look young. The wall clock dates only what is shown or recorded.
#pragma once

#include <cstdint>

#include "core/monotonic_clock.h"

namespace tavik {

inline int64_t audioClockMs() {
  return monotonicMs();
}

}  // namespace tavik
