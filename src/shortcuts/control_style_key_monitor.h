// `ControlStyleKeyMonitor`: the style entry of the shortcut settings. While no turn runs, holding the style
// modifiers shows the mode palette, a digit key (number row, keypad or F1-F8) previews that style and is
// withheld from the front application, and the release starts a turn in the chosen style. While a turn is
// starting or recording, the style modifiers tapped alone are counted as single, double and triple taps.
//
// While a turn is starting, recording or processing, a digit pressed with the style modifiers is the user's
// style shortcut at a moment it cannot act: it is withheld all the same (an Option-digit character typed into
// the user's document is nothing the user asked for) and reported to `onStyleDigitIgnored`. A held digit's
// auto-repeats are withheld too (without choosing again), so no Option-digit character reaches the field.
// A press of the style modifiers begins only when keys go down, and any other input during its gesture (a
// key, a click, Caps Lock, a media key, a shortcut capture) makes it a combination, not a tap
// (`ModifierPress`); a digit chosen in a gesture that anything but style digits joined starts nothing.
//
// Main thread only (tap callback, both monitors, the expiry work item). Made through `make`; absent closures
// count as false or are skipped. A tap refused at both levels is logged and the monitors carry on alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/keyboard.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik {

class ControlStyleKeyMonitor : public std::enable_shared_from_this<ControlStyleKeyMonitor> {
 public:
  // Key down and flags changed, and every other input of the user's (observed only).
  static constexpr uint64_t kEventMask = kShortcutInputEventMask;
  static constexpr double kDebounceSeconds = 0.08;

  static std::shared_ptr<ControlStyleKeyMonitor> make();
  ~ControlStyleKeyMonitor();

  std::function<bool()> shouldHandle;
  std::function<bool()> shouldTriggerStandaloneTap;
  // The taps and the chosen digit carry the press they stand for (the tap's modifier press, the digit's key).
  std::function<void(ShortcutPress)> onSingleTap;
  std::function<void(ShortcutPress)> onDoubleTap;
  std::function<void(ShortcutPress)> onTripleTap;
  std::function<void()> onModePaletteShow;
  std::function<void()> onModePaletteHide;
  std::function<void(std::optional<int64_t>)> onStyleDigitPreview;
  std::function<void(int64_t, ShortcutPress)> onStyleDigit;
  // Asked when `shouldHandle` answers false: a turn is starting, recording or processing.
  std::function<bool()> isTurnRunning;
  std::function<void(int64_t)> onStyleDigitIgnored;

  void start();
  void reloadShortcut();
  // True when the key chose (or, repeating, keeps) a style digit: the caller withholds the key.
  bool selectStyleDigit(uint16_t keyCode, uint64_t held, bool isRepeat, uint64_t pressedAt, bool fromMonitor,
                        const char* source);
  // A flags change: may show the palette, or end the press and start what it chose.
  void releaseStyleDigit(const ShortcutInput& input);
  void handleLeftControlTap(ShortcutPress press);
  void hidePaletteIfVisible();
  platform::TapVerdict handleEventTapEvent(uint32_t type, platform::KeyboardEvent& event);

  // The style digit (1-8) of a virtual key code, if any.
  static std::optional<int64_t> styleDigit(uint16_t keyCode);

  uint64_t expectedModifierFlags() const { return expectedModifierFlags_; }
  bool paletteVisible() const { return paletteVisible_; }
  bool hasEventTap() const { return eventTap_ != nullptr; }

 private:
  ControlStyleKeyMonitor();
  void handleMonitorEvent(const platform::AppKitEvent& event, bool* withhold);
  std::string displayText() const;

  std::unique_ptr<platform::EventMonitor> globalMonitor_;
  std::unique_ptr<platform::EventMonitor> localMonitor_;
  std::unique_ptr<platform::EventTap> eventTap_;
  uint64_t expectedModifierFlags_ = 0x40000;
  bool shortcutEnabled_ = true;
  ModifierPress press_;
  bool standaloneTapAllowed_ = false;
  std::optional<int64_t> pendingStyleDigit_;
  uint64_t pendingStylePressAt_ = 0;  // the host time of the pending digit's key-down
  // The digit key withheld during the current press (its repeats are withheld too).
  std::optional<uint16_t> pendingStyleKey_;
  bool paletteVisible_ = false;
  double lastTriggerAt_;
  double lastTapAt_;
  int64_t tapCount_ = 0;
  double tapWindow_ = 0.3;
};

}  // namespace tavik
