// Test support: a temporary home directory for the duration of a test.
#pragma once

#include "platform/files.h"

namespace tavik::testing {

// Creates an empty folder, points platform::homeDirectory() at it, and removes it (restoring the old home) on
// destruction.
class TemporaryHome {
 public:
  TemporaryHome();
  ~TemporaryHome();
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;
  const platform::Path& path() const { return path_; }

 private:
  platform::Path path_;
  platform::Path previous_;
};

}  // namespace tavik::testing
