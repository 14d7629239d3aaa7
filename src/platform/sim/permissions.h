// The simulated Mac's privacy settings: the microphone authorisation (capture status and the application's
// record permission), Accessibility trust, and the prompts the system showed. A test plays the user: it
// grants or denies at any time (also while a gate waits), and decides how the next system prompt is answered.
//
// Accessibility trust is the accessibility facility's flag (sim::Accessibility::setTrusted): setting it here
// or there is the same.
//
// A fresh Mac grants nothing: capture "notDetermined", record permission undetermined, not trusted. A request
// for an undecided permission records the prompt and answers, on the main queue, as `answerNextPrompt` said
// (deny when nothing was said); a decided permission answers at once without a prompt.
//
// Thread: any (one lock). Part of the simulated Mac (sim::Mac::permissions()); the system's code never
// includes this header.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/virtual_time.h"

namespace tavik::sim {

struct PermissionPrompt {
  std::string kind;  // "microphone-capture", "microphone-record", "accessibility"
  double time = 0;
};

class Permissions : public platform::PermissionsBackend {
 public:
  Permissions(std::shared_ptr<const VirtualTime> clock, std::shared_ptr<Accessibility> accessibility)
      : clock_(std::move(clock)), accessibility_(std::move(accessibility)) {}

  // --- Scripting ---
  void setCaptureStatus(int status);
  // None: a system without the application record permission.
  void setRecordPermission(std::optional<int> permission);
  void setAccessibilityTrusted(bool trusted);
  // Microphone and Accessibility both granted (the usual state of a set-up machine).
  void grantAll();
  // How the user answers the next microphone prompt.
  void answerNextPrompt(bool grant);
  std::vector<PermissionPrompt> prompts();

  // --- The platform's side ---
  int captureAuthorizationStatus() override;
  std::optional<int> recordPermission() override;
  void requestCaptureAccess(std::function<void(bool)> completion) override;
  void requestRecordPermission(std::function<void(bool)> completion) override;
  bool isAccessibilityTrusted() override;
  bool promptForAccessibilityTrust() override;

 private:
  void recordPrompt(const std::string& kind);

  const std::shared_ptr<const VirtualTime> clock_;
  const std::shared_ptr<Accessibility> accessibility_;  // holds the trust flag
  std::mutex mutex_;
  int captureStatus_ = 0;
  std::optional<int> recordPermission_;
  bool nextAnswer_ = false;
  std::vector<PermissionPrompt> prompts_;
};

}  // namespace tavik::sim
