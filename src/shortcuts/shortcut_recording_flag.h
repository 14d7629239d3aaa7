// The process-wide "a shortcut is being recorded" flag. While the dashboard's shortcut recorder captures a
// new shortcut, every shortcut detector, the Fn suppressor, the typing nudge and the update's idle test read
// it and ignore their triggers (or count the application as busy).
//
// Any thread (an atomic). Only the recorder writes it.
#pragma once

namespace tavik {

bool isRecordingShortcut();
void setRecordingShortcut(bool recording);

}  // namespace tavik
