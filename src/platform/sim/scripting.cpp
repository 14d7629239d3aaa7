#include "platform/sim/scripting.h"

#include "platform/dispatch.h"
#include "platform/script_runner.h"

namespace tavik::sim {

namespace {

platform::Error scriptError(int code, std::string message) {
  return platform::Error{platform::kAppleScriptErrorDomain, code, std::move(message)};
}

std::optional<std::string> addressedBundle(const std::string& source) {
  static const std::string kTell = "tell application id \"";
  size_t start = source.find(kTell);
  if (start == std::string::npos) return std::nullopt;
  start += kTell.size();
  size_t end = source.find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return source.substr(start, end - start);
}

}  // namespace

Scripting::Scripting(std::shared_ptr<const VirtualTime> clock, std::shared_ptr<Applications> applications)
    : clock_(std::move(clock)), applications_(std::move(applications)) {}

void Scripting::setBrowser(const std::string& bundleIdentifier, BrowserState state) {
  std::lock_guard lock(mutex_);
  browsers_[bundleIdentifier] = std::move(state);
}

std::vector<ScriptRun> Scripting::runs() {
  std::lock_guard lock(mutex_);
  return runs_;
}

platform::Expected<std::optional<std::string>> Scripting::runAppleScript(const std::string& source) {
  auto target = addressedBundle(source);
  std::optional<BrowserState> browser;
  if (target) {
    std::lock_guard lock(mutex_);
    auto it = browsers_.find(*target);
    if (it != browsers_.end()) browser = it->second;
  }
  if (browser && browser->delaySeconds > 0) platform::Semaphore().wait(browser->delaySeconds);
  platform::Expected<std::optional<std::string>> result =
      !target ? scriptError(platform::kAppleScriptCompileError, "语法错误：需要 tell 语句")
      : !applications_->pidOf(*target) ? scriptError(platform::kAppleScriptAppNotRunning, "应用程序没有运行")
      : !browser                       ? scriptError(-1708, "不理解该消息")
                                       : answer(source, *target, *browser);
  std::lock_guard lock(mutex_);
  runs_.push_back(ScriptRun{source, target.value_or(""), result.hasValue(), clock_->elapsed()});
  return result;
}

platform::Expected<std::optional<std::string>> Scripting::answer(const std::string& source,
                                                                 const std::string& target,
                                                                 const BrowserState& browser) {
  if (browser.failure) return *browser.failure;
  if (source.find("count of windows") != std::string::npos && browser.windows <= 0) {
    return std::optional<std::string>(std::string());
  }
  // Safari names the front tab "current tab", the Chromium browsers "active tab".
  const bool safari = target == "com.apple.Safari";
  if (source.find(safari ? "current tab of front window" : "active tab of front window") ==
      std::string::npos) {
    return scriptError(-1728, "无法获得标签页");
  }
  std::string editable = "false";
  const bool runsSnippet =
      source.find(safari ? "do JavaScript" : "execute theTab javascript") != std::string::npos;
  if (runsSnippet && browser.javascriptAllowed) editable = browser.pageAnswer;
  return std::optional<std::string>(browser.url + "\n" + browser.title + "\n" + editable);
}

}  // namespace tavik::sim
