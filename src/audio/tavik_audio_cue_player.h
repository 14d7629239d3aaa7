// The short sound played when the microphone is ready ("mic-ready.mp3" in the bundle's resources, at volume
// 0.55).
//
// One process-wide instance: the one the composition root installed, else one created on first use. The sound
// is loaded on the first request and kept; while the resource is missing or unreadable every request logs
// "mic ready cue missing" and tries again next time. Thread: any (a lock guards the cached sound); the
// application uses it on the main thread. Failure: nullptr.
#pragma once

#include <memory>
#include <mutex>

#include "platform/sound.h"

namespace tavik {

class TavikAudioCuePlayer {
 public:
  static constexpr float kMicrophoneReadyVolume = 0.55f;

  static TavikAudioCuePlayer& shared();
  static void installShared(std::shared_ptr<TavikAudioCuePlayer> player);
  TavikAudioCuePlayer() = default;

  std::shared_ptr<platform::Sound> microphoneReadySound();

 private:
  std::mutex mutex_;
  std::shared_ptr<platform::Sound> microphoneReadySound_;
};

}  // namespace tavik
