// Whether the main thread waits on the work running now: a freeze of every window while it runs.
#pragma once

namespace tavik::platform::detail {

// Whether the main thread waits on the queue this thread runs work of right now, for this block (its `sync`,
// directly or through a block it waits for in turn) or behind it (a `sync` onto this queue made while this
// block runs or before it started). Under virtual time a `sync` runs the queue's work already due first, so
// the same holds there.
bool mainThreadWaitsOnThisQueue();

}  // namespace tavik::platform::detail
