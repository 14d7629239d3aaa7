#include "shortcuts/shortcut_recording_flag.h"

#include <atomic>

#include "shortcuts/shortcut_runtime.h"

namespace tavik {
namespace {
std::atomic<bool> recordingShortcut{false};
}  // namespace

bool isRecordingShortcut() {
  return recordingShortcut.load();
}

void setRecordingShortcut(bool recording) {
  if (recordingShortcut.exchange(recording) != recording) noteShortcutCapture();
}

}  // namespace tavik
