#include "audio/timestamped_pcm_delay_queue.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "audio/pcm16_chunk_timing.h"
#include "core/monotonic_clock.h"

namespace tavik {

TimestampedPCMDelayQueue::TimestampedPCMDelayQueue() : queue_("com.dorvanthel.app.pcm-delay") {}

TimestampedPCMDelayQueue::~TimestampedPCMDelayQueue() {
  std::shared_ptr<platform::DispatchQueue> releaseQueue;
  {
    std::lock_guard lock(mutex_);
    dropTimedReleaseLocked();
    releaseQueue = std::move(releaseQueue_);
  }
  // A release already running on the consumer's queue (or waiting there for the lock) ends before this
  // object goes; it finds itself dropped.
  if (releaseQueue && !releaseQueue->isCurrent()) releaseQueue->sync([] {});
}

void TimestampedPCMDelayQueue::dropTimedReleaseLocked() {
  if (releaseTimer_) releaseTimer_->cancel();
  releaseTimer_.reset();
  ++releaseSequence_;
  timedReleasePending_ = false;
}

void TimestampedPCMDelayQueue::start(int64_t delayMs, int sampleRate, Send send) {
  SendChunks each;
  if (send) {
    each = [send = std::move(send)](std::vector<std::string> chunks) {
      for (const std::string& chunk : chunks) send(chunk);
    };
  }
  begin(delayMs, sampleRate, 0, std::move(each), nullptr);
}

void TimestampedPCMDelayQueue::startPacketed(int64_t delayMs, int sampleRate, size_t packetBytes,
                                             SendChunks send,
                                             std::shared_ptr<platform::DispatchQueue> releaseQueue) {
  begin(delayMs, sampleRate, packetBytes, std::move(send), std::move(releaseQueue));
}

void TimestampedPCMDelayQueue::begin(int64_t delayMs, int sampleRate, size_t packetBytes, SendChunks send,
                                     std::shared_ptr<platform::DispatchQueue> releaseQueue) {
  std::lock_guard lock(mutex_);
  // A release still pending belongs to the last capture, and may sit on a queue that is gone.
  dropTimedReleaseLocked();
  releaseQueue_ = std::move(releaseQueue);
  chunks_.clear();
  delayMs_ = delayMs;
  sampleRate_ = sampleRate;
  packetBytes_ = packetBytes;
  handedOnBytes_ = 0;
  arrivedSinceTimedRelease_ = false;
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
  releaseDueChunks(monotonicMs());
  scheduleTimedRelease();
}

// The timed release only has to catch the end of a burst: while chunks keep coming (one every 21 ms from the
// microphone), each arrival releases what has become due. So one timed release is pending at a time, and it
// comes a delay after the last one while chunks still arrive, then exactly when the oldest waiting chunk is
// due: the last chunk of a burst still leaves soon after its delay even when nothing follows it, and the queue
// wakes a dozen times a second while recording instead of once more for every chunk. While the stop freezes
// the release nothing could leave, so none is pending then. With packets see scheduleNextPacketRelease.
void TimestampedPCMDelayQueue::scheduleTimedRelease() {
  if (stopped_ || isCuttingOff_) return;
  if (packetBytes_ > 0) return scheduleNextPacketRelease(false);
  if (timedReleasePending_ || chunks_.empty()) return;
  int64_t waitMs = delayMs_;
  if (!arrivedSinceTimedRelease_) {
    // Never 0: a chunk due and still waiting (none is on the monotonic clock; a 0 wait would spin) is
    // retried a delay later.
    const int64_t untilDue = chunks_.front().endMs + delayMs_ - monotonicMs();
    if (untilDue > 0) waitMs = std::min(untilDue, delayMs_);
  }
  arrivedSinceTimedRelease_ = false;
  armRelease(monotonicMs() + waitMs);
}

// With packets a release is due when the chunk that completes the next packet is, and the timer is the one
// that hands the packet on (it comes before the next arrival). Armed from an arrival it would cost the
// queue's thread a second wake per packet, to take the new deadline; so after each release, while chunks
// still arrive, the timer itself arms the next one for when the next packet should be due, reckoned from the
// size and length of the last chunk. The arrival that completes the packet keeps that timer when it comes
// within a few milliseconds after the packet is due, and arms an exact one otherwise (a burst's first
// packet, a chunk of another size); a timer that comes early finds the packet not yet due and waits for it.
// No timer is pending while no waiting chunk completes a packet and none arrived since the last release.
void TimestampedPCMDelayQueue::scheduleNextPacketRelease(bool fromTimer) {
  constexpr int64_t kToleranceMs = 5;
  constexpr int64_t kPredictionSlackMs = 2;
  const size_t completing = releasableCount(std::numeric_limits<int64_t>::max());
  if (completing > 0) {
    const int64_t dueMs = chunks_[completing - 1].endMs + delayMs_;
    if (timedReleasePending_ && releaseAtMs_ <= dueMs + kToleranceMs) return;
    // A chunk due and still waiting (none is on the monotonic clock) is retried a delay later.
    const int64_t nowMs = monotonicMs();
    return armRelease(dueMs > nowMs ? dueMs : nowMs + delayMs_);
  }
  if (!fromTimer || timedReleasePending_ || !arrivedSinceTimedRelease_ || chunks_.empty()) return;
  arrivedSinceTimedRelease_ = false;
  const Chunk& last = chunks_.back();
  size_t waiting = handedOnBytes_ % packetBytes_;
  for (const Chunk& chunk : chunks_) waiting += chunk.data.size();
  const size_t missing = packetBytes_ - waiting % packetBytes_;
  const auto more = static_cast<int64_t>((missing + last.data.size() - 1) / last.data.size());
  // From the bytes, not the stamps: those are whole milliseconds, and a 30.6-ms chunk taken as 30 ms would
  // bring the timer a few milliseconds early, for a second wake.
  const auto bytesPerSecond = static_cast<int64_t>(2 * std::max(1, sampleRate_));
  const int64_t predictedEndMs =
      last.endMs +
      (more * static_cast<int64_t>(last.data.size()) * 1000 + bytesPerSecond - 1) / bytesPerSecond;
  armRelease(std::max(predictedEndMs + delayMs_ + kPredictionSlackMs, monotonicMs() + 1));
}

void TimestampedPCMDelayQueue::armRelease(int64_t atMs) {
  if (releaseTimer_) releaseTimer_->cancel();
  timedReleasePending_ = true;
  releaseAtMs_ = atMs;
  const uint64_t armed = ++releaseSequence_;
  releaseTimer_ = platform::WorkItem::make([this, armed] {
    std::lock_guard lock(mutex_);
    if (armed != releaseSequence_) return;  // replaced while it waited for the lock
    timedReleasePending_ = false;
    releaseTimer_.reset();
    releaseDueChunksNow();
    if (packetBytes_ > 0) {
      if (!stopped_ && !isCuttingOff_) scheduleNextPacketRelease(true);
    } else {
      scheduleTimedRelease();
    }
  });
  platform::DispatchQueue& target = releaseQueue_ ? *releaseQueue_ : queue_;
  target.asyncAfter(static_cast<double>(std::max<int64_t>(0, atMs - monotonicMs())) / 1000.0, releaseTimer_);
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
    self.dropTimedReleaseLocked();
    self.releaseQueue_.reset();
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
  releaseDueChunks(monotonicMs());
}

}  // namespace tavik
