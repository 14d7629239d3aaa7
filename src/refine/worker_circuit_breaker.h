// The worker circuit breaker: a process-wide count of consecutive failed text tasks of the refiner (dictation
// refinement, Quick Ask stream and fallback, draft merge and explicit edit, translation, voice style).
//
// Every failure raises the count and writes a plain log line naming the cool-down its caller proposes; every
// success resets it. Nothing else reads the count: no request is skipped, delayed or rerouted because of it.
// The answer handlers run on the main thread; the count is atomic all the same, so a caller on another queue
// can neither lose a failure nor read a torn value. Not persisted: each process starts at 0.
#pragma once

#include <cstdint>

namespace tavik {

// Adds one failure and logs "worker circuit breaker enabled failures=<count> cooldownMs=<cooldownMs>". The
// text task handler passes 60000, the Quick Ask stream handler 30000.
void recordWorkerFailure(int64_t cooldownMs);
// Back to 0 after a successful text task.
void resetWorkerFailureCount();
int64_t workerFailureCount();

}  // namespace tavik
