#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;

namespace tavik::platform {
namespace {

constexpr const char* kProcessErrorDomain = "TavikProcess";

Error processError(int code) {
  return posixError(kProcessErrorDomain, code);
}

// A pipe whose two ends are close-on-exec and numbered above 2, so that the dup2 calls in the child can never
// overwrite one of our own ends (possible when this process was started with a standard descriptor closed).
struct Pipe {
  int read = -1;
  int write = -1;
};

int moveAboveStandard(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

Expected<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return processError(errno);
  Pipe pipe{moveAboveStandard(fds[0]), moveAboveStandard(fds[1])};
  if (pipe.read < 0 || pipe.write < 0) {
    const int code = errno;
    if (pipe.read >= 0) ::close(pipe.read);
    if (pipe.write >= 0) ::close(pipe.write);
    return processError(code);
  }
  return pipe;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool isExecutableFile(const Path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view item(*entry);
    const std::string_view name = item.substr(0, item.find('='));
    bool replaced = false;
    for (const auto& [key, value] : additions) replaced = replaced || key == name;
    if (!replaced) result.emplace_back(item);
  }
  for (const auto& [key, value] : additions) result.push_back(key + "=" + value);
  return result;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What the reader and waiter threads share with the Process object. Held by shared_ptr so that a detached
// child's threads can outlive the object.
struct ProcessState {
  std::mutex mutex;
  std::condition_variable changed;
  pid_t pid = -1;
  bool exited = false;  // reaped: the pid may be reused from now on, so kill() must not touch it
  int waitStatus = -1;
  bool statusKnown = false;
  bool outputDone[2] = {false, false};
  std::string output[2];
  std::function<void(std::string_view)> onOutput[2];
  std::function<void(const ProcessResult&)> terminationHandler;
  bool terminationReported = false;
  bool destroying = false;
  int cancelFd = -1;  // an eventfd; once signalled, the readers stop

  ~ProcessState() { closeIfOpen(cancelFd); }

  bool finished() const { return exited && outputDone[0] && outputDone[1]; }

  ProcessResult result() const {
    ProcessResult result;
    if (statusKnown && WIFEXITED(waitStatus)) {
      result.exitStatus = WEXITSTATUS(waitStatus);
    } else if (statusKnown && WIFSIGNALED(waitStatus)) {
      result.terminationSignal = WTERMSIG(waitStatus);
    }
    result.standardOutput = output[0];
    result.standardError = output[1];
    return result;
  }
};

void readPipe(const std::shared_ptr<ProcessState>& state, int fd, int index) {
  pollfd polls[2] = {{state->cancelFd, POLLIN, 0}, {fd, POLLIN, 0}};
  char buffer[65536];
  while (true) {
    if (::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Cancellation (destruction) wins over data: a grandchild that keeps writing must not keep us here.
    if (polls[0].revents != 0) break;
    if (polls[1].revents == 0) continue;
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) break;
    const std::string_view chunk(buffer, static_cast<size_t>(count));
    if (state->onOutput[index]) {
      state->onOutput[index](chunk);
    } else {
      std::lock_guard lock(state->mutex);
      state->output[index].append(chunk);
    }
  }
  ::close(fd);
  std::lock_guard lock(state->mutex);
  state->outputDone[index] = true;
  state->changed.notify_all();
}

void reapChild(const std::shared_ptr<ProcessState>& state) {
  // Wait without reaping first; the reap itself happens under the lock, so kill() never signals a pid that
  // has been reaped and possibly reused.
  siginfo_t info{};
  int waited;
  do {
    waited = ::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  std::unique_lock lock(state->mutex);
  if (waited == 0) {
    int status = 0;
    pid_t reaped;
    do {
      reaped = ::waitpid(state->pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    state->statusKnown = reaped == state->pid;
    state->waitStatus = status;
  }
  // Otherwise someone else reaped it (ECHILD): the status is unknown, but the child is gone all the same.
  state->exited = true;
  state->changed.notify_all();

  // A Process destroyed from one of its own output callbacks keeps that reader from finishing until the
  // destructor (which joins us) returns: stop waiting once destruction starts, the handler is off by then.
  state->changed.wait(lock, [&] { return state->finished() || state->destroying; });
  state->terminationReported = true;
  auto handler = std::move(state->terminationHandler);
  state->terminationHandler = nullptr;
  if (!handler || state->destroying) return;
  const ProcessResult result = state->result();
  lock.unlock();
  handler(result);
}

}  // namespace

struct Process::Impl {
  std::shared_ptr<ProcessState> state = std::make_shared<ProcessState>();
  std::mutex stdinMutex;  // held by a write for as long as it lasts, and by the close
  int stdinFd = -1;       // non-blocking: a write waits in poll, where the abort below reaches it
  int stdinAbortFd = -1;  // an eventfd; signalled by closeStdin to end a write blocked on a full pipe

  ~Impl() { closeIfOpen(stdinAbortFd); }
  std::thread readers[2];
  std::thread waiter;
  bool detached = false;
};

Expected<std::unique_ptr<Process>> Process::spawn(Options options,
                                                  std::function<void(std::string_view)> onStdout,
                                                  std::function<void(std::string_view)> onStderr) {
  ignoreBrokenPipes();

  Path executable = options.executable;
  if (executable.string().find('/') == std::string::npos) {
    auto found = findExecutable(executable.string(), options.searchPath);
    if (!found) return processError(ENOENT);
    executable = *found;
  }

  auto input = makePipe();
  if (!input) return input.error();
  auto output = makePipe();
  if (!output) {
    ::close(input->read), ::close(input->write);
    return output.error();
  }
  auto error = makePipe();
  if (!error) {
    ::close(input->read), ::close(input->write), ::close(output->read), ::close(output->write);
    return error.error();
  }
  auto impl = std::make_unique<Impl>();
  auto& state = *impl->state;
  state.cancelFd = ::eventfd(0, EFD_CLOEXEC);
  impl->stdinAbortFd = ::eventfd(0, EFD_CLOEXEC);
  int ends[6] = {input->read, input->write, output->read, output->write, error->read, error->write};
  auto closeAll = [&] {
    for (int& fd : ends) closeIfOpen(fd);
  };
  // Our end of the child's standard input never blocks (the child's end is a file description of its own).
  if (state.cancelFd < 0 || impl->stdinAbortFd < 0 || ::fcntl(input->write, F_SETFL, O_NONBLOCK) != 0) {
    const int code = errno;
    closeAll();
    return processError(code);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input->read, 0);
  posix_spawn_file_actions_adddup2(&actions, output->write, 1);
  posix_spawn_file_actions_adddup2(&actions, error->write, 2);
  // Close-on-exec covers our own descriptors; this also covers any a library opened without it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.workingDirectory)
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // The child starts with default signal handling (SIGPIPE included, which we ignore) and nothing blocked.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> arguments;
  arguments.push_back(executable.string());
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment = childEnvironment(options.environment);
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(environment);

  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    closeAll();
    return processError(spawned);
  }

  // The child's ends now live in the child only.
  closeIfOpen(ends[0]);
  closeIfOpen(ends[3]);
  closeIfOpen(ends[5]);
  state.pid = pid;
  state.onOutput[0] = std::move(onStdout);
  state.onOutput[1] = std::move(onStderr);
  impl->stdinFd = ends[1];
  impl->readers[0] = std::thread(readPipe, impl->state, ends[2], 0);
  impl->readers[1] = std::thread(readPipe, impl->state, ends[4], 1);
  impl->waiter = std::thread(reapChild, impl->state);
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

Expected<ProcessResult> Process::run(Options options, std::string_view input) {
  auto process = spawn(std::move(options));
  if (!process) return process.error();
  // A child may exit without reading its input; that is its business, and its result still counts.
  (void)(*process)->writeStdin(input);
  (*process)->closeStdin();
  return *(*process)->wait();
}

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  auto& state = *impl_->state;
  if (!impl_->detached) {
    {
      std::lock_guard lock(state.mutex);
      state.destroying = true;
      state.terminationHandler = nullptr;
      if (!state.exited) ::kill(state.pid, SIGKILL);
      state.changed.notify_all();
    }
    {
      std::unique_lock lock(state.mutex);
      state.changed.wait(lock, [&] { return state.exited; });
    }
    const uint64_t one = 1;
    (void)!::write(state.cancelFd, &one, sizeof one);
  }
  closeStdin();
  // A callback may destroy its own Process (from a reader or the waiter thread): never join the current
  // thread.
  auto finish = [](std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  };
  finish(impl_->readers[0]);
  finish(impl_->readers[1]);
  finish(impl_->waiter);
}

int Process::pid() const {
  return impl_->state->pid;
}

Expected<void> Process::writeStdin(std::string_view data) {
  std::lock_guard lock(impl_->stdinMutex);
  if (impl_->stdinFd < 0) return processError(EBADF);
  pollfd polls[2] = {{impl_->stdinAbortFd, POLLIN, 0}, {impl_->stdinFd, POLLOUT, 0}};
  while (!data.empty()) {
    const ssize_t written = ::write(impl_->stdinFd, data.data(), data.size());
    if (written >= 0) {
      data.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return processError(errno);
    // The pipe is full: wait until the child reads, or until closeStdin gives up on it.
    if (::poll(polls, 2, -1) < 0 && errno != EINTR) return processError(errno);
    if (polls[0].revents != 0) return processError(ECANCELED);
  }
  return {};
}

void Process::closeStdin() {
  // Wakes a write waiting on a full pipe first, so the lock it holds comes free.
  const uint64_t one = 1;
  (void)!::write(impl_->stdinAbortFd, &one, sizeof one);
  std::lock_guard lock(impl_->stdinMutex);
  closeIfOpen(impl_->stdinFd);
}

void Process::kill(int signal) {
  std::lock_guard lock(impl_->state->mutex);
  if (!impl_->state->exited) ::kill(impl_->state->pid, signal);
}

bool Process::isRunning() {
  std::lock_guard lock(impl_->state->mutex);
  return !impl_->state->exited;
}

std::optional<ProcessResult> Process::wait(double timeoutSeconds) {
  auto& state = *impl_->state;
  std::unique_lock lock(state.mutex);
  auto finished = [&] { return state.finished(); };
  if (timeoutSeconds < 0) {
    state.changed.wait(lock, finished);
  } else if (!state.changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), finished)) {
    return std::nullopt;
  }
  return state.result();
}

void Process::setTerminationHandler(std::function<void(const ProcessResult&)> handler) {
  auto& state = *impl_->state;
  std::unique_lock lock(state.mutex);
  if (!state.terminationReported) {
    state.terminationHandler = std::move(handler);
    return;
  }
  const ProcessResult result = state.result();
  lock.unlock();
  if (handler) handler(result);
}

void Process::detach() {
  if (impl_->detached) return;
  impl_->detached = true;
  impl_->readers[0].detach();
  impl_->readers[1].detach();
  impl_->waiter.detach();
}

void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::optional<Path> findExecutable(const std::string& name, const std::optional<std::string>& searchPath) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return Path(name);
    return std::nullopt;
  }
  std::string folders;
  if (searchPath) {
    folders = *searchPath;
  } else if (const char* path = std::getenv("PATH"); path != nullptr) {
    folders = path;
  } else {
    folders = "/usr/bin:/bin";
  }
  // Empty entries would mean the working directory; we never search it implicitly.
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    if (end > start) {
      Path candidate = Path(folders.substr(start, end - start)) / name;
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace tavik::platform
