#include "platform/system_tools.h"

#include "platform/process.h"

namespace tavik::platform {

std::string_view macToolPath(SystemTool tool) {
  switch (tool) {
    case SystemTool::zsh:
      return "/bin/zsh";
    case SystemTool::spctl:
      return "/usr/sbin/spctl";
    case SystemTool::hdiutil:
      return "/usr/bin/hdiutil";
    case SystemTool::ditto:
      return "/usr/bin/ditto";
    case SystemTool::xattr:
      return "/usr/bin/xattr";
    case SystemTool::lsregister:
      return "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/"
             "lsregister";
    case SystemTool::open:
      return "/usr/bin/open";
    case SystemTool::pkill:
      return "/usr/bin/pkill";
    case SystemTool::find:
      return "/usr/bin/find";
    case SystemTool::head:
      return "/usr/bin/head";
    case SystemTool::rm:
      return "/bin/rm";
    case SystemTool::mv:
      return "/bin/mv";
    case SystemTool::plistBuddy:
      return "/usr/libexec/PlistBuddy";
  }
  return "";
}

std::string_view systemToolName(SystemTool tool) {
  std::string_view path = macToolPath(tool);
  return path.substr(path.rfind('/') + 1);
}

Path systemToolPath(SystemTool tool) {
  if (auto found = findExecutable(std::string(systemToolName(tool)))) return *found;
  return Path(std::string(macToolPath(tool)));
}

}  // namespace tavik::platform
