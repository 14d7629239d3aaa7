// The action menu of the delegate: built from the turn state and the last result, kept current on the status
// item, and its commands.
#include "app/ui/app_delegate.h"

#include "cloud/cloud_client.h"
#include "core/data_store.h"
#include "platform/defaults.h"

namespace tavik {

ActionMenuState AppDelegate::statusMenuState() const {
  ActionMenuState menuState;
  menuState.isStartingRecording = state_.isStartingRecording;
  menuState.isRecording = state_.isRecording;
  menuState.isProcessing = state_.isProcessing;
  menuState.currentRecordingMode = state_.currentRecordingMode;
  menuState.lastFinalText = state_.lastFinalText;
  menuState.lastRawText = state_.lastRawText;
  return menuState;
}

ActionMenu AppDelegate::statusMenu() const {
  return buildActionMenu(statusMenuState());
}

void AppDelegate::rebuildStatusMenu() {
  statusMenuRebuildPending_ = false;
  // The menu is made of the turn state and the shortcut settings alone. The count is read first, so a change
  // of the preferences while the menu is built is seen by the next rebuild.
  std::pair<ActionMenuState, uint64_t> inputs{statusMenuState(),
                                              platform::UserDefaults::standard().changeCount()};
  if (presentedStatusMenu_ && presentedStatusMenuInputs_ == inputs) return;
  ActionMenu menu = buildActionMenu(inputs.first);
  presentedStatusMenuInputs_ = std::move(inputs);
  if (presentedStatusMenu_ && *presentedStatusMenu_ == menu) return;
  presentedStatusMenu_ = menu;
  if (env_.presentStatusMenu) env_.presentStatusMenu(menu);
}

void AppDelegate::scheduleStatusMenuRebuild() {
  // Several changes within one task (a stop sets processing, then shows the overlay) make one rebuild, after
  // all of them.
  if (statusMenuRebuildPending_) return;
  statusMenuRebuildPending_ = true;
  onMain([](AppDelegate& d) { d.rebuildStatusMenu(); });
}

void AppDelegate::performMenuCommand(ActionMenuCommand command) {
  switch (command) {
    case ActionMenuCommand::none:
      return;
    case ActionMenuCommand::toggleRecording:
      turn_->toggleRecording(RecordingMode::dictation());
      break;
    case ActionMenuCommand::startEnglishTranslation:
      turn_->toggleRecording(RecordingMode::englishTranslation());
      break;
    case ActionMenuCommand::cancelRecording:
      turn_->cancelRecording("menu");
      break;
    case ActionMenuCommand::openDashboard:
      openDashboard();
      break;
    case ActionMenuCommand::copyLastText:
      copyLastText(state_.lastFinalText);
      break;
    case ActionMenuCommand::showLastText:
      if (!state_.lastFinalText.empty())
        showResultCopyPanel(state_.lastFinalText, state_.lastTextWords.title, state_.lastTextWords.message,
                            true);
      break;
    case ActionMenuCommand::recordLastResultFeedback: {
      std::weak_ptr<AppDelegate> weak = weak_from_this();
      recordLastResultFeedback(
          state_.lastRawText, state_.lastFinalText, state_.lastAudioPath, state_.lastContext.appName,
          state_.lastContext.scene(), TavikDataStore::shared(), TavikCloudClient::shared(), sessions(),
          [weak] {
            if (auto self = weak.lock()) self->dashboard().refresh();
          },
          [weak](const std::string& title, const std::string& message) {
            if (auto self = weak.lock()) self->showNotice(title, message);
          });
      break;
    }
    case ActionMenuCommand::quit:
      terminateApplication();
      return;
  }
  scheduleStatusMenuRebuild();
}

}  // namespace tavik
