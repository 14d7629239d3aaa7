// The delay stage between converted microphone audio and the live-voice relay.
//
// Every PCM16 chunk is held for `delayMs` (80 ms) after the moment its audio ended before it goes to `send`
// (every time here is on the monotonic clock, `monotonicMs`: milliseconds),
// so the newest 80 ms of audio are always still inside the process. Arrivals release what is due; one timed
// release at a time catches the end of a burst (see scheduleTimedRelease). When the user stops, `beginCutoff`
// freezes the timed release (appends go on while the tail is recorded), and `cutOff` then settles the stream
// at an exact audio time: what ended by the cut is sent, the chunk straddling it is trimmed
// (pcm16_chunk_timing.h), the rest is dropped, and the counts reach the completion on the main queue.
//
// Packets: a consumer that only ever sends whole packets of `packetBytes` (the relay's 200 ms) gets the due
// chunks only once they complete the next packet counted from the start, all of them in one `SendChunks`
// call, rather than one call (and one hop to its own queue) per chunk. What it sends, and when, is unchanged:
// a packet can leave no earlier than the chunk that completes it is due, and leaves at most a few
// milliseconds after (the timer reckons the next packet's due time ahead, scheduleNextPacketRelease). The cut hands on everything before
// it in one call as well.
//
// Thread: every call runs at once on the caller's thread under the object's lock, so calls from the render
// thread, the speech queue and the main thread take effect in the order they are made, and an append costs
// the render thread no hop to another thread. Only the timed release runs on the object's own serial queue
// "com.dorvanthel.app.pcm-delay", or on the consumer's queue when it gave one. `send` runs under the lock, on
// whichever thread released the chunks: it must be quick and must not call back into this object. Nothing
// here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch.h"

namespace tavik {

class TimestampedPCMDelayQueue {
 public:
  using Send = std::function<void(const std::string& bytes)>;
  // The chunks released together, in order, each as it was appended (or trimmed by the cut).
  using SendChunks = std::function<void(std::vector<std::string> chunks)>;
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
  // The same, handing on due chunks only when they complete a packet of `packetBytes` (see above). With a
  // `releaseQueue` (the consumer's own serial queue) the timed release runs there instead of on this object's
  // queue, so what it hands on is already where the consumer works: no hop, and no thread woken in between.
  void startPacketed(int64_t delayMs, int sampleRate, size_t packetBytes, SendChunks send,
                     std::shared_ptr<platform::DispatchQueue> releaseQueue = nullptr);
  // Appends a chunk whose audio ended at endMs (empty data is ignored at once; ignored while stopped).
  void enqueue(std::string data, int64_t endMs);
  // Freezes the timed release; appends continue.
  void beginCutoff();
  // Sends what lies before cutoffMs, drops the rest, sets stopped, and reports the counts on the main queue.
  // `send` is kept; the next `stop` or `start` replaces it.
  void cutOff(int64_t cutoffMs, CutoffCompletion completion);
  // Sets stopped, empties the chunks and drops `send`.
  void stop();
  // Runs `work` with this object under its lock (state may be read there; tests use it to observe).
  void perform(std::function<void(TimestampedPCMDelayQueue&)> work);

  // Only inside `perform`.
  const std::deque<Chunk>& chunks() const { return chunks_; }
  bool isStopped() const { return stopped_; }
  bool isCuttingOff() const { return isCuttingOff_; }
  int64_t delayMs() const { return delayMs_; }

 private:
  void begin(int64_t delayMs, int sampleRate, size_t packetBytes, SendChunks send,
             std::shared_ptr<platform::DispatchQueue> releaseQueue);
  // Makes a pending timed release a no-op (it may wait on a queue this object does not own).
  void dropTimedReleaseLocked();
  void releaseDueChunks(int64_t nowMs);
  void releaseDueChunksNow();
  void scheduleTimedRelease();
  void scheduleNextPacketRelease(bool fromTimer);
  // Arms the one timed release for `atMs` on the monotonic clock, replacing one that is pending.
  void armRelease(int64_t atMs);
  // How many chunks from the front, all due by `dueByMs`, make up what may be handed on now: all of them,
  // or with packets, up to the last one that completes a packet (0 when none does).
  size_t releasableCount(int64_t dueByMs) const;
  void handOn(std::vector<std::string> chunks);

  std::deque<Chunk> chunks_;
  int64_t delayMs_ = 80;
  int sampleRate_ = 16000;
  size_t packetBytes_ = 0;
  size_t handedOnBytes_ = 0;  // since start, to find the packets' bounds
  bool stopped_ = false;
  bool isCuttingOff_ = false;
  bool timedReleasePending_ = false;
  bool arrivedSinceTimedRelease_ = false;
  int64_t releaseAtMs_ = 0;
  uint64_t releaseSequence_ = 0;
  std::shared_ptr<platform::WorkItem> releaseTimer_;
  std::shared_ptr<platform::DispatchQueue> releaseQueue_;  // the consumer's, or null for queue_
  SendChunks send_;
  std::mutex mutex_;
  // Declared last so it is destroyed first: pending releases are dropped and a running one finishes before
  // the fields it uses go away.
  platform::DispatchQueue queue_;
};

}  // namespace tavik
