// The single-instance election at launch: of the running instances with the application's bundle
// identifier, the one launched first stays and every other one terminates itself. Each instance reaches the
// same verdict from the same list, so two instances launched at the same moment never both quit (and never
// both stay once both are listed).
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace tavik {

struct RunningInstance {
  int32_t pid = 0;
  double launchDate = 0;  // seconds since 1970; instances listed without one keep their list order
};

// True when `ownPid` is not the elected survivor among two or more instances: the earliest launch, then the
// lowest pid. A lone instance (or a list without others) never terminates.
bool shouldTerminateAsDuplicateInstance(const std::vector<RunningInstance>& instances, int32_t ownPid);

}  // namespace tavik
