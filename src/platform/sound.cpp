#include "platform/sound.h"

#include <algorithm>

#include "platform/sim/sim_sounds.h"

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
  sim::SimSounds::record(
      sim::SoundEvent{sim::SoundEvent::Kind::play, name(), path_.string(), volume_, currentTime_});
  return true;
}

void Sound::stop() {
  std::lock_guard lock(mutex_);
  sim::SimSounds::record(
      sim::SoundEvent{sim::SoundEvent::Kind::stop, name(), path_.string(), volume_, currentTime_});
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
