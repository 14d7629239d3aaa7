#include "audio/tavik_audio_cue_player.h"

#include "base/process_wide.h"
#include "core/log.h"
#include "platform/bundle.h"

namespace tavik {

namespace {

// Never destroyed: the sound it holds may still be playing while the process exits.
ProcessWide<TavikAudioCuePlayer>& sharedSlot() {
  static ProcessWide<TavikAudioCuePlayer>* const slot = new ProcessWide<TavikAudioCuePlayer>();  // NOLINT
  return *slot;
}

}  // namespace

TavikAudioCuePlayer& TavikAudioCuePlayer::shared() {
  return *sharedSlot().get([] { return std::make_shared<TavikAudioCuePlayer>(); });
}

void TavikAudioCuePlayer::installShared(std::shared_ptr<TavikAudioCuePlayer> player) {
  sharedSlot().install(std::move(player));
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
