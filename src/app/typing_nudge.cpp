#include "app/typing_nudge.h"

#include <algorithm>

#include "base/text.h"
#include "platform/bundle.h"

namespace tavik {

namespace {
constexpr uint16_t kIgnoredKeyCodes[] = {36, 48, 51, 53, 115, 116, 117, 119, 121, 123, 124, 125, 126};

std::string ownBundleIdentifier() {
  std::string own = platform::bundleIdentifier();
  return own.empty() ? platform::kBundleIdentifier : own;
}
}  // namespace

std::shared_ptr<TypingNudge> TypingNudge::make(AppDelegateState& state, TurnStateLog& log,
                                               platform::DispatchQueue& contextQueue,
                                               TypingNudgeHooks hooks) {
  return std::make_shared<TypingNudge>(state, log, contextQueue, std::move(hooks));
}

TypingNudge::TypingNudge(AppDelegateState& state, TurnStateLog& log, platform::DispatchQueue& contextQueue,
                         TypingNudgeHooks hooks)
    : state_(state), log_(log), contextQueue_(contextQueue), hooks_(std::move(hooks)) {}

void TypingNudge::handleKeyDown(const TypingKeyEvent& event) {
  if (!state_.isIdle()) return;
  if (hooks_.isRecordingShortcut && hooks_.isRecordingShortcut()) return;
  if (event.isARepeat) return;
  auto front = event.intoOwnWindow                ? std::optional<std::string>(ownBundleIdentifier())
               : hooks_.frontmostBundleIdentifier ? hooks_.frontmostBundleIdentifier()
                                                  : std::nullopt;
  if (!front) return;
  if (front->empty() || *front == ownBundleIdentifier()) {
    keyCount_ = 0;
    lastBundleIdentifier_ = *front;
    lastKeyAt_ = kAppDistantPast;
    return;
  }
  if (event.modifierFlags & kIgnoredModifiers) return;
  if (std::find(std::begin(kIgnoredKeyCodes), std::end(kIgnoredKeyCodes), event.keyCode) !=
      std::end(kIgnoredKeyCodes))
    return;
  if (!event.charactersIgnoringModifiers || event.charactersIgnoringModifiers->empty()) return;
  if (containsControlCharacter(*event.charactersIgnoringModifiers)) return;
  auto count =
      static_cast<int64_t>(std::max<size_t>(1, text::graphemeCount(*event.charactersIgnoringModifiers)));
  double now = platform::Clock::now();
  if (*front != lastBundleIdentifier_ || now - lastKeyAt_ > kMaximumPause) keyCount_ = 0;
  lastBundleIdentifier_ = *front;
  lastKeyAt_ = now;
  keyCount_ += count;
  if (keyCount_ >= kBurstThreshold) {
    keyCount_ = 0;
    evaluate(*front, now);
  }
}

void TypingNudge::evaluate(const std::string& bundleIdentifier, double at) {
  if (at - lastShownAt_ < kMinimumInterval) return;
  if (contextCheckInFlight_) return;
  contextCheckInFlight_ = true;
  std::weak_ptr<TypingNudge> weak = weak_from_this();
  auto collect = hooks_.collectFrontmostContext;
  contextQueue_.async([weak, collect, bundleIdentifier] {
    if (weak.expired()) return;
    InputContext context = InputContext::empty();
    if (collect) {
      if (auto collected = collect()) context = *collected;
    }
    platform::DispatchQueue::main().async([weak, context, bundleIdentifier] {
      if (auto self = weak.lock()) self->showIfStillFront(context, bundleIdentifier);
    });
  });
}

void TypingNudge::showIfStillFront(const InputContext& context, const std::string& bundleIdentifier) {
  contextCheckInFlight_ = false;
  if (!state_.isIdle()) return;
  std::string pasteReason = context.pasteTargetReason().value_or("none");
  if (context.bundleIdentifier != bundleIdentifier) {
    log_.logState("typing_nudge_skipped", DiagnosticLevel::info,
                  {{"reason", "front-app-changed"},
                   {"bundle", bundleIdentifier},
                   {"contextBundle", context.bundleIdentifier},
                   {"pasteReason", pasteReason}});
    return;
  }
  auto stored = TavikShortcutAction(TavikShortcutAction::dictation).storedShortcut();
  std::string shortcut = stored ? stored->displayText() : "Fn";
  std::string message = "Tavik：按 " + shortcut + " 说更快";
  std::string evidence = context.pasteTargetReason().value_or("typing-burst");
  lastShownAt_ = platform::Clock::now();
  if (hooks_.showNudge) hooks_.showNudge(message, kDuration);
  log_.logState("typing_nudge_shown", DiagnosticLevel::info,
                {{"shortcut", shortcut},
                 {"message", message},
                 {"bundle", context.bundleIdentifier},
                 {"app", context.appName},
                 {"evidence", evidence},
                 {"pasteReason", pasteReason}});
}

}  // namespace tavik
