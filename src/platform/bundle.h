// Facts about the application bundle that the system reads.
#pragma once

#include <string>

#include "platform/files.h"

namespace tavik::platform {

inline constexpr const char* kBundleIdentifier = "com.dorvanthel.app";

std::string bundleIdentifier();
// The short version string baked in by the build ("dev" when unset).
std::string bundleVersion();
// Where the running bundle lies (the executable's folder here) and its resource folder.
Path bundlePath();
Path resourceDirectory();
void setBundlePathForTesting(const Path& path);

}  // namespace tavik::platform
