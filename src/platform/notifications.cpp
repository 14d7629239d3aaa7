#include "platform/notifications.h"

#include <mutex>
#include <utility>

namespace tavik::platform {

struct NotificationCenter::Impl {
  struct Observer {
    std::string name;
    // Shared so that a post can keep running an observer that removes itself from inside its block.
    std::shared_ptr<std::function<void(const Notification&)>> block;
  };
  std::mutex mutex;
  Token nextToken = 1;
  // Tokens grow monotonically, so the map's order is registration order.
  std::map<Token, Observer> observers;
};

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name,
                                                          std::function<void(const Notification&)> block) {
  std::lock_guard lock(impl_->mutex);
  const Token token = impl_->nextToken++;
  impl_->observers.emplace(
      token,
      Impl::Observer{name, std::make_shared<std::function<void(const Notification&)>>(std::move(block))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::shared_ptr<std::function<void(const Notification&)>> released;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->observers.find(token);
    if (it == impl_->observers.end()) return;
    released = std::move(it->second.block);
    impl_->observers.erase(it);
  }
  // `released` (and whatever its block captured) is destroyed here, outside the lock, so a destructor that
  // touches the center cannot deadlock.
}

void NotificationCenter::post(const std::string& name, const std::map<std::string, std::string>& userInfo) {
  // Observers run without the lock held (they may add, remove or post), from a snapshot of the tokens; each
  // is looked up again right before it runs so that one removed by an earlier observer is skipped.
  std::vector<Token> tokens;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [token, observer] : impl_->observers) {
      if (observer.name == name) tokens.push_back(token);
    }
  }
  const Notification notification{name, userInfo};
  for (Token token : tokens) {
    std::shared_ptr<std::function<void(const Notification&)>> block;
    {
      std::lock_guard lock(impl_->mutex);
      auto it = impl_->observers.find(token);
      if (it == impl_->observers.end()) continue;
      block = it->second.block;
    }
    if (*block) (*block)(notification);
  }
}

namespace {

std::mutex distributedMutex;
std::vector<DistributedNotification> distributedPosts;

void recordDistributed(DistributedNotification notification) {
  std::lock_guard lock(distributedMutex);
  distributedPosts.push_back(std::move(notification));
}

}  // namespace

void postDistributedNotification(const std::string& name) {
  recordDistributed({name, std::nullopt});
}

void postDistributedNotification(const std::string& name, const std::string& object) {
  recordDistributed({name, object});
}

std::vector<std::string> postedDistributedNotifications() {
  std::lock_guard lock(distributedMutex);
  std::vector<std::string> names;
  names.reserve(distributedPosts.size());
  for (const auto& post : distributedPosts) names.push_back(post.name);
  return names;
}

std::vector<DistributedNotification> postedDistributedNotificationRecords() {
  std::lock_guard lock(distributedMutex);
  return distributedPosts;
}

void clearPostedDistributedNotifications() {
  std::lock_guard lock(distributedMutex);
  distributedPosts.clear();
}

}  // namespace tavik::platform
