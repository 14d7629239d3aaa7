#include "platform/sim/home.h"

#include <filesystem>
#include <stdexcept>

namespace tavik::sim {

Home::Home() : Home(std::nullopt) {}

Home::Home(const std::optional<platform::Path>& kept)
    : previous_(platform::homeDirectory()), kept_(kept.has_value()) {
  if (kept) {
    // Made private: a home holds every dictated word and recording of its user.
    auto made = platform::files::createPrivateDirectory(*kept);
    if (!made)
      throw std::runtime_error("cannot create the home " + kept->string() + ": " + made.error().message);
    path_ = std::filesystem::absolute(*kept).lexically_normal();
  } else {
    auto dir = platform::files::makeTemporaryDirectory("tavik-home");
    if (!dir) throw std::runtime_error("cannot create a temporary home: " + dir.error().message);
    path_ = *dir;
  }
  platform::setHomeDirectory(path_);
}

Home::~Home() {
  platform::setHomeDirectory(previous_);
  if (!kept_) (void)platform::files::remove(path_);
}

}  // namespace tavik::sim
