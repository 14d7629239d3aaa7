// Conversion of microphone buffers to PCM16: signed 16-bit little-endian samples, one channel, no header, at
// the target rate (16 000 Hz for everything after capture: 32 000 bytes per second).
//
// `StreamingPCM16MonoResampler` keeps one platform converter (platform::AudioConverter) alive across buffers
// so that its filter state carries over from one buffer to the next, rebuilds it only when the input format
// key or the target rate changes, drains its tail when capture ends, and falls back to linear interpolation
// for a buffer the converter cannot take. The output is channel 0 of the input (the channel mean in the
// fallback). Every buffer reaches the converter: when a run returns without taking it (its output filled by
// audio held back from earlier buffers), the conversion runs it again until it does, so a whole capture
// comes out exact to a sample whatever the rates and the tap's buffer size.
//
// The converter holds audio back (its delay line), so what one conversion returns ends that much before its
// buffer did, and the drained tail ends when the last converted buffer ended, not when the tail is collected.
// `heldBackMs` places what a conversion returned (its buffer's end less what the converter still holds, the
// converter keeping its output aligned with its input), and `convert` takes each buffer's end time so that
// `finish` can hand the last one back with the tail, so a stop can place every byte against its cut-off and
// drop what lies after it.
//
// Thread: none of its own and no lock. `convert` runs on the audio render thread inside the tap; `reset` and
// `finish` run on the capture's start, stop and cancel paths, which never overlap a conversion (reset before
// the tap is installed, finish after it is removed). Failures never reach the caller: a buffer the converter
// cannot take yields the fallback's samples, and one failure line per capture goes to the plain log.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio.h"

namespace tavik {

// The one float-to-16-bit rule of the conversion: 1.0 and above (and NaN) give 32767; otherwise
// max(s, -1) × 32767 in single precision truncated toward zero, so -1.0 and below give -32767, never -32768.
int16_t floatToPCM16(float sample);

// Channel 0 of the buffer as PCM16 bytes (16-bit samples copied, float samples through `floatToPCM16`); empty
// for 0 frames or a buffer with neither sample kind.
std::string pcm16Data(const platform::PCMBuffer& buffer);
// The same bytes appended to `out`.
void appendPCM16Data(std::string& out, const platform::PCMBuffer& buffer);

// Frame `frame` as one value in [-1, 1]: the mean of the channels (16-bit samples are summed and divided by
// the channel count as integers, then divided by 32768).
float monoSample(const platform::PCMBuffer& buffer, uint32_t frame);

// The fallback: linear interpolation of the channel mean at positions 0, step, 2·step, … (step = input rate /
// target rate) with no filter and no state; a 480-frame 48 kHz buffer gives 160 samples.
std::string linearResamplePCM16(const platform::PCMBuffer& buffer, double targetSampleRate);

// "commonFormat-rate-channels-interleaved" as logged and compared: the common format's raw value, the rate
// rounded half away from zero, the channel count, "true"/"false" ("1-48000-1-false" for a mono float mic).
std::string audioFormatKey(const platform::AudioFormat& format);

// What the converter still held at the end of capture.
struct ResamplerTail {
  std::string bytes;             // PCM16 at the target rate, possibly empty
  std::optional<int64_t> endMs;  // when the audio in it ended: the end time of the last buffer the converter
                                 // consumed (nullopt when the caller gave none)
};

class StreamingPCM16MonoResampler {
 public:
  StreamingPCM16MonoResampler();
  ~StreamingPCM16MonoResampler();
  StreamingPCM16MonoResampler(const StreamingPCM16MonoResampler&) = delete;
  StreamingPCM16MonoResampler& operator=(const StreamingPCM16MonoResampler&) = delete;

  // PCM16 of the buffer at the target rate, possibly empty (0 frames, a target of 0 or less, or the converter
  // holding everything back for now). `inputEndMs` is the wall-clock end of the buffer's audio, kept for the
  // tail.
  std::string convert(const platform::PCMBuffer& buffer, double targetSampleRate,
                      std::optional<int64_t> inputEndMs = std::nullopt);
  // What the converter holds back of the audio it was given, in milliseconds: the audio the last `convert`
  // returned ended this long before its buffer did (0 after the fallback, whose samples are the buffer's own).
  double heldBackMs() const { return heldBackMs_; }
  // Drains the converter (at most 8 rounds of 4096 frames) and returns what it held, also after a drain
  // error. The converter stays built until `reset`.
  ResamplerTail finish();
  // Drops the converter and the output format, empties the format key, sets the target rate to 0 and allows
  // one failure line again.
  void reset();

  // Inspection (tests and diagnostics).
  bool hasConverter() const { return converter_ != nullptr; }
  const std::string& inputFormatKey() const { return inputFormatKey_; }
  double targetSampleRate() const { return targetSampleRate_; }
  bool didLogConverterFailure() const { return didLogConverterFailure_; }

 private:
  std::string fallback(const platform::PCMBuffer& buffer, double targetSampleRate, const std::string& line);

  std::unique_ptr<platform::AudioConverter> converter_;
  std::optional<platform::AudioFormat> outputFormat_;
  std::optional<platform::PCMBuffer> output_;  // reused by every conversion of one size
  std::string inputFormatKey_;
  // The last buffer format seen and its key (`audioFormatKey`).
  std::optional<platform::AudioFormat> keyedFormat_;
  std::string keyedFormatKey_;
  double targetSampleRate_ = 0;
  bool didLogConverterFailure_ = false;
  std::optional<int64_t> lastConvertedEndMs_;
  double heldBackMs_ = 0;
  // Seconds of audio the current converter was given and handed back: their difference is what it holds.
  double convertedInputSeconds_ = 0;
  double convertedOutputSeconds_ = 0;
};

}  // namespace tavik
