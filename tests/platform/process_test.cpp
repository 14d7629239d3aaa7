#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/test_data.h"

namespace tavik::platform {
namespace {

Process::Options shell(const std::string& script) {
  return {"/bin/sh", {"-c", script}, {}, {}, {}};
}

ProcessResult runShell(const std::string& script, std::string_view input = {}) {
  auto result = Process::run(shell(script), input);
  EXPECT_TRUE(result) << (result ? "" : result.error().message);
  return result ? *result : ProcessResult{};
}

TEST(ProcessTest, ReportsExitCodesAndKeepsTheStreamsApart) {
  struct Case {
    std::string script;
    int exitStatus;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"echo out", 0, "out\n", ""},
      {"echo problem >&2; exit 3", 3, "", "problem\n"},
      {"printf a; printf b >&2; printf c; exit 255", 255, "ac", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ProcessResult result = runShell(c.script);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.terminationSignal, 0);
    EXPECT_EQ(result.standardOutput, c.out);
    EXPECT_EQ(result.standardError, c.err);
  }
}

TEST(ProcessTest, LargeOutputOnBothPipesAndLargeInputDoNotDeadlock) {
  // 4 MiB each way is far beyond a pipe's 64 KiB buffer: a runner that reads the pipes one after the other,
  // or writes all input before reading, blocks forever here.
  std::string input(4 << 20, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  const ProcessResult result = runShell("head -c 4194304 /dev/zero >&2 & cat; wait", input);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput.size(), input.size());
  EXPECT_TRUE(result.standardOutput == input);
  EXPECT_EQ(result.standardError.size(), 4u << 20);
}

TEST(ProcessTest, StreamsOutputToCallbacksInOrder) {
  std::string streamed;
  std::mutex mutex;
  auto process = Process::spawn(shell("for i in 1 2 3; do echo line$i; done; echo done >&2"),
                                [&](std::string_view chunk) {
                                  std::lock_guard lock(mutex);
                                  streamed.append(chunk);
                                });
  ASSERT_TRUE(process);
  auto result = (*process)->wait();
  ASSERT_TRUE(result);
  std::lock_guard lock(mutex);
  EXPECT_EQ(streamed, "line1\nline2\nline3\n");
  EXPECT_EQ(result->standardOutput, "") << "a streamed pipe is not collected twice";
  EXPECT_EQ(result->standardError, "done\n");
}

TEST(ProcessTest, KillReportsTheSignalAndWaitTimesOutWhileRunning) {
  struct Case {
    int signal;
  };
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    auto process = Process::spawn(shell("exec sleep 30"));
    ASSERT_TRUE(process);
    EXPECT_TRUE((*process)->isRunning());
    EXPECT_FALSE((*process)->wait(0.01).has_value());
    (*process)->kill(signal);
    auto result = (*process)->wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, -1);
    EXPECT_EQ(result->terminationSignal, signal);
    EXPECT_FALSE((*process)->isRunning());
    (*process)->kill(SIGKILL);  // after the reap: must not signal a reused pid, must not fail
  }
}

TEST(ProcessTest, WritingToAChildThatClosedItsInputFailsWithEpipe) {
  auto process = Process::spawn(shell("exec 0<&-; exit 0"));
  ASSERT_TRUE(process);
  ASSERT_TRUE((*process)->wait());
  // Without SIGPIPE ignored this write would kill the test program.
  auto written = (*process)->writeStdin("hello");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, EPIPE);
  EXPECT_EQ(written.error().domain, "TavikProcess");

  (*process)->closeStdin();
  auto afterClose = (*process)->writeStdin("again");
  ASSERT_FALSE(afterClose);
  EXPECT_EQ(afterClose.error().code, EBADF);
}

TEST(ProcessTest, AWriteWaitingOnAChildThatStopsReadingEndsWhenTheInputIsClosed) {
  // The child never reads: a megabyte fills its pipe and the write waits, until another thread gives up.
  auto process = Process::spawn(shell("exec sleep 30"));
  ASSERT_TRUE(process);
  std::atomic<bool> started{false};
  auto writing = std::async(std::launch::async, [&] {
    started = true;
    return (*process)->writeStdin(std::string(1 << 20, 'x'));
  });
  while (!started) std::this_thread::yield();
  (*process)->closeStdin();
  const auto written = writing.get();
  ASSERT_FALSE(written);
  // ECANCELED when the write was waiting on the full pipe (nearly always); EBADF when the close came first.
  EXPECT_TRUE(written.error().code == ECANCELED || written.error().code == EBADF) << written.error().message;
  EXPECT_TRUE((*process)->isRunning());
}

TEST(ProcessTest, ChildrenStartWithDefaultSignalsAndNoInheritedDescriptors) {
  // A descriptor opened without close-on-exec, as a careless library would.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  const ProcessResult result = runShell("ls /proc/$$/fd; grep SigIgn /proc/$$/status");
  ::close(leaky);

  std::istringstream lines(result.standardOutput);
  std::vector<std::string> fds;
  std::string sigIgn;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SigIgn:", 0) == 0) {
      sigIgn = line.substr(line.find_first_not_of(" \t", 7));
    } else {
      fds.push_back(line);
    }
  }
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  ASSERT_FALSE(sigIgn.empty());
  const unsigned long long ignored = std::stoull(sigIgn, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "the child must not inherit our ignored SIGPIPE";
}

TEST(ProcessTest, EnvironmentAndWorkingDirectory) {
  testing::TemporaryHome home;
  Process::Options options = shell("echo \"$TAVIK_TEST_VALUE\"; pwd");
  options.environment = {{"TAVIK_TEST_VALUE", "from the test"}};
  options.workingDirectory = home.path();
  auto result = Process::run(options);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->standardOutput, "from the test\n" + home.path().string() + "\n");
}

TEST(ProcessTest, SpawnFailuresAreErrors) {
  testing::TemporaryHome home;
  ASSERT_TRUE(files::atomicReplace(home.path() / "not-executable", "#!/bin/sh\n", 0644));
  struct Case {
    Path executable;
    int code;
  };
  for (const Case& c : {Case{"/nonexistent/tool", ENOENT}, Case{"no-such-tool-anywhere", ENOENT},
                        Case{home.path() / "not-executable", EACCES}}) {
    SCOPED_TRACE(c.executable);
    auto process = Process::spawn({c.executable, {}, {}, {}, {}});
    ASSERT_FALSE(process);
    EXPECT_EQ(process.error().domain, "TavikProcess");
    EXPECT_EQ(process.error().code, c.code);
  }
}

TEST(ProcessTest, DestructorKillsAndReapsARunningChild) {
  pid_t pid = -1;
  {
    auto process = Process::spawn(shell("exec sleep 30"));
    ASSERT_TRUE(process);
    pid = (*process)->pid();
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  // Reaped, not a zombie: the pid no longer exists.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessTest, TerminationHandlerRunsOnceWithTheCompleteResult) {
  auto process = Process::spawn(shell("read line; echo \"got $line\"; exit 7"));
  ASSERT_TRUE(process);
  std::promise<ProcessResult> finished;
  std::atomic<int> calls{0};
  (*process)->setTerminationHandler([&](const ProcessResult& result) {
    ++calls;
    finished.set_value(result);
  });
  ASSERT_TRUE((*process)->writeStdin("ping\n"));
  (*process)->closeStdin();
  const ProcessResult result = finished.get_future().get();
  EXPECT_EQ(result.exitStatus, 7);
  EXPECT_EQ(result.standardOutput, "got ping\n");
  ASSERT_TRUE((*process)->wait());
  EXPECT_EQ(calls.load(), 1);

  // Set after the end: runs at once on the caller's thread.
  std::optional<int> late;
  (*process)->setTerminationHandler([&](const ProcessResult& r) { late = r.exitStatus; });
  EXPECT_EQ(late, 7);
}

TEST(ProcessTest, AnOutputCallbackMayDestroyItsOwnProcess) {
  // The owner lets go of the child from inside its output callback (the last reference lives there): the
  // destructor runs on the reader thread and must not wait for that reader to finish.
  std::mutex mutex;
  std::unique_ptr<Process> owner;
  std::promise<void> destroyed;
  std::atomic<bool> once{false};
  auto process = Process::spawn(shell("read line; echo ready; exec sleep 30"), [&](std::string_view) {
    if (once.exchange(true)) return;
    std::unique_ptr<Process> last;
    {
      std::lock_guard lock(mutex);
      last = std::move(owner);
    }
    last.reset();
    destroyed.set_value();
  });
  ASSERT_TRUE(process);
  Process* child = process->get();
  {
    std::lock_guard lock(mutex);
    owner = std::move(*process);
  }
  ASSERT_TRUE(child->writeStdin("go\n"));  // the child answers only now that `owner` holds it
  // Only a destructor that never returns keeps this waiting; a minute is for a machine that is very busy.
  EXPECT_EQ(destroyed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(ProcessTest, DetachedChildOutlivesItsObject) {
  testing::TemporaryHome home;
  const Path marker = home.path() / "marker";
  std::promise<void> finished;
  {
    auto process = Process::spawn(shell("read line; echo \"$line\" > '" + marker.string() + "'"));
    ASSERT_TRUE(process);
    (*process)->setTerminationHandler([&](const ProcessResult&) { finished.set_value(); });
    ASSERT_TRUE((*process)->writeStdin("written after detach\n"));
    (*process)->detach();
  }
  finished.get_future().get();
  EXPECT_EQ(files::readAll(marker).valueOr(""), "written after detach\n");
}

TEST(FindExecutableTest, SearchesTheGivenPathInOrder) {
  testing::TemporaryHome home;
  const Path first = home.path() / "first";
  const Path second = home.path() / "second";
  ASSERT_TRUE(files::createDirectories(first));
  ASSERT_TRUE(files::createDirectories(second));
  ASSERT_TRUE(files::atomicReplace(first / "tool", "#!/bin/sh\n", 0644));  // not executable: skipped
  ASSERT_TRUE(files::createDirectories(first / "folder-tool"));            // a folder: skipped
  ASSERT_TRUE(files::atomicReplace(second / "tool", "#!/bin/sh\necho second\n", 0755));
  ASSERT_TRUE(files::atomicReplace(second / "folder-tool", "#!/bin/sh\n", 0755));

  const std::string path = "::" + first.string() + ":" + second.string() + ":";
  EXPECT_EQ(findExecutable("tool", path), second / "tool");
  EXPECT_EQ(findExecutable("folder-tool", path), second / "folder-tool");
  EXPECT_EQ(findExecutable("missing", path), std::nullopt);
  EXPECT_EQ(findExecutable("", path), std::nullopt);
  EXPECT_EQ(findExecutable((second / "tool").string(), std::string("")), second / "tool");
  EXPECT_EQ(findExecutable("sh"), std::optional<Path>(findExecutable("sh", std::getenv("PATH"))));

  Process::Options options{"tool", {}, path, {}, {}};
  auto result = Process::run(options);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->standardOutput, "second\n");
}

}  // namespace
}  // namespace tavik::platform
