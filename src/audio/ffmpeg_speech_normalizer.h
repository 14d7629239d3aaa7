// Evens out the loudness of the audio bound for the live-voice relay by running ffmpeg (speechnorm and
// alimiter) as a child process: PCM16 in on its standard input, PCM16 out on its standard output, pieces of
// output handed to `onOutput` as the pipe delivers them. One normaliser serves one capture.
//
// The executable is the first of the search paths that is an executable file ("/opt/homebrew/bin/ffmpeg",
// "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg" unless a test sets others). Three hazards of running a child
// over pipes are closed here:
//   - `onOutput` is read on the output reader's thread while `cancel` clears it on the queue: both sides take
//     one lock, and a piece of output is delivered under it, so once `cancel` (or the finish completion) has
//     removed the reader, no call to `onOutput` starts or is still running;
//   - a write after the child has gone fails with EPIPE and takes the write-failure path: SIGPIPE is ignored
//     process-wide by the platform's process layer, so it never ends the application;
//   - the child's standard error is drained (and discarded) as it comes, so it can never fill up and stall
//     the child;
//   - a child that stops reading (its input pipe full) must not stall the finish: the bytes go to the pipe
//     on a writer queue of their own, "com.dorvanthel.app.audio-filter.input", so the filter queue is never
//     blocked by a write and the finish always completes within its time-out. Closing the input is queued
//     behind the writes, so ffmpeg gets every byte written before the finish; when the time-out (or cancel)
//     gives up on the child, a write still waiting is ended and the writes behind it are dropped without a
//     line each (the time-out line says why).
//
// Thread: `start` runs on the caller's thread before the normaliser is shared; writes, finish, cancel, the
// finish timeout and the completion bookkeeping run on the serial queue "com.dorvanthel.app.audio-filter";
// the bytes reach the pipe on the writer queue; `onOutput` is called on the platform's reader thread; the
// finish completion on the main queue. Create it with `create`: its queued work and the child's callbacks
// hold it weakly and do nothing once it is gone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/process.h"

namespace tavik {

// The search paths in force, and a way to change them (tests point them at fake scripts; an empty list means
// the default three).
std::vector<platform::Path> ffmpegSearchPaths();
void setFFmpegSearchPathsForTesting(std::vector<platform::Path> paths);
std::optional<platform::Path> findFFmpegExecutable();

class FFmpegSpeechNormalizer : public std::enable_shared_from_this<FFmpegSpeechNormalizer> {
 public:
  using Output = std::function<void(const std::string& bytes)>;

  static constexpr double kFinishTimeoutSeconds = 0.75;
  static constexpr double kCompletionDelaySeconds = 0.03;

  // `finishTimeoutSeconds` is how long the finish waits for ffmpeg to exit after its input closed; tests that
  // run the real program on a busy machine give it longer, so only a hung child ever meets it.
  static std::shared_ptr<FFmpegSpeechNormalizer> create(double finishTimeoutSeconds = kFinishTimeoutSeconds);
  ~FFmpegSpeechNormalizer();

  // The 16 arguments ffmpeg runs with for this rate.
  static std::vector<std::string> arguments(int sampleRate);

  // True when ffmpeg is running. No ffmpeg found: false, silently. Launch failure: "ffmpeg speechnorm failed
  // " and the error in the plain log, false.
  bool start(int sampleRate, Output onOutput);
  // Queues PCM16 for ffmpeg (empty bytes are ignored at once; dropped after finish or cancel). A failed write
  // logs "ffmpeg speechnorm write failed " and the error each time; those bytes are lost.
  void write(std::string bytes);
  // Ends the input and calls completion once on the main queue: 0.03 s after ffmpeg exited, or after it was
  // terminated when it was still running 0.75 s after its input closed, or at once when there is nothing to
  // wait for (also for a second finish and a finish after cancel).
  void finish(std::function<void()> completion);
  // Stops everything without a completion: the reader is removed, the input closed, the child terminated.
  void cancel();

  // Inspection (tests): true between a successful start and cancel/completion.
  bool isRunning();

 private:
  explicit FFmpegSpeechNormalizer(double finishTimeoutSeconds);
  void handleTermination();
  void completeFinish();
  void removeOutputReader();
  void deliverOutput(std::string_view bytes);
  // Gives up on the child's input: queued writes are dropped, a waiting one ends. On the filter queue.
  void abandonInput();

  const double finishTimeoutSeconds_;
  // Shared with the writes queued on the writer queue, which may outlive the field (cancel clears it).
  std::shared_ptr<platform::Process> process_;
  std::shared_ptr<std::atomic<bool>> inputAbandoned_ = std::make_shared<std::atomic<bool>>(false);
  bool inputOpen_ = false;  // the write end of ffmpeg's standard input
  bool didFinish_ = false;
  bool didCallFinishCompletion_ = false;
  std::function<void()> finishCompletion_;
  std::mutex outputMutex_;  // guards the two fields below, and is held while `onOutput` runs
  bool outputReaderInstalled_ = false;
  Output onOutput_;
  // Its work holds only the process and the flag above; the destructor ends a write that waits on the child.
  platform::DispatchQueue writerQueue_;
  // Declared last so it is destroyed first: queued work is dropped and running work finishes before the
  // fields it uses go away.
  platform::DispatchQueue queue_;
};

}  // namespace tavik
