// The instances on one home: none answers until one listens; the listener tells who it is, takes messages
// onto the main queue, keeps a second listener out, and takes over a socket a dead instance left behind.
#include "platform/instance_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sim/virtual_time.h"
#include "support/sim_mac.h"

namespace tavik::platform {
namespace {

class InstanceChannelTest : public testing::SimMacTest {};

TEST_F(InstanceChannelTest, TheListeningInstanceAnswersAndTakesMessages) {
  auto none = identifyRunningInstance();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ECONNREFUSED);
  EXPECT_FALSE(sendToRunningInstance("open-url tavik://auth"));

  std::vector<std::string> received;
  auto listener = InstanceListener::listen(
      {4242, 1767225600.5}, [&](std::string message) { received.push_back(std::move(message)); });
  ASSERT_TRUE(listener) << listener.error().message;
  auto identity = identifyRunningInstance();
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_EQ(identity->pid, 4242);
  EXPECT_DOUBLE_EQ(identity->launchDate, 1767225600.5);

  auto second = InstanceListener::listen({4343, 2}, [](std::string) {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EADDRINUSE);

  ASSERT_TRUE(sendToRunningInstance("open-url tavik://auth?x=1"));
  EXPECT_TRUE(received.empty()) << "delivered on the main queue, not on the listener's thread";
  sim::runFor(0.01);
  EXPECT_EQ(received, std::vector<std::string>{"open-url tavik://auth?x=1"});
  EXPECT_FALSE(sendToRunningInstance("two\nlines"));

  listener->reset();
  EXPECT_FALSE(identifyRunningInstance()) << "the socket goes with the listener";
}

TEST_F(InstanceChannelTest, ASocketLeftByADeadInstanceIsTakenOver) {
  // A socket bound and never listened on, as a killed instance leaves it.
  const std::string path = instanceSocketPath().string();
  ASSERT_TRUE(files::createDirectories(instanceSocketPath().parent_path()));
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);
  EXPECT_FALSE(identifyRunningInstance());

  auto listener = InstanceListener::listen({7, 1}, [](std::string) {});
  ASSERT_TRUE(listener) << listener.error().message;
  auto identity = identifyRunningInstance();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->pid, 7);
}

}  // namespace
}  // namespace tavik::platform
