// The keyboard detectors as the application delegate's launch configures them, behind one interface so
// the delegate is tested on its own: `KeyboardShortcutDetectors` is the real set (the legacy hot keys, the
// raw Escape monitor, the six per-action managers, the Fn suppressor, Fn ownership and the style key
// monitor); a test may stand in with its own.
//
// Thread: main thread only. Nothing fails: the detectors report their own refusals.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/shortcut_routing.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {

class ControlStyleKeyMonitor;
class CustomActionShortcutManager;
class FnExclusiveOwnershipController;
class HotKeyManager;
class RawEscapeCancelMonitor;
class SystemFnShortcutSuppressor;

// The keyboard detectors as launch configures them: the legacy hot keys, the raw Escape monitor, the six
// per-action managers, the Fn suppressor, Fn ownership and the style key monitor.
class ShortcutDetectors {
 public:
  struct ManagerCallbacks {
    std::function<void(TavikShortcutAction, ShortcutPress)> onShortcut;
    std::function<bool(TavikShortcutAction)> shouldTriggerImmediately;
    std::function<bool(TavikShortcutAction)> shouldSkipModifierTrigger;
    std::function<bool(TavikShortcutAction)> shouldSuppressAfterImmediateTrigger;
  };
  struct StyleMonitorCallbacks {
    std::function<bool()> shouldHandle;
    std::function<bool()> shouldTriggerStandaloneTap;
    std::function<void(ShortcutPress)> onSingleTap, onDoubleTap, onTripleTap;
    std::function<void()> onModePaletteShow, onModePaletteHide;
    std::function<void(std::optional<int>)> onStyleDigitPreview;
    std::function<void(int, ShortcutPress)> onStyleDigit;
    std::function<bool()> isTurnRunning;
    std::function<void(int)> onStyleDigitIgnored;
  };
  virtual ~ShortcutDetectors() = default;
  virtual void acquireFnOwnership(const ActiveShortcutMap& shortcuts, const std::string& reason) = 0;
  virtual void releaseFnOwnership(const std::string& reason) = 0;
  // Sets `onHotKey`, installs the hot-key handler and registers the three fixed hot keys.
  virtual void startLegacyHotKeys(std::function<void(ShortcutPress)> onHotKey) = 0;
  virtual void setRawEscapeHandler(std::function<void(uint64_t pressedAt)> onEscapeDown) = 0;
  // Sets the manager's callbacks, installs its hot-key handler when it has none, and reloads it.
  virtual void startCustomShortcutManager(TavikShortcutAction action, ManagerCallbacks callbacks) = 0;
  virtual void reloadCustomShortcutManagers() = 0;
  virtual void setFnSuppressorHandler(std::function<void(TavikShortcutAction, ShortcutPress)> onShortcut) = 0;
  // Replaces the map, resets the modifier states and starts (a Fn tap shortcut in the map) or stops.
  virtual void configureFnSuppressor(const ActiveShortcutMap& shortcuts) = 0;
  virtual void startStyleMonitor(StyleMonitorCallbacks callbacks) = 0;
  virtual void reloadStyleMonitorShortcut() = 0;
};

class KeyboardShortcutDetectors final : public ShortcutDetectors {
 public:
  KeyboardShortcutDetectors();
  ~KeyboardShortcutDetectors() override;
  void acquireFnOwnership(const ActiveShortcutMap& shortcuts, const std::string& reason) override;
  void releaseFnOwnership(const std::string& reason) override;
  void startLegacyHotKeys(std::function<void(ShortcutPress)> onHotKey) override;
  void setRawEscapeHandler(std::function<void(uint64_t pressedAt)> onEscapeDown) override;
  void startCustomShortcutManager(TavikShortcutAction action, ManagerCallbacks callbacks) override;
  void reloadCustomShortcutManagers() override;
  void setFnSuppressorHandler(std::function<void(TavikShortcutAction, ShortcutPress)> onShortcut) override;
  void configureFnSuppressor(const ActiveShortcutMap& shortcuts) override;
  void startStyleMonitor(StyleMonitorCallbacks callbacks) override;
  void reloadStyleMonitorShortcut() override;

  std::shared_ptr<RawEscapeCancelMonitor> rawEscapeCancelMonitor() const { return rawEscape_; }

 private:
  std::shared_ptr<HotKeyManager> hotKeys_;
  std::shared_ptr<RawEscapeCancelMonitor> rawEscape_;
  std::map<TavikShortcutAction, std::shared_ptr<CustomActionShortcutManager>> managers_;
  std::shared_ptr<FnExclusiveOwnershipController> fnOwnership_;
  std::shared_ptr<SystemFnShortcutSuppressor> suppressor_;
  std::shared_ptr<ControlStyleKeyMonitor> styleMonitor_;
};

}  // namespace tavik
