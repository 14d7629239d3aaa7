#include "app/action_menu.h"

#include <mutex>

#include "base/hash.h"
#include "base/text.h"
#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/uuid.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/pasteboard.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {
namespace {

// "Processing", "Translating", ... for a turn being processed.
std::string processingWord(const RecordingMode& mode) {
  switch (mode.modeCase()) {
    case RecordingMode::Case::dictation:
      return "Processing";
    case RecordingMode::Case::englishTranslation:
      return "Translating";
    case RecordingMode::Case::morseCipher:
      return "Encoding";
    case RecordingMode::Case::quickAsk:
      return "Searching";
    case RecordingMode::Case::editExisting:
    case RecordingMode::Case::styled:
      return "Rewriting";
  }
  return "Processing";
}

std::string stopTitle(const RecordingMode& mode) {
  switch (mode.modeCase()) {
    case RecordingMode::Case::dictation:
      return "Stop Recording";
    case RecordingMode::Case::editExisting:
      return "Stop Edit Recording";
    case RecordingMode::Case::englishTranslation:
      return "Stop Translation";
    case RecordingMode::Case::morseCipher:
      return "Stop Cipher Recording";
    case RecordingMode::Case::quickAsk:
      return "Stop AI Ask";
    case RecordingMode::Case::styled:
      return "Stop Style Recording";
  }
  return "Stop Recording";
}

std::string shortcutRowText(TavikShortcutAction action) {
  if (action == TavikShortcutAction::style) {
    if (action.isDisabled()) return "已禁用";
    auto effective = action.effectiveShortcut();
    return effective ? effective->styleDisplayText() : std::string(action.defaultDisplayText());
  }
  if (action.isDisabled()) return "已禁用";
  auto stored = action.storedShortcut();
  return stored ? stored->displayText() : std::string(action.defaultDisplayText());
}

// The shortcut rows, kept until the preferences change: they take about twenty preference reads and five
// decodes, and the menu is rebuilt after every change of the turn's state.
std::vector<std::string> shortcutRows() {
  static std::mutex mutex;
  static std::optional<uint64_t> builtAt;
  static std::vector<std::string> rows;
  // Read before the rows: a change made while they are read (a stored default is dropped) moves the count
  // past this value, so the next call reads them again.
  const uint64_t count = platform::UserDefaults::standard().changeCount();
  std::lock_guard lock(mutex);
  if (builtAt == count) return rows;
  const std::pair<const char*, TavikShortcutAction> actions[] = {
      {"语音：", TavikShortcutAction::dictation}, {"翻译：", TavikShortcutAction::translation},
      {"加密：", TavikShortcutAction::cipher},    {"改写：", TavikShortcutAction::editExisting},
      {"语气：", TavikShortcutAction::style},
  };
  rows.clear();
  for (const auto& [label, action] : actions) rows.push_back(label + shortcutRowText(action));
  builtAt = count;
  return rows;
}

}  // namespace

ActionMenu buildActionMenu(const ActionMenuState& state) {
  ActionMenu menu;
  const bool active = state.isStartingRecording || state.isRecording;
  const bool idle = !active && !state.isProcessing;
  auto add = [&](std::string title, ActionMenuCommand command, bool enabled = true) {
    menu.items.push_back({std::move(title), command, enabled, false, ""});
  };
  auto separator = [&] { menu.items.push_back({"", ActionMenuCommand::none, true, true, ""}); };
  std::string first = "Start Dictation";
  if (active) {
    first = stopTitle(state.currentRecordingMode);
  } else if (state.isProcessing) {
    first = processingWord(state.currentRecordingMode) + "...";
  }
  add(first, ActionMenuCommand::toggleRecording, !state.isProcessing);
  if (active) add("Cancel Recording", ActionMenuCommand::cancelRecording);
  if (idle) add("Start Translation", ActionMenuCommand::startEnglishTranslation);
  separator();
  add("Open Tavik Dashboard", ActionMenuCommand::openDashboard);
  separator();
  add("Copy Last Text", ActionMenuCommand::copyLastText, !state.lastFinalText.empty());
  add("Show Last Text", ActionMenuCommand::showLastText, !state.lastFinalText.empty());
  add("Record Last Result Feedback", ActionMenuCommand::recordLastResultFeedback,
      !state.lastFinalText.empty() && !state.lastRawText.empty());
  separator();
  for (std::string& row : shortcutRows()) add(std::move(row), ActionMenuCommand::none);
  separator();
  menu.items.push_back({"Quit Tavik", ActionMenuCommand::quit, true, false, "q"});

  menu.toolTip = "Tavik";
  if (active) {
    menu.toolTip += " · " + state.currentRecordingMode.statusWord();
  } else if (state.isProcessing) {
    menu.toolTip += " · " + processingWord(state.currentRecordingMode);
  }
  return menu;
}

TavikFeedbackEntry lastResultFeedbackEntry(const std::string& lastRawText, const std::string& lastFinalText,
                                           const std::optional<std::string>& lastAudioPath,
                                           const std::string& appName, const std::string& scene) {
  TavikFeedbackEntry entry;
  entry.id = makeUUIDString();
  entry.createdAtMs = platform::Clock::nowMs();
  entry.rawText = clipMiddle(lastRawText, 2600);
  entry.finalText = clipMiddle(lastFinalText, 3600);
  entry.editedText = entry.finalText;
  entry.audioPath = lastAudioPath;
  entry.appName = appName;
  entry.scene = scene;
  entry.strategySuggestion = "用户从菜单手动记录了上一条结果，等待后续复盘。";
  entry.confidence = 0.4;
  entry.status = "manual-feedback";
  return entry;
}

bool copyLastText(const std::string& lastFinalText) {
  if (lastFinalText.empty()) return false;
  platform::Pasteboard& pasteboard = platform::Pasteboard::general();
  pasteboard.clearContents();
  return pasteboard.setString(lastFinalText);
}

std::optional<TavikFeedbackEntry> recordLastResultFeedback(
    const std::string& lastRawText, const std::string& lastFinalText,
    const std::optional<std::string>& lastAudioPath, const std::string& appName, const std::string& scene,
    TavikDataStore& store, TavikCloudClient& client, TavikAccountSessionStore& sessions,
    const std::function<void()>& refreshDashboard,
    const std::function<void(const std::string&, const std::string&)>& showNotice) {
  if (lastFinalText.empty() || lastRawText.empty()) return std::nullopt;
  TavikFeedbackEntry entry =
      lastResultFeedbackEntry(lastRawText, lastFinalText, lastAudioPath, appName, scene);
  // Queued without waiting (a dictionary save may be ahead of it), into the profile signed in now; the rest
  // follows on the main queue once the line is written or refused.
  const std::optional<TavikAccountSession> session = sessions.currentSession();
  store.queueFeedbackLine(
      entry, session,
      [&client, entry, session, refreshDashboard, showNotice](const platform::Expected<void>& recorded) {
        client.uploadLearningItem(entry, session);
        if (refreshDashboard) refreshDashboard();
        // The notice says what the file took: a line that was not written is no sample on the feedback page.
        if (!showNotice) return;
        if (recorded) {
          showNotice(kLastResultRecordedTitle, "这条样本会出现在 Tavik 看板的反馈页。");
        } else {
          showNotice(kLastResultNotRecordedTitle, "写入本机反馈文件失败：" + recorded.error().message);
        }
      });
  return entry;
}

}  // namespace tavik
