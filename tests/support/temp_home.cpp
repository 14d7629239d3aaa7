#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>

namespace tavik::testing {

TemporaryHome::TemporaryHome() : previous_(platform::homeDirectory()) {
  auto dir = platform::files::makeTemporaryDirectory("tavik-home");
  if (!dir) throw std::runtime_error("cannot create a temporary home: " + dir.error().message);
  path_ = *dir;
  platform::setHomeDirectory(path_);
}

TemporaryHome::~TemporaryHome() {
  platform::setHomeDirectory(previous_);
  (void)platform::files::remove(path_);
}

}  // namespace tavik::testing
