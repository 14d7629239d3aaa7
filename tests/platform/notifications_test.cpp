#include "platform/notifications.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace tavik::platform {
namespace {

TEST(NotificationCenterTest, DeliversByNameInRegistrationOrder) {
  NotificationCenter center;
  std::vector<std::string> calls;
  center.addObserver("changed",
                     [&](const Notification& n) { calls.push_back("first:" + n.userInfo.at("key")); });
  center.addObserver("other", [&](const Notification&) { calls.push_back("other"); });
  const auto second =
      center.addObserver("changed", [&](const Notification& n) { calls.push_back("second:" + n.name); });

  center.post("changed", {{"key", "value"}});
  EXPECT_EQ(calls, (std::vector<std::string>{"first:value", "second:changed"}));

  calls.clear();
  center.removeObserver(second);
  center.removeObserver(second);  // twice is harmless
  center.removeObserver(999999);  // unknown token too
  center.post("changed", {{"key", "again"}});
  center.post("nobody listens");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:again"}));
}

TEST(NotificationCenterTest, ObserversMayRemoveThemselvesAndOthersDuringAPost) {
  NotificationCenter center;
  std::vector<std::string> calls;
  NotificationCenter::Token self = 0;
  NotificationCenter::Token later = 0;
  // A block whose captures die with it: removing it while it runs must not destroy it under our feet.
  auto owned = std::make_shared<std::string>("self");
  self = center.addObserver("tick", [&, owned](const Notification&) {
    center.removeObserver(self);
    calls.push_back(*owned);
    center.removeObserver(later);
    center.addObserver("tick", [&](const Notification&) { calls.push_back("added during the post"); });
  });
  owned.reset();
  later = center.addObserver("tick", [&](const Notification&) { calls.push_back("later"); });

  center.post("tick");
  EXPECT_EQ(calls, (std::vector<std::string>{"self"}))
      << "a removed observer must not run; an added one waits";
  center.post("tick");
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "added during the post"}));
}

TEST(NotificationCenterTest, ObserversMayPostFromInsideAnObserver) {
  NotificationCenter center;
  std::vector<std::string> calls;
  center.addObserver("outer", [&](const Notification&) {
    calls.push_back("outer");
    center.post("inner");
  });
  center.addObserver("inner", [&](const Notification&) { calls.push_back("inner"); });
  center.post("outer");
  EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner"}));
}

TEST(NotificationCenterTest, PostsAndRemovalsFromManyThreads) {
  NotificationCenter center;
  std::atomic<int> delivered{0};
  const auto steady = center.addObserver("ping", [&](const Notification&) { ++delivered; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) center.post("ping");
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        center.removeObserver(center.addObserver("ping", [](const Notification&) {}));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(delivered.load(), 4 * 500);
  center.removeObserver(steady);
}

TEST(DistributedNotificationsTest, RecordsPostsInOrderWithTheirObjects) {
  clearPostedDistributedNotifications();
  postDistributedNotification("AppleSelectedInputSourcesChangedNotification");
  postDistributedNotification("com.apple.HIToolbox.AppleFnUsageTypeChanged", "com.dorvanthel.app");
  EXPECT_EQ(postedDistributedNotifications(),
            (std::vector<std::string>{"AppleSelectedInputSourcesChangedNotification",
                                      "com.apple.HIToolbox.AppleFnUsageTypeChanged"}));
  EXPECT_EQ(postedDistributedNotificationRecords(),
            (std::vector<DistributedNotification>{
                {"AppleSelectedInputSourcesChangedNotification", std::nullopt},
                {"com.apple.HIToolbox.AppleFnUsageTypeChanged", "com.dorvanthel.app"}}));
  clearPostedDistributedNotifications();
  EXPECT_TRUE(postedDistributedNotifications().empty());
}

}  // namespace
}  // namespace tavik::platform
