// The delay queue in front of the relay, in virtual time: the 80 ms hold, the frozen release during the stop,
// the exact cut (whole, trimmed to even bytes, dropped), and the packet aggregator behind it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/audio_test_support.h"
#include "audio/pcm16_chunk_timing.h"
#include "audio/pcm16_packet_aggregator.h"
#include "audio/streaming_pcm16_mono_resampler.h"
#include "audio/timestamped_pcm_delay_queue.h"
#include "core/monotonic_clock.h"
#include "platform/dispatch.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

// Bytes that tell where they came from: chunk `tag`, `count` bytes.
std::string bytes(char tag, size_t count) {
  return std::string(count, tag);
}

struct CutCounts {
  int whole = -1, trimmed = -1, dropped = -1, bytes = -1;
  bool operator==(const CutCounts&) const = default;
};

class DelayQueueTest : public testing::SimMacTest {
 protected:
  void SetUp() override {
    queue.start(80, 16000, [this](const std::string& data) { sent.push_back(data); });
  }

  CutCounts cut(int64_t cutoffMs) {
    CutCounts counts;
    queue.cutOff(cutoffMs, [&](int whole, int trimmed, int dropped, int total) {
      EXPECT_TRUE(platform::DispatchQueue::main().isCurrent());
      counts = CutCounts{whole, trimmed, dropped, total};
    });
    sim::runFor(0);
    return counts;
  }

  TimestampedPCMDelayQueue queue;
  std::vector<std::string> sent;
};

TEST(PCMCutTest, TheOneRuleForWholeTrimmedAndDroppedChunks) {
  using D = PCMCut::Disposition;
  struct Case {
    int64_t start, end;
    size_t bytes;
    int64_t cut;
    D disposition;
    size_t keep;
  };
  const Case cases[] = {
      {1000, 1100, 3200, 1030, D::trimmed, 960},   // 30 ms of 100
      {1000, 1100, 3202, 1050, D::trimmed, 1602},  // the last 50 ms at 16 kHz go, whatever the stamps say
      {1000, 1100, 3201, 1050, D::trimmed, 1600},  // 1601 left, made even
      {1000, 1100, 3200, 1100, D::whole, 3200},    // ends at the cut
      {1000, 1100, 3200, 1000, D::dropped, 0},     // starts at the cut
      {1000, 1100, 3200, 900, D::dropped, 0},
      {1000, 1100, 20, 1001, D::dropped, 0},  // straddles, but 0.2 bytes lie before the cut
  };
  for (const Case& c : cases) {
    const PCMCut cut = cutPCMChunk(c.start, c.end, c.bytes, c.cut, 16000);
    SCOPED_TRACE(std::to_string(c.bytes) + " cut at " + std::to_string(c.cut));
    EXPECT_EQ(cut.disposition, c.disposition);
    EXPECT_EQ(cut.keepBytes, c.keep);
  }
  // Durations truncate; a chunk is at least 1 ms long.
  EXPECT_EQ(pcm16DurationMs(3202, 16000), 100);
  EXPECT_EQ(pcm16ChunkStartMs(2, 5000, 16000), 4999);
  EXPECT_EQ(pcm16ChunkStartMs(32000, 5000, 16000), 4000);
}

TEST_F(DelayQueueTest, HoldsEachChunkForEightyMillisecondsAfterItsAudioEnded) {
  const int64_t t = monotonicMs();
  queue.enqueue(bytes('a', 640), t);
  queue.enqueue("", t);  // ignored
  sim::runFor(0.079);
  EXPECT_TRUE(sent.empty());
  sim::runFor(0.001);
  EXPECT_EQ(sent, (std::vector<std::string>{bytes('a', 640)}));

  // Release goes strictly from the front: a chunk that is due waits behind one that is not.
  const int64_t now = monotonicMs();
  queue.enqueue(bytes('b', 640), now - 10);   // due 70 ms from now
  queue.enqueue(bytes('c', 640), now - 100);  // due already
  sim::runFor(0.05);
  EXPECT_EQ(sent.size(), 1u);
  sim::runFor(0.03);
  EXPECT_EQ(sent, (std::vector<std::string>{bytes('a', 640), bytes('b', 640), bytes('c', 640)}));
}

TEST_F(DelayQueueTest, TheCutSendsWhatEndedBeforeItTrimsTheStraddlerAndDropsTheRest) {
  const int64_t t = monotonicMs();
  queue.enqueue(bytes('a', 3200), t - 40);  // [t-140, t-40], not due yet
  queue.beginCutoff();
  queue.enqueue(bytes('b', 3200), t + 60);   // [t-40, t+60]
  queue.enqueue(bytes('c', 3202), t + 160);  // [t+60, t+160]: 3202 bytes are still 100 ms
  queue.enqueue(bytes('d', 640), t + 180);   // [t+160, t+180]
  sim::runFor(1.0);                          // long past due, but the release is frozen
  EXPECT_TRUE(sent.empty());
  queue.perform([&](TimestampedPCMDelayQueue& q) {
    ASSERT_EQ(q.chunks().size(), 4u);
    EXPECT_EQ(q.chunks()[2].startMs, t + 60);
    EXPECT_TRUE(q.isCuttingOff());
  });

  // The straddler loses its last 50 ms at 16 kHz (1600 bytes) and keeps the rest.
  EXPECT_EQ(cut(t + 110), (CutCounts{2, 1, 1, 3200 + 3200 + 1602}));
  EXPECT_EQ(sent, (std::vector<std::string>{bytes('a', 3200), bytes('b', 3200), bytes('c', 1602)}));

  // Stopped from now on: later appends are ignored, a second cut finds nothing.
  queue.enqueue(bytes('e', 640), t + 10);
  sim::runFor(0.2);
  EXPECT_EQ(cut(t + 500), (CutCounts{0, 0, 0, 0}));
  EXPECT_EQ(sent.size(), 3u);
}

TEST_F(DelayQueueTest, CountsAreMadeWithoutASendAndStopDiscardsEverything) {
  const int64_t t = monotonicMs();
  queue.stop();
  queue.start(80, 16000, nullptr);
  queue.beginCutoff();
  queue.enqueue(bytes('a', 3200), t);
  queue.enqueue(bytes('b', 2), t + 1);  // [t, t+1]: the shortest chunk is 1 ms
  EXPECT_EQ(cut(t - 70), (CutCounts{0, 1, 1, 960}));

  queue.start(80, 16000, [this](const std::string& data) { sent.push_back(data); });
  queue.enqueue(bytes('c', 640), t);
  queue.stop();
  sim::runFor(0.2);
  EXPECT_TRUE(sent.empty());
  queue.perform([](TimestampedPCMDelayQueue& q) {
    EXPECT_TRUE(q.isStopped());
    EXPECT_TRUE(q.chunks().empty());
  });
  sim::runFor(0);
}

// A consumer that sends only whole packets gets the chunks in one call per completed packet, the call coming
// when the chunk that completes the packet is due (not before, not a chunk later), and the cut's in one call.
TEST_F(DelayQueueTest, PacketsLeaveInOneCallWhenTheChunkThatCompletesThemIsDue) {
  std::vector<std::vector<std::string>> calls;
  queue.stop();
  queue.startPacketed(80, 16000, 1600,
                      [&](std::vector<std::string> chunks) { calls.push_back(std::move(chunks)); });
  // 500-byte chunks (15 ms) every 15 ms: the fourth completes the first packet (2000 bytes), the seventh the
  // second (3500 bytes ≥ 3200).
  const int64_t t0 = monotonicMs();
  char tag = 'a';
  auto feed = [&](int count) {
    for (int i = 0; i < count; ++i) {
      sim::runFor(0.015);
      queue.enqueue(bytes(tag++, 500), monotonicMs());
    }
  };
  feed(4);  // the fourth ends at t0 + 60, due at t0 + 140
  ASSERT_EQ(monotonicMs(), t0 + 60);
  sim::runFor(0.079);
  EXPECT_TRUE(calls.empty());
  sim::runFor(0.001);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{bytes('a', 500), bytes('b', 500), bytes('c', 500), bytes('d', 500)}));
  feed(4);  // 'e' … 'h': 'g' completes the second packet and leaves when due, 'h' is not due yet then
  sim::runFor(0.5);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], (std::vector<std::string>{bytes('e', 500), bytes('f', 500), bytes('g', 500)}));
  // Nothing completes the third packet (4500 of 4800 bytes): the rest waits for the cut, which hands on all
  // of it in one call.
  feed(1);
  sim::runFor(1.0);
  EXPECT_EQ(calls.size(), 2u);
  queue.beginCutoff();
  EXPECT_EQ(cut(monotonicMs()), (CutCounts{2, 0, 0, 1000}));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], (std::vector<std::string>{bytes('h', 500), bytes('i', 500)}));
  EXPECT_TRUE(sent.empty());
}

// A stream as the microphone delivers it: 30.6-ms chunks of 978 or 980 bytes, each arriving 20 to 52 ms after
// its audio ended. The timer reckons when the next packet will be due; whatever it reckons, every packet leaves
// in one call made of exactly the chunks up to the one that completes it, never before that chunk is due and at
// most a few milliseconds after, also the last one when the stream stops right behind it.
TEST_F(DelayQueueTest, AStreamLeavesPacketByPacketEachWhenItIsDue) {
  struct Call {
    int64_t atMs;
    std::vector<std::string> chunks;
  };
  std::vector<Call> calls;
  queue.stop();
  queue.startPacketed(80, 16000, 6400, [&](std::vector<std::string> chunks) {
    calls.push_back({monotonicMs(), std::move(chunks)});
  });
  std::vector<std::pair<int64_t, std::string>> fed;  // end stamp, bytes
  const int64_t lags[] = {23, 41, 30, 52, 20, 35};
  double audioEndMs = static_cast<double>(monotonicMs());
  for (int i = 0; i < 60; ++i) {
    const size_t size = i % 3 == 2 ? 980 : 978;
    audioEndMs += static_cast<double>(size) / 32.0;
    const int64_t endMs = std::llround(audioEndMs);
    const int64_t arrivalMs = endMs + lags[i % 6];
    if (arrivalMs > monotonicMs()) sim::runFor(static_cast<double>(arrivalMs - monotonicMs()) / 1000.0);
    fed.emplace_back(endMs, bytes(static_cast<char>('!' + i), size));
    queue.enqueue(fed.back().second, endMs);
  }
  sim::runFor(1.0);

  std::vector<Call> expected;
  size_t total = 0;
  std::vector<std::string> packet;
  for (const auto& [endMs, chunk] : fed) {
    packet.push_back(chunk);
    if ((total + chunk.size()) / 6400 > total / 6400) {
      expected.push_back({endMs + 80, packet});
      packet.clear();
    }
    total += chunk.size();
  }
  ASSERT_EQ(calls.size(), expected.size());
  ASSERT_EQ(expected.size(), 9u);
  for (size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(calls[k].chunks, expected[k].chunks) << "packet " << k;
    EXPECT_GE(calls[k].atMs, expected[k].atMs) << "packet " << k;
    EXPECT_LE(calls[k].atMs, expected[k].atMs + 5) << "packet " << k;
  }
}

// A consumer that gives its own queue gets the timed release there; a new capture with another queue drops
// what the last one left pending and releases on its own queue.
TEST_F(DelayQueueTest, TheTimedReleaseRunsOnTheConsumersQueue) {
  std::vector<std::string> released;  // each call: the consumer's label and the first byte
  auto start = [&](const std::shared_ptr<platform::DispatchQueue>& consumer) {
    queue.startPacketed(
        80, 16000, 640,
        [&released, raw = consumer.get()](std::vector<std::string> chunks) {
          released.push_back((raw->isCurrent() ? raw->label() : "elsewhere") + " " + chunks.front().front());
        },
        consumer);
  };
  auto first = std::make_shared<platform::DispatchQueue>("test.first");
  auto second = std::make_shared<platform::DispatchQueue>("test.second");
  queue.stop();
  start(first);
  queue.enqueue(bytes('a', 640), monotonicMs());
  sim::runFor(0.1);
  queue.enqueue(bytes('b', 640), monotonicMs());
  sim::runFor(0.04);
  start(second);
  first.reset();
  queue.enqueue(bytes('c', 640), monotonicMs());
  sim::runFor(0.1);
  EXPECT_EQ(released, (std::vector<std::string>{"test.first a", "test.second c"}));
}

// The converter's drained tail is audio of the last buffers it was fed, which arrived during the drain after
// the cut. Stamped with its true end it falls behind the cut and is dropped; stamped with the cut-off time,
// as the stop path once did, it would be sent whole although it was captured after the user stopped.
TEST_F(DelayQueueTest, TheConverterTailLandsAtItsTrueEndSoTheCutDropsIt) {
  StreamingPCM16MonoResampler resampler;
  const int64_t t0 = monotonicMs();
  const int64_t cutoff = t0 + 21 * 5;  // the user stops after the fifth 21 ms buffer
  std::vector<std::pair<std::string, int64_t>> chunks;
  for (uint32_t k = 0; k < 9; ++k) {  // four more buffers arrive while the stop drains
    const int64_t end = t0 + 21 * (k + 1);
    const auto buffer =
        testing::makeBuffer(platform::AudioCommonFormat::pcmFloat32, 48000, 1, 1008,
                            [k](uint32_t, uint32_t i) { return 0.001f * ((k * 1008 + i) % 200); });
    chunks.emplace_back(resampler.convert(buffer, 16000, end), end);
  }
  const ResamplerTail tail = resampler.finish();
  ASSERT_FALSE(tail.bytes.empty());
  ASSERT_EQ(tail.endMs, t0 + 21 * 9);

  // The bytes a stop sends when the tail (if any) is stamped with `tailEnd`.
  auto sentBytes = [&](std::optional<int64_t> tailEnd) {
    TimestampedPCMDelayQueue stage;
    std::string out;
    stage.start(80, 16000, [&](const std::string& data) { out += data; });
    stage.beginCutoff();
    for (const auto& [pcm, end] : chunks) stage.enqueue(pcm, end);
    if (tailEnd) stage.enqueue(tail.bytes, *tailEnd);
    stage.cutOff(cutoff, nullptr);
    sim::runFor(0);
    return out;
  };
  const std::string withoutTail = sentBytes(std::nullopt);
  EXPECT_EQ(sentBytes(*tail.endMs), withoutTail);          // at its true end the tail lies after the cut
  EXPECT_EQ(sentBytes(cutoff), withoutTail + tail.bytes);  // stamped with the cut-off it would go out whole
}

TEST(PacketAggregatorTest, CutsFullPacketsInOrderAndFlushesTheRemainder) {
  PCM16PacketAggregator aggregator;
  EXPECT_EQ(aggregator.targetBytes(), 6400u);
  std::string stream;
  for (int i = 0; i < 13000; ++i) stream.push_back(static_cast<char>(i % 251));
  aggregator.append(std::string_view(stream).substr(0, 5000));
  EXPECT_TRUE(aggregator.takeFullPackets().empty());
  aggregator.append(std::string_view(stream).substr(5000));
  const auto packets = aggregator.takeFullPackets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], stream.substr(0, 6400));
  EXPECT_EQ(packets[1], stream.substr(6400, 6400));
  EXPECT_EQ(aggregator.bufferedBytes(), 200u);
  EXPECT_EQ(aggregator.takeRemainder(), stream.substr(12800));
  EXPECT_EQ(aggregator.takeRemainder(), "");
}

}  // namespace
}  // namespace tavik
