// The ffmpeg speech normaliser with the real ffmpeg, and its failure paths with small fake executables: no
// executable, a launch failure, a child that floods its standard error, one that closes its input early (the
// broken pipe), one that never ends (the finish timeout), one that stops reading with its input pipe full,
// and cancel while output flows.
//
// These run on real threads (a child process runs in real time); the main loop runs until the finish
// completion quits it, with a generous watchdog that only fires when the behaviour is broken. Only the tests
// of the finish timeout keep the 0.75 s: every other one gives the child far longer to exit, so a busy
// machine that is slow to schedule ffmpeg or a fake never turns a normal exit into a timeout.
#include "audio/ffmpeg_speech_normalizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

#include "audio/audio_test_support.h"
#include "platform/dispatch.h"

namespace tavik {
namespace {

using platform::DispatchQueue;

constexpr double kPatience = 120;
// Longer than any child that is not hung needs, shorter than the watchdog.
constexpr double kGenerousFinishTimeout = 60;

// One second of a quiet 440 Hz sine as PCM16 at 16 kHz.
std::string quietSine() {
  std::string pcm;
  for (int i = 0; i < 16000; ++i) {
    const auto sample = static_cast<int16_t>(1600 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
    pcm.push_back(static_cast<char>(sample & 0xFF));
    pcm.push_back(static_cast<char>((sample >> 8) & 0xFF));
  }
  return pcm;
}

double rms(const std::string& pcm) {
  double sum = 0;
  const auto samples = testing::samplesOf(pcm);
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

class FFmpegSpeechNormalizerTest : public ::testing::Test {
 protected:
  ~FFmpegSpeechNormalizerTest() override { setFFmpegSearchPathsForTesting({}); }

  // A fake "ffmpeg": a shell script in the temporary home, made the only search path.
  platform::Path fake(const std::string& body) {
    const platform::Path path = log.home() / "ffmpeg";
    EXPECT_TRUE(platform::files::atomicReplace(path, "#!/bin/sh\n" + body + "\n", 0755));
    setFFmpegSearchPathsForTesting({path});
    return path;
  }

  FFmpegSpeechNormalizer::Output collector() {
    return [this](const std::string& bytes) {
      std::lock_guard lock(mutex);
      output += bytes;
    };
  }

  std::string collected() {
    std::lock_guard lock(mutex);
    return output;
  }

  // Runs the main loop until `quit` (called on the main queue) ends it; false when the watchdog had to.
  bool runMainLoop() {
    std::atomic<bool> timedOut{false};
    auto watchdog = platform::WorkItem::make([&] {
      timedOut = true;
      platform::quitMainLoop();
    });
    DispatchQueue::main().asyncAfter(kPatience, watchdog);
    platform::runMainLoop();
    watchdog->cancel();
    return !timedOut;
  }

  // Finishes and waits for the completion; returns how often it was called.
  int finishAndWait(const std::shared_ptr<FFmpegSpeechNormalizer>& normalizer) {
    int completions = 0;
    normalizer->finish([&] {
      EXPECT_TRUE(platform::isMainThread());
      ++completions;
      platform::quitMainLoop();
    });
    EXPECT_TRUE(runMainLoop());
    return completions;
  }

  size_t count(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& message : log.messages()) n += message.starts_with(prefix);
    return n;
  }

  testing::PlainLogCapture log;
  std::mutex mutex;
  std::string output;
};

TEST_F(FFmpegSpeechNormalizerTest, RunsFFmpegWithItsSixteenArgumentsAndEvensOutTheLoudness) {
  EXPECT_EQ(
      FFmpegSpeechNormalizer::arguments(16000),
      (std::vector<std::string>{
          "-hide_banner", "-loglevel", "error", "-f", "s16le", "-ar", "16000", "-ac", "1", "-i", "pipe:0",
          "-af", "speechnorm=e=6.25:r=0.0001:l=1,alimiter=limit=0.95", "-f", "s16le", "pipe:1"}));
  if (!findFFmpegExecutable()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
  std::string input;
  for (int second = 0; second < 4; ++second) input += quietSine();
  auto normalizer = FFmpegSpeechNormalizer::create(kGenerousFinishTimeout);
  std::atomic<bool> first{true};
  ASSERT_TRUE(normalizer->start(16000, [&](const std::string& bytes) {
    collector()(bytes);
    if (first.exchange(false)) DispatchQueue::main().async([] { platform::quitMainLoop(); });
  }));
  EXPECT_EQ(log.messages().at(0),
            "ffmpeg speechnorm started path=" + findFFmpegExecutable()->string() + " sampleRate=16000");
  for (size_t at = 0; at < input.size(); at += 3200) normalizer->write(input.substr(at, 3200));
  normalizer->write("");
  // As in a capture, ffmpeg is up and streaming before the stop: the finish only waits for its flush.
  ASSERT_TRUE(runMainLoop());
  EXPECT_EQ(finishAndWait(normalizer), 1);

  const std::string out = collected();
  EXPECT_EQ(out.size() % 2, 0u);
  EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(input.size()), input.size() * 0.05);
  EXPECT_GT(rms(out), 1.1 * rms(input));  // a quiet voice is brought up (slowly: r=0.0001)
  EXPECT_EQ(count("ffmpeg speechnorm finish timeout"), 0u);

  // Writes after the finish are dropped silently; a second finish completes at once.
  normalizer->write(input.substr(0, 3200));
  EXPECT_EQ(finishAndWait(normalizer), 1);
  EXPECT_EQ(count("ffmpeg speechnorm write failed"), 0u);
}

TEST_F(FFmpegSpeechNormalizerTest, WithoutAnExecutableStartIsFalseAndSilent) {
  setFFmpegSearchPathsForTesting({log.home() / "nowhere/ffmpeg", log.home()});  // missing, and a folder
  auto normalizer = FFmpegSpeechNormalizer::create();
  EXPECT_FALSE(normalizer->start(16000, collector()));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(finishAndWait(normalizer), 1);  // nothing to wait for
}

TEST_F(FFmpegSpeechNormalizerTest, ALaunchFailureIsLoggedAndStartIsFalse) {
  const platform::Path path = log.home() / "ffmpeg";
  ASSERT_TRUE(platform::files::atomicReplace(path, std::string("\x01\x02 not a program", 16), 0755));
  setFFmpegSearchPathsForTesting({path});
  auto normalizer = FFmpegSpeechNormalizer::create();
  EXPECT_FALSE(normalizer->start(16000, collector()));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(log.messages()[0].starts_with("ffmpeg speechnorm failed ")) << log.messages()[0];
}

TEST_F(FFmpegSpeechNormalizerTest, AChildFloodingItsStandardErrorNeverStalls) {
  // Two megabytes on standard error before it reads anything: an undrained pipe would block it for good.
  fake("head -c 2000000 /dev/zero >&2\nexec cat");
  const std::string input = quietSine();
  auto normalizer = FFmpegSpeechNormalizer::create(kGenerousFinishTimeout);
  ASSERT_TRUE(normalizer->start(16000, collector()));
  for (size_t at = 0; at < input.size(); at += 6400) normalizer->write(input.substr(at, 6400));
  EXPECT_EQ(finishAndWait(normalizer), 1);
  EXPECT_EQ(collected(), input);  // every piece, in pipe order
  EXPECT_EQ(count("ffmpeg speechnorm finish timeout"), 0u);
}

TEST_F(FFmpegSpeechNormalizerTest, AWriteToAChildThatClosedItsInputFailsWithoutSigpipe) {
  // The child closes its standard input, says so, and lingers.
  fake("exec 0<&-\necho closed\nexec sleep 30");
  auto normalizer = FFmpegSpeechNormalizer::create();
  ASSERT_TRUE(normalizer->start(16000, [this](const std::string& bytes) {
    collector()(bytes);
    DispatchQueue::main().async([] { platform::quitMainLoop(); });
  }));
  ASSERT_TRUE(runMainLoop());  // "closed" arrived: nobody reads the pipe any more
  normalizer->write(std::string(6400, '\1'));
  normalizer->write(std::string(6400, '\2'));
  // The child never exits by itself: the finish times out, terminates it and still completes once.
  EXPECT_EQ(finishAndWait(normalizer), 1);
  EXPECT_EQ(count("ffmpeg speechnorm write failed Broken pipe"), 2u);
  EXPECT_EQ(count("ffmpeg speechnorm finish timeout; terminating process"), 1u);
  EXPECT_EQ(collected(), "closed\n");
}

TEST_F(FFmpegSpeechNormalizerTest, AChildThatStopsReadingWithAFullPipeStillLetsTheFinishComplete) {
  // A child that never reads: a quarter of a megabyte fills its input pipe several times over, so a write
  // waits for good. The finish still times out, terminates the child and completes once.
  fake("exec sleep 30");
  auto normalizer = FFmpegSpeechNormalizer::create();
  ASSERT_TRUE(normalizer->start(16000, collector()));
  for (int i = 0; i < 40; ++i) normalizer->write(std::string(6400, static_cast<char>(i)));
  EXPECT_EQ(finishAndWait(normalizer), 1);
  EXPECT_EQ(count("ffmpeg speechnorm finish timeout; terminating process"), 1u);
  // The writes given up on with the child are dropped without a line each.
  EXPECT_EQ(count("ffmpeg speechnorm write failed"), 0u);
  EXPECT_FALSE(normalizer->isRunning());

  // The same with a cancel instead of a finish: nothing waits on the child, and destroying the normaliser
  // right after does not either.
  auto cancelled = FFmpegSpeechNormalizer::create();
  ASSERT_TRUE(cancelled->start(16000, collector()));
  for (int i = 0; i < 40; ++i) cancelled->write(std::string(6400, static_cast<char>(i)));
  cancelled->cancel();
  EXPECT_FALSE(cancelled->isRunning());
  cancelled.reset();
  EXPECT_EQ(count("ffmpeg speechnorm write failed"), 0u);
}

TEST_F(FFmpegSpeechNormalizerTest, CancelStopsTheOutputForGood) {
  fake("exec cat /dev/zero");  // output without end
  std::atomic<bool> completed{false};
  std::atomic<int> lateOutputs{0};
  std::atomic<bool> first{true};
  auto normalizer = FFmpegSpeechNormalizer::create(kGenerousFinishTimeout);
  ASSERT_TRUE(normalizer->start(16000, [&](const std::string&) {
    if (completed) ++lateOutputs;
    if (first.exchange(false)) DispatchQueue::main().async([] { platform::quitMainLoop(); });
  }));
  ASSERT_TRUE(runMainLoop());  // output is flowing
  normalizer->cancel();
  normalizer->write(std::string(640, '\0'));  // dropped
  int completions = 0;
  normalizer->finish([&] {
    completed = true;
    ++completions;
    platform::quitMainLoop();
  });
  ASSERT_TRUE(runMainLoop());
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(normalizer->isRunning());
  EXPECT_EQ(lateOutputs.load(), 0);
  EXPECT_EQ(count("ffmpeg speechnorm write failed"), 0u);
}

}  // namespace
}  // namespace tavik
