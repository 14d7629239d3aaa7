// Regroups the variable-sized PCM16 chunks bound for the live-voice relay into fixed packets of 200 ms (6400
// bytes at 16 kHz), one binary frame each, with one shorter packet for the remainder at finish.
//
// Thread: none of its own and no lock; its owner (the relay client) uses it only on its serial state queue.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

class PCM16PacketAggregator {
 public:
  // 16000 Hz and 200 ms give 6400 bytes per packet; the three numbers are fixed at creation.
  explicit PCM16PacketAggregator(int sampleRate = 16000, int targetMs = 200);

  int sampleRate() const { return sampleRate_; }
  int targetMs() const { return targetMs_; }
  size_t targetBytes() const { return targetBytes_; }
  size_t bufferedBytes() const { return buffer_.size(); }

  // Appends a chunk to the end of the buffer (empty chunks change nothing).
  void append(std::string_view bytes);
  // The full packets cut from the front of the buffer, in order; fewer than targetBytes stay behind.
  std::vector<std::string> takeFullPackets();
  // The whole buffer (shorter than a packet after takeFullPackets) as the last packet; empty when nothing is
  // held.
  std::string takeRemainder();
  // Drops everything held.
  void clear() { buffer_.clear(); }

 private:
  int sampleRate_;
  int targetMs_;
  size_t targetBytes_;
  std::string buffer_;
};

}  // namespace tavik
