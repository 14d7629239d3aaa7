// In-process notification center (named notifications, observers removed by token) and the distributed
// notification sink (posted to other processes on the real platform; the sim records them).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

  // Observers run synchronously on the posting thread, in registration order.
  Token addObserver(const std::string& name, std::function<void(const Notification&)> block);
  void removeObserver(Token token);
  void post(const std::string& name, const std::map<std::string, std::string>& userInfo = {});

  struct Impl;
  NotificationCenter();
  ~NotificationCenter();

 private:
  std::unique_ptr<Impl> impl_;
};

// Posts a notification to every process. Here it is recorded in order for tests to read.
void postDistributedNotification(const std::string& name);
std::vector<std::string> postedDistributedNotifications();
void clearPostedDistributedNotifications();

}  // namespace tavik::platform
