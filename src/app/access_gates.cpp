#include "app/access_gates.h"

#include "core/account_session_store.h"
#include "core/log.h"
#include "platform/permissions.h"
#include "platform/workspace.h"

namespace tavik {

namespace perm = platform::permissions;

namespace {
std::string recordPermissionText(int value) {
  switch (value) {
    case perm::recordUndetermined:
      return "undetermined";
    case perm::recordGranted:
      return "granted";
    case perm::recordDenied:
      return "denied";
    default:
      return "unknown-" + std::to_string(value);
  }
}

DiagnosticValues statusFields(const PermissionStatus& status) {
  return {{"microphoneGranted", status.microphoneGranted},
          {"accessibilityGranted", status.accessibilityGranted},
          {"microphoneDetail", status.microphoneDetail}};
}
}  // namespace

std::string captureAuthorizationText(int status) {
  switch (status) {
    case perm::notDetermined:
      return "notDetermined";
    case perm::restricted:
      return "restricted";
    case perm::denied:
      return "denied";
    case perm::authorized:
      return "authorized";
    default:
      return "unknown-" + std::to_string(status);
  }
}

MicrophonePermissionStatus microphonePermissionStatus() {
  int capture = perm::captureAuthorizationStatus();
  MicrophonePermissionStatus status;
  status.granted = capture == perm::authorized;
  if (auto record = perm::recordPermission()) {
    status.granted = status.granted || *record == perm::recordGranted;
    status.detail =
        "avAudio=" + recordPermissionText(*record) + ", capture=" + captureAuthorizationText(capture);
  } else {
    status.detail = "capture=" + captureAuthorizationText(capture);
  }
  return status;
}

std::string missingPermissionText(bool microphoneGranted, bool accessibilityGranted) {
  std::string text;
  if (!microphoneGranted) text = "麦克风";
  if (!accessibilityGranted) text += text.empty() ? "辅助功能" : "、辅助功能";
  return text;
}

void openSystemSettingsURL(const std::string& url) {
  // Only a URL with a scheme forms; anything else opens nothing.
  if (url.find(':') == std::string::npos) return;
  platform::Workspace::shared().openURL(url);
}

PermissionStatus PermissionStatus::current() {
  MicrophonePermissionStatus microphone = microphonePermissionStatus();
  return {microphone.granted, perm::isAccessibilityTrusted(), microphone.detail};
}

std::shared_ptr<AccessGates> AccessGates::make(AppDelegateState& state, TurnStateLog& log, TurnEntries& turn,
                                               TavikAccountSessionStore& sessions, AccessGateHooks hooks) {
  return std::make_shared<AccessGates>(state, log, turn, sessions, std::move(hooks));
}

AccessGates::AccessGates(AppDelegateState& state, TurnStateLog& log, TurnEntries& turn,
                         TavikAccountSessionStore& sessions, AccessGateHooks hooks)
    : state_(state), log_(log), turn_(turn), sessions_(sessions), hooks_(std::move(hooks)) {}

void AccessGates::later(double delay, std::function<void(AccessGates&)> step) {
  std::weak_ptr<AccessGates> weak = weak_from_this();
  auto block = [weak, step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  };
  if (delay > 0) {
    platform::DispatchQueue::main().asyncAfter(delay, std::move(block));
  } else {
    platform::DispatchQueue::main().async(std::move(block));
  }
}

void AccessGates::recheckLater(double delay, const std::string& reason) {
  later(delay, [reason](AccessGates& self) { self.recheckPermissions(reason); });
}

bool AccessGates::ensureLoggedIn(const std::string& reason) {
  if (sessions_.currentSession()) return true;
  debugLog("use blocked login required reason=" + reason);
  log_.logState("use_blocked_login_required", DiagnosticLevel::warning, {{"reason", reason}});
  showLoginRequired(reason);
  return false;
}

void AccessGates::showLoginRequired(const std::string& reason) {
  debugLog("login required reason=" + reason);
  log_.logState("login_required", DiagnosticLevel::warning, {{"reason", reason}});
  if (hooks_.showDashboard) hooks_.showDashboard();
  if (hooks_.selectAccountSection) hooks_.selectAccountSection();
  if (hooks_.showNotice)
    hooks_.showNotice("请先登录 Tavik", "登录后才能使用语音输入，你的数据会按账号隔离。");
  if (hooks_.beep) hooks_.beep();
}

bool AccessGates::ensurePermissions(const std::string& reason) {
  PermissionStatus status = PermissionStatus::current();
  state_.isReady = status.bothGranted();
  if (status.bothGranted()) {
    closePermissionGate();
    return true;
  }
  std::string missing = missingPermissionText(status.microphoneGranted, status.accessibilityGranted);
  debugLog("use blocked permission required reason=" + reason + " missing=" + missing);
  DiagnosticValues fields = statusFields(status);
  fields["reason"] = reason;
  fields["missing"] = missing;
  log_.logState("use_blocked_permission_required", DiagnosticLevel::warning, fields);
  showPermissionGate(status, reason);
  return false;
}

void AccessGates::refreshPanel(const PermissionStatus& status) {
  if (!panel_) return;
  panel_->applyPermissionStatus(status.microphoneGranted, status.accessibilityGranted);
  panel_->setButtonsEnabled(!status.microphoneGranted, !status.accessibilityGranted);
}

void AccessGates::showPermissionGate(std::optional<PermissionStatus> given, const std::string& reason) {
  PermissionStatus status = given ? *given : PermissionStatus::current();
  if (status.bothGranted()) {
    closePermissionGate();
    return;
  }
  if (hooks_.showDashboard) hooks_.showDashboard();
  if (!panel_ && hooks_.makePermissionGateView) panel_ = hooks_.makePermissionGateView();
  if (!refreshTimer_) {
    std::weak_ptr<AccessGates> weak = weak_from_this();
    refreshTimer_ = platform::Timer::scheduledTimer(kRecheckInterval, true, [weak](platform::Timer&) {
      if (auto self = weak.lock()) self->recheckPermissions("auto-recheck");
    });
  }
  refreshPanel(status);
  if (panel_) {
    std::weak_ptr<AccessGates> weak = weak_from_this();
    panel_->setActions(
        [weak] {
          if (auto self = weak.lock()) self->requestMicrophonePermission();
        },
        [weak] {
          if (auto self = weak.lock()) self->requestAccessibilityPermission();
        },
        [weak] {
          if (auto self = weak.lock()) self->recheckPermissions("manual-recheck");
        });
    panel_->present();
  }
  if (hooks_.activateApplication) hooks_.activateApplication();
  std::string missing = missingPermissionText(status.microphoneGranted, status.accessibilityGranted);
  if (hooks_.showNotice) hooks_.showNotice("先打开权限", missing + "权限未开启，Tavik 暂时不能使用。");
  DiagnosticValues fields = statusFields(status);
  fields["reason"] = reason;
  fields["missing"] = missing;
  log_.logState("permission_gate_shown", DiagnosticLevel::warning, fields);
}

void AccessGates::closePermissionGate() {
  PermissionStatus status = PermissionStatus::current();
  state_.isReady = status.bothGranted();
  if (!status.bothGranted()) return;
  if (!panel_) {
    if (refreshTimer_) refreshTimer_->invalidate();
    refreshTimer_.reset();
    return;
  }
  panel_->close();
  if (refreshTimer_) refreshTimer_->invalidate();
  refreshTimer_.reset();
  log_.logState("permission_gate_closed", DiagnosticLevel::info, statusFields(status));
}

void AccessGates::recheckPermissions(const std::string& reason) {
  PermissionStatus status = PermissionStatus::current();
  state_.isReady = status.bothGranted();
  DiagnosticValues fields = statusFields(status);
  fields["reason"] = reason;
  log_.logState("permission_gate_rechecked", DiagnosticLevel::info, fields);
  if (status.bothGranted()) {
    closePermissionGate();
    turn_.scheduleASRRelayPrewarm(kPermissionsReadyPrewarmDelay, "permissions-ready");
    return;
  }
  refreshPanel(status);
}

void AccessGates::requestAccessibilityPermission() {
  perm::promptForAccessibilityTrust();
  openSystemSettingsURL(kAccessibilitySettingsURL);
  recheckLater(kAccessibilityRecheckDelay, "accessibility-request");
}

void AccessGates::requestMicrophonePermission() {
  const std::string reason = "microphone-request";
  if (microphonePermissionStatus().granted) return recheckLater(0, reason);
  std::weak_ptr<AccessGates> weak = weak_from_this();
  auto recheckOnMain = [weak, reason](bool) {
    platform::DispatchQueue::main().async([weak, reason] {
      if (auto self = weak.lock()) self->recheckPermissions(reason);
    });
  };
  if (auto record = perm::recordPermission()) {
    if (*record == perm::recordUndetermined) return perm::requestRecordPermission(recheckOnMain);
    if (*record == perm::recordGranted) return recheckLater(0, reason);
  }
  int capture = perm::captureAuthorizationStatus();
  if (capture == perm::notDetermined) return perm::requestCaptureAccess(recheckOnMain);
  if (capture == perm::authorized) return recheckLater(0, reason);
  openSystemSettingsURL(kMicrophoneSettingsURL);
  recheckLater(kMicrophoneSettingsRecheckDelay, reason);
}

}  // namespace tavik
