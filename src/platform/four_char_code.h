// A four-character code as the platform packs it ("bltn" → 0x626C746E): hot-key signatures, audio
// transport types and status codes share it.
#pragma once

#include <cstdint>

namespace tavik::platform {

constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 | static_cast<uint8_t>(code[3]);
}

}  // namespace tavik::platform
