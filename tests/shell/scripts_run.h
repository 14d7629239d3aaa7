// The fixture of the tests that run scripts/run itself: the script as it is, from a tree of its own whose
// build/ is the test's build and whose setup, configure and build steps only print a few lines. And what
// those tests start as a shell or a terminal does: children with every signal's default action, and a
// terminal's window running an interactive bash.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/tavik_process.h"

extern char** environ;

namespace tavik::testing {

// argv and envp for execve/posix_spawn: the options' executable and arguments, this process's environment
// with the options' added (a name given twice: the later one is the one a shell keeps).
class Exec {
 public:
  explicit Exec(const platform::Process::Options& options) {
    strings_.push_back(options.executable.string());
    strings_.insert(strings_.end(), options.arguments.begin(), options.arguments.end());
    arguments_ = strings_.size();
    for (char** entry = environ; *entry != nullptr; ++entry) strings_.emplace_back(*entry);
    for (const auto& [name, value] : options.environment) strings_.push_back(name + "=" + value);
    for (size_t at = 0; at < strings_.size(); ++at) {
      if (at == arguments_) argv_.push_back(nullptr);
      argv_.push_back(strings_[at].data());
    }
    argv_.push_back(nullptr);
  }
  char** argv() { return argv_.data(); }
  char** envp() { return argv_.data() + arguments_ + 1; }

 private:
  std::vector<std::string> strings_;
  size_t arguments_ = 0;
  std::vector<char*> argv_;
};

// Starts `options` with the standard streams `actions` give it and every signal's default action, none
// blocked (the test program ignores SIGPIPE), as a shell starts a command (a job-control shell's in a process
// group of its own, `ownGroup`): its pid, -1 when it did not start.
inline pid_t spawnAsAShellDoes(const platform::Process::Options& options,
                               const posix_spawn_file_actions_t& actions, bool ownGroup = false) {
  Exec exec(options);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                           (ownGroup ? POSIX_SPAWN_SETPGROUP : 0)));
  pid_t pid = -1;
  if (::posix_spawn(&pid, exec.argv()[0], &actions, &attributes, exec.argv(), exec.envp()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// `text` as one word of a shell's command line.
inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `options` as the command line a person types: its environment, the executable and its arguments.
inline std::string commandLine(const platform::Process::Options& options) {
  std::string line;
  for (const auto& [name, value] : options.environment) line += name + "=" + shellQuoted(value) + " ";
  line += shellQuoted(options.executable.string());
  for (const std::string& argument : options.arguments) line += " " + shellQuoted(argument);
  return line;
}

// A terminal emulator's window: a pty whose other side runs an interactive bash with job control (a session
// of its own, the pty its controlling terminal), all it shows read as it comes. Closing it is what closing
// the window does: the master goes, the kernel hangs the terminal up (SIGHUP to bash, which passes it on to
// its jobs, and to the foreground process group as bash, the session's leader, exits).
class Terminal {
 public:
  explicit Terminal(const std::vector<std::pair<std::string, std::string>>& environment) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string slave = ::ptsname(master_);
    platform::Process::Options options;
    options.executable = "/bin/bash";
    options.arguments = {"--norc", "--noprofile", "-i"};
    options.environment = environment;
    options.environment.insert(options.environment.end(),
                               {{"HISTFILE", "/dev/null"}, {"PS1", "$ "}, {"TERM", "xterm"}});
    Exec exec(options);
    // The child calls only what is safe after a fork of a threaded program.
    shell_ = ::fork();
    if (shell_ == 0) {
      ::setsid();
      const int terminal = ::open(slave.c_str(), O_RDWR);
      ::ioctl(terminal, TIOCSCTTY, 0);
      for (int stream = 0; stream < 3; ++stream) ::dup2(terminal, stream);
      if (terminal > 2) ::close(terminal);
      // As a terminal emulator starts its shell: every signal's default action (this program ignores SIGPIPE).
      for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(exec.argv()[0], exec.argv(), exec.envp());
      ::_exit(127);
    }
    if (shell_ < 0) return;
    reader_ = std::thread([this] {
      char bytes[4096];
      while (!closing_.load()) {
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const ssize_t got = ::read(master_, bytes, sizeof bytes);
        if (got <= 0) break;
        std::lock_guard lock(mutex_);
        shown_.append(bytes, static_cast<size_t>(got));
        changed_.notify_all();
      }
    });
  }
  ~Terminal() {
    close();
    if (shell_ > 0) {
      ::kill(shell_, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return shell_ > 0; }
  int shellPid() const { return shell_; }
  // Types `keys` as they are (a control character's signal reaches the foreground job).
  void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
  // Types `line` and Return.
  void typeLine(const std::string& line) { type(line + "\r"); }
  // The terminal's foreground process group: the job running in it.
  int foreground() const { return ::tcgetpgrp(master_); }
  // Until what it shows holds `text`: false after a minute.
  bool waitFor(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return shown_.find(text) != std::string::npos; });
  }
  // The window closed.
  void close() {
    closing_.store(true);
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  std::string shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  int master_ = -1;
  pid_t shell_ = -1;
  std::thread reader_;
  std::atomic<bool> closing_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string shown_;
};

// The source tree.
inline platform::Path sourceRoot() {
  return (platform::Path(TAVIK_TEST_DATA_DIR) / ".." / "..").lexically_normal();
}

// A process as /proc/<pid>/stat tells it.
struct ProcessEntry {
  int pid = 0;
  int parent = 0;
  std::string name;
  char state = '?';
};

// Every process of the machine now.
inline std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> all;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    // "pid (name) S ppid ...": the name may hold spaces and parentheses.
    const std::string stat = platform::files::readAll(entry.path() / "stat").valueOr("");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    all.push_back({std::atoi(stat.c_str()), std::atoi(stat.c_str() + close + 4),
                   stat.substr(open + 1, close - open - 1), stat[close + 2]});
  }
  return all;
}

// `root` and every process whose parents lead to it.
inline std::vector<int> processTree(int root) {
  const std::vector<ProcessEntry> all = processes();
  std::vector<int> tree = {root};
  for (size_t at = 0; at < tree.size(); ++at)
    for (const ProcessEntry& process : all)
      if (process.parent == tree[at]) tree.push_back(process.pid);
  return tree;
}

// Whether `pid` has ended: gone, or a zombie nobody has reaped yet (its parent ended first, or has yet to).
inline bool hasEnded(int pid) {
  const std::string stat =
      platform::files::readAll(platform::Path("/proc") / std::to_string(pid) / "stat").valueOr("");
  const size_t state = stat.rfind(')') + 2;
  return stat.empty() || (state < stat.size() && stat[state] == 'Z');
}

// Until `pid` has ended: false after a minute.
inline bool waitUntilGone(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (hasEnded(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// The wait status of the child `pid` once it ended (kept in `status`, so a second call answers the same),
// nullopt after `seconds`.
inline std::optional<int> waitForChild(pid_t pid, std::optional<int>& status, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!status) {
    int ended = 0;
    if (::waitpid(pid, &ended, WNOHANG) == pid) {
      status = ended;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return status;
}

// The pid of the child of `parent` whose name is `name`, once there is one: 0 after a minute.
inline int childNamed(int parent, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    for (const ProcessEntry& process : processes())
      if (process.parent == parent && process.name == name) return process.pid;
  }
  return 0;
}

// scripts/run as it is, from a tree of its own in the test's folder whose build/ is this test's build, and
// whose setup, configure and build steps (scripts/setup, scripts/configure, cmake) only print a few lines,
// on stdout and stderr: the app these tests start is the one the other tests run, whatever tree they build,
// and the script neither installs nor configures nor builds beside them.
class ScriptsRunTest : public TavikProcessTest {
 protected:
  void SetUp() override {
    const platform::Path tree = folder() / "tree";
    fs::create_directories(tree / "scripts");
    fs::create_directories(tree / "bin");
    for (const char* kept : {"run", "run_arguments.bash"})
      fs::create_symlink(sourceRoot() / "scripts" / kept, tree / "scripts" / kept);
    fs::create_directory_symlink(testing::buildPath("tavik").parent_path(), tree / "build");
    for (const platform::Path& step :
         {tree / "scripts" / "setup", tree / "scripts" / "configure", tree / "bin" / "cmake"}) {
      std::ofstream(step)
          << "#!/bin/sh\necho \"$0 $*: done\"\necho \"$0: nothing to do\"\necho \"$0: a warning\" >&2\n";
      fs::permissions(step, fs::perms::owner_all);
    }
    script_ = tree / "scripts" / "run";
    path_ = (tree / "bin").string() + ":" + std::getenv("PATH");
  }
  // `command` in bash with the script's path as $0 and this test's scenario (an app quitting after
  // `quitAt` seconds, or `changes` merged over the editor's) and home as $1 and $2.
  platform::Process::Options script(const std::string& command, double quitAt) {
    return script(command, Json{{"events", {{{"at", quitAt}, {"do", "quit"}}}}});
  }
  platform::Process::Options script(const std::string& command, const Json& changes) {
    platform::Process::Options options;
    options.executable = "/bin/bash";
    options.arguments = {"-c", command, script_.string(), scenario("script.json", changes).string(),
                         home.string()};
    options.environment = scriptEnvironment();
    return options;
  }
  std::vector<std::pair<std::string, std::string>> scriptEnvironment() const {
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"PATH", path_}};
  }
  // The pid of the app scripts/run started on the test's home, once it took Fn: 0 when it did not.
  int appPid() {
    if (!waitForEvent("fn_exclusive_acquired")) return 0;
    auto identity = identify(home);
    return identity ? identity->pid : 0;
  }
  platform::Path script_;
  std::string path_;
};

}  // namespace tavik::testing
