// Shared helpers of the audio tests: buffers built from a function of the frame, and the plain log's
// messages.
#pragma once

#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/audio.h"
#include "support/temp_home.h"

namespace tavik::testing {

// A buffer whose channel c at frame i holds value(c, i) (scaled to 16-bit for integer formats).
inline platform::PCMBuffer makeBuffer(platform::AudioCommonFormat common, double rate, uint32_t channels,
                                      uint32_t frames, const std::function<float(uint32_t, uint32_t)>& value,
                                      bool interleaved = false) {
  const auto format = *platform::AudioFormat::make(common, rate, channels, interleaved);
  platform::PCMBuffer buffer = *platform::PCMBuffer::make(format, std::max<uint32_t>(frames, 1));
  buffer.setFrameLength(frames);
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t i = 0; i < frames; ++i) {
      if (common == platform::AudioCommonFormat::pcmInt16) {
        buffer.setInt16Sample(c, i, static_cast<int16_t>(value(c, i)));
      } else {
        buffer.setFloatSample(c, i, value(c, i));
      }
    }
  }
  return buffer;
}

inline platform::PCMBuffer floatMono(double rate, const std::vector<float>& samples) {
  return makeBuffer(platform::AudioCommonFormat::pcmFloat32, rate, 1, static_cast<uint32_t>(samples.size()),
                    [&](uint32_t, uint32_t i) { return samples[i]; });
}

inline std::vector<int16_t> samplesOf(const std::string& pcm16) {
  std::vector<int16_t> samples(pcm16.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(pcm16[2 * i]) |
                                      static_cast<uint8_t>(pcm16[2 * i + 1]) << 8);
  }
  return samples;
}

// Points the plain log at a file in a temporary home for the fixture's life; `messages` are the lines without
// their date.
class PlainLogCapture {
 public:
  PlainLogCapture() { setPlainLogPathForTesting(home_.path() / "plain.log"); }
  ~PlainLogCapture() { setPlainLogPathForTesting({}); }
  const platform::Path& home() const { return home_.path(); }

  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    std::istringstream lines(platform::files::readAll(home_.path() / "plain.log").valueOr(""));
    for (std::string line; std::getline(lines, line);) {
      // "2026-03-01 08:15:30 +0000 message"
      size_t from = 0;
      for (int blanks = 0; blanks < 3 && from != std::string::npos; ++blanks) {
        const size_t at = line.find(' ', from);
        from = at == std::string::npos ? at : at + 1;
      }
      result.push_back(from == std::string::npos ? line : line.substr(from));
    }
    return result;
  }

 private:
  TemporaryHome home_;
};

}  // namespace tavik::testing
