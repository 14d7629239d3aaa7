// In-process notification center (named notifications, observers removed by token) and the distributed
// notification sink (posted to other processes on the real platform; the sim records them).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik::platform {

struct Notification {
  std::string name;
  std::map<std::string, std::string> userInfo;
};

class NotificationCenter {
 public:
  using Token = uint64_t;
  static NotificationCenter& defaultCenter();

  // Observers run synchronously on the posting thread, in registration order. Any thread may add, remove or
  // post; an observer may remove itself or others (or add observers) while a post runs: a removed observer is
  // not called afterwards, and one added during a post first hears the next post.
  Token addObserver(const std::string& name, std::function<void(const Notification&)> block);
  void removeObserver(Token token);
  void post(const std::string& name, const std::map<std::string, std::string>& userInfo = {});

  struct Impl;
  NotificationCenter();
  ~NotificationCenter();

 private:
  std::unique_ptr<Impl> impl_;
};

// Posts a notification to every process. Here it is recorded in order for tests to read. Any thread.
void postDistributedNotification(const std::string& name);
// The same with the notification's object (the platform's `object:` argument, a string such as a bundle id).
void postDistributedNotification(const std::string& name, const std::string& object);
std::vector<std::string> postedDistributedNotifications();

struct DistributedNotification {
  std::string name;
  std::optional<std::string> object;
  bool operator==(const DistributedNotification&) const = default;
};
std::vector<DistributedNotification> postedDistributedNotificationRecords();
void clearPostedDistributedNotifications();

}  // namespace tavik::platform
