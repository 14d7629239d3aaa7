#include "shell/app_deliveries.h"

#include <QApplication>
#include <QWidget>

#include "core/log.h"
#include "hud/key_window.h"

namespace tavik::shell {

bool hasVisibleAppWindows(const QWidget* desktopWindow) {
  for (const QWidget* window : QApplication::topLevelWidgets()) {
    if (window != desktopWindow && !isOutsideApplication(window) && window->isVisible()) return true;
  }
  return false;
}

void clickDockIcon(AssembledApp& app, const QWidget* desktopWindow) {
  if (!app.delegate) return;
  // Asked before the activation brings a window up, as the platform asks it.
  const bool visible = hasVisibleAppWindows(desktopWindow);
  app.delegate->applicationDidBecomeActive();
  app.delegate->applicationShouldHandleReopen(visible);
}

bool deliverURLEvent(AssembledApp& app, const std::string& url) {
  if (!app.urlHandler) {
    debugLog("url event before launch held");
    app.urlsBeforeLaunch.push_back(url);
    return false;
  }
  app.urlHandler(url);
  return true;
}

void handleInstanceMessage(AssembledApp& app, const std::string& message) {
  const std::string openURL = kOpenURLMessage;
  if (message.rfind(openURL, 0) == 0) {
    deliverURLEvent(app, message.substr(openURL.size()));
  } else {
    debugLog("instance message ignored: " + message);
  }
}

bool playAppEvent(AssembledApp& app, const ScenarioEvent& event, const QWidget* desktopWindow) {
  if (!app.delegate) return false;
  if (event.kind == "menu") {
    const std::string item = json::getString(event.fields, "item").value_or("");
    const ActionMenu menu = app.statusMenu.value_or(app.delegate->statusMenu());
    for (const ActionMenuItem& entry : menu.items) {
      if (entry.title != item || entry.separator) continue;
      if (entry.enabled) app.delegate->performMenuCommand(entry.command);
      return true;
    }
    debugLog("scenario menu item not in the menu: " + item);
    return true;
  }
  if (event.kind == "dock") {
    clickDockIcon(app, desktopWindow);
    return true;
  }
  if (event.kind == "open-url") {
    deliverURLEvent(app, json::getString(event.fields, "url").value_or(""));
    return true;
  }
  if (event.kind == "quit") {
    app.delegate->terminateApplication();
    return true;
  }
  return false;
}

}  // namespace tavik::shell
