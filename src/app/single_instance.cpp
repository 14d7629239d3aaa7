#include "app/single_instance.h"

#include <algorithm>

namespace tavik {

bool shouldTerminateAsDuplicateInstance(const std::vector<RunningInstance>& instances, int32_t ownPid) {
  if (instances.size() < 2) return false;
  auto survivor = std::min_element(instances.begin(), instances.end(), [](const auto& a, const auto& b) {
    if (a.launchDate != b.launchDate) return a.launchDate < b.launchDate;
    return a.pid < b.pid;
  });
  return survivor->pid != ownPid;
}

}  // namespace tavik
