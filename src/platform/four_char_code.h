// A four-character code as the platform packs it ('TVSC', 'bltn'): the hot-key signatures and the audio
// device transport types. Pure; any thread.
#pragma once

#include <cstdint>

namespace tavik::platform {

constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

}  // namespace tavik::platform
