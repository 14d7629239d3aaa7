#include "app/move_to_applications.h"

#include <utility>

#include "app/install_failure_report.h"
#include "app/update_scripts.h"
#include "platform/dispatch.h"
#include "platform/system_tools.h"

namespace tavik {

MoveToApplicationsOffer::MoveToApplicationsOffer(AppServices services, AppAlerts& alerts)
    : services_(std::move(services)), alerts_(alerts) {}

AppAlert MoveToApplicationsOffer::offerAlert(bool destinationExists) {
  AppAlert alert;
  alert.messageText = "将 Tavik 移到应用程序";
  alert.informativeText =
      destinationExists ? "应用程序里已经有 Tavik。建议替换为当前版本，这样启动台、搜索和自动更新都会更稳定。"
                        : "建议先把 Tavik 安装到应用程序文件夹。这样启动台、搜索和自动更新都会更稳定。";
  alert.buttons = {"移到应用程序", "稍后"};
  return alert;
}

AppAlert MoveToApplicationsOffer::failureAlert(const std::string& errorDescription) {
  AppAlert alert;
  alert.messageText = "移动失败";
  alert.informativeText = "请手动把 Tavik 拖到“应用程序”文件夹。" + errorDescription;
  alert.buttons = {"好的"};
  alert.style = AppAlert::Style::warning;
  return alert;
}

bool MoveToApplicationsOffer::offerMoveToApplications() {
  // Taken at every launch, so the failure is logged wherever the next launch starts from.
  auto failedMove = takeInstallScriptFailure(InstallScript::move);
  platform::Path bundle =
      standardizedBundlePath(services_.bundlePath ? services_.bundlePath() : platform::Path());
  std::string volumes = standardizedBundlePath(services_.volumesDirectory).string() + "/";
  if (!bundle.string().starts_with(volumes)) return false;
  if (failedMove) {
    // The script reopened this copy after it failed: say so, rather than offer the same move again.
    alerts_.runModal(failureAlert(failedMove->reason()));
    return false;
  }

  platform::Path destination = services_.applicationsDirectory / kInstalledAppName;
  std::error_code code;
  bool exists =
      std::filesystem::symlink_status(destination, code).type() != std::filesystem::file_type::not_found &&
      !code;
  if (alerts_.runModal(offerAlert(exists)) != 0) return false;

  auto launched = runMoveToApplicationsScript(bundle, destination);
  if (launched) return true;
  alerts_.runModal(failureAlert(launched.error().message));
  return false;
}

platform::Expected<void> MoveToApplicationsOffer::runMoveToApplicationsScript(
    const platform::Path& source, const platform::Path& destination) {
  platform::Process::Options options;
  options.executable = platform::systemToolPath(platform::SystemTool::zsh);
  options.arguments = {"-c", moveScriptText(ScriptPaths::current(services_.applicationsDirectory)),
                       "tavik-install", source.string(), destination.string()};
  // The script leaves its report under the user's home as the system knows it.
  options.environment = {{"HOME", platform::homeDirectory().string()}};
  if (!services_.launchProcess) return platform::Error{"TavikProcess", 0, "无法启动移动脚本"};
  if (auto launched = services_.launchProcess(std::move(options)); !launched) return launched;
  platform::DispatchQueue::main().asyncAfter(kMoveTerminateDelay,
                                             [terminate = services_.terminateApplication] {
                                               if (terminate) terminate();
                                             });
  return {};
}

}  // namespace tavik
