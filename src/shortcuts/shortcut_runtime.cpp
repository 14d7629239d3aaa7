#include "shortcuts/shortcut_runtime.h"

#include <map>
#include <optional>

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

// The modifier journal and the stopping gesture (see the header). Main thread only, like the detectors.
struct ModifierJournal {
  uint64_t flags = 0;                      // the held modifiers after the last change noted
  uint64_t previousFlags = 0;              // the held modifiers before it
  uint64_t sequence = 0;                   // modifier presses noted so far
  uint64_t gestureSequence = 0;            // `sequence` when every modifier was last up
  std::map<uint64_t, uint64_t> pressedAt;  // modifier bit -> the sequence of its last press

  uint64_t stopKeys = 0;                // the keys held at the last stop whose gesture is still going on
  std::optional<uint64_t> stopGesture;  // `gestureSequence` of the gesture during which the last stop came
  double stopAt = kDistantPast;
  double stopReleasedAt = kDistantPast;
  bool stopKeysReleased = false;

  void endStopGestureWhenOver(double now) {
    if (!stopKeys) return;
    // A clock set back (or a fresh simulated one) leaves no gesture from "the future" behind.
    const bool clockWentBack = now < stopAt || (stopKeysReleased && now < stopReleasedAt);
    if (clockWentBack || (stopKeysReleased && now - stopReleasedAt > kStopGestureTapWindow)) stopKeys = 0;
  }
};

ModifierJournal& journal() {
  static ModifierJournal state;
  return state;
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

void noteModifierFlags(uint64_t flags) {
  ModifierJournal& j = journal();
  flags = heldModifiers(flags);
  const double now = shortcutNow();
  j.endStopGestureWhenOver(now);
  if (const uint64_t pressed = flags & ~j.flags) {
    ++j.sequence;
    for (uint64_t bit = pressed; bit; bit &= bit - 1) j.pressedAt[bit & -bit] = j.sequence;
  }
  // Several detectors note one change: only a change of the held set moves the previous one on.
  if (flags != j.flags) {
    j.previousFlags = j.flags;
    j.flags = flags;
  }
  if (!flags) j.gestureSequence = j.sequence;
  if (!j.stopKeys) return;
  if (flags & j.stopKeys) {
    // Pressed again within the window: the multi-tap goes on.
    j.stopKeysReleased = false;
  } else if (!j.stopKeysReleased) {
    j.stopKeysReleased = true;
    j.stopReleasedAt = now;
  }
}

bool modifiersReachedByPress() {
  const ModifierJournal& j = journal();
  return j.flags != j.previousFlags && !(j.previousFlags & ~j.flags);
}

uint64_t modifierGestureSequence() {
  return journal().gestureSequence;
}

uint64_t modifiersPressedSince(uint64_t sequence) {
  uint64_t pressed = 0;
  for (const auto& [bit, at] : journal().pressedAt)
    if (at > sequence) pressed |= bit;
  return pressed;
}

ModifierPress::Step ModifierPress::feed(uint64_t held, uint64_t family) {
  noteModifierFlags(held);
  held = heldModifiers(held);
  family = heldModifiers(family);
  if (!family) return Step::none;
  // Every modifier went up since the press began, in changes this detector never saw (the Fn suppressor
  // swallows those involving Fn): that press is over.
  if (down_ && held && modifierGestureSequence() != gestureSequence_) down_ = clean_ = false;
  if (held == family) {
    if (down_ || !modifiersReachedByPress()) return Step::none;
    down_ = clean_ = true;
    tapped_ = false;
    gestureSequence_ = modifierGestureSequence();
    return Step::began;
  }
  if (!down_) return Step::none;
  if (held & ~family) clean_ = false;
  if (held) return Step::none;
  tapped_ = clean_ && !(modifiersPressedSince(gestureSequence_) & ~family);
  down_ = clean_ = false;
  return Step::ended;
}

bool ModifierPress::belongsToStop(uint64_t family) const {
  return journal().stopGesture == gestureSequence_ || belongsToStopGesture(family);
}

void expectStopGestureRelease(uint64_t heldAtStop) {
  ModifierJournal& j = journal();
  j.stopKeys = heldModifiers(heldAtStop);
  if (j.stopKeys) j.stopGesture = j.gestureSequence;
  j.stopAt = shortcutNow();
  j.stopKeysReleased = false;
  j.stopReleasedAt = kDistantPast;
}

bool belongsToStopGesture(uint64_t family) {
  ModifierJournal& j = journal();
  j.endStopGestureWhenOver(shortcutNow());
  return (heldModifiers(family) & j.stopKeys) != 0;
}

void clearModifierSuppressionsForTesting() {
  customActionModifierSuppressions().clear();
  styleKeyModifierSuppressions().clear();
  journal() = ModifierJournal{};
}

}  // namespace tavik
