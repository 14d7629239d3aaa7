// `ControlStyleKeyMonitor`: the style entry of the shortcut settings. While no turn runs, holding the style
// modifiers shows the mode palette, a digit key (number row, keypad or F1-F8) previews that style and is
// withheld from the front application, and the release starts a turn in the chosen style. While a turn is
// starting or recording, the style modifiers tapped alone are counted as single, double and triple taps.
//
// A held digit's auto-repeats are withheld too (without choosing again), so no Option-digit character reaches
// the field under the palette.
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

namespace tavik {

class ControlStyleKeyMonitor : public std::enable_shared_from_this<ControlStyleKeyMonitor> {
 public:
  static constexpr uint64_t kEventMask = 0x1400;  // key down, flags changed
  static constexpr double kDebounceSeconds = 0.08;

  static std::shared_ptr<ControlStyleKeyMonitor> make();
  ~ControlStyleKeyMonitor();

  std::function<bool()> shouldHandle;
  std::function<bool()> shouldTriggerStandaloneTap;
  std::function<void()> onSingleTap;
  std::function<void()> onDoubleTap;
  std::function<void()> onTripleTap;
  std::function<void()> onModePaletteShow;
  std::function<void()> onModePaletteHide;
  std::function<void(std::optional<int64_t>)> onStyleDigitPreview;
  std::function<void(int64_t)> onStyleDigit;

  void start();
  void reloadShortcut();
  // True when the key chose (or, repeating, keeps) a style digit: the caller withholds the key.
  bool selectStyleDigit(uint16_t keyCode, uint64_t held, bool isRepeat, bool fromMonitor,
                        const std::string& source);
  void releaseStyleDigit(uint64_t held);
  void handleLeftControlTap();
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
  bool modifierIsDown_ = false;
  bool standaloneCandidate_ = false;
  uint64_t pressSequence_ = 0;  // the modifier journal's sequence when the press began
  bool standaloneTapAllowed_ = false;
  std::optional<int64_t> pendingStyleDigit_;
  std::optional<uint16_t>
      pendingStyleKey_;  // the key that chose the pending digit (its repeats are withheld)
  bool paletteVisible_ = false;
  double lastTriggerAt_;
  double lastTapAt_;
  int64_t tapCount_ = 0;
  double tapWindow_ = 0.3;
};

}  // namespace tavik
