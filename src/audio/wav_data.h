// The WAV byte format of the recording archive and of uploaded chunks: a 44-byte RIFF/WAVE header for 16 kHz
// mono 16-bit integer PCM, then the PCM bytes unchanged (no other chunk, no pad byte after an odd size).
//
// The header's sizes are 32-bit, so at most 4 294 967 259 PCM bytes fit (n + 36 must fit); longer audio
// (about 37 hours) is refused with an error instead of being written with sizes that wrapped around. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tavik {

inline constexpr uint64_t kMaxWAVDataBytes = 4294967259ull;
inline constexpr int kWAVSampleRate = 16000;

// Domain "TavikAudio", code 902, when the PCM does not fit the header.
inline constexpr int kWAVTooLongErrorCode = 902;

bool wavDataSizeFits(uint64_t byteCount);
void appendUInt32LE(std::string& out, uint32_t value);
void appendUInt16LE(std::string& out, uint16_t value);
// The 44-byte header for `byteCount` PCM bytes (the caller has checked `wavDataSizeFits`).
std::string wavHeader(uint32_t byteCount);
platform::Expected<std::string> wavData(std::string_view pcm);

}  // namespace tavik
