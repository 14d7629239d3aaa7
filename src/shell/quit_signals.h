// The signals that end a process as a person or the system asks (SIGTERM: a logout, `kill`; SIGHUP: the
// terminal closed; SIGINT: Ctrl-C; SIGQUIT: Ctrl-\ in it) taken into the app's quit path, not ending it at
// once: the handler only writes the signal's number into a pipe (a self-pipe; nothing else is safe in a
// handler), and the main loop, woken by the pipe, calls `onSignal` on the main thread, which starts the quit
// the menu's Quit starts. A second such signal while that quit runs (its bounded wait for a paste in flight,
// the termination after it) ends the process at once, by that signal, from the handler itself. A signal the
// process started with ignored (`nohup`, a script's background job) stays ignored.
//
// Main thread: `install`, `watch` and `onSignal`. One instance per process; its destruction gives the signals their
// default action back (a signal arriving after it ends the process as it would have). After the quit, the
// process should end by the signal it took (`endBy`), so whoever started it sees how it ended.
#pragma once

#include <functional>
#include <memory>

class QObject;

namespace tavik::shell {

class QuitSignals {
 public:
  // The signals taken: SIGTERM, SIGHUP, SIGINT, SIGQUIT.
  static const int kSignals[4];

  // Installs the handlers (no Qt needed yet: a signal taken from now on waits in the pipe). Null when the pipe
  // could not be made (the signals then keep their default action).
  static std::unique_ptr<QuitSignals> install();
  // `onSignal` runs on the main thread, from Qt's main loop, for the first signal, also one taken before.
  // Once, after the QApplication is made; the watch (to end before the QApplication) is returned.
  std::unique_ptr<QObject> watch(std::function<void(int signal)> onSignal);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // The signal taken, 0 before one came.
  static int received();
  // Ends the process by `signal` with its default action (after the quit path ran): the parent sees the
  // process killed by it, as it would have been without the handler (a shell then stops its script at a
  // Ctrl-C). Output is flushed first.
  [[noreturn]] static void endBy(int signal);

 private:
  struct Impl;
  explicit QuitSignals(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The signal's name as the journal records it ("SIGTERM").
const char* signalName(int signal);

}  // namespace tavik::shell
