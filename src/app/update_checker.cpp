#include "app/update_checker.h"

#include <cmath>
#include <utility>

#include "app/update_scripts.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"

namespace tavik {

using platform::Expected;

namespace {

void recordCheckDone(const std::string& currentVersion, int httpStatus,
                     const std::optional<std::string>& latestVersion) {
  DiagnosticValues values{{"currentVersion", currentVersion},
                          {"httpStatus", httpStatus},
                          {"hasUpdate", latestVersion.has_value()}};
  if (latestVersion) values["latestVersion"] = *latestVersion;
  recordDiagnosticEvent("auto_update_check_done", DiagnosticLevel::info, std::nullopt, values);
}

}  // namespace

std::shared_ptr<TavikUpdateChecker> TavikUpdateChecker::make(
    UpdateConfiguration configuration, std::shared_ptr<TavikUpdateInstaller> installer) {
  return std::make_shared<TavikUpdateChecker>(std::move(configuration), std::move(installer));
}

TavikUpdateChecker::TavikUpdateChecker(UpdateConfiguration configuration,
                                       std::shared_ptr<TavikUpdateInstaller> installer)
    : configuration_(std::move(configuration)),
      installer_(std::move(installer)),
      session_(configuration_.session ? configuration_.session : platform::URLSession::shared()) {}

void TavikUpdateChecker::checkForUpdates(std::function<bool()> isIdle) {
  platform::Path bundle = standardizedBundlePath(
      configuration_.app.bundlePath ? configuration_.app.bundlePath() : platform::Path());
  if (bundle != configuration_.app.applicationsDirectory / kInstalledAppName) {
    recordDiagnosticEvent("auto_update_skipped", DiagnosticLevel::info, std::nullopt,
                          {{"reason", "not_installed_app"}, {"bundlePath", bundle.string()}});
    return;
  }
  std::weak_ptr<TavikUpdateChecker> weak = weak_from_this();
  fetchVersionManifest([weak, isIdle = std::move(isIdle)](TavikVersionManifest manifest) {
    platform::DispatchQueue::main().async([weak, isIdle, manifest = std::move(manifest)] {
      if (auto self = weak.lock()) self->scheduleAutomaticInstall(manifest, isIdle, 0);
    });
  });
}

void TavikUpdateChecker::fetchVersionManifest(std::function<void(TavikVersionManifest)> completion) {
  if (isChecking_) return;
  // The time in the query defeats caches between us and the web host.
  auto seconds = static_cast<int64_t>(std::floor(platform::Clock::now()));
  auto url = configuration_.hosts.webBaseURL.resolving("/version.json?t=" + std::to_string(seconds));
  if (!url) return;
  if (isChecking_.exchange(true)) return;
  std::string currentVersion = configuration_.currentVersion ? configuration_.currentVersion() : "0.0.0";
  recordDiagnosticEvent("auto_update_check_start", DiagnosticLevel::info, std::nullopt,
                        {{"currentVersion", currentVersion}});
  std::weak_ptr<TavikUpdateChecker> weak = weak_from_this();
  platform::URLRequest request(*url);
  request.maxAnswerBytes = kManifestMaxBytes;
  session_
      ->dataTask(std::move(request),
                 [weak, currentVersion,
                  completion = std::move(completion)](Expected<platform::DataTaskResult> result) {
                   handleVersionResponse(weak, std::move(result), currentVersion, completion);
                 })
      ->resume();
}

void TavikUpdateChecker::handleVersionResponse(const std::weak_ptr<TavikUpdateChecker>& checker,
                                               Expected<platform::DataTaskResult> result,
                                               const std::string& currentVersion,
                                               const std::function<void(TavikVersionManifest)>& completion) {
  auto finish = [&checker] {
    if (auto self = checker.lock()) self->isChecking_ = false;
  };
  if (!result) {
    recordDiagnosticEvent("auto_update_check_failed", DiagnosticLevel::warning, std::nullopt,
                          {{"reason", "request_failed"}, {"message", result.error().message}});
    finish();
    return;
  }
  const int httpStatus = result->response.statusCode;
  std::optional<TavikVersionManifest> manifest;
  // An error page, a redirect or a proxy's answer is no manifest, whatever its body looks like.
  if (httpStatus == 200) manifest = TavikVersionManifest::decode(result->body);
  auto self = checker.lock();
  if (manifest && self) {
    if (auto refusal = manifestRefusal(*manifest, self->configuration_.hosts)) {
      debugLog("update manifest refused reason=" + *refusal + " latestVersion=" +
               json::encode(manifest->latestVersion) + " downloadUrl=" + json::encode(manifest->downloadUrl));
      manifest.reset();
    }
  }
  if (manifest && self && isNewerVersion(manifest->latestVersion, currentVersion)) {
    recordCheckDone(currentVersion, httpStatus, manifest->latestVersion);
    if (completion) completion(*manifest);
  } else {
    recordCheckDone(currentVersion, httpStatus, std::nullopt);
  }
  finish();
}

void TavikUpdateChecker::scheduleAutomaticInstall(const TavikVersionManifest& manifest,
                                                  std::function<bool()> isIdle, int attempt) {
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  // Settings that could not be read yet do not say whether this version was started once already (its flag
  // reads as unset either way): asked again later, as of a busy user, rather than installed a second time.
  const bool known = defaults.valuesKnown();
  if (known && defaults.boolean(autoStartedDefaultsKey(manifest.latestVersion)).value_or(false)) return;
  if (known && isIdle && isIdle()) {
    // The once-per-version flag is the installer's to set, after the download and the assessment succeeded.
    installer_->install(manifest, isIdle);
    return;
  }
  if (attempt < maxIdleRetryCount) {
    std::weak_ptr<TavikUpdateChecker> weak = weak_from_this();
    platform::DispatchQueue::main().asyncAfter(
        idleRetryInterval, [weak, manifest, isIdle = std::move(isIdle), attempt] {
          if (auto self = weak.lock()) self->scheduleAutomaticInstall(manifest, isIdle, attempt + 1);
        });
    return;
  }
  recordDiagnosticEvent("auto_update_deferred_timeout", DiagnosticLevel::warning, std::nullopt,
                        {{"latestVersion", manifest.latestVersion},
                         {"waitSeconds", static_cast<int64_t>(idleRetryInterval * maxIdleRetryCount)}});
}

}  // namespace tavik
