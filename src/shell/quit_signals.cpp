#include "shell/quit_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <vector>

namespace tavik::shell {
namespace {

// What the handler may touch: lock-free atomics and the pipe's write end.
std::atomic<int> takenSignal{0};
std::atomic<int> pipeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Ends the process by `signal`'s default action. Safe in a handler: inside its own handler the signal is
// blocked, so it is let through first.
[[noreturn]] void endBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of these three ends the process
}

void handleSignal(int signal) {
  const int savedErrno = errno;
  int expected = 0;
  // The second: the quit is already under way and this one wants the process gone now.
  if (!takenSignal.compare_exchange_strong(expected, signal)) endBySignal(signal);
  const char byte = static_cast<char>(signal);
  (void)!::write(pipeWriteEnd.load(), &byte, 1);
  errno = savedErrno;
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

std::unique_ptr<QuitSignals> QuitSignals::install() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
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
  // unless one was taken: then a second one still ends it at once through the handler.
  if (takenSignal.load() == 0)
    for (int signal : impl_->taken) ::signal(signal, SIG_DFL);
}

int QuitSignals::received() {
  return takenSignal.load();
}

void QuitSignals::endBy(int signal) {
  std::fflush(stdout);
  std::fflush(stderr);
  endBySignal(signal);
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
