// Timing of PCM16 chunks and the one rule that cuts them at an audio time.
//
// A chunk of converted audio is stamped with the wall-clock time its audio ended; its start is that time
// minus its duration (at least 1 ms, so start < end always holds). A cut at time C keeps a chunk that ended
// by C whole, drops one that starts at or after C, and trims one that straddles C to the bytes before C,
// rounded down to whole 16-bit samples. The delay queue in front of the relay and the recording archive apply
// the same rule to the same cut time, so both end at the same sample. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik {

// truncate(byteCount / 2 / sampleRate × 1000), in double precision; 0 for a rate of 0 or less.
int64_t pcm16DurationMs(size_t byteCount, int sampleRate);
// endMs - max(pcm16DurationMs, 1).
int64_t pcm16ChunkStartMs(size_t byteCount, int64_t endMs, int sampleRate);

struct PCMCut {
  enum class Disposition { whole, trimmed, dropped };
  Disposition disposition = Disposition::whole;
  size_t keepBytes = 0;  // the chunk's first keepBytes bytes lie before the cut
};

// Where the cut at `cutoffMs` leaves the chunk [startMs, endMs) of `byteCount` bytes of PCM16 at `sampleRate`.
// A straddling chunk loses the audio of its last endMs - cutoffMs milliseconds at that rate and keeps the
// bytes before them, made even; it counts as dropped when none are left. (Trimming by the rate rather than
// in proportion to the stamped duration, which is whole milliseconds, keeps the cut exact to a sample.)
PCMCut cutPCMChunk(int64_t startMs, int64_t endMs, size_t byteCount, int64_t cutoffMs, int sampleRate);

}  // namespace tavik
