// Test support: what the app posts itself, as its paste and its media pause do, through the platform (which
// marks it as the app's own): a key going down or up, and the play/pause key going down or up.
#pragma once

#include <cstdint>

#include "platform/keyboard.h"
#include "platform/media_remote.h"

namespace tavik::testing {

inline void postOwnKeyAndPlayPause(uint16_t keyCode, bool down) {
  platform::KeyboardEvent key;
  key.type = down ? platform::eventtype::keyDown : platform::eventtype::keyUp;
  key.keyCode = keyCode;
  platform::postEvent(key);
  platform::SystemDefinedEvent playPause;
  playPause.data1 = down ? 0x100a00 : 0x100b00;
  platform::postSystemDefinedEvent(playPause);
}

}  // namespace tavik::testing
