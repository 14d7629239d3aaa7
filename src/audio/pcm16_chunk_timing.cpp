#include "audio/pcm16_chunk_timing.h"

#include <algorithm>

namespace tavik {

int64_t pcm16DurationMs(size_t byteCount, int sampleRate) {
  if (sampleRate <= 0) return 0;
  return static_cast<int64_t>(static_cast<double>(byteCount) / 2.0 / sampleRate * 1000.0);
}

int64_t pcm16ChunkStartMs(size_t byteCount, int64_t endMs, int sampleRate) {
  return endMs - std::max<int64_t>(pcm16DurationMs(byteCount, sampleRate), 1);
}

PCMCut cutPCMChunk(int64_t startMs, int64_t endMs, size_t byteCount, int64_t cutoffMs) {
  if (endMs <= cutoffMs) return PCMCut{PCMCut::Disposition::whole, byteCount};
  if (startMs >= cutoffMs) return PCMCut{PCMCut::Disposition::dropped, 0};
  const int64_t duration = std::max<int64_t>(endMs - startMs, 1);
  const int64_t keepMs = std::min(cutoffMs - startMs, duration);
  auto keep = static_cast<int64_t>(static_cast<double>(keepMs) * static_cast<double>(byteCount) /
                                   static_cast<double>(duration));
  keep -= keep % 2;  // never split a sample
  const size_t keepBytes = std::min(static_cast<size_t>(std::max<int64_t>(keep, 0)), byteCount);
  if (keepBytes == 0) return PCMCut{PCMCut::Disposition::dropped, 0};
  return PCMCut{PCMCut::Disposition::trimmed, keepBytes};
}

}  // namespace tavik
