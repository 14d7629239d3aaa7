#include "platform/bundle.h"

#include <mutex>
#include <optional>
#include <system_error>

namespace tavik::platform {
namespace {

std::mutex bundleMutex;
std::optional<Path> bundleOverride;

}  // namespace

std::string bundleIdentifier() {
  return kBundleIdentifier;
}

std::string bundleVersion() {
#ifdef TAVIK_BUNDLE_VERSION
  return TAVIK_BUNDLE_VERSION;
#else
  return "dev";
#endif
}

Path bundlePath() {
  {
    std::lock_guard lock(bundleMutex);
    if (bundleOverride) return *bundleOverride;
  }
  std::error_code code;
  const Path executable = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) return std::filesystem::current_path(code);
  return executable.parent_path();
}

Path resourceDirectory() {
  return bundlePath() / "resources";
}

void setBundlePathForTesting(const Path& path) {
  std::lock_guard lock(bundleMutex);
  if (path.empty()) {
    bundleOverride.reset();
  } else {
    bundleOverride = path;
  }
}

}  // namespace tavik::platform
