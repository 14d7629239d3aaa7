// Facts about the application bundle that the system reads. Any thread.
//
// There is no bundle folder on this machine: the bundle is the folder of the running executable (read from
// /proc/self/exe) and its resources lie in "resources" beside the executable, where the build and the run
// script put the files the system ships with (for example the media adapter script).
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
// Points bundlePath() (and so resourceDirectory()) at `path`; an empty path restores the executable's folder.
void setBundlePathForTesting(const Path& path);

}  // namespace tavik::platform
