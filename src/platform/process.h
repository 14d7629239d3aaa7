// Child processes: spawn an executable with arguments and three pipes, write stdin, read stdout and stderr
// without deadlock, wait for the exit status, kill. Writing to a child that has closed its stdin fails with
// EPIPE; SIGPIPE never kills our process.
//
// Errors carry domain "TavikProcess" and the errno as code (ENOENT: no such executable).
// Threads: each child has two reader threads (stdout, stderr) that drain the pipes as data arrives, so a
// child can never block on a full pipe whatever the caller does, and a waiter thread that reaps it. The
// methods of one Process may be called from any thread. SIGPIPE: `ignoreBrokenPipes` (the first line of every
// executable's `main`, and again the first spawn) sets SIGPIPE to SIG_IGN for the whole process, so that a
// write to a closed pipe or socket anywhere (our own stdout and stderr included) fails with EPIPE instead of
// killing us; children get the default disposition back. Children inherit no descriptor but the three pipes
// (every descriptor above 2 is closed in the child).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"

namespace tavik::platform {

struct ProcessResult {
  int exitStatus = -1;  // exit code, or -1 when killed by a signal
  int terminationSignal = 0;
  std::string standardOutput;
  std::string standardError;
};

class Process {
 public:
  struct Options {
    Path executable;  // absolute, or searched in `searchPath`/PATH when relative
    std::vector<std::string> arguments;
    std::optional<std::string> searchPath;  // ":"-separated folders; nullopt: the process's PATH
    std::optional<Path> workingDirectory;
    std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited environment
  };

  // Starts the child. Output chunks are delivered on a reader thread per pipe as they arrive, in pipe order;
  // a pipe with a callback is not also collected into the result of `wait` (long-running children stream a
  // lot).
  static Expected<std::unique_ptr<Process>> spawn(Options options,
                                                  std::function<void(std::string_view)> onStdout = nullptr,
                                                  std::function<void(std::string_view)> onStderr = nullptr);
  // Runs to completion, feeding `input` on stdin and collecting both outputs.
  static Expected<ProcessResult> run(Options options, std::string_view input = {});

  ~Process();  // kills and reaps a child still running
  int pid() const;
  // Writes all of `data`, waiting while the pipe is full for the child to read. Fails with EPIPE once the
  // child has closed its input (or exited), with EBADF after closeStdin, and with ECANCELED when closeStdin
  // runs on another thread while this write waits: a child that stops reading can hold a writer only until
  // its owner gives up on it. Writes from several threads are serialised.
  Expected<void> writeStdin(std::string_view data);
  // Closes our end of the child's standard input (the child reads to its end, then sees end of file). A
  // write waiting on a full pipe meanwhile ends at once with ECANCELED; its bytes may have been taken in
  // part. Never blocks for longer than a write that is running takes to notice.
  void closeStdin();
  void kill(int signal = 15);
  bool isRunning();
  // Waits for exit (and for both output pipes to drain). Negative timeout: forever. nullopt on time-out.
  // A grandchild that keeps the output pipes open delays the drain until it exits.
  std::optional<ProcessResult> wait(double timeoutSeconds = -1);
  // Called once on the waiter thread when the child has exited and both pipes have drained (immediately, on
  // the calling thread, when that has already happened). Not called once a (not detached) Process is being
  // destroyed.
  void setTerminationHandler(std::function<void(const ProcessResult&)> handler);
  // Lets the child run on after this object is destroyed (a launched, not waited-for script). Its output is
  // still drained and it is still reaped, on threads that outlive this object.
  void detach();

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Sets SIGPIPE to SIG_IGN for the whole process (idempotent, any thread): from then on a write to a pipe,
// socket or terminal whose reader has gone fails with EPIPE. Called first thing in `main`, before anything
// can write: a launcher that stops reading our output (`… | head -1`) must not end us without our quit.
void ignoreBrokenPipes();

// Locates an executable by name in a ":"-separated search path (nullopt: $PATH).
std::optional<Path> findExecutable(const std::string& name,
                                   const std::optional<std::string>& searchPath = {});

}  // namespace tavik::platform
