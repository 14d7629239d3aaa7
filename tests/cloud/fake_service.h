// Test support for the cloud client: a service handler that answers each path with scripted replies (in
// order; the last one repeats) and records every request, and a capture of the plain log.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/net/service_handler.h"

namespace tavik::testing {

class FakeService : public platform::ServiceHandler {
 public:
  // Replies for a path (the request's path without its query), each used once in order; the last one
  // answers every later request until another is added.
  void reply(const std::string& path, platform::ServiceReply reply) {
    std::lock_guard guard(lock_);
    replies_[path].push_back({std::move(reply), false});
  }
  void replyJSON(const std::string& path, int status, std::string body) {
    reply(path, platform::ServiceReply::json(status, std::move(body)));
  }
  // Computes the reply of every request that has no scripted one.
  void setResponder(std::function<platform::ServiceReply(const platform::ServiceRequest&)> responder) {
    std::lock_guard guard(lock_);
    responder_ = std::move(responder);
  }

  std::vector<platform::ServiceRequest> requests(const std::string& path = "") const {
    std::lock_guard guard(lock_);
    std::vector<platform::ServiceRequest> matching;
    for (const auto& request : requests_) {
      if (path.empty() || request.url.path() == path) matching.push_back(request);
    }
    return matching;
  }

  platform::ServiceReply handle(const platform::ServiceRequest& request) override {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    auto it = replies_.find(request.url.path());
    if (it != replies_.end() && !it->second.empty()) {
      auto& queue = it->second;
      if (queue.size() > 1 && queue.front().served) queue.pop_front();
      queue.front().served = true;
      return queue.front().reply;
    }
    if (responder_) return responder_(request);
    return platform::ServiceReply::json(200, "{}");
  }
  SocketOpening openSocket(const platform::ServiceRequest&) override {
    return {nullptr, platform::ServiceReply::json(404, R"({"error":"no sockets here"})")};
  }

 private:
  struct Scripted {
    platform::ServiceReply reply;
    bool served = false;
  };
  mutable std::mutex lock_;
  std::map<std::string, std::deque<Scripted>> replies_;
  std::function<platform::ServiceReply(const platform::ServiceRequest&)> responder_;
  std::vector<platform::ServiceRequest> requests_;
};

// Points the plain log at a file of its own for one scope.
class PlainLogCapture {
 public:
  explicit PlainLogCapture(platform::Path path) : path_(std::move(path)) { setPlainLogPathForTesting(path_); }
  ~PlainLogCapture() { setPlainLogPathForTesting(kPlainLogPath); }
  PlainLogCapture(const PlainLogCapture&) = delete;
  PlainLogCapture& operator=(const PlainLogCapture&) = delete;

  // The messages logged so far (each line without its date).
  std::vector<std::string> messages() const {
    std::vector<std::string> lines;
    auto data = platform::files::readAll(path_);
    if (!data) return lines;
    size_t start = 0;
    while (start < data->size()) {
      size_t end = data->find('\n', start);
      if (end == std::string::npos) end = data->size();
      std::string line = data->substr(start, end - start);
      // "<yyyy-mm-dd hh:mm:ss +0000> <message>": the date is 25 characters and a blank.
      lines.push_back(line.size() > 26 ? line.substr(26) : line);
      start = end + 1;
    }
    return lines;
  }
  // Messages that begin with `prefix`.
  std::vector<std::string> messagesStartingWith(std::string_view prefix) const {
    std::vector<std::string> matching;
    for (const std::string& message : messages()) {
      if (message.starts_with(prefix)) matching.push_back(message);
    }
    return matching;
  }

 private:
  platform::Path path_;
};

}  // namespace tavik::testing
