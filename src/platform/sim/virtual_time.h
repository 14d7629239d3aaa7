// The virtual-time executor for tests and scripted runs.
//
// While a `VirtualTime` is alive, every dispatch queue (the main queue included), timer, delayed work item,
// group and semaphore runs on the constructing thread in (due time, sequence) order against a virtual clock, and
// `platform::Clock` reads that clock. Nothing runs until the test calls `runFor` or `runUntilIdle`.
#pragma once

#include <cstddef>

namespace tavik::sim {

class VirtualTime {
 public:
  // `wallStart`: the wall clock at virtual time 0, seconds since 1970.
  explicit VirtualTime(double wallStart = 1767225600.0 /* 2026-01-01T00:00:00Z */);
  ~VirtualTime();
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;
};

// Runs due work while advancing the virtual clock by `seconds` (work due exactly at the end runs too).
void runFor(double seconds);
// Runs work until nothing is pending, advancing the clock to each item's due time; stops after `maxSeconds` of
// virtual time so a repeating timer cannot loop forever. Returns the number of items run.
size_t runUntilIdle(double maxSeconds = 3600);
// Virtual seconds since the VirtualTime was created.
double elapsed();
bool isActive();

}  // namespace tavik::sim
