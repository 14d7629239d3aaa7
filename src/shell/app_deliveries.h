// What a Mac hands a running application from outside its windows, delivered here to the assembled app: a
// click on its Dock icon (the app becomes active, then reopens), a URL opened elsewhere (the browser's
// sign-in callback, as the get-URL event launch registered for), also when it comes from another process
// on the same home (`tavik --open-url URL`, platform/instance_channel.h).
//
// Thread: main thread. Nothing fails: a URL that arrives before launch registered its handler is held until
// it has (AssembledApp::urlsBeforeLaunch), an unknown message is logged.
#pragma once

#include <string>

#include "shell/app_assembly.h"
#include "shell/scenario_events.h"

class QWidget;

namespace tavik::shell {

// The message between instances: "open-url " followed by the URL.
inline constexpr const char* kOpenURLMessage = "open-url ";

// True when a window of the app is on screen (`desktopWindow`, the simulated desktop's, is not the app's).
bool hasVisibleAppWindows(const QWidget* desktopWindow);
// The Dock icon was clicked.
void clickDockIcon(AssembledApp& app, const QWidget* desktopWindow);
// Hands the URL to the get-URL handler; false when launch has not registered one yet (the URL then waits).
bool deliverURLEvent(AssembledApp& app, const std::string& url);
// A message another process sent to this instance.
void handleInstanceMessage(AssembledApp& app, const std::string& message);

// The scenario events that reach the app itself (the player's `other`, shell/scenario_events.h):
//   "menu"      {"item": "Copy Last Text"}   the person chooses that item of the action menu (an item shown
//                                            disabled does nothing)
//   "dock"      {}                           the person clicks the Dock icon
//   "open-url"  {"url": "tavik://auth?..."}  the browser hands the app a URL
//   "quit"      {}                           the person quits the app
// False for any other kind.
bool playAppEvent(AssembledApp& app, const ScenarioEvent& event, const QWidget* desktopWindow);

}  // namespace tavik::shell
