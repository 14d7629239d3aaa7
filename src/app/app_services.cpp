#include "app/app_services.h"

#include <utility>

#include "platform/bundle.h"

namespace tavik {

AppServices AppServices::platformDefaults(std::function<void()> terminate) {
  AppServices services;
  services.bundlePath = [] { return platform::bundlePath(); };
  services.terminateApplication = std::move(terminate);
  services.launchProcess = [](platform::Process::Options options) -> platform::Expected<void> {
    auto process = platform::Process::spawn(std::move(options));
    if (!process) return process.error();
    (*process)->detach();
    return {};
  };
  return services;
}

platform::Path standardizedBundlePath(const platform::Path& path) {
  platform::Path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

}  // namespace tavik
