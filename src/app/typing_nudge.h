// The typing nudge: when the user types a burst of 20 characters by hand in another application (no pause
// over 12 s), the delegate collects that application's context on its context queue and, when the same
// application is still in front and no turn has begun, shows the shortcut nudge "Tavik：按 Fn 说更快" for
// 2.4 s, at most once every 900 s.
//
// The key-down monitors hand every key to `handleKeyDown` on the main thread (the global one after a hop).
// The frontmost application, the context collection, the nudge panel and its screen come through
// `TypingNudgeHooks`; `collectContext` runs on the context queue.
//
// Thread: main thread, except the context collection on the context queue. The queued steps hold the nudge
// weakly. Nothing fails: missing parts make a key count as ignored or reset the burst.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_delegate_state.h"
#include "app/turn_state_log.h"

namespace tavik {

struct TypingKeyEvent {
  uint16_t keyCode = 0;
  uint64_t modifierFlags = 0;
  bool isARepeat = false;
  std::optional<std::string> charactersIgnoringModifiers;
  // Heard by the local monitor: typed into a window of ours, so ours is the active application (whatever the
  // frontmost one reads).
  bool intoOwnWindow = false;
};

struct TypingNudgeHooks {
  // The frontmost application's bundle identifier ("" when it has none); none when nothing is in front.
  std::function<std::optional<std::string>()> frontmostBundleIdentifier;
  // On the context queue: the frontmost application's context (not during recording); none when nothing is
  // in front.
  std::function<std::optional<InputContext>()> collectFrontmostContext;
  // The dashboard records a shortcut.
  std::function<bool()> isRecordingShortcut;
  // Shows the shortcut nudge with the message for the duration on the focused window's screen.
  std::function<void(const std::string& message, double duration)> showNudge;
};

class TypingNudge : public std::enable_shared_from_this<TypingNudge> {
 public:
  static constexpr int64_t kBurstThreshold = 20;
  static constexpr double kMaximumPause = 12;
  static constexpr double kMinimumInterval = 900;
  static constexpr double kDuration = 2.4;
  static constexpr uint64_t kIgnoredModifiers = 0x1C0000;  // control, option, command

  static std::shared_ptr<TypingNudge> make(AppDelegateState& state, TurnStateLog& log,
                                           platform::DispatchQueue& contextQueue, TypingNudgeHooks hooks);
  TypingNudge(AppDelegateState& state, TurnStateLog& log, platform::DispatchQueue& contextQueue,
              TypingNudgeHooks hooks);
  const TypingNudgeHooks& hooks() const { return hooks_; }

  void handleKeyDown(const TypingKeyEvent& event);
  void evaluate(const std::string& bundleIdentifier, double at);
  void showIfStillFront(const InputContext& context, const std::string& bundleIdentifier);

  int64_t keyCount() const { return keyCount_; }
  double lastShownAt() const { return lastShownAt_; }
  const std::string& lastBundleIdentifier() const { return lastBundleIdentifier_; }
  bool contextCheckInFlight() const { return contextCheckInFlight_; }

 private:
  AppDelegateState& state_;
  TurnStateLog& log_;
  platform::DispatchQueue& contextQueue_;
  TypingNudgeHooks hooks_;
  // typingNudgeKeyCount, typingNudgeLastKeyAt, typingNudgeLastShownAt, typingNudgeLastBundleIdentifier,
  // typingNudgeContextCheckInFlight.
  int64_t keyCount_ = 0;
  double lastKeyAt_ = kAppDistantPast;
  double lastShownAt_ = kAppDistantPast;
  std::string lastBundleIdentifier_;
  bool contextCheckInFlight_ = false;
};

}  // namespace tavik
