// The audio a turn keeps, against its cut-off: the microphone plays a ramp whose every sample tells when it
// was played, so the relay's bytes and the archive can each be read back as times. Both must hold the
// capture contiguously from its start up to the cut-off and nothing after it, whatever the microphone's
// format (the converter holds audio back by an amount that depends on the rates, the buffers that arrive
// during the stop's drain lie after the cut-off, and a 16 kHz microphone's 64 ms buffers outlast the drain).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/recognition_fixture.h"
#include "platform/files.h"
#include "platform/sim/audio.h"
#include "platform/sim/network.h"
#include "platform/sim/virtual_time.h"

namespace tavik {
namespace {

// The ramp: -0.9 at the capture's start, rising 0.6 a second (about 20 16-bit steps a millisecond), so a
// sample's value gives its time to a fraction of a millisecond.
constexpr double kRampStart = -0.9;
constexpr double kRampSlope = 0.6;
constexpr double kRampSeconds = 3.0;

std::vector<float> ramp(double sampleRate) {
  std::vector<float> samples(static_cast<size_t>(kRampSeconds * sampleRate));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(kRampStart + kRampSlope * static_cast<double>(i) / sampleRate);
  return samples;
}

std::vector<int16_t> samplesOf(const std::string& pcm) {
  std::vector<int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  return samples;
}

// When a 16 kHz sample of the ramp was played, in milliseconds after the capture began.
double playedAtMs(int16_t sample) {
  return (sample / 32768.0 - kRampStart) / kRampSlope * 1000;
}

struct Placement {
  double firstMs;     // when the first sample was played
  double endMs;       // when the audio ends: the last sample's time plus its length
  double worstGapMs;  // the largest departure of any sample from where a contiguous stream puts it
};

// Reads the samples back as times. The converter's filter rings for some milliseconds after the ramp's
// sudden start, so the stream is placed by a sample 100 ms in and judged from there on.
Placement place(const std::string& pcm) {
  const std::vector<int16_t> samples = samplesOf(pcm);
  Placement placement{0, 0, 0};
  const size_t settled = 1600;
  if (samples.size() <= settled) return placement;
  const double origin = playedAtMs(samples[settled]) - settled / 16.0;
  placement.firstMs = origin;
  for (size_t i = settled; i < samples.size(); ++i) {
    const double gap = std::abs(playedAtMs(samples[i]) - (origin + static_cast<double>(i) / 16.0));
    placement.worstGapMs = std::max(placement.worstGapMs, gap);
  }
  placement.endMs = playedAtMs(samples.back()) + 1 / 16.0;
  return placement;
}

struct MicrophoneFormat {
  const char* name;
  platform::AudioCommonFormat common;
  double rate;
  uint32_t channels;
  bool interleaved;
  double stopAfter;  // seconds of capture before the stop: the cut falls inside a buffer
  // Test listings show the format's name, not its bytes (which change with every link).
  friend void PrintTo(const MicrophoneFormat& format, std::ostream* out) { *out << format.name; }
};

class SpeechEngineCutoffTest : public testing::RecognitionTest,
                               public ::testing::WithParamInterface<MicrophoneFormat> {
 protected:
  std::string relayBytes() {
    std::string bytes;
    for (const auto& exchange : mac.network().exchanges("/api/v1/voice/live")) {
      for (const auto& frame : exchange.frames) {
        if (frame.fromClient && frame.message.type == platform::WebSocketMessage::Type::data)
          bytes += frame.message.content;
      }
    }
    return bytes;
  }
};

TEST_P(SpeechEngineCutoffTest, RelayAndArchiveHoldTheCaptureUpToTheCutoffAndNothingAfter) {
  const MicrophoneFormat format = GetParam();
  mac.audio().setMicrophone(
      *platform::AudioFormat::make(format.common, format.rate, format.channels, format.interleaved),
      {sim::SignalSegment::fromSamples(ramp(format.rate), format.rate)});
  SpeechEngine::Environment environment = SpeechEngine::Environment::defaults();
  environment.isPrimaryAccount = [] { return false; };
  environment.relayEnvironment = relayEnvironment();
  auto engine = SpeechEngine::create(environment);
  engine->setCallbacks(
      {nullptr, nullptr, nullptr, nullptr, [this](const std::string& name) { metrics.mark(name); },
       [this](const std::string& key, const AnyValue& v) { metrics.value(key, v); }, nullptr});
  service->queueTranscript(*standin::Transcript::fromJSON({{"text", "斜坡"}}));

  const int64_t startedAtMs = platform::Clock::nowMs();
  ASSERT_TRUE(engine->startRecording({}, InputContext::empty(), session));
  sim::runFor(format.stopAfter);
  std::optional<std::string> text;
  engine->stopRecording(InputContext::empty(), std::nullopt, 0,
                        [&text](const std::string& final) { text = final; });
  sim::runFor(5);
  ASSERT_TRUE(text);
  const double cutoffMs = static_cast<double>(metrics.integer("audioCutoffMs") - startedAtMs);

  const std::optional<platform::Path> archive = engine->writeAudioArchive("ramp");
  ASSERT_TRUE(archive);
  const std::string wav = platform::files::readAll(*archive).valueOr("");
  ASSERT_GT(wav.size(), 44u);
  const std::string relay = relayBytes();
  for (const auto& [what, pcm] : {std::pair<std::string, std::string>{"archive", wav.substr(44)},
                                  std::pair<std::string, std::string>{"relay", relay}}) {
    SCOPED_TRACE(what);
    const Placement placement = place(pcm);
    EXPECT_NEAR(placement.firstMs, 0, 1);
    EXPECT_LE(placement.worstGapMs, 1) << "a hole or a jump in the audio";
    EXPECT_NEAR(placement.endMs, cutoffMs, 1) << "the audio must end at the cut-off";
  }
  EXPECT_EQ(samplesOf(relay).size(), samplesOf(wav.substr(44)).size());
}

INSTANTIATE_TEST_SUITE_P(
    Microphones, SpeechEngineCutoffTest,
    ::testing::Values(
        MicrophoneFormat{"float48kMono", platform::AudioCommonFormat::pcmFloat32, 48000, 1, false, 2.0137},
        MicrophoneFormat{"float44k1Stereo", platform::AudioCommonFormat::pcmFloat32, 44100, 2, false, 1.5},
        MicrophoneFormat{"int16At16kMono", platform::AudioCommonFormat::pcmInt16, 16000, 1, true, 1.2345},
        MicrophoneFormat{"int16At24kInterleavedStereo", platform::AudioCommonFormat::pcmInt16, 24000, 2, true,
                         2.05}),
    [](const ::testing::TestParamInfo<MicrophoneFormat>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik
