#include "platform/script_runner.h"

#include "platform/machine.h"

namespace tavik::platform {

Expected<std::optional<std::string>> runScriptInProcess(const std::string& source) {
  auto backend = machineBackend(&Machine::scripting);
  if (!backend) {
    return Error{kAppleScriptErrorDomain, kAppleScriptCompileError, "无法编译脚本：没有可用的脚本环境"};
  }
  return backend->runAppleScript(source);
}

}  // namespace tavik::platform
