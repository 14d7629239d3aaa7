#include "app/install_failure_report.h"

#include <array>
#include <charconv>
#include <utility>

#include "app/version_manifest.h"
#include "core/diagnostics.h"
#include "core/log.h"

namespace tavik {
namespace {

// A report is a few short lines; anything longer was not written by a script.
constexpr size_t kMaxReportBytes = 4096;

// The steps the scripts name, with what each means to the user.
constexpr std::array<std::pair<const char*, const char*>, 9> kSteps{{
    {"prepare", "无法开始安装。"},
    {"attach", "无法打开安装包。"},
    {"find_app", "安装包里没有应用。"},
    {"copy", "复制新版本失败。"},
    {"check_executable", "新版本缺少可执行文件。"},
    {"check_identifier", "新版本不是 Tavik。"},
    {"check_version", "新版本的版本号不符。"},
    {"swap", "替换旧版本失败。"},
    {"open", "无法打开新版本。"},
}};

InstallScriptFailure parseReport(InstallScript script, const std::string& text) {
  InstallScriptFailure failure;
  failure.script = script;
  failure.step = "unknown";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "status") {
      int status = 0;
      auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), status);
      if (error == std::errc() && rest == value.data() + value.size()) failure.exitStatus = status;
    } else if (key == "step") {
      for (const auto& [name, reason] : kSteps) {
        if (value == name) failure.step = name;
      }
    } else if (key == "version" && isDottedNumericVersion(value)) {
      failure.version = value;
    }
  }
  return failure;
}

}  // namespace

platform::Path updatesFolder() {
  return platform::homeDirectory() / kUpdatesFolder;
}

const char* installFailureReportName(InstallScript script) {
  return script == InstallScript::update ? "update-install.failed" : "move-to-applications.failed";
}

std::string InstallScriptFailure::reason() const {
  for (const auto& [name, text] : kSteps) {
    if (step == name) return text;
  }
  return "安装脚本意外停止。";
}

std::optional<InstallScriptFailure> takeInstallScriptFailure(InstallScript script) {
  const platform::Path report = updatesFolder() / installFailureReportName(script);
  if (!platform::files::exists(report)) return std::nullopt;
  auto text = platform::files::readAll(report);
  // Removed first: a report that cannot be read or logged must not be reported at every launch.
  (void)platform::files::remove(report);
  if (!text) return std::nullopt;
  std::optional<InstallScriptFailure> failure = parseReport(script, text->substr(0, kMaxReportBytes));
  const std::string status = std::to_string(failure->exitStatus);
  if (script == InstallScript::update) {
    debugLog("update install script failed step=" + failure->step + " status=" + status +
             " version=" + failure->version);
    DiagnosticValues values{{"message", "安装更新失败：" + failure->reason()},
                            {"automatic", true},
                            {"step", failure->step},
                            {"exitStatus", failure->exitStatus}};
    if (!failure->version.empty()) values["latestVersion"] = failure->version;
    recordDiagnosticEvent("update_install_failed", DiagnosticLevel::warning, std::nullopt, values);
  } else {
    debugLog("move to applications script failed step=" + failure->step + " status=" + status);
    recordDiagnosticEvent(
        "move_to_applications_failed", DiagnosticLevel::warning, std::nullopt,
        {{"message", failure->reason()}, {"step", failure->step}, {"exitStatus", failure->exitStatus}});
  }
  return failure;
}

}  // namespace tavik
