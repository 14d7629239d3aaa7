// Where the onboarding panel's keyboard coach gets its key events: a local and a global event monitor (key
// down, key up and flags changed, as application-level events) and an event tap (tap events, which the
// callback may drop). The platform's keyboard routing provides them
// (`makePlatformKeyboardCoachEventSources`); tests may deliver synthetic events through a fake instead.
//
// Main thread: handlers and callbacks are called on the main thread. Failure: a tap that cannot be created at
// a location answers nullptr.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/keyboard_event.h"

namespace tavik {

class KeyboardCoachEventTap {
 public:
  virtual ~KeyboardCoachEventTap() = default;
  virtual void setEnabled(bool enabled) = 0;
};

class KeyboardCoachEventSources {
 public:
  using MonitorHandler = std::function<void(const platform::AppKitEvent&)>;
  // Answers the event to pass on, or none to drop it.
  using TapCallback =
      std::function<std::optional<platform::KeyboardEvent>(uint32_t type, const platform::KeyboardEvent&)>;
  enum class TapLocation { hid, session };

  virtual ~KeyboardCoachEventSources() = default;
  // Monitors of key down, key up and flags changed; the token removes the monitor.
  virtual std::shared_ptr<void> addLocalMonitor(MonitorHandler handler) = 0;
  virtual std::shared_ptr<void> addGlobalMonitor(MonitorHandler handler) = 0;
  virtual void removeMonitor(const std::shared_ptr<void>& token) = 0;
  // An active filter tap at the head of `location` for the three key event types; nullptr when refused.
  virtual std::shared_ptr<KeyboardCoachEventTap> createTap(TapLocation location, TapCallback callback) = 0;
  // The tap's run-loop source on the main run loop (common modes).
  virtual void addTapToMainRunLoop(const std::shared_ptr<KeyboardCoachEventTap>& tap) = 0;
  virtual void removeTapFromMainRunLoop(const std::shared_ptr<KeyboardCoachEventTap>& tap) = 0;
};

// The sources of the platform's keyboard routing (platform/keyboard.h): its event monitors and event taps.
std::shared_ptr<KeyboardCoachEventSources> makePlatformKeyboardCoachEventSources();

}  // namespace tavik
