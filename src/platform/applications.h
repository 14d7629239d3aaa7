// The running applications, the frontmost one, activation and the "did activate" notification.
//
// The applications are the installed machine's (platform/machine.h); without one nothing runs and nothing is
// frontmost. Thread: any for the reads (each a consistent snapshot); observers are called on the main queue.
// Nothing here reports an error: a missing application is an empty list, nullopt or false.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavik::platform {

struct RunningApplication {
  int32_t pid = 0;
  std::string bundleIdentifier;  // empty when the application has none
  std::string localizedName;     // empty when it has none
  bool active = false;           // it is the frontmost application
  bool operator==(const RunningApplication&) const = default;
};

namespace apps {

// Every running application, in launch order.
std::vector<RunningApplication> runningApplications();
// The running applications whose bundle identifier is exactly this one, in launch order.
std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier);
std::optional<RunningApplication> frontmostApplication();
std::optional<RunningApplication> application(int32_t pid);
// Asks the application to come to the front; false when it is not running or refused.
bool activate(int32_t pid);

// "did activate": `observer` runs on the main queue with the application that became frontmost, until the
// returned token is passed to `removeActivationObserver`.
using ObserverToken = uint64_t;
ObserverToken addActivationObserver(std::function<void(const RunningApplication&)> observer);
void removeActivationObserver(ObserverToken token);
// The machine's side: an application became frontmost; queues the observers' calls on the main queue.
void postDidActivate(const RunningApplication& application);

}  // namespace apps
}  // namespace tavik::platform
