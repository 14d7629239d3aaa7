// `TavikShortcutRecorder`: the settings section's capture of a new shortcut for one of the six actions, by
// performing it on the keyboard, with its validation, conflict checks, restore-to-default and the enable /
// disable switch of a row.
//
// A capture is modal: from a row's "设置" until it ends, every key press and modifier change of the session
// goes to the recorder through an event tap (HID level, else session level, else two event monitors, which
// see key presses only while the application is active) and the process-wide `isRecordingShortcut` flag
// makes every detector ignore its triggers. Accepted gestures: a key combination with at least one modifier
// and never Fn, or one to three quick taps (0.75 s apart) of a modifier or modifier combination; style takes
// a single tap only. A capture ends by Escape, a commit, another row button, the start of another capture,
// and — so it can never go on swallowing the keyboard unseen — when the dashboard window closes or stops
// being the key window.
//
// The recorder is the model: what it shows goes to a `ShortcutRecorderView` (the settings rows, the status
// line, the notice card), the keyboard comes from a `ShortcutCaptureKeyboard`. Main thread only; the tap
// finalize runs on the main queue and does nothing once the recorder is gone. A tap that cannot be made falls
// back to the monitors; when there is no keyboard at all the capture does not start (the detectors are never
// left muted with nothing listening) and the status line says so. User-defaults writes report nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch.h"
#include "platform/keyboard_event.h"
#include "platform/notifications.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {

// What a capture shows. Rows that do not exist (yet) are skipped by the implementation.
class ShortcutRecorderView {
 public:
  virtual ~ShortcutRecorderView() = default;
  virtual void showShortcutValue(TavikShortcutAction action, const std::string& text) = 0;
  virtual void showRecordButtonTitle(TavikShortcutAction action, const std::string& title) = 0;
  virtual void showDisableButtonTitle(TavikShortcutAction action, const std::string& title) = 0;
  virtual void showSettingsStatus(const std::string& status) = 0;
  // The short notice card (title, message) on the dashboard window's screen.
  virtual void showSettingsNotice(const std::string& title, const std::string& message) = 0;
  // Whether the person sees the rows and the status line now (the window shown on the settings section).
  virtual bool settingsShown() const = 0;
};

// The keyboard access of a capture: an active (filtering) event tap for key-down and flags-changed events,
// or the application's local and global event monitors.
class ShortcutCaptureKeyboard {
 public:
  enum class TapLocation { hid, session };
  // Answers true to swallow the event.
  using TapCallback = std::function<bool(uint32_t type, const platform::KeyboardEvent& event)>;
  // Local monitor: answers true to swallow. Global monitor (flags changed only): observes.
  using LocalMonitor = std::function<bool(const platform::AppKitEvent& event)>;
  using GlobalMonitor = std::function<void(const platform::AppKitEvent& event)>;

  virtual ~ShortcutCaptureKeyboard() = default;
  // Creates, installs and enables the tap; false when it cannot be made at that location.
  virtual bool installTap(TapLocation location, TapCallback callback) = 0;
  virtual void enableTap() = 0;
  // Disables and removes the tap (nothing when none is installed).
  virtual void removeTap() = 0;
  // False when neither monitor could be added.
  virtual bool addMonitors(LocalMonitor local, GlobalMonitor global) = 0;
  virtual void removeMonitors() = 0;

  // The session's keyboard through the platform: the tap at the head of its level, or the application's
  // monitors.
  static std::shared_ptr<ShortcutCaptureKeyboard> platformKeyboard();
};

class TavikShortcutRecorder {
 public:
  static constexpr uint64_t kModifierMask = 0x9E0000;
  static constexpr uint16_t kEscapeKeyCode = 53;
  static constexpr uint16_t kFnKeyCode = 63;
  // Identical modifier reports closer than this count once.
  static constexpr double kRepeatedFlagsWindow = 0.1;

  TavikShortcutRecorder(ShortcutRecorderView& view, std::shared_ptr<ShortcutCaptureKeyboard> keyboard);
  ~TavikShortcutRecorder();
  TavikShortcutRecorder(const TavikShortcutRecorder&) = delete;
  TavikShortcutRecorder& operator=(const TavikShortcutRecorder&) = delete;

  // Row buttons.
  void beginShortcutRecording(TavikShortcutAction action);
  void resetShortcutToDefault(TavikShortcutAction action);
  // Switches a row's action off or on (dictation is ignored).
  void toggleShortcutDisabled(TavikShortcutAction action);

  // Ends a capture (harmless when none runs). The row keeps its value text until the next refresh.
  void stopShortcutRecording();
  // The dashboard window closed or stopped being key: a running capture ends and the rows are restored with
  // "已取消录制。".
  void dashboardWindowResignedKey();

  // The capture's input; each answers true when a running capture took the event.
  bool handleRecordingKeyDown(uint16_t keyCode, uint64_t flags);
  bool handleRecordingFlagsChanged(uint64_t flags);
  // The tap's callback: re-enables a disabled tap; during a capture hands the event on and swallows it.
  bool shortcutRecordingEventTapCallback(uint32_t type, const platform::KeyboardEvent& event);
  void handleRecordingTapEvent(uint32_t type, const platform::KeyboardEvent& event);

  void commitRecordedShortcut(const TavikDictationShortcut& shortcut);
  void scheduleModifierTapFinalize(uint64_t modifiers, TavikShortcutAction action);
  void resetShortcutRecordingTapState();
  // Every row shows its action's text and button titles; the status line shows `status`.
  void refreshShortcutRows(const std::string& status);
  // While the rows are shown and no capture runs: the status line says which actions lost their shortcut
  // when settings another writer left were put right, and why (`takeShortcutConflictResolutions`); each is
  // said once, across launches.
  void tellResolvedConflicts();
  // The text `tellResolvedConflicts` says (empty while a capture runs or the rows are not shown, or when
  // nothing is untold); taking it marks it told. Every refresh of the rows adds it after its own status.
  std::string takeConflictNews();

  std::optional<TavikShortcutAction> shortcutRecordingAction() const { return action_; }
  int64_t shortcutRecordingTapCount() const { return tapCount_; }
  bool tapFinalizePending() const { return finalize_ != nullptr; }
  double shortcutRecordingTapWindow() const { return tapWindow_; }

 private:
  // False when neither a tap nor a monitor could be installed.
  bool installCapture();
  void refuseFn();
  // Every row shows its action's text and button titles; the status line stays.
  void showShortcutRows();
  // Shows why the settings rule refused a change: the status line and the notice card name the holder.
  void refuseConflict(const ShortcutConflict& conflict);
  void finalizeTaps(uint64_t modifiers);

  ShortcutRecorderView& view_;
  std::shared_ptr<ShortcutCaptureKeyboard> keyboard_;
  std::optional<TavikShortcutAction> action_;
  bool tapInstalled_ = false;
  bool monitorsInstalled_ = false;
  std::optional<uint64_t> candidate_;
  std::optional<uint64_t> lastTapModifier_;
  int64_t tapCount_ = 0;
  double lastTapAt_ = -std::numeric_limits<double>::infinity();
  std::shared_ptr<platform::WorkItem> finalize_;
  std::optional<uint64_t> lastFlags_;
  double lastFlagsAt_ = -std::numeric_limits<double>::infinity();
  double tapWindow_ = 0.75;
  platform::NotificationCenter::Token settingsObserver_ = 0;
  // Held weakly by the delayed finalize, which does nothing once the recorder is gone.
  std::shared_ptr<TavikShortcutRecorder*> self_ = std::make_shared<TavikShortcutRecorder*>(this);
};

}  // namespace tavik
