// The delay stage between converted microphone audio and the live-voice relay.
//
// Every PCM16 chunk is held for `delayMs` (80 ms) after the moment its audio ended before it goes to `send`,
// so the newest 80 ms of audio are always still inside the process. Arrivals release what is due; one timed
// release at a time catches the end of a burst (see scheduleTimedRelease). When the user stops, `beginCutoff`
// freezes the timed release (appends go on while the tail is recorded), and `cutOff` then settles the stream
// at an exact audio time: what ended by the cut is sent, the chunk straddling it is trimmed
// (pcm16_chunk_timing.h), the rest is dropped, and the counts reach the completion on the main queue.
//
// Thread: every call is asynchronous and runs on the object's own serial queue "com.dorvanthel.app.pcm-delay"
// in call order, so it may be called from the render thread, the speech queue or the main thread; its state
// is confined to that queue. `send` runs on that queue and must accept calls from it. Nothing here fails.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/dispatch.h"

namespace tavik {

class TimestampedPCMDelayQueue {
 public:
  using Send = std::function<void(const std::string& bytes)>;
  // Chunks sent whole, chunks sent trimmed, chunks dropped, bytes sent.
  using CutoffCompletion =
      std::function<void(int fullBuffers, int trimmedBuffers, int droppedBuffers, int bytes)>;

  struct Chunk {
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string data;
  };

  TimestampedPCMDelayQueue();
  ~TimestampedPCMDelayQueue();
  TimestampedPCMDelayQueue(const TimestampedPCMDelayQueue&) = delete;
  TimestampedPCMDelayQueue& operator=(const TimestampedPCMDelayQueue&) = delete;

  // Empties the chunks, stores the three values and clears the stopped and cutting-off flags.
  void start(int64_t delayMs, int sampleRate, Send send);
  // Appends a chunk whose audio ended at endMs (empty data is ignored at once; ignored while stopped).
  void enqueue(std::string data, int64_t endMs);
  // Freezes the timed release; appends continue.
  void beginCutoff();
  // Sends what lies before cutoffMs, drops the rest, sets stopped, and reports the counts on the main queue.
  // `send` is kept; the next `stop` or `start` replaces it.
  void cutOff(int64_t cutoffMs, CutoffCompletion completion);
  // Sets stopped, empties the chunks and drops `send`.
  void stop();
  // Runs `work` with this object on the queue (state may be read there; tests use it to observe).
  void perform(std::function<void(TimestampedPCMDelayQueue&)> work);

  // Only on the queue (inside `perform`).
  const std::deque<Chunk>& chunks() const { return chunks_; }
  bool isStopped() const { return stopped_; }
  bool isCuttingOff() const { return isCuttingOff_; }
  int64_t delayMs() const { return delayMs_; }

 private:
  void releaseDueChunks(int64_t nowMs);
  void releaseDueChunksNow();
  void scheduleTimedRelease();

  std::deque<Chunk> chunks_;
  int64_t delayMs_ = 80;
  int sampleRate_ = 16000;
  bool stopped_ = false;
  bool isCuttingOff_ = false;
  bool timedReleasePending_ = false;
  bool arrivedSinceTimedRelease_ = false;
  Send send_;
  // Declared last so it is destroyed first: pending releases are dropped and a running one finishes before
  // the fields it uses go away.
  platform::DispatchQueue queue_;
};

}  // namespace tavik
