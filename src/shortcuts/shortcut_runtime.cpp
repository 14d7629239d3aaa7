#include "shortcuts/shortcut_runtime.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "platform/audio.h"
#include "platform/dispatch.h"
#include "platform/keyboard_event.h"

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

// The input journal and the stopping gesture (see the header). Main thread only, like the detectors.
struct ModifierJournal {
  uint64_t flags = 0;          // the held modifiers after the last change noted
  uint64_t previousFlags = 0;  // the held modifiers before it
  // The last modifier change noted: several detectors note each change, the first note does the work and
  // the others cost a compare.
  std::optional<std::pair<uint64_t, uint16_t>> lastModifierChange;  // flags, key code
  uint64_t sequence = 0;                                            // modifier presses noted so far
  uint64_t gestureSequence = 0;            // `sequence` when every modifier was last up
  std::map<uint64_t, uint64_t> pressedAt;  // modifier bit -> the sequence of its last press

  // The input other than modifiers noted in the gesture `inputGesture` (a `gestureSequence`).
  uint64_t inputGesture = 0;
  std::bitset<128> keys;    // the keys (by key code) that went down, repeated or up
  bool otherInput = false;  // any input that is not a key of its own code (a button, a media key, a capture)

  // The host time of the last press that can start a turn, and of the user's last few Escape presses (a
  // ring, oldest overwritten first; host times rise, so a press several detectors note is kept once).
  uint64_t lastPressAt = 0;
  std::array<uint64_t, 16> escapes{};
  size_t escapeCount = 0;

  uint64_t stopKeys = 0;                // the keys held at the last stop whose gesture is still going on
  std::optional<uint64_t> stopGesture;  // `gestureSequence` of the gesture during which the last stop came
  double stopReleasedAt = kDistantPast;
  bool stopKeysReleased = false;

  void endStopGestureWhenOver(double now) {
    if (!stopKeys) return;
    // Monotonic event times: a key made before the stop but handled after it is no clock set back, and
    // belongs to the stopping gesture.
    if (stopKeysReleased && now - stopReleasedAt > kStopGestureTapWindow) stopKeys = 0;
  }

  void markPress(uint64_t at) { lastPressAt = eventHostTime(at); }

  void notePresses(uint64_t pressed, uint64_t at) {
    if (!pressed) return;
    markPress(at);
    ++sequence;
    for (uint64_t bit = pressed; bit; bit &= bit - 1) pressedAt[bit & -bit] = sequence;
  }

  // Input other than modifiers, in the gesture going on. Inline: a key typed while a modifier is held (an
  // arrow with Shift, a letter with Command) comes here from every detector.
  [[gnu::always_inline]] void noteInGesture(std::optional<uint16_t> key) {
    if (inputGesture != gestureSequence) {
      inputGesture = gestureSequence;
      keys.reset();
      otherInput = false;
    }
    if (key && *key < keys.size()) {
      keys.set(*key);
    } else {
      otherInput = true;
    }
  }

  // The held modifiers are now `held`; `key` is the modifier bit of the key that changed (0 when unknown).
  void noteModifiers(uint64_t held, uint64_t key, double now, uint64_t at) {
    endStopGestureWhenOver(now);
    if (key && (held & key)) {
      // This key alone held: every other key the journal held went up unseen, and their gesture with them.
      if (held == key && (flags & ~key)) noteModifiers(0, 0, now, at);
    } else if (key) {
      // A release of keys whose presses were never seen (a tap before the detectors swallowed them): they
      // went down in this gesture, and the held set is reached by this release.
      if (const uint64_t unseen = (held | key) & ~flags) {
        notePresses(unseen, at);
        flags |= unseen;
      }
    }
    notePresses(held & ~flags, at);
    // Several detectors note one change: only a change of the held set moves the previous one on.
    if (held != flags) {
      previousFlags = flags;
      flags = held;
      journal_detail::heldNoted = held;
    }
    if (!held) gestureSequence = sequence;
    if (!stopKeys) return;
    if (held & stopKeys) {
      // Pressed again within the window: the multi-tap goes on.
      stopKeysReleased = false;
    } else if (!stopKeysReleased) {
      stopKeysReleased = true;
      stopReleasedAt = now;
    }
  }

  // True when `held`, the modifiers last noted, were reached by keys going down, none released.
  bool reachedByPress() const { return flags != previousFlags && !(previousFlags & ~flags); }
  uint64_t modifiersPressedSince(uint64_t since) const {
    uint64_t pressed = 0;
    for (const auto& [bit, at] : pressedAt)
      if (at > since) pressed |= bit;
    return pressed;
  }
  bool otherInputIn(uint64_t gesture, const std::bitset<128>& claimed) const {
    return inputGesture == gesture && (otherInput || (keys & ~claimed).any());
  }
};

// A plain global, not a function's static: every input event of the machine reads it, and a guarded static
// costs a check on each. Nothing reads it before main runs.
ModifierJournal gJournal;

ModifierJournal& journal() {
  return gJournal;
}

bool isSuppressed(SuppressionMap& map, uint64_t family, double now) {
  auto found = map.find(family);
  if (found == map.end()) return false;
  if (found->second > now) return true;
  map.erase(found);
  return false;
}

}  // namespace

namespace {
const HandledInputEvent* gHandledEvent = nullptr;  // main thread; the innermost event being handled
}  // namespace

uint64_t eventHostTime(uint64_t hostTime) {
  // Another application posts events with whatever timestamp it likes (0, or a time from another clock): a
  // press dated after now would arm the stop, and date every debounce and tap window, in the future, and no
  // Escape made after it could count. Nothing is pressed later than it is seen. Events made in one instant
  // are stamped a nanosecond apart to keep their order: that much ahead (under 1 ms) is kept.
  constexpr uint64_t kOrderingSlack = 1000000;
  const uint64_t now = platform::currentHostTime();
  return hostTime == 0 || hostTime > now + kOrderingSlack ? now : hostTime;
}

double inputEventTime(uint64_t hostTime) {
  return hostTime ? platform::secondsForHostTime(eventHostTime(hostTime)) : shortcutNow();
}

double shortcutNow() {
  return gHandledEvent != nullptr ? gHandledEvent->time() : platform::Clock::monotonic();
}

HandledInputEvent::HandledInputEvent(uint64_t at) : at_(at), outer_(gHandledEvent) {
  gHandledEvent = this;
}

HandledInputEvent::~HandledInputEvent() {
  gHandledEvent = outer_;
}

double HandledInputEvent::time() const {
  if (time_ == kDistantPast) {
    // An event without a time of its own is dated as the one its handling runs inside, else now.
    time_ = at_                 ? platform::secondsForHostTime(eventHostTime(at_))
            : outer_ != nullptr ? outer_->time()
                                : platform::Clock::monotonic();
  }
  return time_;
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

namespace journal_detail {

void noteModifierChange(const ShortcutInput& input) {
  ModifierJournal& j = gJournal;
  const std::pair<uint64_t, uint16_t> change{input.flags, input.keyCode};
  if (j.lastModifierChange == change) return;
  j.lastModifierChange = change;
  j.noteModifiers(heldModifiers(input.flags), modifierKeyBit(input.keyCode), inputEventTime(input.at),
                  input.at);
  // A capture takes every key of its gesture: none of them makes a tap.
  if (j.flags && isRecordingShortcut()) j.noteInGesture(std::nullopt);
}

void noteInGesture(const ShortcutInput& input) {
  gJournal.noteInGesture(input.kind == ShortcutInput::Kind::key ? std::optional(input.keyCode)
                                                                : std::nullopt);
}

namespace {

// `noteInput` with the gesture's note made here, not through another call.
[[gnu::always_inline]] inline void noteClassified(const ShortcutInput& input) {
  if (input.kind == ShortcutInput::Kind::modifier) return noteModifierChange(input);
  if (input.kind == ShortcutInput::Kind::none || !heldNoted) return;
  gJournal.noteInGesture(input.kind == ShortcutInput::Kind::key ? std::optional(input.keyCode)
                                                                : std::nullopt);
}

}  // namespace

void noteEvent(uint32_t type, const platform::KeyboardEvent& event) {
  const ShortcutInput input = ShortcutInput::of(type, event);
  // A key going down inside a gesture may complete a key combination: the press that starts its turn.
  if (input.kind == ShortcutInput::Kind::key && type == platform::eventtype::keyDown && !event.autoRepeat &&
      heldNoted)
    gJournal.markPress(input.at);
  noteClassified(input);
}

void noteEvent(const platform::AppKitEvent& event) {
  const ShortcutInput input = ShortcutInput::of(event);
  if (input.kind == ShortcutInput::Kind::key && event.type == platform::eventtype::keyDown &&
      !event.isARepeat && heldNoted)
    gJournal.markPress(input.at);
  noteClassified(input);
}

void noteEscape(bool repeat, int64_t sourceUserData, uint64_t at) {
  if (repeat || sourceUserData == platform::kOwnEventMarker) return;
  ModifierJournal& j = gJournal;
  at = eventHostTime(at);
  const uint64_t last = j.escapeCount ? j.escapes[(j.escapeCount - 1) % j.escapes.size()] : 0;
  if (at == last) return;  // the same press, from the next detector that hears it
  // A clock set back (a fresh simulated one) leaves no press from "the future" behind.
  if (at < last) j.escapeCount = 0;
  j.escapes[j.escapeCount++ % j.escapes.size()] = at;
}

}  // namespace journal_detail

void noteHotKeyPress(uint64_t at) {
  gJournal.markPress(at);
}

uint64_t lastShortcutPressAt() {
  return gJournal.lastPressAt;
}

ShortcutPress::ShortcutPress(uint64_t hostTime) : hostTime_(eventHostTime(hostTime)) {}

ShortcutPress ShortcutPress::last() {
  return ShortcutPress(gJournal.lastPressAt);
}

std::vector<uint64_t> escapePressesSince(uint64_t since) {
  const ModifierJournal& j = gJournal;
  std::vector<uint64_t> presses;
  constexpr uint64_t kOneInstant = 1000000;  // 1 ms
  const uint64_t now = platform::currentHostTime();
  const size_t kept = std::min(j.escapeCount, j.escapes.size());
  for (size_t i = j.escapeCount - kept; i < j.escapeCount; ++i) {
    const uint64_t at = j.escapes[i % j.escapes.size()];
    // A press stamped later than now (beyond the nanoseconds that keep one instant's events apart) is
    // from a clock set back since.
    if (at >= since && at <= now + kOneInstant) presses.push_back(at);
  }
  return presses;
}

void noteShortcutCapture() {
  ModifierJournal& j = journal();
  j.lastModifierChange.reset();
  j.noteModifiers(heldModifiers(platform::eventSourceFlagsState()), 0, shortcutNow(), 0);
  if (j.flags) j.noteInGesture(std::nullopt);
}

ModifierPress::Step ModifierPress::advance(const ShortcutInput& input, uint64_t family) {
  const ModifierJournal& j = gJournal;
  const uint64_t held = heldModifiers(input.flags);
  family = heldModifiers(family);
  if (!family) return Step::none;
  // Every modifier went up since the press began, in changes this detector never saw (the Fn suppressor
  // swallows those involving Fn): that press is over.
  if (down_ && held && j.gestureSequence != gestureSequence_) down_ = clean_ = false;
  if (held == family) {
    if (down_ || !j.reachedByPress()) return Step::none;
    down_ = clean_ = true;
    tapped_ = joined_ = false;
    claimedKeys_.reset();
    gestureSequence_ = j.gestureSequence;
    // `feed` noted this change first: the journal's last press is this one, stamped with the event's time.
    pressedAt_ = j.lastPressAt;
    return Step::began;
  }
  if (!down_) return Step::none;
  if (held & ~family) clean_ = false;
  if (held) return Step::none;
  const bool otherModifier = (j.modifiersPressedSince(gestureSequence_) & ~family) != 0;
  joined_ = otherModifier || j.otherInputIn(gestureSequence_, claimedKeys_);
  // A claimed key spoils no choice made with it, but the press is no tap all the same.
  tapped_ = clean_ && !otherModifier && !j.otherInputIn(gestureSequence_, {});
  down_ = clean_ = false;
  return Step::ended;
}

void ModifierPress::claimKey(uint16_t keyCode) {
  if (keyCode < claimedKeys_.size()) claimedKeys_.set(keyCode);
}

bool ModifierPress::belongsToStop(uint64_t family) const {
  return journal().stopGesture == gestureSequence_ || belongsToStopGesture(family);
}

void expectStopGestureRelease(uint64_t heldAtStop) {
  ModifierJournal& j = journal();
  j.stopKeys = heldModifiers(heldAtStop);
  if (j.stopKeys) j.stopGesture = j.gestureSequence;
  j.stopKeysReleased = false;
  j.stopReleasedAt = kDistantPast;
}

void noteRecordingEnded() {
  ModifierJournal& j = journal();
  if (j.flags) j.stopGesture = j.gestureSequence;
}

bool belongsToStopGesture(uint64_t family) {
  ModifierJournal& j = journal();
  j.endStopGestureWhenOver(shortcutNow());
  return (heldModifiers(family) & j.stopKeys) != 0 || (j.flags && j.stopGesture == j.gestureSequence);
}

void clearModifierSuppressionsForTesting() {
  customActionModifierSuppressions().clear();
  styleKeyModifierSuppressions().clear();
  journal() = ModifierJournal{};
  journal_detail::heldNoted = 0;
}

}  // namespace tavik
