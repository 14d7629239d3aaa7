// The application's action menu, built as data: a first item that starts, stops or reports the running
// turn, cancel and translation commands, the dashboard, the last result (copy, show, record as feedback),
// five read-only rows listing the shortcuts, and quit; with the tool tip of the status item it belongs to.
// And the three commands on the last result that do not need the turn machinery.
//
// The delegate builds it anew after every change of turn state, of the last result and of the shortcut
// settings, and hands it to whatever stands for its status item (on Linux, a menu in the simulated desktop's
// menu bar), which runs the chosen command through the delegate.
//
// Main thread. Nothing fails: a command without a last text does nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/feedback_entry.h"
#include "core/recording_mode.h"

namespace tavik {

class TavikAccountSessionStore;
class TavikCloudClient;
class TavikDataStore;

enum class ActionMenuCommand {
  none,
  toggleRecording,
  cancelRecording,
  startEnglishTranslation,
  openDashboard,
  copyLastText,
  showLastText,
  recordLastResultFeedback,
  quit,
};

struct ActionMenuItem {
  std::string title;  // empty for a separator
  ActionMenuCommand command = ActionMenuCommand::none;
  bool enabled = true;
  bool separator = false;
  std::string keyEquivalent;  // "q" for Quit only
  bool operator==(const ActionMenuItem&) const = default;
};

struct ActionMenu {
  std::vector<ActionMenuItem> items;
  std::string toolTip;
  bool operator==(const ActionMenu&) const = default;
};

struct ActionMenuState {
  bool isStartingRecording = false;
  bool isRecording = false;
  bool isProcessing = false;
  RecordingMode currentRecordingMode;
  std::string lastFinalText;
  std::string lastRawText;
  bool operator==(const ActionMenuState&) const = default;
};

ActionMenu buildActionMenu(const ActionMenuState& state);

// The last result as a learning record ("manual-feedback", confidence 0.4); long texts are cut in the
// middle (raw above 2600 characters to 1300 + "..." + 1297, final above 3600 to 1800 + "..." + 1797).
TavikFeedbackEntry lastResultFeedbackEntry(const std::string& lastRawText, const std::string& lastFinalText,
                                           const std::optional<std::string>& lastAudioPath,
                                           const std::string& appName, const std::string& scene);

// Puts the text on the general pasteboard; false (and nothing changed) when it is empty.
bool copyLastText(const std::string& lastFinalText);

inline constexpr const char* kLastResultRecordedTitle = "已记录到本机反馈";
inline constexpr const char* kLastResultNotRecordedTitle = "未能记录到本机反馈";

// Records the last result: queues the entry's append to the profile's feedback.jsonl (the main thread does
// not wait for the store's queue) and answers it; once the line is written or refused, on the main queue,
// uploads it when signed in, then `refreshDashboard` and the notice of what the file took:
// `kLastResultRecordedTitle` ("这条样本会出现在 Tavik 看板的反馈页。") when the line was written, else
// `kLastResultNotRecordedTitle` with the reason ("写入本机反馈文件失败：<the error's message>"). Does nothing
// (and answers none) unless both texts are non-empty. `store` and `client` outlive the store's queue.
std::optional<TavikFeedbackEntry> recordLastResultFeedback(
    const std::string& lastRawText, const std::string& lastFinalText,
    const std::optional<std::string>& lastAudioPath, const std::string& appName, const std::string& scene,
    TavikDataStore& store, TavikCloudClient& client, TavikAccountSessionStore& sessions,
    const std::function<void()>& refreshDashboard,
    const std::function<void(const std::string&, const std::string&)>& showNotice);

}  // namespace tavik
