// The simulated Mac's home directory: a fresh temporary folder that platform::homeDirectory() points at while
// the object lives. Real files go under it (Library/…, the app's support folder, markers of other tools).
// On destruction the previous home comes back and the folder is removed with everything in it. A home given
// by its folder (the Linux shell's kept home) is created when missing (mode 0700, like the fresh one) and
// left in place at the end.
//
// Tests may nest a second one for a while (another device's home, say). Thread: create and destroy on one
// thread; `path` from any. Failure: the constructor throws std::runtime_error when no temporary folder can be
// made (a test cannot run without one). Part of the simulated Mac; the system's code never includes this.
#pragma once

#include <optional>

#include "platform/files.h"

namespace tavik::sim {

class Home {
 public:
  Home();
  // `kept`: the folder of a kept home; none: a fresh temporary one.
  explicit Home(const std::optional<platform::Path>& kept);
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  const platform::Path& path() const { return path_; }

 private:
  platform::Path path_;
  platform::Path previous_;
  bool kept_ = false;
};

}  // namespace tavik::sim
