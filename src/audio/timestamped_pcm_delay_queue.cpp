#include "audio/timestamped_pcm_delay_queue.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "audio/pcm16_chunk_timing.h"

namespace tavik {

TimestampedPCMDelayQueue::TimestampedPCMDelayQueue() : queue_("com.dorvanthel.app.pcm-delay") {}

TimestampedPCMDelayQueue::~TimestampedPCMDelayQueue() = default;

void TimestampedPCMDelayQueue::start(int64_t delayMs, int sampleRate, Send send) {
  SendChunks each;
  if (send) {
    each = [send = std::move(send)](std::vector<std::string> chunks) {
      for (const std::string& chunk : chunks) send(chunk);
    };
  }
  begin(delayMs, sampleRate, 0, std::move(each));
}

void TimestampedPCMDelayQueue::startPacketed(int64_t delayMs, int sampleRate, size_t packetBytes,
                                             SendChunks send) {
  begin(delayMs, sampleRate, packetBytes, std::move(send));
}

void TimestampedPCMDelayQueue::begin(int64_t delayMs, int sampleRate, size_t packetBytes, SendChunks send) {
  std::lock_guard lock(mutex_);
  chunks_.clear();
  delayMs_ = delayMs;
  sampleRate_ = sampleRate;
  packetBytes_ = packetBytes;
  handedOnBytes_ = 0;
  send_ = std::move(send);
  stopped_ = false;
  isCuttingOff_ = false;
}

void TimestampedPCMDelayQueue::enqueue(std::string data, int64_t endMs) {
  if (data.empty()) return;
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  const int64_t startMs = pcm16ChunkStartMs(data.size(), endMs, sampleRate_);
  chunks_.push_back(Chunk{startMs, endMs, std::move(data)});
  arrivedSinceTimedRelease_ = true;
  releaseDueChunks(platform::Clock::nowMs());
  scheduleTimedRelease();
}

// The timed release only has to catch the end of a burst: while chunks keep coming (one every 21 ms from the
// microphone), each arrival releases what has become due. So one timed release is pending at a time, and it
// comes a delay after the last one while chunks still arrive, then exactly when the oldest waiting chunk is
// due: the last chunk of a burst still leaves soon after its delay even when nothing follows it, and the queue
// wakes a dozen times a second while recording instead of once more for every chunk. With packets it comes
// when the chunk that completes the next packet is due, and not at all while no waiting chunk completes one.
// While the stop freezes the release nothing could leave, so none is pending then.
void TimestampedPCMDelayQueue::scheduleTimedRelease() {
  if (timedReleasePending_ || chunks_.empty() || stopped_ || isCuttingOff_) return;
  int64_t waitMs = delayMs_;
  if (packetBytes_ > 0) {
    const size_t completing = releasableCount(std::numeric_limits<int64_t>::max());
    if (completing == 0) return;
    // Never 0: a chunk that is due and still waiting is held by a clock that went back.
    const int64_t untilDue = chunks_[completing - 1].endMs + delayMs_ - platform::Clock::nowMs();
    if (untilDue > 0) waitMs = untilDue;
  } else if (!arrivedSinceTimedRelease_) {
    // Never 0, as above; such a chunk is retried a delay later, as every chunk was before.
    const int64_t untilDue = chunks_.front().endMs + delayMs_ - platform::Clock::nowMs();
    if (untilDue > 0) waitMs = std::min(untilDue, delayMs_);
  }
  arrivedSinceTimedRelease_ = false;
  timedReleasePending_ = true;
  queue_.asyncAfter(static_cast<double>(waitMs) / 1000.0, [this] {
    std::lock_guard lock(mutex_);
    timedReleasePending_ = false;
    releaseDueChunksNow();
    scheduleTimedRelease();
  });
}

size_t TimestampedPCMDelayQueue::releasableCount(int64_t dueByMs) const {
  size_t due = 0;
  size_t bytes = handedOnBytes_;
  size_t releasable = 0;
  // Only from the front: a chunk that is not due holds back the ones behind it, so order is never broken.
  for (const Chunk& chunk : chunks_) {
    if (chunk.endMs > dueByMs) break;
    ++due;
    if (packetBytes_ == 0) continue;
    const size_t before = bytes;
    bytes += chunk.data.size();
    if (bytes / packetBytes_ > before / packetBytes_) releasable = due;
  }
  return packetBytes_ == 0 ? due : releasable;
}

void TimestampedPCMDelayQueue::handOn(std::vector<std::string> chunks) {
  if (chunks.empty()) return;
  for (const std::string& chunk : chunks) handedOnBytes_ += chunk.size();
  if (send_) send_(std::move(chunks));
}

void TimestampedPCMDelayQueue::beginCutoff() {
  perform([](TimestampedPCMDelayQueue& self) { self.isCuttingOff_ = true; });
}

void TimestampedPCMDelayQueue::cutOff(int64_t cutoffMs, CutoffCompletion completion) {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  int whole = 0;
  int trimmed = 0;
  int dropped = 0;
  int64_t bytes = 0;
  std::vector<std::string> kept;
  for (Chunk& chunk : chunks_) {
    const PCMCut cut = cutPCMChunk(chunk.startMs, chunk.endMs, chunk.data.size(), cutoffMs, sampleRate_);
    switch (cut.disposition) {
      case PCMCut::Disposition::whole:
        kept.push_back(std::move(chunk.data));
        ++whole;
        break;
      case PCMCut::Disposition::trimmed:
        chunk.data.resize(cut.keepBytes);
        kept.push_back(std::move(chunk.data));
        ++trimmed;
        break;
      case PCMCut::Disposition::dropped:
        ++dropped;
        break;
    }
    bytes += static_cast<int64_t>(cut.keepBytes);
  }
  chunks_.clear();
  handOn(std::move(kept));
  if (!completion) return;
  platform::DispatchQueue::main().async([completion = std::move(completion), whole, trimmed, dropped, bytes] {
    completion(whole, trimmed, dropped, static_cast<int>(bytes));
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
  std::lock_guard lock(mutex_);
  work(*this);
}

void TimestampedPCMDelayQueue::releaseDueChunks(int64_t nowMs) {
  if (stopped_ || isCuttingOff_) return;
  const size_t count = releasableCount(nowMs - delayMs_);
  if (count == 0) return;
  std::vector<std::string> due;
  due.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    due.push_back(std::move(chunks_.front().data));
    chunks_.pop_front();
  }
  handOn(std::move(due));
}

void TimestampedPCMDelayQueue::releaseDueChunksNow() {
  releaseDueChunks(platform::Clock::nowMs());
}

}  // namespace tavik
