// What the app asks of Qt's window-system plugin. Called once, before the QApplication exists: the plugin
// reads it when it connects to the window system. A setting the person gave in the environment is kept.
#pragma once

namespace tavik::shell {

void chooseQtPlatformSettings();

}  // namespace tavik::shell
