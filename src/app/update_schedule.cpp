#include "app/update_schedule.h"

#include <utility>

#include "app/update_checker.h"

namespace tavik {

std::shared_ptr<AutomaticUpdateSchedule> AutomaticUpdateSchedule::make(
    std::shared_ptr<TavikUpdateChecker> checker, std::function<bool()> isIdle) {
  return std::make_shared<AutomaticUpdateSchedule>(std::move(checker), std::move(isIdle));
}

AutomaticUpdateSchedule::AutomaticUpdateSchedule(std::shared_ptr<TavikUpdateChecker> checker,
                                                 std::function<bool()> isIdle)
    : checker_(std::move(checker)), isIdle_(std::move(isIdle)) {}

AutomaticUpdateSchedule::~AutomaticUpdateSchedule() {
  if (delayedCheck_) delayedCheck_->cancel();
  if (timer_) timer_->invalidate();
}

void AutomaticUpdateSchedule::scheduleAutomaticUpdateCheck() {
  std::weak_ptr<AutomaticUpdateSchedule> weak = weak_from_this();
  if (delayedCheck_) delayedCheck_->cancel();
  delayedCheck_ = platform::WorkItem::make([weak] {
    if (auto self = weak.lock()) self->check();
  });
  platform::DispatchQueue::main().asyncAfter(kFirstCheckDelay, delayedCheck_);
  if (timer_) timer_->invalidate();
  timer_ = platform::Timer::scheduledTimer(kCheckInterval, true, [weak](platform::Timer&) {
    if (auto self = weak.lock()) self->check();
  });
}

void AutomaticUpdateSchedule::check() {
  if (checker_) checker_->checkForUpdates(isIdle_);
}

}  // namespace tavik
