// When the self-update checks: 8 s after launch, then every 6 hours from a repeating timer on the main run
// loop. The application delegate owns it and calls `scheduleAutomaticUpdateCheck` at launch with its idle
// test (true only when no dashboard shortcut recording runs and no turn is starting, recording or
// processing; false once the delegate is gone).
//
// Thread: main thread only. The delayed check and the timer hold the schedule weakly and do nothing once it
// is gone; a second call replaces the pending check and the timer.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch.h"

namespace tavik {

class TavikUpdateChecker;

class AutomaticUpdateSchedule : public std::enable_shared_from_this<AutomaticUpdateSchedule> {
 public:
  static constexpr double kFirstCheckDelay = 8.0;
  static constexpr double kCheckInterval = 21600;  // 6 h

  static std::shared_ptr<AutomaticUpdateSchedule> make(std::shared_ptr<TavikUpdateChecker> checker,
                                                       std::function<bool()> isIdle);
  AutomaticUpdateSchedule(std::shared_ptr<TavikUpdateChecker> checker, std::function<bool()> isIdle);
  ~AutomaticUpdateSchedule();

  void scheduleAutomaticUpdateCheck();
  // The 6-hour timer (`automaticUpdateTimer`), while one is scheduled.
  const platform::Timer* automaticUpdateTimer() const { return timer_.get(); }

 private:
  void check();

  std::shared_ptr<TavikUpdateChecker> checker_;
  std::function<bool()> isIdle_;
  std::shared_ptr<platform::WorkItem> delayedCheck_;
  std::unique_ptr<platform::Timer> timer_;
};

}  // namespace tavik
