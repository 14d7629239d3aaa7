// The simulated Mac's loudspeaker: every sound played or stopped, in order, for tests to read.
//
// Thread: any (one lock). Part of the simulated Mac (sim::Mac::sounds()); the system's code never includes
// this header.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/virtual_time.h"

namespace tavik::sim {

struct SoundEvent {
  enum class Kind { play, stop };
  Kind kind = Kind::play;
  std::string name;          // the sound's file name without extension
  std::string path;          // the file it was loaded from
  float volume = 1.0f;       // at the time of the event
  double startPosition = 0;  // seconds into the sound where a play started
  double time = 0;           // virtual seconds (0 in real time)
};

class Sounds : public platform::SoundBackend {
 public:
  explicit Sounds(std::shared_ptr<const VirtualTime> clock) : clock_(std::move(clock)) {}

  std::vector<SoundEvent> events();
  std::vector<SoundEvent> plays();

  // The platform's side (platform::Sound): every play is heard.
  bool play(const platform::SoundPlayback& sound) override;
  void stop(const platform::SoundPlayback& sound) override;

 private:
  void record(SoundEvent::Kind kind, const platform::SoundPlayback& sound);

  const std::shared_ptr<const VirtualTime> clock_;
  std::mutex mutex_;
  std::vector<SoundEvent> events_;
};

}  // namespace tavik::sim
