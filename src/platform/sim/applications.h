// The simulated Mac's running applications and window server: launch and quit, the frontmost application,
// activation (which an application may refuse) with its "did activate" notification, and the on-screen
// windows with their owner, layer, alpha and bounds.
//
// Applications get process identifiers from 501 upwards unless a test picks one. Launching does not activate;
// `activate` makes an application frontmost, brings its windows to the front of the window list, records the
// activation and posts "did activate" to the platform's observers. Quitting the frontmost application leaves
// no application frontmost. Window bounds are in the window list's coordinates (top-left origin).
//
// Thread: any (one lock; observers are queued on the main queue, never called under it). Part of the
// simulated Mac (sim::Mac::applications()); the system's code never includes this header.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/desktop_changes.h"
#include "platform/sim/virtual_time.h"

namespace tavik::sim {

struct AppSpec {
  std::string bundleIdentifier;
  std::string name;
  std::optional<int32_t> pid;      // chosen by the Mac when absent
  bool refusesActivation = false;  // activate() answers false and nothing changes
};

struct WindowSpec {
  std::string title;
  platform::Rect bounds;  // top-left origin
  int layer = 0;
  double alpha = 1;
  bool onScreen = true;
};

struct Activation {
  int32_t pid = 0;
  std::string bundleIdentifier;
  bool accepted = true;
  double time = 0;  // virtual seconds
};

class Applications : public platform::ApplicationsBackend {
 public:
  explicit Applications(std::shared_ptr<const VirtualTime> clock);

  // Starts an application (not frontmost) and returns its pid.
  int32_t launch(AppSpec spec);
  // False when no such application runs.
  bool quit(int32_t pid);
  void setRefusesActivation(int32_t pid, bool refuses);
  std::optional<platform::RunningApplication> application(int32_t pid);
  std::optional<platform::RunningApplication> frontmost();
  std::optional<int32_t> pidOf(const std::string& bundleIdentifier);
  std::vector<Activation> activations();

  // A window of the application, in front of the others; returns its window number (0: no such app).
  uint32_t addWindow(int32_t pid, WindowSpec window);
  bool setWindow(uint32_t number, WindowSpec window);
  bool removeWindow(uint32_t number);

  // Notices of launches, quits and activations, and (through the accessibility facility) of fields.
  DesktopChanges& changes() { return changes_; }

  // The platform's side.
  std::vector<platform::RunningApplication> runningApplications() override;
  bool activate(int32_t pid) override;
  std::vector<platform::WindowInfo> onScreenWindows() override;

 private:
  struct App {
    platform::RunningApplication info;
    bool refusesActivation = false;
  };
  struct Window {
    uint32_t number = 0;
    int32_t pid = 0;
    WindowSpec spec;
  };

  const std::shared_ptr<const VirtualTime> clock_;
  std::mutex mutex_;
  std::vector<App> apps_;
  std::vector<Window> windows_;  // front to back
  int32_t nextPID_ = 501;
  uint32_t nextWindow_ = 1;
  std::vector<Activation> activations_;
  DesktopChanges changes_;
};

}  // namespace tavik::sim
