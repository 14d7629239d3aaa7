// The instances on one home: the home's lock elects one, whatever a clean-up removes; none answers until it
// listens; an election finds the instance or becomes it when the holder goes; the listener tells who it is,
// takes messages onto the main queue, serves a slow client beside the others, takes over a socket a dead
// instance left behind, puts its own back when it is removed and removes only its own; and no line passes
// between two users.
#include "platform/instance_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "platform/path_watch.h"
#include "platform/sim/virtual_time.h"
#include "support/local_socket.h"
#include "support/other_user.h"
#include "support/sim_mac.h"

namespace tavik::platform {
namespace {

class InstanceChannelTest : public testing::SimMacTest {
 protected:
  Path socketPath() { return instanceSocketPath().value(); }

  void leaveStaleSocket() {
    ASSERT_TRUE(files::createDirectories(socketPath().parent_path()));
    ASSERT_TRUE(testing::leaveStaleSocket(socketPath().string())) << std::strerror(errno);
  }

  // Until an instance answers on the home's socket (its listener puts it back when its watch sees it go).
  static void waitForAnswer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!identifyRunningInstance(1) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // A start finds the instance `pid`, and hands it an errand: `received` is what the instance got.
  static void expectElectionFinds(int32_t pid, const std::vector<std::string>& received) {
    auto found = electInstance(std::nullopt, 30);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_FALSE(found->lock) << "a second instance of the home";
    EXPECT_EQ(found->running.value_or(InstanceIdentity{}).pid, pid);
    auto handed = electInstance("open-url tavik://auth?x=1", 30);
    ASSERT_TRUE(handed) << handed.error().message;
    EXPECT_FALSE(handed->lock);
    sim::runFor(0.01);
    EXPECT_EQ(received, std::vector<std::string>{"open-url tavik://auth?x=1"});
  }

  std::unique_ptr<InstanceListener> listen(InstanceLock& lock, InstanceIdentity self) {
    auto listener = InstanceListener::listen(lock, self, [](std::string) {});
    EXPECT_TRUE(listener) << listener.error().message;
    return listener ? std::move(*listener) : nullptr;
  }
};

TEST_F(InstanceChannelTest, TheListeningInstanceAnswersAndTakesMessages) {
  auto none = identifyRunningInstance();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ECONNREFUSED);
  EXPECT_FALSE(sendToRunningInstance("open-url tavik://auth"));

  auto lock = InstanceLock::acquire();
  ASSERT_TRUE(lock) << lock.error().message;
  auto second = InstanceLock::acquire();
  ASSERT_FALSE(second) << "one instance per home";
  EXPECT_EQ(second.error().code, EADDRINUSE);

  std::vector<std::string> received;
  auto listener = InstanceListener::listen(
      **lock, {4242, 1767225600.5}, [&](std::string message) { received.push_back(std::move(message)); });
  ASSERT_TRUE(listener) << listener.error().message;
  auto identity = identifyRunningInstance();
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_EQ(identity->pid, 4242);
  EXPECT_DOUBLE_EQ(identity->launchDate, 1767225600.5);

  ASSERT_TRUE(sendToRunningInstance("open-url tavik://auth?x=1"));
  EXPECT_TRUE(received.empty()) << "delivered on the main queue, not on the listener's thread";
  sim::runFor(0.01);
  EXPECT_EQ(received, std::vector<std::string>{"open-url tavik://auth?x=1"});
  EXPECT_FALSE(sendToRunningInstance("two\nlines"));

  listener->reset();
  EXPECT_FALSE(identifyRunningInstance()) << "the socket goes with the listener";
  lock->reset();
  EXPECT_TRUE(InstanceLock::acquire()) << "the lock goes with its holder";
}

TEST_F(InstanceChannelTest, AClearedCacheTakesNeitherTheHomeNorTheWayToItsInstance) {
  auto lock = InstanceLock::acquire().value();
  auto listener = listen(*lock, {7, 1});
  for (const char* removed :
       {"Library/Caches/com.dorvanthel.app/instance.lock", "Library/Caches/com.dorvanthel.app/instance.sock",
        "Library/Caches/com.dorvanthel.app", "Library/Caches", "Library"}) {
    // Moved aside, then removed: the listener, which puts its socket back at once, would race a removal
    // from the inside out and leave it with "directory not empty".
    const Path gone = mac.home().path() / removed;
    const Path aside = gone.string() + ".removed";
    std::error_code missing;  // the lock file no longer is where an older build kept it
    std::filesystem::rename(gone, aside, missing);
    std::filesystem::remove_all(aside);
    auto second = InstanceLock::acquire();
    ASSERT_FALSE(second) << removed << ": a second instance of the home";
    EXPECT_EQ(second.error().code, EADDRINUSE);
    // The listener puts its socket back: later starts reach the instance again.
    waitForAnswer();
    auto identity = identifyRunningInstance();
    ASSERT_TRUE(identity) << removed << ": " << identity.error().message;
    EXPECT_EQ(identity->pid, 7);
  }
}

TEST_F(InstanceChannelTest, AnElectionFindsTheInstanceOrBecomesItWhenTheHolderGoes) {
  // Nobody holds the home: this start is its instance.
  auto won = electInstance(std::nullopt, 30);
  ASSERT_TRUE(won) << won.error().message;
  ASSERT_TRUE(won->lock);

  // The holder answers: who it is, or it takes the errand.
  std::vector<std::string> received;
  auto listener =
      InstanceListener::listen(*won->lock, {7, 1}, [&](std::string message) { received.push_back(message); });
  ASSERT_TRUE(listener);
  expectElectionFinds(7, received);

  // A holder that stops answering (stopped: its socket takes connections, nothing answers) and then goes
  // (killed, say): the waiting start takes the home, errand and all, instead of ending with the holder.
  listener->reset();
  const int stopped = testing::listenSilently(socketPath().string());
  ASSERT_GE(stopped, 0) << std::strerror(errno);
  std::unique_ptr<InstanceLock> holder = std::move(won->lock);
  std::vector<int> silences;
  auto after = electInstance("open-url tavik://auth?x=2", 30, [&](const Error& silence) {
    silences.push_back(silence.code);
    holder.reset();
    ::close(stopped);
  });
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_TRUE(after->lock);
  EXPECT_EQ(silences, std::vector<int>{ETIMEDOUT});

  // One that stays silent ends the wait after its time.
  auto silent = electInstance(std::nullopt, 0.3);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().code, ETIMEDOUT);
}

TEST_F(InstanceChannelTest, AnInstanceAnsweringOnTheHomesSocketIsItsInstanceWhateverTheLockSays) {
  // One of an older build locked a file in the caches, not the folder; the folder of a home removed under
  // its instance is made again (its listener puts the socket back) with no lock on it.
  for (const bool homeRemoved : {false, true}) {
    SCOPED_TRACE(homeRemoved ? "the home folder removed" : "an instance locking no folder");
    std::unique_ptr<InstanceLock> lock = InstanceLock::acquire().value();
    std::vector<std::string> received;
    auto listener =
        InstanceListener::listen(*lock, {7, 1}, [&](std::string message) { received.push_back(message); });
    ASSERT_TRUE(listener);
    if (homeRemoved) {
      // Moved aside, then removed: the listener puts its socket back at once and would race a removal from
      // the inside out.
      const Path aside = mac.home().path().string() + ".removed";
      std::filesystem::rename(mac.home().path(), aside);
      std::filesystem::remove_all(aside);
    } else {
      lock.reset();
    }
    waitForAnswer();
    expectElectionFinds(7, received);
    listener->reset();
  }
}

TEST_F(InstanceChannelTest, AHolderThatAcceptsNothingKeepsNoStartPastItsWait) {
  // A stopped holder: the connections of the starts that waited for it before fill its queue, and a
  // blocking connect then waited for as long as it stayed stopped.
  auto holder = InstanceLock::acquire().value();
  ASSERT_TRUE(files::createDirectories(socketPath().parent_path()));
  const int stopped = testing::listenSilently(socketPath().string());
  ASSERT_GE(stopped, 0) << std::strerror(errno);
  const std::vector<int> queued = testing::fillQueue(socketPath().string());
  ASSERT_FALSE(queued.empty());

  auto asked = std::async(std::launch::async, [] {
    return std::make_pair(identifyRunningInstance(0.2), electInstance("open-url tavik://auth?x=1", 0.5));
  });
  const bool ended = asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) ::close(stopped);  // lets the connect go, and the test end
  EXPECT_TRUE(ended) << "a start waits past its time in the stopped holder's queue";
  auto [identity, election] = asked.get();
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().code, ETIMEDOUT) << identity.error().message;
  ASSERT_FALSE(election);
  EXPECT_EQ(election.error().code, ETIMEDOUT) << election.error().message;
  for (int fd : queued) ::close(fd);
  if (ended) ::close(stopped);
}

TEST_F(InstanceChannelTest, EverySpellingOfAHomeMeetsItsInstance) {
  // A home short enough for its socket to live in it, and one whose socket lives in the runtime folder,
  // under a name made from its path; a link with a short path to the long one.
  const Path base = mac.home().path();
  const Path deep = base / std::string(100, 'h');
  ASSERT_TRUE(files::createDirectories(deep / "sub"));
  ASSERT_TRUE(files::createDirectories(base / "short" / "sub"));
  std::filesystem::create_symlink(deep, base / "to-deep");
  std::filesystem::create_symlink(base / "short", base / "to-short");
  const struct {
    Path home;
    std::vector<std::string> spellings;
  } homes[] = {
      {base / "short",
       {(base / "short").string() + "/", (base / "short/sub/..").string(), (base / "to-short").string()}},
      {deep, {deep.string() + "/", (deep / "sub/..").string(), (base / "to-deep").string()}},
  };
  for (const auto& [home, spellings] : homes) {
    setHomeDirectory(home);
    auto lock = InstanceLock::acquire().value();
    auto listener = listen(*lock, {9, 1});
    for (const std::string& spelling : spellings) {
      setHomeDirectory(spelling);
      auto identity = identifyRunningInstance();
      EXPECT_TRUE(identity) << spelling << ": " << identity.error().message;
      auto second = InstanceLock::acquire();
      EXPECT_FALSE(second) << spelling << ": a second instance of the home";
    }
    // And the other way round: listening under a spelling, asked by the home's own path.
    listener.reset();
    setHomeDirectory(spellings.back());
    listener = listen(*lock, {10, 1});
    setHomeDirectory(home);
    EXPECT_EQ(identifyRunningInstance().valueOr(InstanceIdentity{}).pid, 10) << home;
    listener.reset();
  }
  setHomeDirectory(base);
}

TEST_F(InstanceChannelTest, AMessageTooLongForTheListenerIsRefusedAtOnce) {
  auto lock = InstanceLock::acquire().value();
  std::vector<std::string> received;
  auto listener =
      InstanceListener::listen(*lock, {7, 1}, [&](std::string message) { received.push_back(message); });
  ASSERT_TRUE(listener);
  const std::string longest = "open-url tavik://auth?token=" + std::string(64 * 1024 - 28, 'x');
  ASSERT_TRUE(sendToRunningInstance(longest));
  sim::runFor(0.01);
  EXPECT_EQ(received, std::vector<std::string>{longest});

  // One byte more was dropped unanswered, and a start carrying it waited for an answer that never came.
  const std::string tooLong = longest + "x";
  auto sent = sendToRunningInstance(tooLong);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, EINVAL) << sent.error().message;
  auto election = electInstance(tooLong, 30);
  ASSERT_FALSE(election);
  EXPECT_EQ(election.error().code, EINVAL) << election.error().message;
  // A start that wins the home takes it itself.
  listener->reset();
  lock.reset();
  auto won = electInstance(tooLong, 30);
  ASSERT_TRUE(won) << won.error().message;
  EXPECT_TRUE(won->lock);
}

TEST_F(InstanceChannelTest, ASocketLeftByADeadInstanceIsTakenOverAndOnlyItsOwnIsRemoved) {
  leaveStaleSocket();
  EXPECT_FALSE(identifyRunningInstance());
  auto lock = InstanceLock::acquire().value();
  auto listener = listen(*lock, {7, 1});
  auto identity = identifyRunningInstance();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->pid, 7);

  // Another socket took the path meanwhile (renamed over it in one step: the listener puts its own back at
  // once when the path is left empty): the listener leaves it there and ends without removing it.
  const std::string other = socketPath().string() + ".other";
  ASSERT_TRUE(testing::leaveStaleSocket(other)) << std::strerror(errno);
  ASSERT_EQ(::rename(other.c_str(), socketPath().c_str()), 0);
  listener.reset();
  EXPECT_TRUE(files::exists(socketPath()));
}

// Whatever takes the socket's path away, the listener finds it again, with its watch or, where the path
// cannot be watched, by looking at intervals; then takes the socket away once more, so the watch it ended
// with is seen to work too.
TEST_F(InstanceChannelTest, TheSocketIsPutBackWhereverItsPathWasTakenAway) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const Path& home, const Path& folder)> takeAway;
  };
  const Case cases[] = {
      {"the watches used up",
       [](const Path&, const Path& folder) {
         setPathWatchFailsForTesting(true);
         fs::remove(folder / "instance.sock");
       }},
      {"its folder moved away and another made in its place",
       [](const Path&, const Path& folder) {
         fs::rename(folder, folder.string() + ".old");
         fs::create_directories(folder);
         fs::remove_all(folder.string() + ".old");
       }},
      // Exchanged in one step: the listener would make the folder again before a link could take its name.
      {"Library made a symbolic link, which is then removed",
       [](const Path& home, const Path&) {
         fs::create_directory_symlink(home / "Library.real", home / "Library.link");
         ASSERT_EQ(::renameat2(AT_FDCWD, (home / "Library").c_str(), AT_FDCWD,
                               (home / "Library.link").c_str(), RENAME_EXCHANGE),
                   0)
             << std::strerror(errno);
         fs::rename(home / "Library.link", home / "Library.real");
         waitForAnswer();
         fs::remove(home / "Library");
       }},
      {"the home renamed",
       [](const Path& home, const Path&) {
         fs::rename(home, home.string() + ".moved");
         fs::remove_all(home.string() + ".moved");
       }},
  };
  const Path home = mac.home().path();
  const Path folder = socketPath().parent_path();
  for (const Case& c : cases) {
    auto lock = InstanceLock::acquire().value();
    auto listener = listen(*lock, {7, 1});
    c.takeAway(home, folder);
    waitForAnswer();
    setPathWatchFailsForTesting(false);
    EXPECT_EQ(identifyRunningInstance(1).valueOr(InstanceIdentity{}).pid, 7) << c.what;
    fs::remove(folder / "instance.sock");
    waitForAnswer();
    EXPECT_EQ(identifyRunningInstance(1).valueOr(InstanceIdentity{}).pid, 7) << c.what << ", then its socket";
    listener.reset();
    lock.reset();
    fs::remove_all(home / "Library.real");
  }
}

// Many changes to the path, and one still unread when the listener ends, leave no descriptor open.
TEST_F(InstanceChannelTest, AListenerLeavesNoDescriptorBehind) {
  const auto open = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); };
  const auto before = open();
  {
    auto lock = InstanceLock::acquire().value();
    auto listener = listen(*lock, {7, 1});
    for (int i = 0; i < 50; ++i) {
      std::filesystem::remove(socketPath());
      waitForAnswer();
    }
    ASSERT_TRUE(identifyRunningInstance(1));
    for (int i = 0; i < 1000; ++i) {
      const std::string beside = socketPath().string() + std::to_string(i);
      ::close(::open(beside.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    }
    std::filesystem::remove(socketPath());
  }
  EXPECT_EQ(open(), before);
}

TEST_F(InstanceChannelTest, AFileInPlaceOfTheSocketIsReplacedByIt) {
  // A file at the socket's path kept the instance from listening, or, put there later, made it unreachable
  // for as long as it ran: every later start waited 30 s for it and ended with status 1.
  ASSERT_TRUE(files::createDirectories(socketPath().parent_path()));
  ASSERT_TRUE(files::atomicReplace(socketPath(), "not a socket"));
  auto lock = InstanceLock::acquire().value();
  auto listener = listen(*lock, {7, 1});
  ASSERT_TRUE(listener);
  EXPECT_EQ(identifyRunningInstance().valueOr(InstanceIdentity{}).pid, 7);

  // Renamed over the socket in one step: after an unlink the listener may put its socket back before a
  // file is written there, and a save refuses to replace a socket.
  const Path file = socketPath().string() + ".file";
  ASSERT_TRUE(files::atomicReplace(file, "not a socket"));
  ASSERT_EQ(::rename(file.c_str(), socketPath().c_str()), 0) << std::strerror(errno);
  waitForAnswer();
  EXPECT_EQ(identifyRunningInstance().valueOr(InstanceIdentity{}).pid, 7);
}

TEST_F(InstanceChannelTest, ASlowClientHoldsUpNoOther) {
  auto lock = InstanceLock::acquire().value();
  auto listener = listen(*lock, {7, 1});
  // A client that has sent part of a line and stays connected, and another that sent nothing.
  int slow[2];
  for (int& fd : slow) ASSERT_GE(fd = testing::connectLocal(socketPath().string()), 0);
  ASSERT_EQ(::send(slow[0], "ide", 3, 0), 3);
  for (int i = 0; i < 3; ++i) {
    auto identity = identifyRunningInstance(1);
    ASSERT_TRUE(identity) << identity.error().message;
    EXPECT_EQ(identity->pid, 7);
  }
  for (int fd : slow) ::close(fd);
}

// The socket is a file of the home: its user's alone whatever the umask the app was started under (a shell's
// 022, a service manager's 000), in the home's folder and in the shared one a long home uses.
TEST_F(InstanceChannelTest, TheSocketIsTheUsersAloneWhateverTheUmask) {
  const std::string deep = mac.home().path().string() + "/" + std::string(100, 'h');
  ASSERT_TRUE(files::createDirectories(deep));
  for (const Path& home : {mac.home().path(), Path(deep)}) {
    for (mode_t mask : {mode_t{0}, mode_t{022}}) {
      setHomeDirectory(home);
      const mode_t before = ::umask(mask);
      auto lock = InstanceLock::acquire().value();
      auto listener = listen(*lock, {9, 1});
      ::umask(before);
      struct stat info {};
      ASSERT_EQ(::lstat(socketPath().c_str(), &info), 0) << socketPath();
      EXPECT_EQ(info.st_mode & 07777, files::kKeptFileMode) << socketPath() << " umask " << std::oct << mask;
      EXPECT_EQ(identifyRunningInstance().valueOr(InstanceIdentity{}).pid, 9);
    }
  }
  setHomeDirectory(mac.home().path());
}

TEST_F(InstanceChannelTest, AHomeWithALongPathMeetsInAFolderOfThisUserAlone) {
  const std::string deep = mac.home().path().string() + "/" + std::string(100, 'h');
  ASSERT_TRUE(files::createDirectories(deep));
  setHomeDirectory(deep);
  auto path = instanceSocketPath();
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_TRUE(files::checkPrivateDirectory(path->parent_path())) << path->string();
  auto lock = InstanceLock::acquire().value();
  auto listener = listen(*lock, {9, 1});
  EXPECT_EQ(identifyRunningInstance().value().pid, 9);
  // Its socket removed from the shared folder is put back there.
  ASSERT_EQ(::unlink(path->c_str()), 0);
  waitForAnswer();
  EXPECT_EQ(identifyRunningInstance().valueOr(InstanceIdentity{}).pid, 9);
  listener.reset();
  setHomeDirectory(mac.home().path());
}

// Root here: the other user is a forked child that becomes uid 65534.
class InstanceChannelOtherUserTest : public InstanceChannelTest {
 protected:
  void SetUp() override {
    if (!testing::OtherUser::available()) GTEST_SKIP() << "needs root to act as another user";
    // A home others may enter, with a folder for the socket others may write to.
    ASSERT_EQ(::chmod(mac.home().path().c_str(), 0755), 0);
    ASSERT_TRUE(files::createDirectories(socketPath().parent_path()));
    for (Path folder = socketPath().parent_path(); folder != mac.home().path(); folder = folder.parent_path())
      ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  }
};

TEST_F(InstanceChannelOtherUserTest, AClientSaysNothingToAnotherUsersListener) {
  testing::OtherUser other;
  ASSERT_TRUE(other.listen(socketPath().string()));
  auto identity = identifyRunningInstance(1);
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().code, EPERM) << identity.error().message;
  auto sent = sendToRunningInstance("open-url tavik://auth?token=secret&state=s", 1);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, EPERM);
  EXPECT_EQ(other.received(), "");
}

TEST_F(InstanceChannelOtherUserTest, AListenerAnswersNoOtherUser) {
  auto lock = InstanceLock::acquire().value();
  std::vector<std::string> received;
  auto listener =
      InstanceListener::listen(*lock, {7, 1}, [&](std::string message) { received.push_back(message); });
  ASSERT_TRUE(listener);
  ASSERT_EQ(::chmod(socketPath().c_str(), 0777), 0);
  for (const char* line : {"identify\n", "open-url tavik://auth?token=forged\n"}) {
    testing::OtherUser other;
    ASSERT_TRUE(other.ask(socketPath().string(), line));
    EXPECT_EQ(other.received(true), "") << line;
  }
  sim::runFor(0.01);
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(identifyRunningInstance().value().pid, 7) << "and goes on serving this user";
}

}  // namespace
}  // namespace tavik::platform
