#include "platform/permissions.h"

#include "platform/machine.h"

namespace tavik::platform::permissions {

namespace {
std::shared_ptr<PermissionsBackend> backend() {
  return machineBackend(&Machine::permissions);
}
}  // namespace

int captureAuthorizationStatus() {
  auto b = backend();
  return b ? b->captureAuthorizationStatus() : notDetermined;
}

std::optional<int> recordPermission() {
  auto b = backend();
  return b ? b->recordPermission() : std::nullopt;
}

void requestCaptureAccess(std::function<void(bool)> completion) {
  if (auto b = backend()) return b->requestCaptureAccess(std::move(completion));
  if (completion) completion(false);
}

void requestRecordPermission(std::function<void(bool)> completion) {
  if (auto b = backend()) return b->requestRecordPermission(std::move(completion));
  if (completion) completion(false);
}

bool isAccessibilityTrusted() {
  auto b = backend();
  return b && b->isAccessibilityTrusted();
}

bool promptForAccessibilityTrust() {
  auto b = backend();
  return b && b->promptForAccessibilityTrust();
}

}  // namespace tavik::platform::permissions
