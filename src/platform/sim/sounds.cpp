#include "platform/sim/sounds.h"

#include <utility>

#include "platform/sim/records.h"

namespace tavik::sim {

std::vector<SoundEvent> Sounds::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<SoundEvent> Sounds::plays() {
  return ofKind(events(), SoundEvent::Kind::play);
}

bool Sounds::play(const platform::SoundPlayback& sound) {
  record(SoundEvent::Kind::play, sound);
  return true;
}

void Sounds::stop(const platform::SoundPlayback& sound) {
  record(SoundEvent::Kind::stop, sound);
}

void Sounds::record(SoundEvent::Kind kind, const platform::SoundPlayback& sound) {
  SoundEvent event{kind, sound.name, sound.path, sound.volume, sound.startPosition, clock_->elapsed()};
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

}  // namespace tavik::sim
