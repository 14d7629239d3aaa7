#include "platform/sim/sim_sounds.h"

#include <mutex>
#include <utility>

#include "platform/sim/virtual_time.h"

namespace tavik::sim {

namespace {

struct SoundState {
  std::mutex mutex;
  std::vector<SoundEvent> events;
};

SoundState& state() {
  static SoundState instance;
  return instance;
}

}  // namespace

std::vector<SoundEvent> SimSounds::events() {
  SoundState& s = state();
  std::lock_guard lock(s.mutex);
  return s.events;
}

std::vector<SoundEvent> SimSounds::plays() {
  std::vector<SoundEvent> result;
  for (SoundEvent& event : events()) {
    if (event.kind == SoundEvent::Kind::play) result.push_back(std::move(event));
  }
  return result;
}

void SimSounds::record(SoundEvent event) {
  SoundState& s = state();
  event.time = elapsed();
  std::lock_guard lock(s.mutex);
  s.events.push_back(std::move(event));
}

void SimSounds::reset() {
  SoundState& s = state();
  std::lock_guard lock(s.mutex);
  s.events.clear();
}

}  // namespace tavik::sim
