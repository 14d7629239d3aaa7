#include "shortcuts/shortcut_runtime.h"

#include <map>

#include "platform/dispatch.h"

namespace tavik {

namespace {

using SuppressionMap = std::map<uint64_t, double>;

SuppressionMap& customActionModifierSuppressions() {
  static SuppressionMap map;
  return map;
}

SuppressionMap& styleKeyModifierSuppressions() {
  static SuppressionMap map;
  return map;
}

SuppressionMap& pendingStopGestureReleases() {
  static SuppressionMap map;
  return map;
}

bool isSuppressed(SuppressionMap& map, uint64_t family, double now) {
  auto found = map.find(family);
  if (found == map.end()) return false;
  if (found->second > now) return true;
  map.erase(found);
  return false;
}

}  // namespace

double shortcutNow() {
  return platform::Clock::now();
}

HeadTap startHeadTap(platform::EventTapLocation location, uint64_t eventMask,
                     platform::EventTapCallback callback) {
  HeadTap result;
  auto tap =
      platform::EventTap::create(location, platform::EventTapPlacement::head, eventMask, std::move(callback));
  if (!tap) return result;
  if (!tap->addToMainRunLoop()) {
    tap->setEnabled(false);
    result.sourceFailed = true;
    return result;
  }
  tap->setEnabled(true);
  result.tap = std::move(tap);
  return result;
}

void stopHeadTap(std::unique_ptr<platform::EventTap>& tap) {
  if (!tap) return;
  tap->setEnabled(false);
  tap->removeFromMainRunLoop();
  tap.reset();
}

void setCustomActionModifierSuppression(uint64_t family, double until) {
  customActionModifierSuppressions()[family] = until;
}

void setStyleKeyModifierSuppression(uint64_t family, double until) {
  styleKeyModifierSuppressions()[family] = until;
}

bool isCustomActionModifierFamilySuppressed(uint64_t family, double now) {
  return isSuppressed(customActionModifierSuppressions(), family, now);
}

bool isStyleKeyModifierFamilySuppressed(uint64_t family, double now) {
  return isSuppressed(styleKeyModifierSuppressions(), family, now);
}

void expectStopGestureRelease(uint64_t family, double until) {
  pendingStopGestureReleases()[family] = until;
}

bool takeStopGestureRelease(uint64_t family, double now) {
  const bool pending = isSuppressed(pendingStopGestureReleases(), family, now);
  pendingStopGestureReleases().erase(family);
  return pending;
}

void clearModifierSuppressionsForTesting() {
  customActionModifierSuppressions().clear();
  styleKeyModifierSuppressions().clear();
  pendingStopGestureReleases().clear();
}

}  // namespace tavik
