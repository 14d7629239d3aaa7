#include "audio/timestamped_pcm_delay_queue.h"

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
    releaseDueChunks(platform::Clock::nowMs());
    // Each append schedules its own release, so the last chunk of a burst leaves about delayMs after it came
    // even when nothing follows it.
    queue_.asyncAfter(static_cast<double>(delayMs_) / 1000.0, [this] { releaseDueChunksNow(); });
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
