// The process-wide "a shortcut is being recorded" flag. While the dashboard's shortcut recorder captures a
// new shortcut, every shortcut detector, the Fn suppressor, the typing nudge and the update's idle test read
// it and ignore their triggers (or count the application as busy).
//
// Read from any thread (an atomic). Only the recorder writes it, on the main thread: a capture beginning or
// ending also tells the detectors' input journal (shortcut_runtime.h) that the gesture going on is the
// capture's.
#pragma once

namespace tavik {

bool isRecordingShortcut();
void setRecordingShortcut(bool recording);

}  // namespace tavik
