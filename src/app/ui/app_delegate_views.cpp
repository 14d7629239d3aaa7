// The delegate as the views of the dictation turn: each operation forwarded to its lazily created panel.
#include "app/ui/app_delegate.h"

#include <QLabel>

#include "audio/tavik_audio_cue_player.h"
#include "hud/input_listening_badge_window.h"
#include "hud/overlay_window.h"
#include "hud/quick_ask_answer_panel.h"
#include "hud/result_copy_panel.h"
#include "hud/shortcut_nudge_window.h"

namespace tavik {

namespace {
// The system orange of a dashboard status line.
constexpr const char* kWarningStatusStyle = "color: #FF9500;";
}  // namespace

bool AppDelegate::isOverlayVisible() {
  return overlay().isVisible();
}

double AppDelegate::overlayAlpha() {
  return overlay().alphaValue();
}

void AppDelegate::positionOverlay(const std::optional<platform::Screen>& screen) {
  overlay().position(screen);
}

void AppDelegate::showOverlayPreparing(const std::string& text) {
  overlay().showPreparing(text);
}

void AppDelegate::showOverlayRecording(const RecordingMode& mode) {
  overlay().showRecording(mode);
}

void AppDelegate::showOverlayProcessing(const RecordingMode& mode) {
  overlay().showProcessing(mode);
}

void AppDelegate::hideOverlay() {
  overlay().hide();
}

void AppDelegate::showOverlayHint(const std::string& text, double duration) {
  overlay().showTransientHint(text, duration);
}

void AppDelegate::hideInputBadge() {
  inputBadge().hide();
}

void AppDelegate::hideShortcutNudge() {
  shortcutNudge().hide();
}

bool AppDelegate::isQuickAskPanelVisible() const {
  return quickAskPanel_ && quickAskPanel_->isPanelVisible();
}

void AppDelegate::showQuickAskListening(const std::optional<platform::Screen>& screen) {
  quickAskPanel().showListeningForFollowUp(screen);
}

void AppDelegate::showQuickAskPending(const std::optional<platform::Screen>& screen) {
  quickAskPanel().showPending(screen);
}

void AppDelegate::showNotice(const std::string& title, const std::string& message,
                             const std::optional<platform::Screen>& screen) {
  if (env_.showNotice) env_.showNotice(title, message, screen);
}

void AppDelegate::showMicrophoneUnavailable(const std::string& message) {
  showDashboard();
  TavikDashboardWindowController& controller = dashboard();
  controller.selectSection(TavikDashboardSection::settings);
  if (controller.settingsStatusLabel) {
    controller.settingsStatusLabel->setText(QString::fromStdString(message));
    controller.settingsStatusLabel->setStyleSheet(QString::fromLatin1(kWarningStatusStyle));
  }
  if (showMicrophoneSelectionPanel_) showMicrophoneSelectionPanel_();
}

void AppDelegate::beep() {
  if (env_.beep) env_.beep();
}

bool AppDelegate::playMicrophoneReadyCue() {
  std::shared_ptr<platform::Sound> sound = TavikAudioCuePlayer::shared().microphoneReadySound();
  if (!sound) return false;
  sound->stop();
  sound->setCurrentTime(0);
  return sound->play();
}

void AppDelegate::showResultCopyPanel(const std::string& text, const std::string& title,
                                      const std::string& message, bool canCopy) {
  resultPanel().show(text, title, message, canCopy);
}

void AppDelegate::showQuickAskAnswer(const std::string& question, const std::string& answer,
                                     const std::vector<QuickAskSearchResult>& sources,
                                     std::function<void()> onFollowUp,
                                     const std::optional<platform::Screen>& screen) {
  quickAskPanel().showFinalAnswer(question, answer, sources, std::move(onFollowUp), screen);
}

void AppDelegate::showQuickAskMessage(const std::string& message,
                                      const std::optional<platform::Screen>& screen) {
  quickAskPanel().showFinalMessage(message, screen);
}

void AppDelegate::hideQuickAskPanel() {
  QuickAskAnswerPanel& panel = quickAskPanel();
  panel.stopPendingTimer();
  panel.hasStreamingAnswer = false;
  panel.isPendingAnswer = false;
  panel.orderOutAndResetAlpha();
}

}  // namespace tavik
