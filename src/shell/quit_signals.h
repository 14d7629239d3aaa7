// The signals that end a process as a person or the system asks (SIGTERM: a logout, `kill`; SIGHUP: the
// terminal closed; SIGINT: Ctrl-C; SIGQUIT: Ctrl-\ in it) taken into the app's quit path, not ending it at
// once: the handler only writes the signal's number into a pipe (a self-pipe; nothing else is safe in a
// handler), and the main loop, woken by the pipe, calls `onSignal` on the main thread, which starts the quit
// the menu's Quit starts. A signal the process started with ignored (`nohup`, a script's background job)
// stays ignored.
//
// The occasions that end a process send their signal more than once: a terminal closed under a job-control
// shell (the shell's SIGHUP to its job, then the kernel's to the foreground group as the shell exits), a
// logout (SIGTERM to every process of the session, and again through a script that passes it on), a
// supervisor's TERM then KILL to a script whose children die with it by a second TERM. So a later signal
// never cuts the quit's steps that keep the user's data (the paste in flight finishes and the clipboard comes
// back, Fn is given back, the turn's records are written): it is noted, nothing more. Only a Ctrl-C pressed
// again asks for the end now; it comes once those steps are done (`userDataKept`), at once if they already are.
// What keeps the quit from hanging is its bound: from its first signal, or from the main loop's end
// (`boundTheQuit`), a quit that runs longer than `kQuitLimit` is ended by a watchdog thread, which says so in
// the plain log and ends the process by the signal taken (for a quit no signal started, exit status 1, or
// the one `boundTheQuit` was given).
//
// Main thread: `install`, `watch`, `onSignal`, `boundTheQuit` and `userDataKept`. One instance per process;
// its destruction gives the signals their default action back when none was taken (a signal arriving after it
// ends the process as it would have). After the quit, the process should end by the signal it took (`endBy`),
// so whoever started it sees how it ended.
#pragma once

#include <functional>
#include <memory>

class QObject;

namespace tavik::shell {

class QuitSignals {
 public:
  // The signals taken: SIGTERM, SIGHUP, SIGINT, SIGQUIT. The handler treats every one alike but a repeated
  // SIGINT.
  static const int kSignals[4];
  // Seconds a quit may take before it is ended anyway: the wait for a turn's late answer (4 s at most), the
  // paste's (2 s) and its check's (2.5 s), giving Fn back and writing the records take under 9 s together, and
  // a start still assembling when the signal came (a large home on a loaded machine, a build under
  // ThreadSanitizer) a few seconds more. Past this something hangs, and with no supervisor to kill it (a
  // terminal closed) the process would stay for good.
  static constexpr double kQuitLimit = 20;

  // Installs the handlers (no Qt needed yet: a signal taken from now on waits in the pipe) and the quit's
  // watchdog, which ends a quit longer than `quitLimit` seconds. Null when a pipe could not be made (the
  // signals then keep their default action).
  static std::unique_ptr<QuitSignals> install(double quitLimit = kQuitLimit);
  // `onSignal` runs on the main thread, from Qt's main loop, for the first signal, also one taken before.
  // Once, after the QApplication is made; the watch (to end before the QApplication) is returned.
  std::unique_ptr<QObject> watch(std::function<void(int signal)> onSignal);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // The quit has reached its termination however it began (the menu's Quit, the window closed, the
  // self-update, a signal): the bound runs from now on, unless a signal started it already. Nothing without
  // an installed instance. A quit the watchdog ends with no signal taken ends with `status`.
  static void boundTheQuit(int status = 1);
  // The quit's steps that keep the user's data have run: a Ctrl-C pressed again meanwhile ends the process
  // now (by SIGINT, not returning), after `beforeAForcedEnd` (what the teardown it skips must not leave: a
  // fresh home, which holds the run's recordings and history), and one pressed from now on ends it at once.
  static void userDataKept(const std::function<void()>& beforeAForcedEnd = {});

  // The signal taken, 0 before one came.
  static int received();
  // Ends the process by `signal` with its default action (after the quit path ran): the parent sees the
  // process killed by it, as it would have been without the handler (a shell then stops its script at a
  // Ctrl-C). What was written to stdout and stderr is handed on first (platform::finishStandardOutput).
  [[noreturn]] static void endBy(int signal);

 private:
  struct Impl;
  explicit QuitSignals(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The signal's name as the journal records it ("SIGTERM").
const char* signalName(int signal);

}  // namespace tavik::shell
