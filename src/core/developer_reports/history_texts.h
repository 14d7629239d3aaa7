// The texts the history list, the history detail and the developer reports show for one history entry: the
// status label, the mode name, the application-and-scene line, the row's preview and its outcome line.
//
// Pure functions; any thread. Nothing fails: an empty field gives its stated placeholder.
#pragma once

#include <string>
#include <string_view>

#include "core/history_entry.h"

namespace tavik {

// "已输入", "未确认输入", "已打开复制兜底", "已复制", "已取消", "失败", "退出时未完成" (ended by the quit) by the
// lower-cased status, "已记录" for an empty one, else the status as stored.
std::string historyStatusLabel(std::string_view status);
// Whether the status reads as a success (the detail's green badge): the text went where it was meant to
// ("pasted", "answer-panel", "copied"). Everything else, an unknown or empty status included, does not: a
// failed outcome ("pasted-original", "no-answer", "answer-cut", "copy-panel", …) never looks like one.
bool historyStatusIsSuccess(std::string_view status);
// "普通输入" (dictation or empty), "翻译", "加密" by the lower-cased mode, else the mode as stored.
std::string historyModeDisplayName(std::string_view mode);
// The application ("当前应用" when unnamed), then " · " and the scene when there is one.
std::string historyAppSceneLine(const TavikHistoryEntry& entry);
// The final text on one line: line breaks and runs of white space as one space, trimmed, at most 118
// characters and "..."; "空文本" when nothing is left.
std::string historyPreviewText(std::string_view finalText);
// A record's row text: its final text's preview, and for a failed recognition (no text because the service
// refused or was not reached) "识别失败，没有文字", never "空文本" as if nothing had been said.
std::string historyPreviewText(const TavikHistoryEntry& entry);
// Recording time, stop-to-paste time and the status label, joined by "  ·  ".
std::string historyOutcomeLine(const TavikHistoryEntry& entry);
// Whether the entry's recording is still on disk and is one the app may upload: a path that passes
// `recordingFileWithin` (a regular file of this user in the recordings folder). Reads the file system (any
// thread).
bool historyRecordingExists(const TavikHistoryEntry& entry);

}  // namespace tavik
