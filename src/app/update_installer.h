// The self-update's installer: downloads the disk image a manifest offers, has Gatekeeper assess it, writes
// the install script beside it and starts it in the Z shell, then terminates the application 0.2 s later so
// the script can swap the installed copy for the new one and open it. One instance for the process, owned by
// the application delegate. There is no user interface: progress and failures are diagnostics events.
//
// The script starts (and the application quits) only while the idle test given to `install` holds: a turn
// begun while the image downloaded holds the install back, tested again every 5 s. A version counts as
// started ("tavik.update.autoStarted.<version>" set true) only when its script is about to start, so a failed
// download, a refused image, or a quit while the install waited is tried again at a later check. The manifest is checked again before anything is fetched (a dotted numeric version, a
// download URL on the service's host).
//
// Threads: `install` on the main thread; the download completion (`finishDownload`) on the URL session's
// queue, where it runs the assessment synchronously; the wait for idle, the script's start and the
// termination on the main queue. Pending
// completions hold the installer weakly. `isInstalling` is safe from any thread.
// Failure: every failure before the script starts is reported as "update_install_failed"
// (`reportInstallFailure`) and ends the attempt; the application keeps running. A failure of the script
// itself, after the application has quit, is reported by the launch that follows (install_failure_report.h).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/app_services.h"
#include "app/version_manifest.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/net/url_session.h"

namespace tavik {

// Everything the updater reads from its surroundings.
struct UpdateConfiguration {
  AppServices app;
  // Where the manifest lies (the web host) and the hosts a download may come from.
  UpdateHosts hosts;
  // The running version ("CFBundleShortVersionString"; "0.0.0" when it has none).
  std::function<std::string()> currentVersion;
  // nullptr: the shared session.
  std::shared_ptr<platform::URLSession> session;

  // The service hosts from the user defaults and the bundle's version.
  static UpdateConfiguration platformDefaults(AppServices app);
};

// "tavik.update.autoStarted." + version.
std::string autoStartedDefaultsKey(const std::string& version);

class TavikUpdateInstaller : public std::enable_shared_from_this<TavikUpdateInstaller> {
 public:
  static constexpr double kDownloadTimeout = 120;
  // The disk image's largest size and the whole download's deadline: the manifest names no size, so the
  // bound is what an image of this app could ever be (today's is a few tens of MB), and the time what that
  // takes on a slow line. An answer past either fails the install as any failed download does.
  static constexpr uint64_t kDownloadMaxBytes = 512ull * 1024 * 1024;
  static constexpr double kDownloadDeadline = 30 * 60;
  static constexpr double kTerminateDelay = 0.2;
  static constexpr const char* kScriptName = "install-tavik-update.sh";

  static std::shared_ptr<TavikUpdateInstaller> make(UpdateConfiguration configuration);
  explicit TavikUpdateInstaller(UpdateConfiguration configuration);

  // Starts the download of the manifest's image; does nothing while an install is under way. `isIdle`
  // (main thread; none: always idle) is asked again before the script starts.
  void install(const TavikVersionManifest& manifest, std::function<bool()> isIdle = {});
  bool isInstalling() const { return isInstalling_.load(); }

  // The steps, public for the delegate's and the tests' sake.
  void finishDownload(platform::Expected<platform::DownloadTaskResult> result, const platform::Path& folder,
                      const platform::Path& diskImage, const TavikVersionManifest& manifest);
  // On the main thread, once `isIdle` holds: marks the version started, writes and starts the script, and
  // terminates the application 0.2 s later.
  void launchWhenIdle(const platform::Path& folder, const platform::Path& diskImage,
                      const TavikVersionManifest& manifest);
  void reportInstallFailure(const std::string& message, bool automatic = true);
  // Writes the script into `folder` atomically with mode 0755; its path, or the file system's error.
  platform::Expected<platform::Path> writeInstallScript(const platform::Path& folder);
  // "spctl --assess --type open --context context:primary-signature <image>": true only when it started and
  // exited with status 0.
  bool passesGatekeeperAssessment(const platform::Path& diskImage);
  // Starts "zsh <script> <image> <version>" without waiting; the start error when the shell cannot start.
  platform::Expected<void> launchInstallScript(const platform::Path& script, const platform::Path& diskImage,
                                               const std::string& version);

  // "Library/Caches/Tavik/Updates" under the home directory.
  static platform::Path downloadFolder();

 private:
  UpdateConfiguration configuration_;
  std::shared_ptr<platform::URLSession> session_;
  std::atomic<bool> isInstalling_{false};
  std::function<bool()> isIdle_;  // main thread
};

}  // namespace tavik
