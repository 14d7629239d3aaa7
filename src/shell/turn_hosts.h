// What the result half of the dictation turn borrows from the application delegate, for the collaborators
// that take a host: the refine controller (`TurnRefinementHost`, with the Quick Ask panel as its panel), the
// paste verification (`PasteVerificationHost`) and the post-paste edit observer (`EditObserverHost`). The
// hosts exist before the delegate (the delegate's environment is filled with the collaborators they serve),
// so each reaches the assembly's delegate when it is called; before the delegate exists, reads answer as an
// idle turn and actions do nothing.
//
// Thread: main thread (the hosts' contracts), except `contextQueue`, which only hands out the queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "context/paste_verification.h"
#include "learning/edit_observer.h"
#include "refine/turn_refinement_controller.h"

namespace tavik {
struct MicrophoneSelection;
class AppDelegate;
class MicrophoneProbeCoordinator;
}  // namespace tavik

namespace tavik::shell {

class AssembledApp;

class TurnHosts final : public TurnRefinementHost, public PasteVerificationHost, public EditObserverHost {
 public:
  explicit TurnHosts(AssembledApp& app);

  // The observer the paste verification hands its candidates to (set once it is made).
  std::weak_ptr<EditObserver> editObserver;

  // --- TurnRefinementHost ---
  TurnTag currentTurnTag() const override;
  std::optional<TavikAccountSession> turnAccount() const override;
  std::shared_ptr<TurnMetrics> currentMetrics() const override;
  void setCurrentMetrics(std::shared_ptr<TurnMetrics> metrics) override;
  bool isStartingRecording() const override;
  bool isRecording() const override;
  bool isProcessing() const override;
  RecordingMode currentRecordingMode() const override;
  void setCurrentRecordingMode(RecordingMode mode) override;
  std::optional<platform::Screen> currentTargetScreen() const override;
  void setPendingQuickAskFollowUpContext(std::string context) override;
  void activateQuickAskShortcutState() override;
  bool ensureLoggedIn(const std::string& reason) override;
  bool ensurePermissions(const std::string& reason) override;
  void logState(const std::string& event, DiagnosticLevel level, const DiagnosticValues& fields) override;
  void startRecording(RecordingMode mode) override;
  QuickAskPanelControl& quickAskPanel() override;

  // --- PasteVerificationHost ---
  void logState(std::string_view event, DiagnosticLevel level, const DiagnosticValues& values) override;
  std::string editObservationTurnID() override;
  void storeEditObservationCandidate(const std::string& candidate, const InputContext& context,
                                     const std::string& source) override;
  void showResultCopyPanel(const std::string& text, const std::string& title, const std::string& message,
                           bool canCopy) override;
  platform::DispatchQueue& contextQueue() override;

  // --- EditObserverHost ---
  void showConfirmCard(TavikConfirmCard card) override;
  void showNotice(const std::string& title, const std::string& message) override;
  void refreshDashboard() override;

 private:
  AppDelegate* delegate() const;

  AssembledApp& app_;
  std::shared_ptr<platform::DispatchQueue> fallbackQueue_;
};

// The microphone probe on the delegate's turn state, the learning panel and the dashboard. Its entry points
// below do nothing once it is gone.
std::shared_ptr<MicrophoneProbeCoordinator> makeMicrophoneProbe(AssembledApp& app,
                                                                std::function<std::string()> activeUID,
                                                                std::function<std::string()> activeName);
// The speech engine's microphone choice made by the microphone manager (the ranking, the manual choice, the
// built-in preference) instead of the platform's default input.
MicrophoneSelection managedMicrophoneSelection();

void probeRawRMS(const std::weak_ptr<MicrophoneProbeCoordinator>& probe, float rms);
void probeAudioInputActivity(const std::weak_ptr<MicrophoneProbeCoordinator>& probe, bool active, double rms,
                             double threshold);
// Cancels the running probe; a new recording, a cancel and the Quick Ask close also reset the per-recording
// flags.
void cancelProbe(const std::weak_ptr<MicrophoneProbeCoordinator>& probe, const std::string& reason);
void advanceProbeWindow(const std::weak_ptr<MicrophoneProbeCoordinator>& probe, const std::string& sessionID);
void resetProbeActivity(const std::weak_ptr<MicrophoneProbeCoordinator>& probe);

}  // namespace tavik::shell
