// The self-update's checker: the installed-location guard, the manifest request to the service's web host,
// the version comparison, and the wait until the user is idle before the installer starts. One instance
// for the process, owned by the application delegate, which calls `checkForUpdates` 8 s after launch and
// every 6 hours with its idle test.
//
// Only an answer with HTTP status 200 is read, and a manifest is acted on only when its version is dotted and
// numeric and its download URL lies on the service's host (version_manifest.h); anything else ends the check
// as "no update" with a plain-log line saying why.
//
// Threads: `checkForUpdates` and `scheduleAutomaticInstall` on the main thread; the manifest response on the
// URL session's queue, which hops to the main queue for the idle wait. Pending retries and completions hold
// the checker weakly. `isChecking` is safe from any thread.
// Failure: nothing is reported to the user; request failures are "auto_update_check_failed" events, every
// other outcome an "auto_update_check_done" event.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/update_installer.h"
#include "app/version_manifest.h"
#include "platform/error.h"
#include "platform/net/url_session.h"

namespace tavik {

class TavikUpdateChecker : public std::enable_shared_from_this<TavikUpdateChecker> {
 public:
  static constexpr double idleRetryInterval = 5;
  static constexpr int maxIdleRetryCount = 120;  // with the interval: at most 600 s of waiting
  // The version manifest is a few hundred bytes (a version, a URL, a title and notes).
  static constexpr uint64_t kManifestMaxBytes = 64 * 1024;

  static std::shared_ptr<TavikUpdateChecker> make(UpdateConfiguration configuration,
                                                  std::shared_ptr<TavikUpdateInstaller> installer);
  TavikUpdateChecker(UpdateConfiguration configuration, std::shared_ptr<TavikUpdateInstaller> installer);

  // Checks when the application runs from "<Applications>/Tavik.app" and installs a newer version once
  // `isIdle` answers true.
  void checkForUpdates(std::function<bool()> isIdle);
  // Requests the manifest; `completion` receives a newer, acceptable manifest on the URL session's queue.
  // Does nothing while a request is in flight.
  void fetchVersionManifest(std::function<void(TavikVersionManifest)> completion);
  // Waits for idle in steps of `idleRetryInterval` (attempt 0 first), then starts the install.
  void scheduleAutomaticInstall(const TavikVersionManifest& manifest, std::function<bool()> isIdle,
                                int attempt);

  bool isChecking() const { return isChecking_.load(); }

  // The manifest response; `checker` may be gone by then.
  static void handleVersionResponse(const std::weak_ptr<TavikUpdateChecker>& checker,
                                    platform::Expected<platform::DataTaskResult> result,
                                    const std::string& currentVersion,
                                    const std::function<void(TavikVersionManifest)>& completion);

 private:
  UpdateConfiguration configuration_;
  std::shared_ptr<TavikUpdateInstaller> installer_;
  std::shared_ptr<platform::URLSession> session_;
  std::atomic<bool> isChecking_{false};
};

}  // namespace tavik
