#include "platform/sound.h"

#include <algorithm>

#include "platform/machine.h"

namespace tavik::platform {

std::shared_ptr<Sound> Sound::load(const Path& path) {
  auto bytes = files::readAll(path);
  if (!bytes || bytes->empty()) return nullptr;
  return std::shared_ptr<Sound>(new Sound(path, std::move(*bytes)));
}

std::string Sound::name() const {
  return path_.stem().string();
}

bool Sound::play() {
  std::lock_guard lock(mutex_);
  auto sounds = machineBackend(&Machine::sounds);
  return sounds && sounds->play(SoundPlayback{name(), path_.string(), volume_, currentTime_});
}

void Sound::stop() {
  std::lock_guard lock(mutex_);
  if (auto sounds = machineBackend(&Machine::sounds)) {
    sounds->stop(SoundPlayback{name(), path_.string(), volume_, currentTime_});
  }
}

void Sound::setCurrentTime(double seconds) {
  std::lock_guard lock(mutex_);
  currentTime_ = std::max(seconds, 0.0);
}

double Sound::currentTime() const {
  std::lock_guard lock(mutex_);
  return currentTime_;
}

void Sound::setVolume(float volume) {
  std::lock_guard lock(mutex_);
  volume_ = std::clamp(volume, 0.0f, 1.0f);
}

float Sound::volume() const {
  std::lock_guard lock(mutex_);
  return volume_;
}

}  // namespace tavik::platform
