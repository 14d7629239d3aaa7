#include "platform/sim/home.h"

#include <stdexcept>

namespace tavik::sim {

Home::Home() : previous_(platform::homeDirectory()) {
  auto dir = platform::files::makeTemporaryDirectory("tavik-home");
  if (!dir) throw std::runtime_error("cannot create a temporary home: " + dir.error().message);
  path_ = *dir;
  platform::setHomeDirectory(path_);
}

Home::~Home() {
  platform::setHomeDirectory(previous_);
  (void)platform::files::remove(path_);
}

}  // namespace tavik::sim
