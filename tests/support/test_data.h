// Test support: paths of fixture files (tests/data/<folder>/...) and of the build folder.
#pragma once

#include <string_view>

#include "platform/files.h"

namespace tavik::testing {

// tests/data/<relative>, for example testDataPath("platform/script.sh").
inline platform::Path testDataPath(std::string_view relative) {
  return platform::Path(TAVIK_TEST_DATA_DIR) / relative;
}

// A path under the build folder (for artefacts people may want to look at, such as screenshots).
inline platform::Path buildPath(std::string_view relative) {
  return platform::Path(TAVIK_BUILD_DIR) / relative;
}

}  // namespace tavik::testing
