#include "audio/timestamped_pcm_delay_queue.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "audio/pcm16_chunk_timing.h"

namespace tavik {

TimestampedPCMDelayQueue::TimestampedPCMDelayQueue() : queue_("com.dorvanthel.app.pcm-delay") {}

TimestampedPCMDelayQueue::~TimestampedPCMDelayQueue() = default;

void TimestampedPCMDelayQueue::start(int64_t delayMs, int sampleRate, Send send) {
  queue_.async([this, delayMs, sampleRate, send = std::move(send)]() mutable {
    chunks_.clear();
    delayMs_ = delayMs;
    sampleRate_ = sampleRate;
    send_ = std::move(send);
    stopped_ = false;
    isCuttingOff_ = false;
  });
}

void TimestampedPCMDelayQueue::enqueue(std::string data, int64_t endMs) {
  if (data.empty()) return;
  queue_.async([this, data = std::move(data), endMs]() mutable {
    if (stopped_) return;
    const int64_t startMs = pcm16ChunkStartMs(data.size(), endMs, sampleRate_);
    chunks_.push_back(Chunk{startMs, endMs, std::move(data)});
    arrivedSinceTimedRelease_ = true;
    releaseDueChunks(platform::Clock::nowMs());
    scheduleTimedRelease();
  });
}

// The timed release only has to catch the end of a burst: while chunks keep coming (one every 21 ms from the
// microphone), each arrival releases what has become due. So one timed release is pending at a time, and it
// comes a delay after the last one while chunks still arrive, then exactly when the oldest waiting chunk is
// due: the last chunk of a burst still leaves soon after its delay even when nothing follows it, and the queue
// wakes a dozen times a second while recording instead of once more for every chunk.
void TimestampedPCMDelayQueue::scheduleTimedRelease() {
  if (timedReleasePending_ || chunks_.empty() || stopped_) return;
  int64_t waitMs = delayMs_;
  if (!arrivedSinceTimedRelease_ && !isCuttingOff_) {
    // Never 0: a chunk that is due and still waiting is held by a clock that went back, and is retried a
    // delay later, as every chunk was before.
    const int64_t untilDue = chunks_.front().endMs + delayMs_ - platform::Clock::nowMs();
    if (untilDue > 0) waitMs = std::min(untilDue, delayMs_);
  }
  arrivedSinceTimedRelease_ = false;
  timedReleasePending_ = true;
  queue_.asyncAfter(static_cast<double>(waitMs) / 1000.0, [this] {
    timedReleasePending_ = false;
    releaseDueChunksNow();
    scheduleTimedRelease();
  });
}

void TimestampedPCMDelayQueue::beginCutoff() {
  perform([](TimestampedPCMDelayQueue& self) { self.isCuttingOff_ = true; });
}

void TimestampedPCMDelayQueue::cutOff(int64_t cutoffMs, CutoffCompletion completion) {
  queue_.async([this, cutoffMs, completion = std::move(completion)]() mutable {
    stopped_ = true;
    int whole = 0;
    int trimmed = 0;
    int dropped = 0;
    int64_t bytes = 0;
    for (const Chunk& chunk : chunks_) {
      const PCMCut cut = cutPCMChunk(chunk.startMs, chunk.endMs, chunk.data.size(), cutoffMs, sampleRate_);
      switch (cut.disposition) {
        case PCMCut::Disposition::whole:
          if (send_) send_(chunk.data);
          ++whole;
          break;
        case PCMCut::Disposition::trimmed:
          if (send_) send_(chunk.data.substr(0, cut.keepBytes));
          ++trimmed;
          break;
        case PCMCut::Disposition::dropped:
          ++dropped;
          break;
      }
      bytes += static_cast<int64_t>(cut.keepBytes);
    }
    chunks_.clear();
    if (!completion) return;
    platform::DispatchQueue::main().async(
        [completion = std::move(completion), whole, trimmed, dropped, bytes] {
          completion(whole, trimmed, dropped, static_cast<int>(bytes));
        });
  });
}

void TimestampedPCMDelayQueue::stop() {
  perform([](TimestampedPCMDelayQueue& self) {
    self.stopped_ = true;
    self.chunks_.clear();
    self.send_ = nullptr;
  });
}

void TimestampedPCMDelayQueue::perform(std::function<void(TimestampedPCMDelayQueue&)> work) {
  queue_.async([this, work = std::move(work)] { work(*this); });
}

void TimestampedPCMDelayQueue::releaseDueChunks(int64_t nowMs) {
  if (stopped_ || isCuttingOff_) return;
  const int64_t threshold = nowMs - delayMs_;
  std::vector<std::string> due;
  // Only from the front: a chunk that is not due holds back the ones behind it, so order is never broken.
  while (!chunks_.empty() && chunks_.front().endMs <= threshold) {
    due.push_back(std::move(chunks_.front().data));
    chunks_.pop_front();
  }
  if (!send_) return;
  for (const std::string& data : due) send_(data);
}

void TimestampedPCMDelayQueue::releaseDueChunksNow() {
  releaseDueChunks(platform::Clock::nowMs());
}

}  // namespace tavik
