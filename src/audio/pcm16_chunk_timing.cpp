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

PCMCut cutPCMChunk(int64_t startMs, int64_t endMs, size_t byteCount, int64_t cutoffMs, int sampleRate) {
  if (endMs <= cutoffMs) return PCMCut{PCMCut::Disposition::whole, byteCount};
  if (startMs >= cutoffMs) return PCMCut{PCMCut::Disposition::dropped, 0};
  const double afterCutBytes = static_cast<double>(endMs - cutoffMs) * std::max(sampleRate, 0) * 2 / 1000;
  auto keep = static_cast<int64_t>(static_cast<double>(byteCount) - afterCutBytes);
  keep -= keep % 2;  // never split a sample
  if (keep <= 0) return PCMCut{PCMCut::Disposition::dropped, 0};
  return PCMCut{PCMCut::Disposition::trimmed, std::min(static_cast<size_t>(keep), byteCount)};
}

}  // namespace tavik
