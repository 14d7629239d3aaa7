// The login gate and the permission gate that stand before every turn, and the permission gate's life: the
// panel shown as a sheet on the dashboard, its 1.0 s recheck timer, the permission requests and the relay
// prewarm once both permissions are granted.
//
// The gate owns the state of the permission gate (`permissionGatePanel`, kept for the life of the process
// once made, and `permissionGateRefreshTimer`, present exactly while the gate is open) and writes
// `isReady` at every permission check. What it shows goes through `AccessGateHooks` (the dashboard, the
// notice, the beep, activation) and the `PermissionGateView` the UI layer makes; permissions are read afresh
// from platform/permissions.h at every check.
//
// Thread: main thread only. Every deferred step (timer, delayed and hopped rechecks, panel actions) holds the
// gate weakly and does nothing once it is gone. Nothing fails: a check reads the current state.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_delegate_state.h"
#include "app/turn_entries.h"
#include "app/turn_state_log.h"

namespace tavik {

class TavikAccountSessionStore;

inline constexpr const char* kAccessibilitySettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr const char* kMicrophoneSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

struct MicrophonePermissionStatus {
  bool granted = false;
  std::string detail;  // "avAudio=granted, capture=authorized" or "capture=notDetermined"
};
// The current microphone authorisation.
MicrophonePermissionStatus microphonePermissionStatus();
// "麦克风", "辅助功能", both joined by "、", or "".
std::string missingPermissionText(bool microphoneGranted, bool accessibilityGranted);
// "notDetermined", "restricted", "denied", "authorized", else "unknown-<n>".
std::string captureAuthorizationText(int status);
// Opens the URL in the shared workspace when it forms one.
void openSystemSettingsURL(const std::string& url);

struct PermissionStatus {
  bool microphoneGranted = false;
  bool accessibilityGranted = false;
  std::string microphoneDetail;
  bool bothGranted() const { return microphoneGranted && accessibilityGranted; }
  static PermissionStatus current();
};

// The permission gate panel as the gate drives it (the UI layer's `TavikPermissionGatePanel`).
class PermissionGateView {
 public:
  virtual ~PermissionGateView() = default;
  virtual void applyPermissionStatus(bool microphoneGranted, bool accessibilityGranted) = 0;
  virtual void setButtonsEnabled(bool microphone, bool accessibility) = 0;
  virtual void setActions(std::function<void()> onMicrophone, std::function<void()> onAccessibility,
                          std::function<void()> onRecheck) = 0;
  // A sheet on the dashboard window (or free-standing without one); only brought forward when already
  // attached.
  virtual void present() = 0;
  // Ends the sheet, or closes a free-standing panel that is visible.
  virtual void close() = 0;
};

struct AccessGateHooks {
  std::function<void()> showDashboard;
  std::function<void()> selectAccountSection;
  std::function<void(const std::string& title, const std::string& message)> showNotice;
  std::function<void()> beep;
  std::function<void()> activateApplication;
  std::function<std::unique_ptr<PermissionGateView>()> makePermissionGateView;
};

class AccessGates : public std::enable_shared_from_this<AccessGates> {
 public:
  static constexpr double kRecheckInterval = 1.0;
  static constexpr double kAccessibilityRecheckDelay = 0.8;
  static constexpr double kMicrophoneSettingsRecheckDelay = 0.5;
  static constexpr double kPermissionsReadyPrewarmDelay = 0.05;

  static std::shared_ptr<AccessGates> make(AppDelegateState& state, TurnStateLog& log, TurnEntries& turn,
                                           TavikAccountSessionStore& sessions, AccessGateHooks hooks);
  const AccessGateHooks& hooks() const { return hooks_; }

  bool ensureLoggedIn(const std::string& reason);
  void showLoginRequired(const std::string& reason);
  bool ensurePermissions(const std::string& reason);
  void showPermissionGate(std::optional<PermissionStatus> status, const std::string& reason);
  void closePermissionGate();
  void recheckPermissions(const std::string& reason);
  void requestAccessibilityPermission();
  void requestMicrophonePermission();

  PermissionGateView* permissionGatePanel() const { return panel_.get(); }
  bool isGateOpen() const { return refreshTimer_ != nullptr; }

  AccessGates(AppDelegateState& state, TurnStateLog& log, TurnEntries& turn,
              TavikAccountSessionStore& sessions, AccessGateHooks hooks);

 private:
  void refreshPanel(const PermissionStatus& status);
  // Runs `step` on the main queue (after `delay`), holding the gate weakly.
  void later(double delay, std::function<void(AccessGates&)> step);
  void recheckLater(double delay, const std::string& reason);

  AppDelegateState& state_;
  TurnStateLog& log_;
  TurnEntries& turn_;
  TavikAccountSessionStore& sessions_;
  AccessGateHooks hooks_;
  std::unique_ptr<PermissionGateView> panel_;
  std::unique_ptr<platform::Timer> refreshTimer_;
};

}  // namespace tavik
