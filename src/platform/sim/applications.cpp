#include "platform/sim/applications.h"

#include <algorithm>

#include "platform/applications.h"

namespace tavik::sim {

Applications::Applications(std::shared_ptr<const VirtualTime> clock) : clock_(std::move(clock)) {}

int32_t Applications::launch(AppSpec spec) {
  std::lock_guard lock(mutex_);
  App app;
  app.info.pid = spec.pid.value_or(nextPID_);
  nextPID_ = std::max(nextPID_, app.info.pid) + 1;
  app.info.bundleIdentifier = std::move(spec.bundleIdentifier);
  app.info.localizedName = std::move(spec.name);
  app.refusesActivation = spec.refusesActivation;
  apps_.push_back(std::move(app));
  changes_.post();
  return apps_.back().info.pid;
}

bool Applications::quit(int32_t pid) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(apps_.begin(), apps_.end(), [&](const App& a) { return a.info.pid == pid; });
  if (it == apps_.end()) return false;
  apps_.erase(it);
  std::erase_if(windows_, [&](const Window& w) { return w.pid == pid; });
  changes_.post();
  return true;
}

void Applications::setRefusesActivation(int32_t pid, bool refuses) {
  std::lock_guard lock(mutex_);
  for (App& app : apps_) {
    if (app.info.pid == pid) app.refusesActivation = refuses;
  }
}

std::optional<platform::RunningApplication> Applications::application(int32_t pid) {
  std::lock_guard lock(mutex_);
  for (const App& app : apps_) {
    if (app.info.pid == pid) return app.info;
  }
  return std::nullopt;
}

std::optional<platform::RunningApplication> Applications::frontmost() {
  std::lock_guard lock(mutex_);
  for (const App& app : apps_) {
    if (app.info.active) return app.info;
  }
  return std::nullopt;
}

std::optional<int32_t> Applications::pidOf(const std::string& bundleIdentifier) {
  std::lock_guard lock(mutex_);
  for (const App& app : apps_) {
    if (app.info.bundleIdentifier == bundleIdentifier) return app.info.pid;
  }
  return std::nullopt;
}

std::vector<Activation> Applications::activations() {
  std::lock_guard lock(mutex_);
  return activations_;
}

uint32_t Applications::addWindow(int32_t pid, WindowSpec window) {
  std::lock_guard lock(mutex_);
  if (std::none_of(apps_.begin(), apps_.end(), [&](const App& a) { return a.info.pid == pid; })) return 0;
  windows_.insert(windows_.begin(), Window{nextWindow_, pid, std::move(window)});
  return nextWindow_++;
}

bool Applications::setWindow(uint32_t number, WindowSpec window) {
  std::lock_guard lock(mutex_);
  for (Window& w : windows_) {
    if (w.number == number) {
      w.spec = std::move(window);
      return true;
    }
  }
  return false;
}

bool Applications::removeWindow(uint32_t number) {
  std::lock_guard lock(mutex_);
  return std::erase_if(windows_, [&](const Window& w) { return w.number == number; }) > 0;
}

std::vector<platform::RunningApplication> Applications::runningApplications() {
  std::lock_guard lock(mutex_);
  std::vector<platform::RunningApplication> result;
  for (const App& app : apps_) result.push_back(app.info);
  return result;
}

bool Applications::activate(int32_t pid) {
  platform::RunningApplication activated;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(apps_.begin(), apps_.end(), [&](const App& a) { return a.info.pid == pid; });
    if (it == apps_.end()) return false;
    if (it->refusesActivation) {
      activations_.push_back(Activation{pid, it->info.bundleIdentifier, false, clock_->elapsed()});
      return false;
    }
    for (App& app : apps_) app.info.active = app.info.pid == pid;
    // Its windows come to the front, keeping their own order.
    std::stable_partition(windows_.begin(), windows_.end(), [&](const Window& w) { return w.pid == pid; });
    activations_.push_back(Activation{pid, it->info.bundleIdentifier, true, clock_->elapsed()});
    activated = it->info;
  }
  changes_.post();
  platform::apps::postDidActivate(activated);
  return true;
}

std::vector<platform::WindowInfo> Applications::onScreenWindows() {
  std::lock_guard lock(mutex_);
  std::vector<platform::WindowInfo> result;
  for (const Window& w : windows_) {
    if (!w.spec.onScreen) continue;
    std::string owner;
    for (const App& app : apps_) {
      if (app.info.pid == w.pid) owner = app.info.localizedName;
    }
    platform::WindowInfo info{w.number,
                              w.pid,
                              owner,
                              w.spec.title,
                              std::optional<int>(w.spec.layer),
                              std::optional<double>(w.spec.alpha),
                              std::optional<platform::Rect>(w.spec.bounds)};
    result.push_back(std::move(info));
  }
  return result;
}

}  // namespace tavik::sim
