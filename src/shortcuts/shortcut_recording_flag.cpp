#include "shortcuts/shortcut_recording_flag.h"

#include <atomic>

namespace tavik {
namespace {
std::atomic<bool> recordingShortcut{false};
}  // namespace

bool isRecordingShortcut() {
  return recordingShortcut.load();
}

void setRecordingShortcut(bool recording) {
  recordingShortcut.store(recording);
}

}  // namespace tavik
