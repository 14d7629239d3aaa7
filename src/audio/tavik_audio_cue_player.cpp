#include "audio/tavik_audio_cue_player.h"

#include "core/log.h"
#include "platform/bundle.h"

namespace tavik {

TavikAudioCuePlayer& TavikAudioCuePlayer::shared() {
  static TavikAudioCuePlayer* const instance = new TavikAudioCuePlayer();  // NOLINT: lives for the process
  return *instance;
}

std::shared_ptr<platform::Sound> TavikAudioCuePlayer::microphoneReadySound() {
  std::lock_guard lock(mutex_);
  if (microphoneReadySound_) return microphoneReadySound_;
  std::shared_ptr<platform::Sound> sound =
      platform::Sound::load(platform::resourceDirectory() / "mic-ready.mp3");
  if (!sound) {
    debugLog("mic ready cue missing");
    return nullptr;
  }
  sound->setVolume(kMicrophoneReadyVolume);
  microphoneReadySound_ = std::move(sound);
  return microphoneReadySound_;
}

}  // namespace tavik
