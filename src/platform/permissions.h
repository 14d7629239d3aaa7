// The privacy permissions the application needs: microphone authorisation (the capture-device status and,
// where the system has it, the application's record permission) and Accessibility trust with its prompt.
//
// Values are the platform's raw numbers so callers can name unknown ones. Answers come from the installed
// machine; without one (or without its permissions backend) nothing is granted: capture "notDetermined", no
// record permission, not trusted, and requests answer false.
//
// Thread: any. Request completions may run on any thread (callers hop to the main queue themselves).
#pragma once

#include <functional>
#include <optional>

namespace tavik::platform::permissions {

// Capture-device authorisation for audio: 0 notDetermined, 1 restricted, 2 denied, 3 authorized.
enum CaptureStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };
// The application's record permission (newer systems only): the platform's four-character values.
enum RecordPermission : int {
  recordUndetermined = 0x756e6474,
  recordDenied = 0x64656e79,
  recordGranted = 0x67726e74
};

int captureAuthorizationStatus();
// None on systems without the application record permission.
std::optional<int> recordPermission();
// Asks the user (the system's own prompt); `completion` gets the answer.
void requestCaptureAccess(std::function<void(bool granted)> completion);
void requestRecordPermission(std::function<void(bool granted)> completion);

// Whether the process is trusted for Accessibility.
bool isAccessibilityTrusted();
// The same test with the system's prompt shown when not trusted; the prompt does not wait for the user.
bool promptForAccessibilityTrust();

}  // namespace tavik::platform::permissions
