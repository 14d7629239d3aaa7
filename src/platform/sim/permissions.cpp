#include "platform/sim/permissions.h"

#include "platform/dispatch.h"
#include "platform/permissions.h"

namespace tavik::sim {

namespace perm = platform::permissions;

void Permissions::setCaptureStatus(int status) {
  std::lock_guard lock(mutex_);
  captureStatus_ = status;
}

void Permissions::setRecordPermission(std::optional<int> permission) {
  std::lock_guard lock(mutex_);
  recordPermission_ = permission;
}

void Permissions::setAccessibilityTrusted(bool trusted) {
  accessibility_->setTrusted(trusted);
}

void Permissions::grantAll() {
  std::lock_guard lock(mutex_);
  captureStatus_ = perm::authorized;
  if (recordPermission_) recordPermission_ = perm::recordGranted;
  accessibility_->setTrusted(true);
}

void Permissions::answerNextPrompt(bool grant) {
  std::lock_guard lock(mutex_);
  nextAnswer_ = grant;
}

std::vector<PermissionPrompt> Permissions::prompts() {
  std::lock_guard lock(mutex_);
  return prompts_;
}

int Permissions::captureAuthorizationStatus() {
  std::lock_guard lock(mutex_);
  return captureStatus_;
}

std::optional<int> Permissions::recordPermission() {
  std::lock_guard lock(mutex_);
  return recordPermission_;
}

void Permissions::recordPrompt(const std::string& kind) {
  prompts_.push_back({kind, clock_->elapsed()});
}

void Permissions::requestCaptureAccess(std::function<void(bool)> completion) {
  bool granted;
  {
    std::lock_guard lock(mutex_);
    if (captureStatus_ == perm::notDetermined) {
      recordPrompt("microphone-capture");
      captureStatus_ = nextAnswer_ ? perm::authorized : perm::denied;
      nextAnswer_ = false;
    }
    granted = captureStatus_ == perm::authorized;
  }
  // The system answers on a queue of its own, never inside the request.
  if (completion) platform::DispatchQueue::main().async([completion, granted] { completion(granted); });
}

void Permissions::requestRecordPermission(std::function<void(bool)> completion) {
  bool granted;
  {
    std::lock_guard lock(mutex_);
    if (recordPermission_ == perm::recordUndetermined) {
      recordPrompt("microphone-record");
      recordPermission_ = nextAnswer_ ? perm::recordGranted : perm::recordDenied;
      if (nextAnswer_) captureStatus_ = perm::authorized;
      nextAnswer_ = false;
    }
    granted = recordPermission_ == perm::recordGranted;
  }
  if (completion) platform::DispatchQueue::main().async([completion, granted] { completion(granted); });
}

bool Permissions::isAccessibilityTrusted() {
  return accessibility_->isProcessTrusted();
}

bool Permissions::promptForAccessibilityTrust() {
  const bool trusted = accessibility_->isProcessTrusted();
  std::lock_guard lock(mutex_);
  if (!trusted) recordPrompt("accessibility");
  return trusted;
}

}  // namespace tavik::sim
