#include "core/uuid.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

namespace tavik {

std::string makeUUIDString() {
  // One generator per process, seeded from the system's entropy source; the lock keeps concurrent callers
  // from sharing a state mid-update (two turns must never get one identifier).
  static std::mutex mutex;
  static std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  std::array<uint8_t, 16> bytes{};
  {
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t word = generator();
      for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace tavik
