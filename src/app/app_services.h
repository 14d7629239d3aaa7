// What the application delegate hands the components it owns for the things only the application can do:
// where its bundle lies, starting a child process that outlives it, terminating, and showing a modal alert
// (the UI layer implements `AppAlerts`). Components call these and never reach the platform for them, so a
// test can stand in for each.
//
// Thread: the callbacks are called on the main thread, except `launchProcess`, which any thread may call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tavik {

struct AppServices {
  // The running bundle's path ("/Applications/Tavik.app", "/Volumes/Tavik/Tavik.app").
  std::function<platform::Path()> bundlePath;
  // The application framework's terminate request.
  std::function<void()> terminateApplication;
  // Starts a child process and lets it run on without waiting for it; the start error when it cannot start.
  std::function<platform::Expected<void>(platform::Process::Options)> launchProcess;
  // Where applications are installed and where disk images are mounted.
  platform::Path applicationsDirectory = "/Applications";
  platform::Path volumesDirectory = "/Volumes";

  // The platform's bundle path and a detached child process; `terminate` is the delegate's.
  static AppServices platformDefaults(std::function<void()> terminate);
};

// A modal alert as the application framework shows it: buttons in order, the first the default one.
struct AppAlert {
  enum class Style { standard, warning };
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;
  Style style = Style::standard;

  bool operator==(const AppAlert&) const = default;
};

class AppAlerts {
 public:
  virtual ~AppAlerts() = default;
  // Shows the alert and waits for the user: the index of the button chosen, -1 when none was.
  virtual int runModal(const AppAlert& alert) = 0;
};

// The standardised form of a bundle path: lexically normal, without a trailing "/".
platform::Path standardizedBundlePath(const platform::Path& path);

}  // namespace tavik
