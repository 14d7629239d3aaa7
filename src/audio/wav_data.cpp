#include "audio/wav_data.h"

namespace tavik {

bool wavDataSizeFits(uint64_t byteCount) {
  return byteCount <= kMaxWAVDataBytes;
}

void appendUInt32LE(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void appendUInt16LE(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

std::string wavHeader(uint32_t byteCount) {
  constexpr uint16_t kChannels = 1;
  constexpr uint16_t kBitsPerSample = 16;
  constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
  std::string header;
  header.reserve(44);
  header += "RIFF";
  appendUInt32LE(header, byteCount + 36);
  header += "WAVE";
  header += "fmt ";
  appendUInt32LE(header, 16);  // size of the format chunk
  appendUInt16LE(header, 1);   // integer PCM
  appendUInt16LE(header, kChannels);
  appendUInt32LE(header, kWAVSampleRate);
  appendUInt32LE(header, kWAVSampleRate * kBlockAlign);  // byte rate
  appendUInt16LE(header, kBlockAlign);
  appendUInt16LE(header, kBitsPerSample);
  header += "data";
  appendUInt32LE(header, byteCount);
  return header;
}

platform::Expected<std::string> wavData(std::string_view pcm) {
  if (!wavDataSizeFits(pcm.size())) {
    return platform::Error{"TavikAudio", kWAVTooLongErrorCode, "录音太长，无法保存为 WAV 文件。"};
  }
  std::string data = wavHeader(static_cast<uint32_t>(pcm.size()));
  data.append(pcm);
  return data;
}

}  // namespace tavik
