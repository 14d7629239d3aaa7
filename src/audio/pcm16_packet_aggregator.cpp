#include "audio/pcm16_packet_aggregator.h"

#include <utility>

namespace tavik {

PCM16PacketAggregator::PCM16PacketAggregator(int sampleRate, int targetMs)
    : sampleRate_(sampleRate),
      targetMs_(targetMs),
      targetBytes_(static_cast<size_t>(sampleRate) * 2 * static_cast<size_t>(targetMs) / 1000) {}

void PCM16PacketAggregator::append(std::string_view bytes) {
  buffer_.append(bytes);
}

std::vector<std::string> PCM16PacketAggregator::takeFullPackets() {
  std::vector<std::string> packets;
  if (targetBytes_ == 0) return packets;
  size_t offset = 0;
  while (buffer_.size() - offset >= targetBytes_) {
    packets.push_back(buffer_.substr(offset, targetBytes_));
    offset += targetBytes_;
  }
  // One move of the short rest instead of one per packet.
  buffer_.erase(0, offset);
  return packets;
}

std::string PCM16PacketAggregator::takeRemainder() {
  return std::exchange(buffer_, std::string());
}

}  // namespace tavik
