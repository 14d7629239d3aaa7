#include "platform/applications.h"

#include <map>
#include <mutex>

#include "platform/dispatch.h"
#include "platform/machine.h"

namespace tavik::platform::apps {
namespace {

std::shared_ptr<ApplicationsBackend> backend() {
  return machineBackend(&Machine::applications);
}

using Observer = std::function<void(const RunningApplication&)>;

struct Observers {
  std::mutex mutex;
  ObserverToken next = 1;
  std::map<ObserverToken, std::shared_ptr<Observer>> byToken;
};

Observers& observers() {
  static Observers instance;
  return instance;
}

}  // namespace

std::vector<RunningApplication> runningApplications() {
  auto b = backend();
  return b ? b->runningApplications() : std::vector<RunningApplication>{};
}

std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) {
  std::vector<RunningApplication> matching;
  for (auto& app : runningApplications()) {
    if (app.bundleIdentifier == bundleIdentifier) matching.push_back(std::move(app));
  }
  return matching;
}

std::optional<RunningApplication> frontmostApplication() {
  for (auto& app : runningApplications()) {
    if (app.active) return std::move(app);
  }
  return std::nullopt;
}

std::optional<RunningApplication> application(int32_t pid) {
  for (auto& app : runningApplications()) {
    if (app.pid == pid) return std::move(app);
  }
  return std::nullopt;
}

bool activate(int32_t pid) {
  auto b = backend();
  return b && b->activate(pid);
}

ObserverToken addActivationObserver(std::function<void(const RunningApplication&)> observer) {
  auto& all = observers();
  std::lock_guard lock(all.mutex);
  ObserverToken token = all.next++;
  all.byToken[token] = std::make_shared<Observer>(std::move(observer));
  return token;
}

void removeActivationObserver(ObserverToken token) {
  auto& all = observers();
  std::lock_guard lock(all.mutex);
  all.byToken.erase(token);
}

void postDidActivate(const RunningApplication& application) {
  std::vector<std::pair<ObserverToken, std::weak_ptr<Observer>>> current;
  {
    auto& all = observers();
    std::lock_guard lock(all.mutex);
    for (auto& [token, observer] : all.byToken) current.emplace_back(token, observer);
  }
  for (auto& [token, weak] : current) {
    DispatchQueue::main().async([weak = weak, application] {
      // An observer removed before its turn came is not called.
      if (auto observer = weak.lock()) (*observer)(application);
    });
  }
}

}  // namespace tavik::platform::apps
