#include "app/update_installer.h"

#include <utility>

#include "app/install_failure_report.h"
#include "app/update_checker.h"
#include "app/update_scripts.h"
#include "cloud/cloud_client.h"
#include "core/diagnostics.h"
#include "core/journal.h"
#include "core/log.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/process.h"
#include "platform/system_tools.h"

namespace tavik {

using platform::Expected;
using platform::Path;

namespace {

constexpr const char* kInvalidDownloadMessage = "下载地址无效。";
constexpr const char* kDownloadFailedPrefix = "下载更新失败：";
constexpr const char* kNoPackageMessage = "下载更新失败：没有收到安装包。";
constexpr const char* kInstallFailedPrefix = "安装更新失败：";
constexpr const char* kAssessmentFailedMessage = "安装包没有通过 macOS 安全校验，已停止自动安装。";

}  // namespace

UpdateConfiguration UpdateConfiguration::platformDefaults(AppServices app) {
  UpdateConfiguration configuration;
  configuration.app = std::move(app);
  configuration.hosts = UpdateHosts{serviceBaseURL(), serviceWebBaseURL()};
  configuration.currentVersion = [] {
    std::string version = platform::bundleVersion();
    return version.empty() ? std::string("0.0.0") : version;
  };
  return configuration;
}

std::string autoStartedDefaultsKey(const std::string& version) {
  return "tavik.update.autoStarted." + version;
}

std::shared_ptr<TavikUpdateInstaller> TavikUpdateInstaller::make(UpdateConfiguration configuration) {
  return std::make_shared<TavikUpdateInstaller>(std::move(configuration));
}

TavikUpdateInstaller::TavikUpdateInstaller(UpdateConfiguration configuration)
    : configuration_(std::move(configuration)),
      session_(configuration_.session ? configuration_.session : platform::URLSession::shared()) {}

Path TavikUpdateInstaller::downloadFolder() {
  return updatesFolder();
}

void TavikUpdateInstaller::install(const TavikVersionManifest& manifest, std::function<bool()> isIdle) {
  if (isInstalling_.exchange(true)) return;
  isIdle_ = std::move(isIdle);
  // The version names a file here and the URL is fetched and installed: both are checked again, whoever
  // handed the manifest over.
  if (!isDottedNumericVersion(manifest.latestVersion)) {
    debugLog("update install refused version=" + json::encode(manifest.latestVersion));
    reportInstallFailure(std::string(kInstallFailedPrefix) + "版本号无效。");
    return;
  }
  auto url = acceptedDownloadURL(manifest.downloadUrl, configuration_.hosts);
  if (!url) {
    debugLog("update install refused downloadUrl=" + json::encode(manifest.downloadUrl));
    reportInstallFailure(kInvalidDownloadMessage);
    return;
  }
  recordDiagnosticEvent("update_install_start", DiagnosticLevel::info, std::nullopt,
                        {{"latestVersion", manifest.latestVersion},
                         {"downloadUrl", manifest.downloadUrl},
                         {"automatic", true}});

  Path folder = downloadFolder();
  Path diskImage = folder / ("Tavik-" + manifest.latestVersion + ".dmg");
  platform::URLRequest request(*url, kDownloadTimeout);
  request.maxAnswerBytes = kDownloadMaxBytes;
  request.deadlineInterval = kDownloadDeadline;
  std::weak_ptr<TavikUpdateInstaller> weak = weak_from_this();
  session_
      ->downloadTask(std::move(request),
                     [weak, folder, diskImage, manifest](Expected<platform::DownloadTaskResult> result) {
                       if (auto self = weak.lock()) {
                         self->finishDownload(std::move(result), folder, diskImage, manifest);
                       }
                     })
      ->resume();
}

void TavikUpdateInstaller::finishDownload(Expected<platform::DownloadTaskResult> result, const Path& folder,
                                          const Path& diskImage, const TavikVersionManifest& manifest) {
  if (!result) {
    reportInstallFailure(kDownloadFailedPrefix + result.error().message);
    return;
  }
  if (result->location.empty() || !platform::files::exists(result->location)) {
    reportInstallFailure(kNoPackageMessage);
    return;
  }
  auto placed = platform::files::createDirectories(folder);
  // Only an image of ours goes: a folder at its name is not emptied (the install fails instead).
  if (placed && platform::files::exists(diskImage)) placed = platform::files::removeKept(diskImage);
  if (placed) placed = platform::files::move(result->location, diskImage);
  if (!placed) {
    reportInstallFailure(kInstallFailedPrefix + placed.error().message);
    return;
  }
  if (!passesGatekeeperAssessment(diskImage)) {
    reportInstallFailure(kAssessmentFailedMessage);
    return;
  }
  std::weak_ptr<TavikUpdateInstaller> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, diskImage, folder, manifest] {
    if (auto self = weak.lock()) self->launchWhenIdle(folder, diskImage, manifest);
  });
}

void TavikUpdateInstaller::launchWhenIdle(const Path& folder, const Path& diskImage,
                                          const TavikVersionManifest& manifest) {
  // The user was idle when the download began, but may have started a turn since: quitting now would end it.
  if (isIdle_ && !isIdle_()) {
    std::weak_ptr<TavikUpdateInstaller> weak = weak_from_this();
    platform::DispatchQueue::main().asyncAfter(TavikUpdateChecker::idleRetryInterval,
                                               [weak, folder, diskImage, manifest] {
                                                 if (auto self = weak.lock())
                                                   self->launchWhenIdle(folder, diskImage, manifest);
                                               });
    return;
  }
  // From here on this version counts as started: it is never installed automatically again.
  platform::UserDefaults::standard().setBool(autoStartedDefaultsKey(manifest.latestVersion), true);

  auto script = writeInstallScript(folder);
  if (!script) {
    reportInstallFailure(kInstallFailedPrefix + script.error().message);
    return;
  }
  if (auto launched = launchInstallScript(*script, diskImage, manifest.latestVersion); !launched) {
    reportInstallFailure(kInstallFailedPrefix + launched.error().message);
    return;
  }
  recordDiagnosticEvent(
      "update_install_launched", DiagnosticLevel::info, std::nullopt,
      {{"latestVersion", manifest.latestVersion}, {"dmgPath", diskImage.string()}, {"automatic", true}});
  platform::DispatchQueue::main().asyncAfter(kTerminateDelay,
                                             [terminate = configuration_.app.terminateApplication] {
                                               if (terminate) terminate();
                                             });
}

void TavikUpdateInstaller::reportInstallFailure(const std::string& message, bool automatic) {
  isInstalling_ = false;
  recordDiagnosticEvent("update_install_failed", DiagnosticLevel::warning, std::nullopt,
                        {{"message", message}, {"automatic", automatic}});
}

Expected<Path> TavikUpdateInstaller::writeInstallScript(const Path& folder) {
  if (auto created = platform::files::createDirectories(folder); !created) return created.error();
  Path script = folder / kScriptName;
  std::string text = installScriptText(ScriptPaths::current(configuration_.app.applicationsDirectory));
  if (auto written = platform::files::atomicReplace(script, text, 0755); !written) return written.error();
  if (auto mode = platform::files::setPermissions(script, 0755); !mode) return mode.error();
  return script;
}

bool TavikUpdateInstaller::passesGatekeeperAssessment(const Path& diskImage) {
  platform::Process::Options options;
  options.executable = platform::systemToolPath(platform::SystemTool::spctl);
  options.arguments = {"--assess",        "--type", "open", "--context", "context:primary-signature",
                       diskImage.string()};
  auto result = platform::Process::run(std::move(options));
  return result && result->exitStatus == 0;
}

Expected<void> TavikUpdateInstaller::launchInstallScript(const Path& script, const Path& diskImage,
                                                         const std::string& version) {
  platform::Process::Options options;
  options.executable = platform::systemToolPath(platform::SystemTool::zsh);
  // The version lets the script check that the image holds what the manifest offered.
  options.arguments = {script.string(), diskImage.string(), version};
  // The script logs under $HOME: the user's home as the system knows it.
  options.environment = {{"HOME", platform::homeDirectory().string()}};
  // The script writes its log only to a regular file of this user (a FIFO there would hold it forever): the
  // refusal is said here, where there is a log.
  // A log of ours an earlier build's script left readable by everyone is made the user's alone first: the
  // script makes a new one so, but appends to an old one as it is.
  const Path log = logsDirectory() / kUpdateInstallLogName;
  if (auto kept = platform::files::checkKept(log); !kept)
    debugLog("update install log refused, the install logs nowhere " + kept.error().message);
  else if (platform::files::exists(log))
    (void)platform::files::setPermissions(log, platform::files::kKeptFileMode);
  if (!configuration_.app.launchProcess) return platform::Error{"TavikProcess", 0, "无法启动安装脚本"};
  return configuration_.app.launchProcess(std::move(options));
}

}  // namespace tavik
