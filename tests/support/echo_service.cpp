#include "support/echo_service.h"

#include <cctype>
#include <map>

#include "base/json.h"

namespace tavik::testing {

using platform::ServiceReply;
using platform::SocketAction;
using platform::WebSocketMessage;

namespace {

std::map<std::string, std::string> queryMap(const platform::URL& url) {
  std::map<std::string, std::string> items;
  for (const auto& item : url.queryItems()) items[item.name] = item.value.value_or("");
  return items;
}

double number(const std::map<std::string, std::string>& query, const std::string& key, double fallback) {
  auto it = query.find(key);
  return it == query.end() ? fallback : std::stod(it->second);
}

}  // namespace

class EchoSocket : public platform::ServiceSocket {
 public:
  explicit EchoSocket(EchoService& owner) : owner_(owner) {}

  std::vector<SocketAction> opened() override { return {SocketAction::sendText("hello")}; }

  std::vector<SocketAction> received(const WebSocketMessage& message) override {
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.messages_.push_back(message);
    }
    if (message.type == WebSocketMessage::Type::string) {
      if (message.content.rfind("close:", 0) == 0)
        return {SocketAction::close(std::stoi(message.content.substr(6)))};
      if (message.content == "drop") return {SocketAction::drop()};
      if (message.content.rfind("flood:", 0) == 0)
        return std::vector<SocketAction>(std::stoul(message.content.substr(6)),
                                         SocketAction::sendText(patternBytes(1024)));
      if (message.content.rfind("big:", 0) == 0)
        return {SocketAction::sendText(patternBytes(std::stoul(message.content.substr(4))))};
      return {SocketAction::sendText(message.content)};
    }
    return {SocketAction::sendBinary(message.content)};
  }

  void closed() override {
    std::lock_guard lock(owner_.mutex_);
    ++owner_.closed_;
  }

 private:
  EchoService& owner_;
};

std::string patternBytes(size_t count) {
  std::string bytes(count, 'a');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

ServiceReply EchoService::handle(const platform::ServiceRequest& request) {
  std::string path = request.url.path();
  auto query = queryMap(request.url);
  if (path == "/echo") {
    json::Json headers = json::Json::object();
    for (const auto& [name, value] : request.headers.fields()) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[lower] = value;
    }
    json::Json body = {{"method", request.method},
                       {"path", path},
                       {"query", request.url.percentEncodedQuery().value_or("")},
                       {"headers", headers},
                       {"body", request.body}};
    return ServiceReply::json(200, json::encode(body));
  }
  if (path.rfind("/status/", 0) == 0) {
    int status = std::stoi(path.substr(8));
    return ServiceReply::make(status, "text/plain", "status " + std::to_string(status));
  }
  if (path == "/parts") {
    ServiceReply reply = ServiceReply::make(200, "text/plain", "");
    reply.body.clear();
    reply.streamed = true;
    int count = static_cast<int>(number(query, "n", 3));
    double delay = number(query, "delay", 0);
    for (int i = 0; i < count; ++i) reply.body.push_back({delay, "part" + std::to_string(i) + "\n"});
    return reply;
  }
  if (path == "/slow") {
    ServiceReply reply = ServiceReply::make(200, "text/plain", "slow");
    reply.delayBeforeHead = number(query, "delay", 1);
    return reply;
  }
  if (path == "/drop-head") {
    ServiceReply reply;
    reply.dropBeforeHead = true;
    return reply;
  }
  if (path == "/drop-body") {
    ServiceReply reply = ServiceReply::make(200, "text/plain", "0123456789");
    reply.dropAfterBodyBytes = 5;
    return reply;
  }
  if (path == "/bytes") {
    return ServiceReply::make(200, "application/octet-stream",
                              patternBytes(static_cast<size_t>(number(query, "n", 1024))));
  }
  if (path == "/endless") {
    ServiceReply reply;
    reply.headers.set("Content-Type", "application/octet-stream");
    reply.body.push_back(
        {number(query, "delay", 0), patternBytes(static_cast<size_t>(number(query, "piece", 16384)))});
    reply.repeatLastPart = true;
    if (query.count("announce")) reply.announcedLength = static_cast<uint64_t>(number(query, "announce", 0));
    return reply;
  }
  return ServiceReply::make(404, "text/plain", "no route " + path);
}

platform::ServiceHandler::SocketOpening EchoService::openSocket(const platform::ServiceRequest& request) {
  if (request.url.path() == "/ws") return {std::make_shared<EchoSocket>(*this), {}};
  return {nullptr, ServiceReply::make(403, "text/plain", "refused")};
}

std::vector<WebSocketMessage> EchoService::socketMessages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

int EchoService::socketsClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tavik::testing
