#include "audio/ffmpeg_speech_normalizer.h"

#include <signal.h>

#include <utility>

#include "core/log.h"

namespace tavik {

namespace {

struct SearchPaths {
  std::mutex mutex;
  std::vector<platform::Path> paths;
};

SearchPaths& searchPaths() {
  static SearchPaths instance;
  return instance;
}

std::vector<platform::Path> defaultSearchPaths() {
  return {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"};
}

}  // namespace

std::vector<platform::Path> ffmpegSearchPaths() {
  SearchPaths& s = searchPaths();
  std::lock_guard lock(s.mutex);
  return s.paths.empty() ? defaultSearchPaths() : s.paths;
}

void setFFmpegSearchPathsForTesting(std::vector<platform::Path> paths) {
  SearchPaths& s = searchPaths();
  std::lock_guard lock(s.mutex);
  s.paths = std::move(paths);
}

std::optional<platform::Path> findFFmpegExecutable() {
  for (const platform::Path& path : ffmpegSearchPaths()) {
    // A name with a slash is checked as it is: an executable regular file.
    if (auto found = platform::findExecutable(path.string())) return found;
  }
  return std::nullopt;
}

std::shared_ptr<FFmpegSpeechNormalizer> FFmpegSpeechNormalizer::create(double finishTimeoutSeconds) {
  return std::shared_ptr<FFmpegSpeechNormalizer>(new FFmpegSpeechNormalizer(finishTimeoutSeconds));
}

FFmpegSpeechNormalizer::FFmpegSpeechNormalizer(double finishTimeoutSeconds)
    : finishTimeoutSeconds_(finishTimeoutSeconds),
      writerQueue_("com.dorvanthel.app.audio-filter.input"),
      queue_("com.dorvanthel.app.audio-filter") {}

FFmpegSpeechNormalizer::~FFmpegSpeechNormalizer() {
  // The writer queue waits for its running write when it goes: end one that waits on a child not reading.
  abandonInput();
}

std::vector<std::string> FFmpegSpeechNormalizer::arguments(int sampleRate) {
  return {"-hide_banner",
          "-loglevel",
          "error",
          "-f",
          "s16le",
          "-ar",
          std::to_string(sampleRate),
          "-ac",
          "1",
          "-i",
          "pipe:0",
          "-af",
          "speechnorm=e=6.25:r=0.0001:l=1,alimiter=limit=0.95",
          "-f",
          "s16le",
          "pipe:1"};
}

bool FFmpegSpeechNormalizer::start(int sampleRate, Output onOutput) {
  const std::optional<platform::Path> executable = findFFmpegExecutable();
  if (!executable) return false;
  {
    std::lock_guard lock(outputMutex_);
    onOutput_ = std::move(onOutput);
    outputReaderInstalled_ = true;
  }
  std::weak_ptr<FFmpegSpeechNormalizer> weak = weak_from_this();
  platform::Process::Options options;
  options.executable = *executable;
  options.arguments = arguments(sampleRate);
  auto process = platform::Process::spawn(
      std::move(options),
      [weak](std::string_view bytes) {
        if (auto self = weak.lock()) self->deliverOutput(bytes);
      },
      // Standard error is read and thrown away as it comes, so the child can never block on a full pipe.
      [](std::string_view) {});
  if (!process) {
    debugLog("ffmpeg speechnorm failed " + process.error().message);
    std::lock_guard lock(outputMutex_);
    outputReaderInstalled_ = false;
    return false;
  }
  process_ = std::shared_ptr<platform::Process>(std::move(*process));
  inputOpen_ = true;
  debugLog("ffmpeg speechnorm started path=" + executable->string() +
           " sampleRate=" + std::to_string(sampleRate));
  return true;
}

void FFmpegSpeechNormalizer::deliverOutput(std::string_view bytes) {
  if (bytes.empty()) return;
  // Held while onOutput runs: once the reader is removed (under this lock), no delivery is in progress.
  std::lock_guard lock(outputMutex_);
  if (!outputReaderInstalled_ || !onOutput_) return;
  onOutput_(std::string(bytes));
}

void FFmpegSpeechNormalizer::removeOutputReader() {
  std::lock_guard lock(outputMutex_);
  outputReaderInstalled_ = false;
}

void FFmpegSpeechNormalizer::write(std::string bytes) {
  if (bytes.empty()) return;
  std::weak_ptr<FFmpegSpeechNormalizer> weak = weak_from_this();
  queue_.async([weak, bytes = std::move(bytes)]() mutable {
    auto self = weak.lock();
    if (!self || self->didFinish_ || !self->inputOpen_ || !self->process_) return;
    self->writerQueue_.async(
        [process = self->process_, abandoned = self->inputAbandoned_, bytes = std::move(bytes)] {
          if (abandoned->load()) return;
          // A child that has gone makes this fail with EPIPE (SIGPIPE is ignored process-wide), never kill
          // us; one that stops reading holds it until the input is abandoned.
          if (auto written = process->writeStdin(bytes); !written && !abandoned->load()) {
            debugLog("ffmpeg speechnorm write failed " + written.error().message);
          }
        });
  });
}

void FFmpegSpeechNormalizer::abandonInput() {
  inputAbandoned_->store(true);
  if (process_) process_->closeStdin();
}

void FFmpegSpeechNormalizer::finish(std::function<void()> completion) {
  std::weak_ptr<FFmpegSpeechNormalizer> weak = weak_from_this();
  queue_.async([weak, completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    if (!self || self->didFinish_) {
      platform::DispatchQueue::main().async([completion = std::move(completion)] {
        if (completion) completion();
      });
      return;
    }
    self->didFinish_ = true;
    self->finishCompletion_ = std::move(completion);
    if (self->inputOpen_ && self->process_) {
      // Behind the writes queued before the finish: ffmpeg reads them, flushes its filters and exits.
      self->writerQueue_.async([process = self->process_] { process->closeStdin(); });
    }
    self->inputOpen_ = false;
    if (!self->process_) {
      self->completeFinish();
      return;
    }
    // The platform reports termination once the child has exited and its output has been drained, so the
    // completion never cuts off the last piece of output. The timeout is armed even when the child has
    // already exited: its output may still be draining, and a grandchild holding the pipe must not keep us
    // waiting.
    self->process_->setTerminationHandler([weak](const platform::ProcessResult&) {
      if (auto normalizer = weak.lock()) normalizer->handleTermination();
    });
    self->queue_.asyncAfter(self->finishTimeoutSeconds_, [weak] {
      auto normalizer = weak.lock();
      if (!normalizer || normalizer->didCallFinishCompletion_) return;
      if (normalizer->process_ && normalizer->process_->isRunning()) {
        debugLog("ffmpeg speechnorm finish timeout; terminating process");
        normalizer->abandonInput();
        normalizer->process_->kill(SIGTERM);
      }
      normalizer->completeFinish();
    });
  });
}

void FFmpegSpeechNormalizer::handleTermination() {
  std::weak_ptr<FFmpegSpeechNormalizer> weak = weak_from_this();
  queue_.async([weak] {
    if (auto self = weak.lock()) self->completeFinish();
  });
}

void FFmpegSpeechNormalizer::completeFinish() {
  if (didCallFinishCompletion_) return;
  didCallFinishCompletion_ = true;
  removeOutputReader();
  // Whatever is still queued for the child can no longer matter (it exited, or was given up on).
  abandonInput();
  platform::DispatchQueue::main().asyncAfter(kCompletionDelaySeconds,
                                             [completion = std::move(finishCompletion_)] {
                                               if (completion) completion();
                                             });
  finishCompletion_ = nullptr;
}

void FFmpegSpeechNormalizer::cancel() {
  std::weak_ptr<FFmpegSpeechNormalizer> weak = weak_from_this();
  queue_.async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->didFinish_ = true;
    {
      std::lock_guard lock(self->outputMutex_);
      self->outputReaderInstalled_ = false;
      self->onOutput_ = nullptr;
    }
    self->abandonInput();
    std::shared_ptr<platform::Process> process = std::move(self->process_);
    self->inputOpen_ = false;
    if (!process) return;
    if (process->isRunning()) process->kill(SIGTERM);
    // Destroying the handle (here, or in a write that still holds it) reaps the child, killing it for good
    // if it ignored the signal, and joins its readers; the output lock is not held here, so a reader
    // finishing a delivery cannot wait on us.
    process.reset();
  });
}

bool FFmpegSpeechNormalizer::isRunning() {
  return queue_.syncResult([this] { return process_ != nullptr && !didCallFinishCompletion_; });
}

}  // namespace tavik
