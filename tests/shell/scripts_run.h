// The fixture of the tests that run scripts/run itself: the script as it is, from a tree of its own whose
// build/ is the test's build and whose setup, configure and build steps only print a few lines.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shell/tavik_process.h"

namespace tavik::testing {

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
