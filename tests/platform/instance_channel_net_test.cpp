// The instances on one home: the home's lock elects one, whatever a clean-up removes; none answers until it
// listens; an election finds the instance or becomes it when the holder goes; the listener tells who it is,
// takes messages onto the main queue, serves a slow client beside the others, takes over a socket a dead
// instance left behind, puts its own back when it is removed and removes only its own; and no line passes
// between two users.
#include "platform/instance_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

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
  for (const char* removed : {"Library/Caches/com.dorvanthel.app/instance.lock", "Library/Caches"}) {
    std::filesystem::remove_all(mac.home().path() / removed);
    auto second = InstanceLock::acquire();
    ASSERT_FALSE(second) << removed << ": a second instance of the home";
    EXPECT_EQ(second.error().code, EADDRINUSE);
    // The listener puts its socket back: later starts reach the instance again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!identifyRunningInstance(1) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
  auto found = electInstance(std::nullopt, 30);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_FALSE(found->lock);
  EXPECT_EQ(found->running.value_or(InstanceIdentity{}).pid, 7);
  auto handed = electInstance("open-url tavik://auth?x=1", 30);
  ASSERT_TRUE(handed) << handed.error().message;
  EXPECT_FALSE(handed->lock);
  sim::runFor(0.01);
  EXPECT_EQ(received, std::vector<std::string>{"open-url tavik://auth?x=1"});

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

TEST_F(InstanceChannelTest, ASocketLeftByADeadInstanceIsTakenOverAndOnlyItsOwnIsRemoved) {
  leaveStaleSocket();
  EXPECT_FALSE(identifyRunningInstance());
  auto lock = InstanceLock::acquire().value();
  auto listener = listen(*lock, {7, 1});
  auto identity = identifyRunningInstance();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->pid, 7);

  // Another file took the path meanwhile: the listener ends without removing it.
  ASSERT_EQ(::unlink(socketPath().c_str()), 0);
  leaveStaleSocket();
  listener.reset();
  EXPECT_TRUE(files::exists(socketPath()));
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
