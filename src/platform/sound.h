// Short sounds played by the application (the microphone-ready cue).
//
// A sound is loaded from a file once, with its bytes read into memory (so a file changed or removed later
// does not matter), and can be played, stopped and rewound; its volume runs from 0 to 1. Sounds go to the
// installed machine (platform/machine.h); on this machine nothing is heard: the simulated Mac records every
// play and stop with the sound's name, volume, start position and virtual time, which is what tests assert on.
// Playback has no length in the model: a play is one event. Without a machine `play` answers false.
//
// Thread: any (each sound has its own lock). Failures: `load` answers nullptr for a missing, unreadable or
// empty file.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/files.h"

namespace tavik::platform {

class Sound {
 public:
  static std::shared_ptr<Sound> load(const Path& path);

  const Path& path() const { return path_; }
  // The file name without its extension ("mic-ready").
  std::string name() const;
  size_t byteCount() const { return bytes_.size(); }

  // Starts playing from the current time; true when playback started (always, in the model).
  bool play();
  void stop();
  void setCurrentTime(double seconds);
  double currentTime() const;
  void setVolume(float volume);  // clamped to [0, 1]
  float volume() const;

 private:
  Sound(Path path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}

  Path path_;
  std::string bytes_;
  mutable std::mutex mutex_;
  double currentTime_ = 0;
  float volume_ = 1.0f;
};

}  // namespace tavik::platform
