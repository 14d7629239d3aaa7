// One instance per home and the command line, with build/tavik in real processes: a clean-up that removes
// caches elects no second instance; a start whose instance dies while it waits becomes the instance with its
// URL; a start that ends as a duplicate leaves the home as it was, whatever else it was told; every option
// is read in both forms, and a command line the program cannot read starts nothing.
#include <sys/un.h>

#include <csignal>

#include "shell/tavik_process.h"

namespace tavik::testing {
namespace {

// A run's stderr as it comes, for a test that acts when a line shows up.
struct Stderr {
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;

  std::function<void(std::string_view)> sink() {
    return [this](std::string_view chunk) {
      std::lock_guard lock(mutex);
      text += chunk;
      changed.notify_all();
    };
  }
  std::string all() {
    std::lock_guard lock(mutex);
    return text;
  }
  // Until `line` shows up or `process` ends: whether it showed up.
  bool waitFor(const std::string& line, platform::Process& process) {
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      const bool running = process.isRunning();
      lock.lock();
      if (!running) break;
      changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    return text.find(line) != std::string::npos;
  }
};

class TavikInstanceTest : public TavikProcessTest {
 protected:
  std::unique_ptr<platform::Process> start(const platform::Path& on, std::vector<std::string> arguments = {},
                                           Stderr* errors = nullptr) {
    arguments.insert(arguments.begin(), scenario("endless.json", Json::object()).string());
    arguments.insert(arguments.end(), {"--home", on.string(), "--no-desktop-window"});
    auto process =
        platform::Process::spawn(tavik(std::move(arguments)), nullptr, errors ? errors->sink() : nullptr);
    EXPECT_TRUE(process) << process.error().message;
    return process ? std::move(*process) : nullptr;
  }

  // A home a run on the stand-in has left (its settings, session, journals); empty when that run failed.
  platform::Path keptHome() {
    home = folder() / "kept";
    auto left =
        run(withStandin({scenario("left.json", {{"events", {{{"at", 0.3}, {"do", "quit"}}}}}).string()}));
    EXPECT_EQ(left.exitStatus, 0) << left.standardError;
    return left.exitStatus == 0 ? home : platform::Path();
  }

  // A run that ends by itself 5 s after it launched, should it launch.
  std::string quitting() {
    return scenario("quit.json", {{"events", {{{"at", 5}, {"do", "quit"}}}}}).string();
  }
};

TEST_F(TavikInstanceTest, ACleanUpThatRemovesTheLockOrItsFoldersElectsNoSecondInstance) {
  // Cache cleaners remove the instance's socket or its folder in the caches, or all of them; a person the
  // whole home, which the running instance makes again as it writes (its socket first). The lock is held on
  // the home folder itself, which none of them can take away.
  const char* const removals[] = {"Library/Caches/com.dorvanthel.app/instance.sock",
                                  "Library/Caches/com.dorvanthel.app", "Library/Caches", "."};
  for (const char* removed : removals) {
    const platform::Path on = folder() / ("home-" + fs::path(removed).filename().string());
    auto first = start(on);
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitForInstance(on, first->pid())) << removed;
    ASSERT_TRUE(waitForLaunch(on)) << removed;
    // Moved aside, then removed: the instance puts its folders and socket back at once and would race a
    // removal from the inside out ("Directory not empty").
    const fs::path gone = std::string(removed) == "." ? fs::path(on) : fs::path(on / removed);
    const fs::path aside = gone.string() + ".removed";
    ASSERT_TRUE(fs::exists(fs::symlink_status(gone))) << removed;
    fs::rename(gone, aside);
    fs::remove_all(aside);
    ASSERT_TRUE(waitForInstance(on, first->pid())) << removed << ": the instance puts its socket back";
    const size_t launched = count("app_launched", on);

    auto second = run({quitting(), "--home", on.string(), "--no-desktop-window"});
    EXPECT_EQ(second.exitStatus, 0) << removed << "\n" << second.standardError;
    EXPECT_NE(second.standardError.find(kDuplicate), std::string::npos) << removed << "\n"
                                                                        << second.standardError;
    EXPECT_EQ(count("app_launched", on), launched) << removed << ": the second start ran beside the first";
    EXPECT_TRUE(first->isRunning()) << removed;
    EXPECT_TRUE(waitForInstance(on, first->pid())) << removed << ": later starts reach the instance again";
  }
}

TEST_F(TavikInstanceTest, EverySpellingOfAHomeReachesItsInstance) {
  // A home whose socket lives in it, and one too deep for that, whose socket is named after its path in
  // the runtime folder: a start naming it otherwise waited 30 s for an instance it could not reach, and
  // ended with status 1, its URL lost.
  const platform::Path deep = folder() / std::string(100, 'd') / "home";
  for (const platform::Path& on : {folder() / "home", deep}) {
    auto first = start(on);
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitForInstance(on, first->pid())) << on;
    const platform::Path link = folder() / ("to-" + on.parent_path().filename().string());
    fs::create_symlink(on, link);
    ASSERT_TRUE(platform::files::createDirectories(on / "sub"));
    const struct {
      std::string home;
      platform::Path workingDirectory;
    } spellings[] = {
        {on.string() + "/", "/"},
        {(on / "sub" / "..").string(), "/"},
        {link.string(), "/"},
        {"home", on.parent_path()},
    };
    for (const auto& spelling : spellings) {
      auto options = tavik({quitting(), "--home", spelling.home, "--no-desktop-window"});
      options.workingDirectory = spelling.workingDirectory;
      auto process = platform::Process::spawn(options);
      ASSERT_TRUE(process);
      auto second = (*process)->wait(kRunLimit).value_or(platform::ProcessResult{});
      EXPECT_EQ(second.exitStatus, 0) << spelling.home << "\n" << second.standardError;
      EXPECT_NE(second.standardError.find(kDuplicate), std::string::npos) << spelling.home << "\n"
                                                                          << second.standardError;
    }
    EXPECT_TRUE(waitForInstance(on, first->pid()));
  }
}

TEST_F(TavikInstanceTest, AStartWhoseInstanceDiesWhileItWaitsBecomesTheInstanceWithItsURL) {
  for (const bool withURL : {true, false}) {
    SCOPED_TRACE(withURL ? "with a URL" : "a plain start");
    const platform::Path on = folder() / (withURL ? "url" : "plain");
    auto first = start(on);
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitForInstance(on, first->pid()));
    ASSERT_TRUE(waitForLaunch(on));
    first->kill(SIGSTOP);
    ASSERT_TRUE(waitUntilStopped(first->pid()));

    const auto logged = plainLogSize();
    Stderr errors;
    std::vector<std::string> url;
    if (withURL) url = {"--open-url", "tavik://auth?token=t&id=u&email=a@b.c"};
    auto second = start(on, url, &errors);
    ASSERT_TRUE(second);
    ASSERT_TRUE(errors.waitFor("does not answer yet", *second))
        << errors.all() << "exit " << second->wait(1).value_or(platform::ProcessResult{}).exitStatus;
    first->kill(SIGKILL);
    EXPECT_TRUE(first->wait(kRunLimit));

    EXPECT_TRUE(waitForInstance(on, second->pid())) << errors.all();
    if (withURL) {
      // The URL reached the new instance's sign-in handler, which refuses a callback it never asked for.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (plainLogSince(logged).find("auth url ignored state=missing") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_NE(plainLogSince(logged).find("auth url ignored state=missing"), std::string::npos);
    }
    EXPECT_TRUE(waitForLaunch(on, 2));
    second->kill();
    EXPECT_TRUE(second->wait(kRunLimit));
  }
}

TEST_F(TavikInstanceTest, AStartThatEndsAsADuplicateWritesNothingIntoTheHome) {
  // A home a run has left (its settings, session, journals), and one still empty, where a start that took
  // the home would set the scenario's settings and account up. This process is the instance of each.
  const platform::Path kept = keptHome();
  ASSERT_FALSE(kept.empty());
  // Its instance has just won it and written nothing yet: its socket, too, is elsewhere, the home's path
  // being too long for a socket's address.
  const platform::Path empty =
      folder() / "an-empty-home-whose-path-is-too-long-for-the-address-of-a-socket-so-that-it-stays-empty";
  ASSERT_GE(empty.string().size(), sizeof(sockaddr_un{}.sun_path));
  ASSERT_TRUE(platform::files::createPrivateDirectory(empty));

  const auto duplicate = scenario("duplicate.json", {{"defaults", {{"tavik.test.name", "duplicate"}}},
                                                     {"events", {{{"at", 5}, {"do", "quit"}}}}})
                             .string();
  const std::vector<std::vector<std::string>> starts = {
      {},
      {"--service-host", "http://127.0.0.1:9"},
      {"--service-host=" + standin().url, "--standin-control=" + standin().token},
      {"--open-url=tavik://auth?token=t&id=u&email=a@b.c"},
  };
  for (const platform::Path& on : {kept, empty}) {
    const platform::Path previous = platform::homeDirectory();
    platform::setHomeDirectory(on);
    auto lock = platform::InstanceLock::acquire();
    ASSERT_TRUE(lock) << lock.error().message;
    auto listener = platform::InstanceListener::listen(**lock, {4242, 1}, [](std::string) {});
    platform::setHomeDirectory(previous);
    ASSERT_TRUE(listener) << listener.error().message;
    const auto before = snapshotOf(on);
    if (on == empty) {
      ASSERT_TRUE(before.empty()) << before.begin()->first;
    }

    for (std::vector<std::string> arguments : starts) {
      const std::string given = arguments.empty() ? "nothing" : arguments.front();
      const bool handsURL = given.rfind("--open-url", 0) == 0;
      arguments.insert(arguments.begin(), duplicate);
      arguments.insert(arguments.end(), {"--home", on.string(), "--no-desktop-window"});
      auto result = run(arguments);
      EXPECT_EQ(result.exitStatus, 0) << on << " " << given << "\n" << result.standardError;
      if (!handsURL) {
        EXPECT_NE(result.standardError.find(kDuplicate), std::string::npos) << result.standardError;
      }
      EXPECT_EQ(snapshotOf(on), before) << on << " changed by a duplicate given " << given;
    }
  }
}

TEST_F(TavikInstanceTest, TheProbeWritesNothingIntoAKeptHome) {
  // The probe holds no election: on a new home (missing, or empty as one an instance has just won) it made
  // the home and left the scenario's settings in it, and the next start no longer set the scenario's
  // account up there.
  const platform::Path kept = keptHome();
  ASSERT_FALSE(kept.empty());
  const platform::Path empty = folder() / "empty";
  ASSERT_TRUE(platform::files::createPrivateDirectory(empty));
  const platform::Path missing = folder() / "missing";

  const auto front = scenario("front.json", Json::object()).string();
  for (const platform::Path& on : {kept, empty, missing}) {
    const auto before = snapshotOf(on);
    auto probe = run({"--probe-context", front, "--home=" + on.string()});
    EXPECT_EQ(probe.exitStatus, 2) << on << "\n" << probe.standardError;
    auto summary = json::parse(probe.standardOutput);
    ASSERT_TRUE(summary) << probe.standardOutput;
    EXPECT_EQ(json::getString(*summary, "bundleIdentifier"), "com.apple.TextEdit") << on;
    EXPECT_EQ(snapshotOf(on), before) << on << " changed by the probe";
    EXPECT_EQ(platform::files::exists(on), on != missing);
  }
}

TEST_F(TavikInstanceTest, EveryOptionIsTakenInBothForms) {
  // "--home=DIR" once ran on a temporary home deleted at exit, the dictated words gone with it, and
  // "--open-url=URL" dropped the URL.
  const auto quit = scenario("quit.json", {{"events", {{{"at", 1.0}, {"do", "quit"}}}}}).string();
  const std::string url = "tavik://auth?token=t&id=u&email=a@b.c";
  for (const bool joined : {false, true}) {
    const platform::Path on = folder() / (joined ? "joined" : "separate");
    std::vector<std::string> arguments = {quit, "--no-desktop-window"};
    for (const auto& [option, value] :
         std::vector<std::pair<std::string, std::string>>{{"--home", on.string()},
                                                          {"--open-url", url},
                                                          {"--service-host", standin().url},
                                                          {"--standin-control", standin().token}}) {
      if (joined) {
        arguments.push_back(option + "=" + value);
      } else {
        arguments.insert(arguments.end(), {option, value});
      }
    }
    const auto logged = plainLogSize();
    auto result = run(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardError.find("ignoring"), std::string::npos) << result.standardError;
    EXPECT_EQ(count("app_launched", on), 1u) << "the home was kept";
    EXPECT_EQ(count("launch_requires_login", on), 0u) << "the scenario's account was set up on the stand-in";
    EXPECT_EQ(serviceHostOf(on), standin().url);
    EXPECT_NE(plainLogSince(logged).find("auth url ignored state=missing"), std::string::npos)
        << "the URL reached the app";
  }
}

TEST_F(TavikInstanceTest, ACommandLineItCannotReadStartsNothing) {
  const auto quit = scenario("quit.json", {{"events", {{{"at", 0.3}, {"do", "quit"}}}}}).string();
  const std::string on = home.string();
  const std::vector<std::vector<std::string>> lines = {
      {"--home=" + on, "--home", on},
      {"--home", on, "--fresh-home"},
      {"--home=" + on, "--open-url", "tavik://auth?token=t", "--open-url=tavik://auth?token=u"},
      {"--home=" + on, "--service-host=http://127.0.0.1:9", "--service-host=http://127.0.0.1:9"},
      {"--home=" + on, "--verbose"},
      {"--home=" + on, "notes.txt"},
      {"--home=" + on, "--fresh-home=yes"},
      {"--home=" + on, "--open-url=tavik://auth?token=t", "--probe-context"},
  };
  for (std::vector<std::string> arguments : lines) {
    const std::string given = arguments.back();
    arguments.insert(arguments.begin(), quit);
    auto result = run(arguments);
    EXPECT_EQ(result.exitStatus, 64) << given << "\n" << result.standardError;
    EXPECT_NE(result.standardError.find("usage: tavik"), std::string::npos) << given;
    EXPECT_FALSE(platform::files::exists(home)) << given << ": the home was made";
  }

  // Read back as a script reads it (scripts/run learns the home so), and nothing started.
  auto checked =
      run({"--check-arguments", "--home=" + on, quit, "--open-url", "tavik://a", "--no-desktop-window"});
  EXPECT_EQ(checked.exitStatus, 0) << checked.standardError;
  EXPECT_EQ(checked.standardOutput,
            quit + "\n--home=" + on + "\n--open-url=tavik://a\n--no-desktop-window\n--check-arguments\n");
  EXPECT_FALSE(platform::files::exists(home));
}

TEST_F(TavikInstanceTest, ScriptsRunReadsACommandLineAsTavikDoes) {
  // scripts/run's reading of its arguments (the part before it starts the stand-in and the app), with this
  // build's tavik: the home it keeps the stand-in's accounts beside (empty: a fresh one) and what it adds.
  const platform::Path user = folder() / "user";
  const platform::Path data = folder() / "data";
  const std::string H = (folder() / "H").string();
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> read;  // the home, then what the script adds
  } lines[] = {
      {{"--home=H"}, 0, {H}},
      {{"--home", H + "/"}, 0, {H}},
      // Beside "H/." was inside H.
      {{"--home=" + H + "/."}, 0, {H}},
      {{"--home=~/x"}, 0, {(user / "x").string()}},
      {{"--fresh-home"}, 0, {""}},
      {{}, 0, {(data / "tavik/home").string(), "--home", (data / "tavik/home").string()}},
      {{"--home=" + H, "--open-url=--home=/elsewhere"}, 0, {H}},
      // Read back one argument a line, the URL named another home.
      {{"--open-url=tavik://a\n--home=/elsewhere"}, 64, {}},
      {{"--home", "/a\n--fresh-home"}, 64, {}},
      {{"--home=/a", "--home=/b"}, 64, {}},
      {{"--home=/a", "--fresh-home"}, 64, {}},
      {{"--bogus"}, 64, {}},
      {{"--service-host=http://127.0.0.1:9"}, 64, {}},
      {{"--standin-control", "t"}, 64, {}},
  };
  const platform::Path script =
      platform::Path(TAVIK_TEST_DATA_DIR) / ".." / ".." / "scripts" / "run_arguments.bash";
  for (const auto& line : lines) {
    platform::Process::Options options;
    options.executable = "bash";
    options.arguments = {"-c",
                         "set -euo pipefail; source \"$0\"; read_run_arguments \"$@\"; "
                         "printf '%s\\n' \"$home\" \"${extra[@]}\"",
                         script.lexically_normal().string(), testing::buildPath("tavik").string()};
    options.arguments.insert(options.arguments.end(), line.arguments.begin(), line.arguments.end());
    options.workingDirectory = folder();
    options.environment = {{"HOME", user.string()}, {"XDG_DATA_HOME", data.string()}};
    auto result = platform::Process::run(options);
    ASSERT_TRUE(result) << result.error().message;
    const std::string given = line.arguments.empty() ? "nothing" : line.arguments.back();
    EXPECT_EQ(result->exitStatus, line.status) << given << "\n" << result->standardError;
    std::string expected;
    for (const std::string& read : line.read) expected += read + "\n";
    EXPECT_EQ(result->standardOutput, expected) << given;
    if (line.status == 64) {
      EXPECT_NE(result->standardError.find("usage: scripts/run"), std::string::npos) << given;
    }
  }
}

}  // namespace
}  // namespace tavik::testing
