#include "shell/turn_hosts.h"

#include "app/ui/app_delegate.h"
#include "audio/microphone_selection.h"
#include "devices/microphone_device.h"
#include "devices/microphone_probe_coordinator.h"
#include "hud/learning_panel.h"
#include "hud/quick_ask_answer_panel.h"
#include "shell/app_assembly.h"
#include "shortcuts/shortcut_action.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik::shell {

TurnHosts::TurnHosts(AssembledApp& app) : app_(app) {}

AppDelegate* TurnHosts::delegate() const {
  return app_.delegate.get();
}

// --- TurnRefinementHost ---

TurnTag TurnHosts::currentTurnTag() const {
  return delegate() ? delegate()->state().sessionID : TurnTag{};
}

std::optional<TavikAccountSession> TurnHosts::turnAccount() const {
  return delegate() ? delegate()->state().turnAccount : std::nullopt;
}

std::shared_ptr<TurnMetrics> TurnHosts::currentMetrics() const {
  return delegate() ? delegate()->state().currentMetrics : nullptr;
}

void TurnHosts::setCurrentMetrics(std::shared_ptr<TurnMetrics> metrics) {
  if (auto* d = delegate()) d->state().currentMetrics = std::move(metrics);
}

bool TurnHosts::isStartingRecording() const {
  return delegate() && delegate()->state().isStartingRecording;
}
bool TurnHosts::isRecording() const {
  return delegate() && delegate()->state().isRecording;
}
bool TurnHosts::isProcessing() const {
  return delegate() && delegate()->state().isProcessing;
}

RecordingMode TurnHosts::currentRecordingMode() const {
  return delegate() ? delegate()->state().currentRecordingMode : RecordingMode::dictation();
}

void TurnHosts::setCurrentRecordingMode(RecordingMode mode) {
  if (auto* d = delegate()) d->state().currentRecordingMode = std::move(mode);
}

std::optional<platform::Screen> TurnHosts::currentTargetScreen() const {
  return delegate() ? delegate()->state().currentTargetScreen : std::nullopt;
}

void TurnHosts::setPendingQuickAskFollowUpContext(std::string context) {
  if (auto* d = delegate()) d->state().pendingQuickAskFollowUpContext = std::move(context);
}

void TurnHosts::activateQuickAskShortcutState() {
  auto* d = delegate();
  if (!d) return;
  AppDelegateState& state = d->state();
  state.activeCustomShortcutAction = TavikShortcutAction::quickAsk;
  state.activeCustomShortcut = TavikShortcutAction(TavikShortcutAction::quickAsk).effectiveShortcut();
  state.activeCustomShortcutActivatedAt = shortcutNow();
}

bool TurnHosts::ensureLoggedIn(const std::string& reason) {
  return delegate() && delegate()->gates().ensureLoggedIn(reason);
}

bool TurnHosts::ensurePermissions(const std::string& reason) {
  return delegate() && delegate()->gates().ensurePermissions(reason);
}

void TurnHosts::logState(const std::string& event, DiagnosticLevel level, const DiagnosticValues& fields) {
  logState(std::string_view(event), level, fields);
}

void TurnHosts::startRecording(RecordingMode mode) {
  if (auto* d = delegate()) d->turn().startRecording(mode);
}

// Only called while a turn runs, so after the delegate was made.
QuickAskPanelControl& TurnHosts::quickAskPanel() {
  return delegate()->quickAskPanel();
}

// --- PasteVerificationHost ---

void TurnHosts::logState(std::string_view event, DiagnosticLevel level, const DiagnosticValues& values) {
  if (auto* d = delegate()) d->logState(event, level, values);
}

std::string TurnHosts::editObservationTurnID() {
  auto observer = editObserver.lock();
  return observer && observer->isObserving() ? observer->editObservationTurnID() : std::string();
}

void TurnHosts::storeEditObservationCandidate(const std::string& candidate, const InputContext& context,
                                              const std::string& source) {
  if (auto observer = editObserver.lock())
    observer->offerPasteVerificationCandidate(observer->editObservationTurnID(),
                                              EditCandidateResult{context, candidate, source});
}

void TurnHosts::showResultCopyPanel(const std::string& text, const std::string& title,
                                    const std::string& message, bool canCopy) {
  if (auto* d = delegate()) d->showResultCopyPanel(text, title, message, canCopy);
}

platform::DispatchQueue& TurnHosts::contextQueue() {
  if (auto* d = delegate()) return d->contextQueue();
  if (!fallbackQueue_)
    fallbackQueue_ = std::make_shared<platform::DispatchQueue>("com.dorvanthel.app.context");
  return *fallbackQueue_;
}

// --- EditObserverHost ---

void TurnHosts::showConfirmCard(TavikConfirmCard card) {
  app_.learningPanel().showConfirmCard(std::move(card), currentTargetScreen());
}

void TurnHosts::showNotice(const std::string& title, const std::string& message) {
  app_.learningPanel().showNotice(title, message, currentTargetScreen());
}

void TurnHosts::refreshDashboard() {
  if (auto* d = delegate()) d->dashboard().refresh();
}

// --- The microphone probe ---

std::shared_ptr<MicrophoneProbeCoordinator> makeMicrophoneProbe(AssembledApp& app,
                                                                std::function<std::string()> activeUID,
                                                                std::function<std::string()> activeName) {
  AssembledApp* self = &app;
  auto state = [self]() -> const AppDelegateState* {
    return self->delegate ? &self->delegate->state() : nullptr;
  };
  std::weak_ptr<TurnHosts> hosts = app.hosts;
  MicrophoneProbeCollaborators c;
  c.isStartingRecording = [state] { return state() && state()->isStartingRecording; };
  c.isRecording = [state] { return state() && state()->isRecording; };
  c.isProcessing = [state] { return state() && state()->isProcessing; };
  c.sessionID = [state] { return state() ? state()->sessionID : std::string(); };
  c.speechStartedAt = [state] { return state() ? state()->speechStartedAt : std::nullopt; };
  c.currentMetrics = [state]() -> TurnMetrics* { return state() ? state()->currentMetrics.get() : nullptr; };
  c.logState = [self](const std::string& event, DiagnosticLevel level, const DiagnosticValues& values) {
    if (self->delegate) self->delegate->logState(event, level, values);
  };
  c.activeMicrophoneUID = std::move(activeUID);
  c.activeMicrophoneName = std::move(activeName);
  c.showConfirmCard = [hosts](TavikConfirmCard card) {
    if (auto h = hosts.lock()) h->showConfirmCard(std::move(card));
  };
  c.showNotice = [hosts](const std::string& title, const std::string& message) {
    if (auto h = hosts.lock()) h->showNotice(title, message);
  };
  c.refreshDashboard = [hosts] {
    if (auto h = hosts.lock()) h->refreshDashboard();
  };
  return MicrophoneProbeCoordinator::make(std::move(c));
}

MicrophoneSelection managedMicrophoneSelection() {
  MicrophoneSelection selection;
  selection.applySelection = [](platform::AudioInputNode& node) -> std::optional<SpeechAppliedMicrophone> {
    auto applied = TavikMicrophoneManager::applySelection(node);
    if (!applied) return std::nullopt;
    return SpeechAppliedMicrophone{{applied->device.uid, applied->device.name, applied->device.isBuiltIn()},
                                   applied->reason,
                                   applied->applied,
                                   applied->applyMode};
  };
  selection.listInputDeviceNames = [] {
    std::vector<std::string> names;
    for (const auto& device : rankInputDevices(TavikMicrophoneManager::listInputDevices()))
      names.push_back(device.name);
    return names;
  };
  selection.isManualSelection = [] { return TavikMicrophoneStore::isManualSelection(); };
  return selection;
}

void probeRawRMS(const std::weak_ptr<MicrophoneProbeCoordinator>& probe, float rms) {
  if (auto target = probe.lock()) target->handleRawRMS(rms);
}

void probeAudioInputActivity(const std::weak_ptr<MicrophoneProbeCoordinator>& probe, bool active, double rms,
                             double threshold) {
  if (auto target = probe.lock()) target->handleAudioInputActivity(active, rms, threshold);
}

void cancelProbe(const std::weak_ptr<MicrophoneProbeCoordinator>& probe, const std::string& reason) {
  auto target = probe.lock();
  if (!target) return;
  // A new recording, a cancel and the Quick Ask close also start the per-recording notices afresh.
  if (reason == "new-recording" || reason == "cancel" || reason == "quick-ask-panel-close")
    target->resetRecordingFlags();
  target->cancelMicrophoneProbe(reason);
}

void advanceProbeWindow(const std::weak_ptr<MicrophoneProbeCoordinator>& probe,
                        const std::string& sessionID) {
  if (auto target = probe.lock()) target->advanceMicrophoneProbeWindow(sessionID);
}

void resetProbeActivity(const std::weak_ptr<MicrophoneProbeCoordinator>& probe) {
  if (auto target = probe.lock()) target->clearActivity();
}

}  // namespace tavik::shell
