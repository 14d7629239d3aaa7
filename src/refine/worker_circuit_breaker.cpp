#include "refine/worker_circuit_breaker.h"

#include <atomic>
#include <string>

#include "core/log.h"

namespace tavik {
namespace {

std::atomic<int64_t> failureCount{0};

}  // namespace

void recordWorkerFailure(int64_t cooldownMs) {
  const int64_t count = failureCount.fetch_add(1) + 1;
  debugLog("worker circuit breaker enabled failures=" + std::to_string(count) +
           " cooldownMs=" + std::to_string(cooldownMs));
}

void resetWorkerFailureCount() {
  failureCount.store(0);
}

int64_t workerFailureCount() {
  return failureCount.load();
}

}  // namespace tavik
