#include "platform/net/service_limits.h"

#include <cstdio>

#include "base/json.h"

namespace tavik::platform {

namespace {

// "Name: value\r\n".
size_t fieldBytes(size_t nameBytes, size_t valueBytes) {
  return nameBytes + 2 + valueBytes + 2;
}

}  // namespace

std::string hostField(const URL& url) {
  std::string host = url.host().find(':') != std::string::npos ? "[" + url.host() + "]" : url.host();
  if (url.port() && url.port() != (url.scheme() == "https" || url.scheme() == "wss" ? 443 : 80)) {
    host += ":" + std::to_string(*url.port());
  }
  return host;
}

size_t requestHeadBytes(const URLRequest& request, bool webSocket) {
  const std::string method = webSocket ? "GET" : request.httpMethod;
  // "GET /path?query HTTP/1.1\r\n"
  size_t bytes = method.size() + 1 + request.url.requestTarget().size() + 1 + 8 + 2;
  for (const auto& [name, value] : request.headers.fields()) bytes += fieldBytes(name.size(), value.size());
  if (webSocket) {
    // The handshake's own fields; a request field of the same name replaces one (counted twice here, which
    // errs on the safe side). The key is 16 random bytes in base64.
    bytes += fieldBytes(4, hostField(request.url).size());
    bytes += fieldBytes(7, 9);    // Upgrade: websocket
    bytes += fieldBytes(10, 7);   // Connection: upgrade
    bytes += fieldBytes(17, 24);  // Sec-WebSocket-Key
    bytes += fieldBytes(21, 2);   // Sec-WebSocket-Version: 13
  } else {
    if (!request.headers.contains("Host")) bytes += fieldBytes(4, hostField(request.url).size());
    if (!request.headers.contains("Connection")) bytes += fieldBytes(10, 5);  // Connection: close
    if (request.httpBody) bytes += fieldBytes(14, std::to_string(request.httpBody->size()).size());
  }
  return bytes + 2;
}

std::optional<Error> checkRequestHead(const URLRequest& request, bool webSocket) {
  const size_t bytes = requestHeadBytes(request, webSocket);
  if (bytes <= ServiceLimits::maxHeadBytes) return std::nullopt;
  return urlError(URLError::dataLengthExceedsMaximum,
                  "请求头有 " + std::to_string(bytes) + " 字节，超出了服务允许的 " +
                      std::to_string(ServiceLimits::maxHeadBytes) + " 字节。");
}

namespace {

// "4 MB", "64 KB", "512 字节": the bound as the person reads it.
std::string sizeText(uint64_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
    return std::to_string(bytes / (1024 * 1024)) + " MB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " 字节";
}

}  // namespace

double answerDeadline(const URLRequest& request) {
  return request.deadlineInterval.value_or(AnswerLimits::deadlineFactor * request.timeoutInterval);
}

std::optional<Error> checkAnswerBytes(const URLRequest& request, uint64_t bytes) {
  if (bytes <= request.maxAnswerBytes) return std::nullopt;
  return urlError(URLError::dataLengthExceedsMaximum,
                  "服务的回答超过了 " + sizeText(request.maxAnswerBytes) + "，已停止接收。");
}

Error answerDeadlineError(const URLRequest& request) {
  const double seconds = answerDeadline(request);
  std::string shown = std::to_string(static_cast<int64_t>(seconds));
  if (static_cast<double>(static_cast<int64_t>(seconds)) != seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    shown = text;
  }
  return urlError(URLError::timedOut, "服务在 " + shown + " 秒内没有答完，已停止等待。");
}

ServiceReply limitRefusal(int status, const std::string& message) {
  ServiceReply reply = ServiceReply::json(status, json::encode({{"error", message}}));
  if (status == 503) reply.headers.set("Retry-After", "1");
  return reply;
}

ServiceReply headTooLargeRefusal() {
  return limitRefusal(
      431, "the request head is larger than " + std::to_string(ServiceLimits::maxHeadBytes) + " bytes");
}

ServiceReply bodyTooLargeRefusal(uint64_t limit) {
  return limitRefusal(413, "the request body is larger than " + std::to_string(limit) + " bytes");
}

}  // namespace tavik::platform
