// The simulated Mac's loudspeaker: every sound played or stopped, in order, for tests to read.
//
// Thread: any (one lock). Part of the simulated Mac; the system's code never includes this header.
#pragma once

#include <string>
#include <vector>

namespace tavik::sim {

struct SoundEvent {
  enum class Kind { play, stop };
  Kind kind = Kind::play;
  std::string name;          // the sound's file name without extension
  std::string path;          // the file it was loaded from
  float volume = 1.0f;       // at the time of the event
  double startPosition = 0;  // seconds into the sound where a play started
  double time = 0;           // virtual seconds (sim::elapsed())
};

class SimSounds {
 public:
  static std::vector<SoundEvent> events();
  static std::vector<SoundEvent> plays();
  static void record(SoundEvent event);  // the platform layer's side (src/platform/sound.cpp)
  static void reset();
};

// Clears the record when constructed and again when destroyed.
class ScopedSounds {
 public:
  ScopedSounds() { SimSounds::reset(); }
  ~ScopedSounds() { SimSounds::reset(); }
  ScopedSounds(const ScopedSounds&) = delete;
  ScopedSounds& operator=(const ScopedSounds&) = delete;
};

}  // namespace tavik::sim
