#include "shell/quit_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/standard_streams.h"

namespace tavik::shell {
namespace {

// What the handler may touch: lock-free atomics and the pipes' write ends.
std::atomic<int> takenSignal{0};
std::atomic<int> pipeWriteEnd{-1};
// A Ctrl-C after the first signal: the person wants the end now, which comes once `dataKept` holds.
std::atomic<int> forcedBy{0};
std::atomic<bool> dataKept{false};
// The watchdog's pipe: one byte starts the quit's bound.
std::atomic<int> boundWriteEnd{-1};
std::atomic<bool> boundStarted{false};
// How a quit no signal started ends when the watchdog ends it.
std::atomic<int> statusWithoutASignal{EXIT_FAILURE};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The one signal a person sends again to have the process gone: a Ctrl-C comes only from a key press, one
// signal a press, while every other kind comes in copies from a single occasion (see the header).
constexpr int kForcingSignal = SIGINT;

// Ends the process by `signal`'s default action. Safe in a handler: inside its own handler the signal is
// blocked, so it is let through first.
[[noreturn]] void endBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of these signals ends the process
}

// Ends the process outside a handler: by `signal`, or for none with the status the quit's bound was given. What was written to stdout and
// stderr is handed on first: behind the relay it waits in a pipe of this process (for a reader that is slow,
// or a terminal stopped by Ctrl-S), which goes with the process.
[[noreturn]] void endAfterTheOutput(int signal, double outputSeconds) {
  platform::finishStandardOutputWithin(outputSeconds);
  if (signal) endBySignal(signal);
  std::_Exit(statusWithoutASignal.load());
}

// What a forced end gives the output: as long as the reader keeps taking it (the quit is done).
constexpr double kOutputAnyTime = std::numeric_limits<double>::infinity();
// What the watchdog's end gives it: the bound is the bound, a reader draining slowly does not stretch it.
constexpr double kOutputAfterTheBound = 2;

// Starts the bound, once. Safe in a handler.
void startBound() {
  if (boundStarted.exchange(true)) return;
  const char byte = 1;
  (void)!::write(boundWriteEnd.load(), &byte, 1);
}

// Every signal of kSignals, the first and each later one, passes here: the one place that decides whether a
// signal may end the process.
void handleSignal(int signal) {
  const int savedErrno = errno;
  int expected = 0;
  if (takenSignal.compare_exchange_strong(expected, signal)) {
    const char byte = static_cast<char>(signal);
    (void)!::write(pipeWriteEnd.load(), &byte, 1);
    startBound();
  } else if (signal == kForcingSignal) {
    // Noted before `dataKept` is read, as `userDataKept` sets it before reading this: whichever comes second
    // sees the other, so a Ctrl-C during those steps is never lost.
    forcedBy.store(signal);
    if (dataKept.load()) endBySignal(signal);
  }
  // Any other later signal is a copy of the first's occasion: the quit it started goes on.
  errno = savedErrno;
}

// The watchdog's thread: waits (no wake-up while the app runs) for the quit's bound to start, then ends a quit
// still running after `limit`. It runs with every signal blocked, so no handler interrupts its waits.
void watchTheQuit(int readEnd, double limit) {
  char byte = 0;
  while (::read(readEnd, &byte, 1) < 0 && errno == EINTR) {
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(limit));
  const int signal = takenSignal.load();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", limit);
  debugLog(std::string("the quit took longer than ") + seconds + " s: ending now" +
           (signal ? std::string(" by ") + signalName(signal) : std::string()));
  endAfterTheOutput(signal, kOutputAfterTheBound);
}

}  // namespace

const int QuitSignals::kSignals[4] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

struct QuitSignals::Impl {
  int readEnd = -1;
  int writeEnd = -1;
  bool delivered = false;
  std::vector<int> taken;  // the signals whose handler is ours

  ~Impl() {
    if (readEnd >= 0) ::close(readEnd);
    // The write end stays open: a handler may still run on another thread until the default action is
    // back, and a write into a pipe nobody reads is harmless.
  }
};

std::unique_ptr<QuitSignals> QuitSignals::install(double quitLimit) {
  int ends[2];
  int bound[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  if (::pipe2(bound, O_CLOEXEC) != 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return nullptr;
  }
  // The bound's write end is never written twice: it cannot fill, and a handler never blocks on it. Both
  // ends stay open for the process's life (the watchdog may end it during its static destruction).
  boundWriteEnd.store(bound[1]);
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread(watchTheQuit, bound[0], quitLimit).detach();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  auto impl = std::make_unique<Impl>();
  impl->readEnd = ends[0];
  impl->writeEnd = ends[1];
  pipeWriteEnd.store(impl->writeEnd);
  struct sigaction action {};
  action.sa_handler = handleSignal;
  sigemptyset(&action.sa_mask);
  // The calls the main thread is in when the signal comes (the main loop's poll) go on; the pipe wakes it.
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) {
    // A signal ignored when the process started stays ignored (`nohup`, a background job of a script): whoever
    // started it asked that this signal not end it.
    struct sigaction was {};
    if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &action, nullptr) == 0) impl->taken.push_back(signal);
  }
  return std::unique_ptr<QuitSignals>(new QuitSignals(std::move(impl)));
}

QuitSignals::QuitSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<QObject> QuitSignals::watch(std::function<void(int signal)> onSignal) {
  // A signal taken before (its byte waits in the pipe) is delivered once the main loop runs.
  auto notifier = std::make_unique<QSocketNotifier>(impl_->readEnd, QSocketNotifier::Read);
  Impl* raw = impl_.get();
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [raw, onSignal = std::move(onSignal)] {
    char bytes[16];
    while (::read(raw->readEnd, bytes, sizeof bytes) > 0) {
    }
    if (raw->delivered) return;
    raw->delivered = true;
    onSignal(takenSignal.load());
  });
  return notifier;
}

QuitSignals::~QuitSignals() {
  // Before the process tears down what the quit path uses, a further signal ends it as it would by default,
  // unless one was taken: then the quit it started runs to its end, and its handler stays.
  if (takenSignal.load() == 0)
    for (int signal : impl_->taken) ::signal(signal, SIG_DFL);
}

void QuitSignals::boundTheQuit(int status) {
  statusWithoutASignal.store(status);
  if (boundWriteEnd.load() >= 0) startBound();
}

void QuitSignals::userDataKept(const std::function<void()>& beforeAForcedEnd) {
  dataKept.store(true);
  if (const int signal = forcedBy.load()) {
    if (beforeAForcedEnd) beforeAForcedEnd();
    endBy(signal);
  }
}

int QuitSignals::received() {
  return takenSignal.load();
}

void QuitSignals::endBy(int signal) {
  endAfterTheOutput(signal, kOutputAnyTime);
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "signal";
  }
}

}  // namespace tavik::shell
